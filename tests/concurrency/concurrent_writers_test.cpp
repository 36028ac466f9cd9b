// Concurrent writers: several processes post messages with build/relaydoc-area into one JAM,
// Squish or Hudson base while export runs of build/relaydoc repeat over it. Afterwards every fax
// request was exported exactly once with its whole body, every other message is still there and
// reads back whole, and the consistency check finds the base sound.
//
// RELAYDOC_CONCURRENCY_WRITERS and RELAYDOC_CONCURRENCY_POSTS (messages per writer) change the
// load; the defaults are the full four writers of 200 messages each.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "msgbase/area_check.h"
#include "msgbase/area_factory.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

struct Outcome {
  int code = -1;
  std::string out;  // standard output and standard error together
};

// Runs `program` with `args` in `cwd`, `input` on standard input. Safe to call from several
// threads at once: posix_spawn touches nothing of this process between fork and exec.
Outcome run(const std::string& program, const std::string& cwd,
            const std::vector<std::string>& args, const std::string& input = "") {
  Outcome result;
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return result;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The tests' own clock and fault variables would change what the programs do.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "RELAYDOC_TEST_", 14) != 0 && std::strncmp(*e, "RELAYDOC=", 9) != 0)
      env_text.push_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    return result;
  }
  // Feed standard input and drain the output together, so that neither pipe can fill up.
  size_t written = 0;
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  char buffer[4096];
  while (true) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    if (poll(fds, in[1] >= 0 ? 2 : 1, -1) < 0) continue;
    if (in[1] >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(in[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      result.out.append(buffer, static_cast<size_t>(n));
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}
std::string tool() { return absolute(build_dir()) + "/relaydoc-area"; }
std::string relaydoc() { return absolute(build_dir()) + "/relaydoc"; }

int env_count(const char* name, int fallback) {
  const char* v = std::getenv(name);
  const int n = v && *v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

// One posted message, named by its writer and its place in that writer's sequence.
struct Post {
  int writer = 0, index = 0;
  std::string token() const { return "cw-" + std::to_string(writer) + "-" + std::to_string(index); }
  // About one post in five asks for a fax.
  bool fax() const { return index % 5 == 2; }
  // Seven digits, unique for each request: the batch line carries it.
  std::string phone() const {
    char text[32];
    std::snprintf(text, sizeof text, "%03d-%04d", 500 + writer, index);
    return text;
  }
  // One in three is echomail waiting for export: Hudson lists those in ECHOMAIL.BBS.
  bool echo() const { return index % 3 == 1; }
  std::string subject() const {
    return fax() ? "ZOZORUR: " + phone() + " / " + token() : "Note " + token();
  }
  // Bodies from one line to a few thousand bytes (several Hudson blocks, JAM's spill file at
  // times); every line names the message, and all stay below the fax line width.
  std::vector<std::string> lines() const {
    std::vector<std::string> out = {"Token: " + token()};
    const int extra = index % 23 == 0 ? 70 : index % 7;
    for (int k = 1; k <= extra; ++k)
      out.push_back(token() + " line " + std::to_string(k) + " of the concurrent writers body");
    return out;
  }
  std::string body() const {
    std::string text;
    for (const auto& l : lines()) text += l + "\n";
    return text;
  }
};

// `show` output split into messages: the fields before "--", the lines after it.
struct Shown {
  std::map<std::string, std::string> fields;
  std::vector<std::string> lines;
};
std::vector<Shown> parse_show(const std::string& out) {
  std::vector<Shown> result;
  std::istringstream in(out);
  std::string line;
  bool body = false;
  while (std::getline(in, line)) {
    if (line.rfind("Number: ", 0) == 0) {
      result.emplace_back();
      body = false;
    }
    if (result.empty()) continue;
    if (!body && line == "--") {
      body = true;
    } else if (body) {
      result.back().lines.push_back(line);
    } else {
      const size_t colon = line.find(": ");
      if (colon != std::string::npos)
        result.back().fields[line.substr(0, colon)] = line.substr(colon + 2);
    }
  }
  // A blank line separates messages; it is not part of the body.
  for (auto& m : result)
    while (!m.lines.empty() && m.lines.back().empty()) m.lines.pop_back();
  return result;
}

std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

struct Format {
  const char* name;
  char letter;
};
void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

class ConcurrentWriters : public ::testing::TestWithParam<Format> {
 protected:
  // The identifier of the area in `dir`, as relaydoc-area and MSGAREAID take it.
  std::string identifier() const {
    switch (GetParam().letter) {
      case 'J':
        return "J" + dir.file("jam/conc");
      case 'S':
        return "S" + dir.file("squish/conc");
      default:
        return "H001" + dir.file("hudson");
    }
  }
  ScratchDir dir;
};

TEST_P(ConcurrentWriters, EveryRequestExportedOnceEveryOtherMessageKept) {
  const int writers = env_count("RELAYDOC_CONCURRENCY_WRITERS", 4);
  const int posts = env_count("RELAYDOC_CONCURRENCY_POSTS", 200);
  for (const char* sub : {"jam", "squish", "hudson", "out", "hold"}) make_dir(dir.file(sub));
  const std::string area = identifier();
  Outcome created = run(tool(), dir.path(), {"create", area});
  ASSERT_EQ(created.code, 0) << created.out;
  write_text(dir.file("RELAYDOC.INI"),
             "[FAXDIRS]\r\nMSGAREAID=" + area + "\r\nFAXOUT=out/\r\nHOLDDIR=hold/\r\n");

  const auto started = std::chrono::steady_clock::now();
  std::atomic<int> writing{writers};
  std::vector<std::vector<std::string>> failures(writers);
  std::vector<std::vector<long>> numbers(writers);
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < posts; ++i) {
        Post p{w, i};
        Outcome r = run(tool(), dir.path(),
                        {"post", area, "--from", "Writer " + std::to_string(w), "--to", "Sysop",
                         "--subject", p.subject(), "--kind", p.echo() ? "echo" : "local"},
                        p.body());
        if (r.code != 0)
          failures[w].push_back(p.token() + ": exit " + std::to_string(r.code) + ": " + r.out);
        else
          numbers[w].push_back(std::atol(r.out.c_str()));
      }
      --writing;
    });
  }
  // Export runs one after another for as long as the writers write, then one more that finds
  // whatever the last runs missed.
  int runs_while_writing = 0;
  std::vector<std::string> run_failures;
  while (writing > 0) {
    Outcome r = run(relaydoc(), dir.path(), {"/Q"});
    if (r.code != 0) run_failures.push_back("exit " + std::to_string(r.code) + ": " + r.out);
    ++runs_while_writing;
  }
  for (auto& t : threads) t.join();
  const double writing_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const size_t exported_while_writing = text_lines(read_text(dir.file("SENDFAX.BAT"))).size();
  Outcome last = run(relaydoc(), dir.path(), {"/Q"});
  EXPECT_EQ(last.code, 0) << last.out;
  std::cout << "[ info     ] " << GetParam().name << ": " << writers << " writers x " << posts
            << " posts in " << writing_seconds << " s, " << runs_while_writing
            << " export runs meanwhile, which exported " << exported_while_writing << " requests\n";

  for (int w = 0; w < writers; ++w)
    for (const auto& f : failures[w]) ADD_FAILURE() << "post " << f;
  for (const auto& f : run_failures) ADD_FAILURE() << "export run " << f;
  // One run may last as long as the writers write (it goes on to the messages they add while
  // waiting for the lock); what matters is that exports and posts overlapped.
  EXPECT_GT(exported_while_writing, 0u) << "no request was exported while the writers wrote";
  std::set<long> distinct;
  size_t stored = 0;
  for (const auto& n : numbers) {
    distinct.insert(n.begin(), n.end());
    stored += n.size();
  }
  EXPECT_EQ(distinct.size(), stored) << "two posts were given the same number";

  // Fax requests: one batch line and one fax file each, the fax file holding the whole body.
  std::map<std::string, int> batch_lines;  // phone -> lines
  for (const auto& line : text_lines(read_text(dir.file("SENDFAX.BAT")))) {
    const size_t blank = line.rfind(' ');
    ASSERT_EQ(line.rfind("@Call SENDFAX out/", 0), 0u) << line;
    ++batch_lines[line.substr(blank + 1)];
  }
  std::map<std::string, int> fax_files;  // token -> files
  std::map<std::string, std::vector<std::string>> fax_bodies;
  for (const auto& name : list_dir(dir.file("out"))) {
    const std::vector<std::string> lines = text_lines(read_text(dir.file("out/" + name)));
    std::string token;
    for (const auto& l : lines)
      if (l.rfind("Token: ", 0) == 0) token = l.substr(7);
    ++fax_files[token];
    // The body follows the empty line after the "Re:" line.
    auto re = std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("Re: ", 0) == 0; });
    if (re != lines.end() && re + 1 != lines.end()) fax_bodies[token].assign(re + 2, lines.end());
  }
  EXPECT_TRUE(list_dir(dir.file("hold")).empty());
  EXPECT_EQ(fax_files.count(""), 0u) << fax_files[""] << " fax files without a token";

  std::map<std::string, Post> kept;  // token -> the message that must stay in the area
  int requests = 0;
  for (int w = 0; w < writers; ++w) {
    for (int i = 0; i < posts; ++i) {
      Post p{w, i};
      if (!p.fax()) {
        kept[p.token()] = p;
        EXPECT_EQ(fax_files.count(p.token()), 0u) << p.token() << " exported but not a request";
        continue;
      }
      ++requests;
      EXPECT_EQ(batch_lines[p.phone()], 1) << p.token() << " batch lines";
      EXPECT_EQ(fax_files[p.token()], 1) << p.token() << " fax files";
      EXPECT_EQ(fax_bodies[p.token()], p.lines()) << p.token() << " fax body";
    }
  }
  size_t batch_total = 0;
  for (const auto& [phone, n] : batch_lines) batch_total += static_cast<size_t>(n);
  EXPECT_EQ(batch_total, static_cast<size_t>(requests));

  // Every other message: listed once, with its subject and its whole body.
  Outcome listed = run(tool(), dir.path(), {"list", area});
  ASSERT_EQ(listed.code, 0) << listed.out;
  std::vector<std::string> args = {"show", area};
  for (const auto& line : text_lines(listed.out))
    args.push_back(std::to_string(std::atol(line.c_str())));
  Outcome shown = run(tool(), dir.path(), args);
  ASSERT_EQ(shown.code, 0) << shown.out.substr(0, 2000);
  std::map<std::string, int> seen;
  for (const auto& m : parse_show(shown.out)) {
    const auto subject = m.fields.find("Subject");
    ASSERT_NE(subject, m.fields.end());
    const std::string token = subject->second.substr(subject->second.rfind(' ') + 1);
    ++seen[token];
    auto it = kept.find(token);
    if (it == kept.end()) {
      ADD_FAILURE() << "unexpected message left in the area: " << subject->second;
      continue;
    }
    EXPECT_EQ(subject->second, it->second.subject());
    EXPECT_EQ(m.lines, it->second.lines()) << token;
  }
  for (const auto& [token, post] : kept) EXPECT_EQ(seen[token], 1) << token << " in the area";

  Outcome info = run(tool(), dir.path(), {"info", area});
  EXPECT_NE(info.out.find("\nMessages: " + std::to_string(kept.size()) + "\n"), std::string::npos)
      << info.out;
  if (GetParam().letter == 'H') {
    // Every echo post appended its own record index to the export list, under the lock, and
    // each one that an export run deleted took its entry out again.
    Bytes list;
    size_t headers = 0;
    for (const auto& name : list_dir(dir.file("hudson"))) {
      std::string lower = name;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "echomail.bbs") list = read_bytes(dir.file("hudson/" + name));
      if (lower == "msghdr.bbs") headers = read_bytes(dir.file("hudson/" + name)).size() / 187;
    }
    std::set<unsigned> records;
    for (size_t k = 0; k + 1 < list.size(); k += 2) {
      const unsigned r = list[k] | (list[k + 1] << 8);
      EXPECT_LT(r, headers);
      records.insert(r);
    }
    size_t echo_kept = 0;
    for (const auto& [token, post] : kept) echo_kept += post.echo() ? 1 : 0;
    EXPECT_EQ(list.size(), 2 * echo_kept);
    EXPECT_EQ(records.size(), echo_kept);
  }

  const CheckReport report = check_area(area);
  EXPECT_TRUE(report.sound()) << (report.faults.empty() ? "area not found" : report.faults.front())
                              << " (" << report.faults.size() << " faults)";
  EXPECT_EQ(report.messages, static_cast<int32_t>(kept.size()));
  // And the same through the tool's own command.
  Outcome checked = run(tool(), dir.path(), {"check", area});
  EXPECT_EQ(checked.code, 0) << checked.out.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Formats, ConcurrentWriters,
                         ::testing::Values(Format{"Jam", 'J'}, Format{"Squish", 'S'},
                                           Format{"Hudson", 'H'}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
