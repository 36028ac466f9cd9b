// The command line: DOS-style options (either case, "-" for "/", an option known by its first
// letter), the long forms of this host, the usage text and the version.
#pragma once

#include <string>
#include <vector>

#include "app/export_run.h"

// What the arguments ask for.
struct CommandLine : RunOptions {
  enum class Action { kRun, kUsage, kVersion, kMistake };
  Action action = Action::kRun;
  std::string mistake;  // kMistake: what is wrong, for the line before the usage
};

// Reads the arguments from the first on; the first help, version or mistake ends the reading.
CommandLine read_command_line(const std::vector<std::string>& args);

// Fills the run's options from its arguments. False when the run has ended there: the usage
// or the version shown (exit code 0), or a mistake shown with the usage on standard error
// (exit code 1, nothing read or changed).
bool parse_command_line(ExportRun& run);
// The banner: an empty line, the program's line, an empty line.
void show_banner();
// The usage text on standard output, or on standard error after a mistake.
void show_usage(bool on_standard_error = false);
