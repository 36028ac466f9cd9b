// relaydoc-area: the command-line tool for looking after message areas (see area_tool.h).
#include <unistd.h>

#include <iostream>

#include "tools/area_tool.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  ToolStreams io{std::cin, std::cout, std::cerr, isatty(STDOUT_FILENO) == 1};
  int code = run_area_tool(std::vector<std::string>(argv + 1, argv + argc), io);
  std::cout.flush();
  return code;
}
