// Fixtures of the reliability suite (see export_fixture.h).
#include "reliability/export_fixture.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>

#include "msgbase/area_factory.h"
#include "tests/e2e_support.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace reliability {

// The first letter of an identifier selects the format. build_area cuts that letter off and hands
// the rest to set_base_path, so the digits after H and E stay in front of the path. The header
// declares the array with its size, so a new row changes both places.
const Format kFormats[5] = {
    {"JAM", [](const std::string& r) { return "J" + r + "/base/area"; }},
    {"Squish", [](const std::string& r) { return "S" + r + "/base/area"; }},
    {"Hudson", [](const std::string& r) { return "H001" + r + "/base"; }},
    {"MSG", [](const std::string& r) { return "F" + r + "/base"; }},
    {"Ezycom", [](const std::string& r) { return "E0001" + r + "/base/"; }},
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Format.
void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

std::vector<Format> all_formats() {
  return std::vector<Format>(std::begin(kFormats), std::end(kFormats));
}

namespace {

// Body lines of 62 characters that name their message and place.
std::vector<std::string> body_of(const std::string& tag, size_t bytes) {
  std::vector<std::string> lines;
  size_t total = 0;
  // Builds lines until the budget is used up, counting one byte per line for its end. A budget of
  // 0 gives no lines at all, and census_of skips such a message.
  for (int n = 0; total < bytes; ++n) {
    char head[32];
    std::snprintf(head, sizeof head, "%s line %05d: ", tag.c_str(), n);
    std::string line = std::string(head) + "the five boxing wizards jump quickly.....";
    line.resize(62, '.');
    // The last line takes what is left, less its line end. For 150 bytes: two lines use 126, 24
    // remain, and the third line is cut to 23. The loop condition keeps total below bytes, so the
    // unsigned difference cannot wrap.
    if (total + line.size() + 1 > bytes) line.resize(bytes - total > 1 ? bytes - total - 1 : 0);
    // With one byte left the cut gives an empty line. "X" stands in so that no body line is blank,
    // and the body then ends one byte over its budget (64 asked for, 65 made).
    if (line.empty()) line = "X";
    total += line.size() + 1;  // the CR
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

AreaMessage request_message(int index, const std::string& phone, size_t body_bytes) {
  AreaMessage m;
  m.request = true;
  m.phone = phone;
  // The index keeps subjects distinct even when two requests share a number; snapshot_area and
  // judge find messages by subject.
  m.subject = "ZOZORUR: " + phone + " / job " + std::to_string(index);
  m.lines = body_of("R" + std::to_string(index), body_bytes);
  return m;
}

AreaMessage innocent_message(int index, size_t body_bytes) {
  AreaMessage m;
  m.subject = "Innocent note " + std::to_string(index);
  m.lines = body_of("N" + std::to_string(index), body_bytes);
  return m;
}

bool build_area(const Format& f, const std::string& root, const std::vector<AreaMessage>& msgs,
                std::string& error) {
  make_dir(root + "/base");
  if (std::string(f.name) == "Ezycom") make_dir(root + "/base/AREA1");
  const std::string id = f.id(root);
  std::unique_ptr<MessageBase> b = make_message_base(id);
  // The comma operator fills error first and then yields false; the failure returns below work the
  // same way.
  if (!b) return (error = "no format for " + id), false;
  b->set_base_path(id.substr(1));
  if (!b->base_exists()) {
    if (uint16_t code = b->create_base(0, 0))
      return (error = "create_base: " + std::to_string(code)), false;
  }
  // A *.MSG directory without messages opens with its own code 500 and is ready all the same.
  const uint16_t code = b->open_base();
  if (code != 0 && !(code == 500 && id[0] == 'F'))
    return (error = "open_base: " + std::to_string(code)), false;
  // Counts from 1 in storing order, the same numbering that census_of and judge use for messages.
  int n = 0;
  for (const AreaMessage& m : msgs) {
    ++n;
    b->begin_new_message();
    b->set_from_name("Sender " + std::to_string(n));
    b->set_to_name("Fax Service");
    b->set_subject(m.subject);
    b->set_date_text("12-21-26");
    b->set_time_text("09:15");
    b->set_local(true);
    for (const std::string& line : m.lines) b->write_line(line);
    if (uint16_t c = b->store_message())
      return (error = "store_message " + std::to_string(n) + ": " + std::to_string(c)), false;
  }
  if (uint16_t c = b->close_base()) return (error = "close_base: " + std::to_string(c)), false;
  return true;
}

void write_config(const std::string& root, const std::string& id, int group_commit) {
  // take_fax_census looks for out/, hold/ and SENDFAX.BAT directly under root, so these paths and
  // that method must change together. With group_commit at 0 the key is left out and the program's
  // own default applies.
  write_text(root + "/RELAYDOC.INI",
             "[FAXDIRS]\r\nMSGAREAID=" + id + "\r\nFAXOUT=" + root + "/out/\r\nHOLDDIR=" + root +
                 "/hold/\r\nFAXDIR=" + root + "/\r\nLOGFILE=" + root +
                 "/RELAYDOC.LOG\r\nLOGSTYLE=FRONTDOOR\r\n" +
                 (group_commit > 0 ? "GROUPCOMMIT=" + std::to_string(group_commit) + "\r\n" : ""));
  write_text(root + "/PREFIX.LCL", "555\r\n");
  write_text(root + "/RELAYDOC.CVP", "Fax for $TN\r\n");
  make_dir(root + "/out");
  make_dir(root + "/hold");
}

// A file that cannot be opened reads as an empty string, so a missing batch file or report simply
// counts as one without content.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& s : lines) out += "  " + s + "\n";
  return out;
}

RunResult export_run(const std::string& root, const std::string& clock,
                     const std::vector<std::string>& env) {
  const std::string ops = root + "/.ops";
  std::vector<std::string> environment = child_environment(
      {"RELAYDOC=" + root + "/", "RELAYDOC_TEST_CLOCK=" + clock, "RELAYDOC_TEST_OPS_FILE=" + ops});
  environment.insert(environment.end(), env.begin(), env.end());
  // The pointers refer into the strings of environment, which must not change or move from here
  // until the fork.
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = build_dir();
  // The child changes to root before execve, so a relative program path would be looked up in the
  // wrong directory.
  if (!program.empty() && program[0] != '/') program = fs::absolute(program).string();
  program += "/relaydoc";
  std::string quiet = "/Q";
  char* argv[] = {program.data(), quiet.data(), nullptr};
  const std::string out_file = root + "/.stdout", err_file = root + "/.stderr";
  // Counts left by an earlier run in the same root would otherwise be taken for this run's if it
  // ends before writing its own.
  std::remove(ops.c_str());

  RunResult r;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child leaves through _exit, which neither runs the test program's exit handlers nor
    // flushes its copied output buffers. 126 tells that the setup failed, 127 that the program did
    // not start.
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(root.c_str()) != 0)
      _exit(126);
    // A run that loops is stopped, not waited for.
    struct rlimit cpu = {60, 60};
    // The limit survives execve and counts processor time, not elapsed time, so a run sleeping
    // while it waits for a lock does not use it up.
    setrlimit(RLIMIT_CPU, &cpu);
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  // wait4 reports the resources of this one child, whereas RUSAGE_CHILDREN would give the peak
  // memory over all children so far.
  if (pid > 0) wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.max_rss_kb = usage.ru_maxrss;
  // After a failed fork status is still 0, which would read as a clean exit; the test of pid turns
  // it into -1.
  r.exit_code = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = file_text(out_file);
  r.err = file_text(err_file);
  std::remove(out_file.c_str());
  std::remove(err_file.c_str());
  std::istringstream report(file_text(ops));
  std::string word;
  uint64_t n = 0;
  // This total is read only to get past it. Name and value pairs follow: "read 40" sets
  // calls["read"] to 40, "fired 1" sets fired, and "file" is followed by a path instead of a
  // number.
  report >> n;  // file operations in all
  while (report >> word) {
    if (word == "file") {
      report >> r.fault_file;
    } else if (report >> n) {
      if (word == "fired")
        r.fired = n;
      else
        r.calls[word] = n;
    }
  }
  std::remove(ops.c_str());
  return r;
}

AreaSnapshot snapshot_area(const std::string& id) {
  AreaSnapshot s;
  std::unique_ptr<MessageBase> area;
  if (!open_message_area(area, id)) return s;
  s.opened = true;
  int steps = 0;
  uint16_t code = area->seek_first(1);
  // The cap on steps keeps a damaged base whose messages lead back to each other from holding the
  // walk forever.
  while (code == 0 && area->seek_found() && ++steps < 100000) {
    MessageRecord m;
    if (uint16_t c = read_message(*area, m)) {
      s.error = "message at step " + std::to_string(steps) + " does not read (code " +
                std::to_string(c) + ")";
      break;
    }
    // A deleted message counts as gone. Of two messages with one subject the later replaces the
    // earlier, so test areas need distinct subjects.
    if (!area->is_deleted()) s.messages[m.subject] = m;
    code = area->seek_next();
  }
  // An error from reading a message comes first and is not overwritten.
  if (code != 0 && s.error.empty()) s.error = "the walk failed (code " + std::to_string(code) + ")";
  (void)close_message_area(area);  // read only: nothing to lose
  return s;
}

std::map<std::string, int64_t> file_sizes(const std::string& dir) {
  std::map<std::string, int64_t> sizes;
  std::error_code ec;
  // Names are kept relative to dir, so sizes taken in the template can be compared with those in a
  // copy. A directory that does not open gives an empty map.
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file())
      sizes[fs::relative(e.path(), dir).string()] = static_cast<int64_t>(e.file_size());
  return sizes;
}

namespace {

std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Leading blanks go, so a fax that indents the body still matches the stored lines.
    size_t start = line.find_first_not_of(' ');
    lines.push_back(start == std::string::npos ? "" : line.substr(start));
  }
  return lines;
}

