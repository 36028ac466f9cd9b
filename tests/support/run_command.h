// Runs a program of this host (a build tool, a linter, an installed program) and keeps both of
// its output streams apart, for tests that judge what a command printed where.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct CommandResult {
  int exit_code = -1;  // -1 when it did not start or ended by a signal
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up in PATH when it holds no "/") with the further arguments, in `dir`
// (empty: the current directory), standard input empty, with this process's environment plus
// `env` ("NAME=value" each, replacing a variable of that name).
CommandResult run_command(const std::vector<std::string>& argv, const std::string& dir = "",
                          const std::vector<std::string>& env = {});

// Reads the child `pid`'s standard output and error from the pipe ends `out_fd` and `err_fd`
// (both closed here) into `result`, then waits for the child and sets the exit code.
void collect_child(pid_t pid, int out_fd, int err_fd, CommandResult& result);
