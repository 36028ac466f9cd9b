// The fax senders (see fax_senders.h).
#include "tools/send/fax_senders.h"

#include <algorithm>

#include "app/clock_log.h"
#include "app/number_rules.h"
#include "msgbase/file_helpers.h"
#include "msgbase/text_helpers.h"
#include "tools/send/scratch_directory.h"

using platform::host;

namespace {

// The first line of what a program said (its error output first), fit for a log line.
std::string first_line(const platform::ProgramRun& r) {
  for (const std::string* text : {&r.error_output, &r.output}) {
    size_t start = text->find_first_not_of("\r\n");
    if (start == std::string::npos) continue;
    const size_t end = text->find_first_of("\r\n", start);
    return printable_text(text->substr(start, end == std::string::npos ? end : end - start));
  }
  return "(no output)";
}

SendOutcome refused(const std::string& problem) { return SendOutcome{false, problem}; }

// efax: each page of the fax file converted with efix on its own (efix ends a text at its first
// form feed), then every converted page handed to `fax send`.
SendOutcome send_with_efax(const DeliverySettings& s, const std::string& work_dir,
                           const SendJob& job) {
  std::string efix, fax;
  if (!find_sender_program("efix", efix)) return refused("Sender did not start: efix not found");
  if (!find_sender_program("fax", fax)) return refused("Sender did not start: fax not found");
  std::string text;
  if (!read_fax_file(job.file, text)) return refused("Unable to read fax file " + job.file);

  const std::vector<std::string> pages = fax_pages(text);
  std::vector<std::string> converted;
  std::vector<std::string> made;
  SendOutcome outcome{true, ""};
  for (size_t i = 0; i < pages.size() && outcome.accepted; ++i) {
    const std::string number = pad_left(std::to_string(i + 1), '0', 3);
    const std::string page_text = work_dir + "page" + number + ".txt";
    made.push_back(page_text);
    if (!write_private_file(page_text, pages[i])) {
      outcome = refused("Unable to write page file " + page_text);
      break;
    }
    // A page longer than efix's page length becomes several: each gets its own name.
    const std::string pattern = work_dir + "page" + number + ".%03d";
    outcome = run_sender_program({efix, "-i", "text", "-o", "tiffg3", "-n", pattern, page_text},
                                 s.time_limit);
    std::vector<platform::DirEntry> entries;
    (void)host().find(work_dir + "page" + number + ".0??", 0, entries);  // none: refused below
    for (const platform::DirEntry& e : entries) {
      converted.push_back(work_dir + e.name);
      made.push_back(work_dir + e.name);
      // efix made it under our umask; a page shows the fax and stays as private.
      if (!set_file_mode(work_dir + e.name, platform::kPrivateMode) && outcome.accepted)
        outcome = refused("Unable to protect page file " + work_dir + e.name);
    }
    if (outcome.accepted && entries.empty()) outcome = refused("efix made no page of " + page_text);
  }
  if (outcome.accepted) {
    std::vector<std::string> words{fax, "send", job.phone};
    words.insert(words.end(), converted.begin(), converted.end());
    outcome = run_sender_program(words, s.time_limit);
  }
  for (const std::string& name : made) (void)host().remove(name);  // only scratch pages
  return outcome;
}

}  // namespace

bool read_fax_file(const std::string& name, std::string& text) {
  platform::Handle h = platform::kNoHandle;
  if (host().open(name, platform::Access::kRead, h) != 0) return false;
  int64_t size = 0;
  bool ok = host().size(h, size) == 0 && size >= 0 && static_cast<uint64_t>(size) <= kMaxFaxFile;
  size_t got = 0;
  if (ok) {
    text.resize(static_cast<size_t>(size));
    ok = host().read_at(h, 0, text.data(), text.size(), got) == 0 && got == text.size();
  }
  (void)host().close(h);  // only read
  return ok;
}

std::vector<std::string> command_words(const std::string& command_template, const SendJob& job) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < command_template.size(); ++i) {
    const char c = command_template[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '%' && i + 1 < command_template.size()) {
      const char code = command_template[i + 1];
      const std::string* value = nullptr;
      std::string digits;
      if (code == 'F') {
        value = &job.file;
      } else if (code == 'P') {
        value = &job.phone;
      } else if (code == 'N') {
        digits = number_digits(job.phone);
        value = &digits;
      }
      if (value || code == '%') {
        word += value ? *value : "%";
        ++i;
        continue;
      }
    }
    word += c;
  }
  if (in_word) words.push_back(word);
  return words;
}

bool find_sender_program(const std::string& name, std::string& path) {
  if (name.empty()) return false;
  if (name.find_first_of("/\\") != std::string::npos) {
    if (!file_exists(name)) return false;
    return host().resolve(name, false, path) == 0;
  }
  const std::string list = host().get_env("PATH");
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string dir = list.substr(start, end - start);
    // An empty entry would be the current directory, where anyone may have left a program.
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
      if (file_exists(candidate) && host().resolve(candidate, false, path) == 0) return true;
    }
    start = end + 1;
  }
  return false;
}

std::vector<std::string> fax_pages(const std::string& text) {
  std::vector<std::string> pages;
  std::string page;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    start = end;
    const size_t ff = line.find('\f');
    if (ff == std::string::npos) {
      page += line;
      continue;
    }
    // What stands before the form feed ends this page; what follows it starts the next.
    page += line.substr(0, ff);
    pages.push_back(page);
    page = line.substr(ff + 1);
    if (page == "\r\n" || page == "\n") page.clear();
  }
  if (!page.empty() || pages.empty()) pages.push_back(page);
  return pages;
}

SendOutcome run_sender_program(const std::vector<std::string>& words, unsigned time_limit,
                               const std::string& role) {
  platform::ProgramRun r;
  host().run_argv(words, time_limit, r);
  const std::string& program = words.empty() ? std::string() : words[0];
  if (r.start_error != 0)
    return refused(role + " did not start: " + program +
                   ", DOS Error: " + std::to_string(r.start_error));
  if (r.timed_out)
    return refused(role + " stopped after " + std::to_string(time_limit) + " s: " + program);
  if (r.exit_code != 0)
    return refused(role + " exit code " + std::to_string(r.exit_code) + ": " + first_line(r));
  return SendOutcome{true, ""};
}

SendOutcome hand_over(const DeliverySettings& s, const std::string& work_dir, const SendJob& job) {
  std::vector<std::string> words;
  if (s.sender == "COMMAND") {
    words = command_words(s.command, job);
  } else if (s.sender == "HYLAFAX") {
    // -n: no cover page of HylaFAX's own; the fax file carries RelayDoc's.
    words = {"sendfax", "-n"};
    if (!s.host.empty()) words.insert(words.end(), {"-h", s.host});
    words.insert(words.end(), {"-d", job.phone, job.file});
  } else if (s.sender == "MGETTY") {
    words = {"faxspool", job.phone, job.file};
  } else if (s.sender == "EFAX") {
    return send_with_efax(s, work_dir, job);
  }
  if (words.empty()) return refused("Sender did not start: no command");
  std::string program;
  if (!find_sender_program(words[0], program))
    return refused("Sender did not start: " + words[0] + " not found");
  words[0] = program;
  return run_sender_program(words, s.time_limit);
}