// Which request a fax holds, and whether whole: 1 whole, 0 partial, -1 none.
int fax_holds(const std::vector<std::string>& fax, const AreaMessage& m) {
  size_t first = 0;
  while (first < fax.size() && fax[first] != m.lines.front()) ++first;
  if (first == fax.size()) {
    // A body cut before its first line still shows its tag.
    const std::string tag = m.lines.front().substr(0, m.lines.front().find(" line "));
    // The " line " after the tag keeps R1 from matching the lines of R10.
    for (const std::string& l : fax)
      if (l.rfind(tag + " line ", 0) == 0) return 0;
    return -1;
  }
  // Too few lines left means a cut body; the test also keeps the index below within the fax. Text
  // after the body is ignored.
  if (fax.size() - first < m.lines.size()) return 0;
  for (size_t i = 0; i < m.lines.size(); ++i)
    if (fax[first + i] != m.lines[i]) return 0;
  return 1;
}

void census_of(const std::string& path, const std::vector<AreaMessage>& msgs, FaxCensus& c) {
  const std::vector<std::string> fax = text_lines(file_text(path));
  bool any = false;
  for (size_t i = 0; i < msgs.size(); ++i) {
    // fax_holds reads the first body line, so a message without lines must not reach it.
    if (!msgs[i].request || msgs[i].lines.empty()) continue;
    int held = fax_holds(fax, msgs[i]);
    if (held < 0) continue;
    any = true;
    if (held == 1)
      ++c.whole[static_cast<int>(i) + 1];
    else
      c.partial.push_back(fs::path(path).filename().string() + " holds request " +
                          std::to_string(i + 1) + " in part");
  }
  if (!any) c.strange.push_back(fs::path(path).filename().string() + " holds no request");
}

}  // namespace

