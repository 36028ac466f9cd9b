// Runs the built tool as a child process; standard input and output go through files in the
// scratch directory so that no pipe can fill up.
#include "tools/tool_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "msgbase/area_factory.h"
#include "tests/support/test_support.h"
#include "tools/area_tool.h"

// Forks a child that takes the three files as its standard streams and becomes the tool, while the
// parent waits and then reads the output back. The file names are fixed within `cwd`, so two runs
// at once in one directory would overwrite each other. A code of 127 is also what the child gives
// when its set-up or execv fails.
ToolRun run_tool(const std::string& cwd, const std::vector<std::string>& args,
                 const std::string& input, const std::string& fault) {
  ToolRun result;
  const std::string in_path = cwd + "/.tool-in", out_path = cwd + "/.tool-out",
                    err_path = cwd + "/.tool-err";
  write_text(in_path, input);
  const std::string program = build_dir() + "/relaydoc-area";
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The files are opened before chdir, so a relative `cwd` still resolves. _exit keeps the child
    // from flushing stdio buffers copied from the parent.
    if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    setenv("RELAYDOC_TEST_CLOCK", "2026-12-22 10:30:15.25", 1);
    for (const char* name : kLocaleVariables) unsetenv(name);
    // Cleared, or a value inherited from the test's own environment would reach the tool.
    if (fault.empty())
      unsetenv("RELAYDOC_TEST_FAULT");
    else
      setenv("RELAYDOC_TEST_FAULT", fault.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  // A failed fork or a child ended by a signal leaves the code at -1.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    result.code = WEXITSTATUS(status);
  result.out = read_text(out_path);
  result.err = read_text(err_path);
  unlink(in_path.c_str());
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return result;
}

// Walks the output line by line, switching from fields to body at "--" and back at the next
// "Number: " line.
std::vector<ShownMessage> parse_show(const std::string& out) {
  std::vector<ShownMessage> messages;
  bool in_body = false;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    start = end + 1;
    if (line.rfind("Number: ", 0) == 0) {
      // A new message starts with its number; a body line of that form would be misread,
      // which the tests avoid.
      messages.emplace_back();
      in_body = false;
    }
    // Lines before the first message are dropped.
    if (messages.empty()) continue;
    ShownMessage& m = messages.back();
    if (!in_body) {
      if (line == "--") {
        in_body = true;
        continue;
      }
      // The first ": " splits, so "Subject: Re: x" gives "Subject" -> "Re: x".
      size_t colon = line.find(": ");
      if (colon != std::string::npos)
        m.fields[line.substr(0, colon)] = line.substr(colon + 2);
      else if (!line.empty() && line.back() == ':')
        m.fields[line.substr(0, line.size() - 1)] = "";
      continue;
    }
    // The mark is two printed characters, a caret and an A, not the control byte.
    if (line.rfind("^A", 0) == 0)
      m.controls.push_back(line.substr(2));
    else
      m.lines.push_back(line);
  }
  // The blank line that separates two messages belongs to neither body.
  for (size_t i = 0; i + 1 < messages.size(); ++i)
    if (!messages[i].lines.empty() && messages[i].lines.back().empty())
      messages[i].lines.pop_back();
  // The last message keeps a trailing empty line, as no separator follows it.
  return messages;
}

std::string format_label(char letter) { return format_name(std::string(1, letter)); }
