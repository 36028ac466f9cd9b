// The floor of relaydoc-send's jobs: for each of COUNT files DIRECTORY/job.N, starts PROGRAM
// (posix_spawn, no arguments) and waits for it, appends a line to DIRECTORY/floor.work and
// commits it (fsync), then removes the job's file: the least a consumer of the batch file must
// do to hand each job to a sender and record it done on disk before the next. It calls the
// system directly, on purpose, as the other floors do.
//   relaydoc-bench-send-floor DIRECTORY COUNT PROGRAM
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: relaydoc-bench-send-floor DIRECTORY COUNT PROGRAM\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  char* const child_argv[] = {argv[3], nullptr};
  const int work =
      ::open((dir + "/floor.work").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (work < 0) {
    std::perror("floor.work");
    return 1;
  }
  for (long i = 0; i < count; ++i) {
    pid_t child = 0;
    int status = 0;
    if (::posix_spawn(&child, argv[3], nullptr, nullptr, child_argv, environ) != 0 ||
        ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s did not run\n", argv[3]);
      return 1;
    }
    const std::string line = "@Rem done " + std::to_string(i + 1) + "\r\n";
    const std::string job = dir + "/job." + std::to_string(i);
    if (::write(work, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
        ::fsync(work) != 0 || ::unlink(job.c_str()) != 0) {
      std::perror(job.c_str());
      return 1;
    }
  }
  ::close(work);
  return 0;
}