FaxCensus take_fax_census(const std::string& root, const std::vector<AreaMessage>& msgs) {
  FaxCensus c;
  std::set<std::string> queued;
  for (const std::string& line : text_lines(file_text(root + "/SENDFAX.BAT"))) {
    const std::string call = "@Call SENDFAX ";
    if (line.rfind(call, 0) != 0) continue;
    const size_t blank = line.find(' ', call.size());
    // For "@Call SENDFAX /r/out/A.FAX 555-1101" the path starts at 14, the blank is at 26, and 12
    // characters are taken. Without a blank the count is huge and substr stops at the end of the
    // line.
    const std::string path = line.substr(call.size(), blank - call.size());
    queued.insert(fs::path(path).filename().string());
    if (blank != std::string::npos) ++c.phones[line.substr(blank + 1)];
    // Runs once per batch line, so a fax file queued by two lines counts as two whole faxes.
    census_of(path, msgs, c);
  }
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root + "/hold", ec)) {
    for (const std::string& line : text_lines(file_text(e.path())))
      if (line.rfind("Phone: ", 0) == 0) ++c.phones[line.substr(7)];
    census_of(e.path(), msgs, c);
  }
  // Has to come after the batch loop, which fills queued. judge does not report orphans as
  // problems.
  for (const auto& e : fs::directory_iterator(root + "/out", ec))
    if (!queued.count(e.path().filename().string())) ++c.orphans;
  return c;
}

