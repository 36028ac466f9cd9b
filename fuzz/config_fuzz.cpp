// Fuzz target: the configuration reader over an input-made RELAYDOC.INI, PREFIX.LCL and
// command line, in a sandbox host that keeps every file inside the scratch directory.
#include <cstdlib>

#include "app/command_line.h"
#include "app/run_files.h"
#include "fuzz/sandbox_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::SandboxHost host;
  platform::set_host(&host);
  setenv("RELAYDOC", (fuzz::scratch_dir() + "/").c_str(), 1);
  fuzz::Input in(data, size);
  fuzz::clear_scratch();
  std::string args = in.chunk();
  fuzz::put_file("PREFIX.LCL", in.chunk());
  fuzz::put_file("RELAYDOC.CVP", in.chunk());
  fuzz::put_file("RELAYDOC.INI", in.rest());
  ExportRun run;
  // Arguments split at blanks, as a shell would.
  size_t p = 0;
  while (p < args.size() && run.args.size() < 8) {
    size_t e = args.find(' ', p);
    if (e == std::string::npos) e = args.size();
    if (e > p) run.args.push_back(args.substr(p, e - p));
    p = e + 1;
  }
  if (parse_command_line(run) && load_configuration(run)) {
    for (const std::string& prefix : {"555", "", "0049301234567"})
      for (const std::string& entry : run.prefixes.entries) (void)(prefix == entry);
  }
  run.log.file.close();
  run.batch.file.close();
  platform::set_host(nullptr);
  return 0;
}
