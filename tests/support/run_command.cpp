// Running a command with its output streams captured (see run_command.h).
#include "tests/support/run_command.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a child with its standard output and error on two pipes and gathers what it writes. The
// argument and environment arrays are built before the fork; the child then only wires its
// descriptors, changes directory and executes. The parent keeps the read ends, drains both until
// they close and then waits for the child. If a pipe or the fork fails, the result keeps its
// defaults.
extern char** environ;

namespace {

std::vector<std::string> environment_with(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The equals sign stays in the name, so an extra PATHEXT= does not replace PATH=.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& extra : env) replaced = replaced || extra.rfind(name, 0) == 0;
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), env.begin(), env.end());
  return out;
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, const std::string& dir,
                          const std::vector<std::string>& env) {
  CommandResult result;
  if (argv.empty()) return result;
  std::vector<std::string> environment = environment_with(env);
  std::vector<char*> envp;
  // These pointers lead into the strings of environment, which must not change until the exec.
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0) return result;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {null_in, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    environ = envp.data();
    execvp(argp[0], argp.data());
    // _exit leaves out the exit handlers and the flushing of stream buffers copied from the
    // parent.
    _exit(127);
  }
  // While the parent holds a write end, the read end never reports end of file and the drain loop
  // would not finish.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }
  collect_child(pid, out_pipe[0], err_pipe[0], result);
  return result;
}

void collect_child(pid_t pid, int out_fd, int err_fd, CommandResult& result) {
  // Both streams are drained together, so a command that fills one pipe cannot stall.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  char buffer[4096];
  while (open_streams > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll passes over negative descriptors, so the closed stream is left out from now on.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