std::vector<std::string> judge(const std::string& root, const std::string& id,
                               const std::vector<AreaMessage>& msgs, const AreaSnapshot& before,
                               const std::map<std::string, int64_t>& sizes_before,
                               bool all_exported, int* duplicates) {
  std::vector<std::string> problems;
  FaxCensus c = take_fax_census(root, msgs);
  problems.insert(problems.end(), c.partial.begin(), c.partial.end());
  problems.insert(problems.end(), c.strange.begin(), c.strange.end());
  AreaSnapshot after = snapshot_area(id);
  if (!after.opened) problems.push_back("the area does not open after the runs");
  if (!after.error.empty()) problems.push_back("after the runs, " + after.error);
  for (size_t i = 0; i < msgs.size(); ++i) {
    const AreaMessage& m = msgs[i];
    const std::string n = std::to_string(i + 1);
    if (m.request) {
      int whole = c.whole[static_cast<int>(i) + 1];
      // Adds to the caller's counter without resetting it, so the caller starts it at 0; null
      // means no count is wanted.
      if (whole > 1 && duplicates) ++*duplicates;
      if (whole > 0) continue;
      // A request with no whole fax that is still in the area is a problem only if all_exported is
      // set; one that is gone from the area is a problem either way.
      if (all_exported || !after.messages.count(m.subject))
        problems.push_back("request " + n + " not faxed whole" +
                           (after.messages.count(m.subject) ? " (still in the area)" : ", gone"));
      continue;
    }
    auto was = before.messages.find(m.subject);
    auto now = after.messages.find(m.subject);
    if (was == before.messages.end()) continue;
    if (now == after.messages.end()) {
      problems.push_back("innocent message " + n + " gone");
      continue;
    }
    const MessageRecord &a = was->second, &b = now->second;
    // The subject needs no comparison, since both records were found by it. Reply links are
    // compared as well, so a run that alters them counts as a change.
    bool same = a.from == b.from && a.to == b.to && a.date == b.date && a.time == b.time &&
                a.body == b.body && a.reply_to == b.reply_to && a.first_reply == b.first_reply &&
                a.orig.zone == b.orig.zone && a.orig.net == b.orig.net &&
                a.orig.node == b.orig.node && a.dest.net == b.dest.net &&
                a.dest.node == b.dest.node;
    for (Flag f : all_flags()) same = same && a.flag(f) == b.flag(f);
    if (!same) problems.push_back("innocent message " + n + " changed");
  }
  const std::string base = root + "/base";
  for (const auto& [name, size] : file_sizes(base)) {
    // Looked up by name relative to base/, so sizes_before must be taken from a base directory
    // too. New files and files that shrank raise no problem.
    auto was = sizes_before.find(name);
    // An export run writes no new records: no base file grows.
    if (was != sizes_before.end() && size > was->second)
      problems.push_back(name + " grew from " + std::to_string(was->second) + " to " +
                         std::to_string(size) + " bytes");
  }
  return problems;
}

}  // namespace reliability
