// relaydoc-send: hands queued fax jobs to a fax sender (see send_tool.h).
#include "tools/send/send_tool.h"

int main(int argc, char** argv) {
  return run_send_tool(std::vector<std::string>(argv + 1, argv + argc));
}
