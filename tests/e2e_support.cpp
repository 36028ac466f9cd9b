// End-to-end fixtures (see e2e_support.h).
#include "tests/e2e_support.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>

// Runs a program as a child process under a controlled environment, and builds message records and
// expected texts for the tests. run_program sends its extra variables through child_environment,
// forks, and hands the child and the read ends of two pipes to collect_child along with the result
// to fill. The other functions start no process: they read files back, prefix expected error
// lines, locate the program or lay out a message.
extern char** environ;

std::vector<std::string> child_environment(const std::vector<std::string>& env) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("RELAYDOC=", 0) == 0 || entry.rfind("RELAYDOC_TEST_", 0) == 0 ||
        entry.rfind("RELAYDOC_SYSCONFDIR=", 0) == 0 || is_locale_variable(entry))
      continue;
    environment.push_back(entry);
  }
  // A configuration installed on this machine must not steer the tests.
  bool sysconf = false;
  for (const std::string& e : env) sysconf = sysconf || e.rfind("RELAYDOC_SYSCONFDIR=", 0) == 0;
  if (!sysconf) environment.push_back("RELAYDOC_SYSCONFDIR=/nonexistent/relaydoc");
  environment.insert(environment.end(), env.begin(), env.end());
  return environment;
}

ProgramResult run_program(const std::string& program, const std::string& dir,
                          const std::vector<std::string>& args, const std::vector<std::string>& env,
                          bool as_cron) {
  // Both string vectors are complete before pointers into them are taken, because a later
  // push_back could move the strings and leave envp or argv dangling.
  std::vector<std::string> environment = child_environment(env);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  ProgramResult result;
  int out_fds[2], err_fds[2];
  if (pipe(out_fds) != 0) return result;
  if (pipe(err_fds) != 0) {
    close(out_fds[0]);
    close(out_fds[1]);
    return result;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fds[1], 1);
    dup2(err_fds[1], 2);
    for (int fd : {out_fds[0], out_fds[1], err_fds[0], err_fds[1]}) close(fd);
    if (as_cron) {
      setsid();
      close(0);
    }
    // _exit keeps the child from flushing stdio buffers copied from the parent; 126 marks a failed
    // chdir and 127 a failed execve.
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // A pipe reports end of file only once no write end is open, so the parent drops its own copies
  // before collecting.
  close(out_fds[1]);
  close(err_fds[1]);
  collect_child(pid, out_fds[0], err_fds[0], result);
  return result;
}

std::map<std::string, Bytes> file_snapshot(const std::string& root) {
  std::map<std::string, Bytes> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (!e.is_directory())
      files[std::filesystem::relative(e.path(), root).string()] = read_bytes(e.path().string());
  return files;
}

std::string said(const std::string& text, const std::string& program) {
  std::string out;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    out += program + ": " + text.substr(start, end + 1 - start);
    start = end + 1;
  }
  // Text after the last LF is added without a prefix, so a final line must end in LF to get one.
  return out + text.substr(start);
}

std::string relaydoc_program() {
  std::string dir = build_dir();
  // run_program changes directory before execve, so a relative build directory is made absolute
  // here.
  if (!dir.empty() && dir[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) dir = std::string(cwd) + "/" + dir;
  }
  return dir + "/relaydoc";
}

StoredMessage cp437_request(const std::string& subject) {
  return StoredMessage{.from = "J\x81rgen M\x81ller", .subject = subject, .body = "Body\r"};
}

StoredMessage latin1_request(const std::string& subject) {
  return StoredMessage{.from = "Andr\xE9 L\xE9vy",
                       .subject = subject,
                       .body =
                           "\x01"
                           "CHRS: LATIN-1 2\rBody\r"};
}

Bytes stored_message(const StoredMessage& m) {
  RecordBuilder b;
  // Order and widths make up the header: 164 bytes of text, nine 16-bit and two 32-bit numbers,
  // 164 + 18 + 8 = 190.
  b.fixed(m.from, 36)        // from_user
      .fixed(m.to, 36)       // to_user
      .fixed(m.subject, 72)  // subject
      .fixed(m.date_time, 20)
      .u16(0)       // times_read
      .u16(2)       // dest_node
      .u16(1)       // orig_node
      .u16(0)       // cost
      .u16(100)     // orig_net
      .u16(100)     // dest_net
      .u32(0)       // date_written
      .u32(0)       // date_arrived
      .u16(0)       // reply_to
      .u16(0x0100)  // attribute: local
      .u16(0)       // first_reply
      .raw(m.body)
      .u8(0);
  return b.data();
}
