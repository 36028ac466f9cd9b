// The fax senders (see fax_senders.h).
#include "tools/send/fax_senders.h"

#include <algorithm>

#include "app/clock_log.h"
#include "app/number_rules.h"
#include "msgbase/file_helpers.h"
#include "msgbase/text_helpers.h"
#include "tools/send/page_renderer.h"
#include "tools/send/scratch_directory.h"
#include "tools/send/sender_follow.h"

using platform::host;

namespace {

SendOutcome refused(const std::string& problem) {
  SendOutcome outcome;
  outcome.problem = problem;
  return outcome;
}

}  // namespace

// Why a program refused, fit for a log line (see fax_senders.h): the last line it said that is not
// empty (its error output first), where programs put the cause after their banners and names; a
// last line that goes on an indented one takes the line it goes on with it.
std::string last_words(const platform::ProgramRun& r) {
  for (const std::string* text : {&r.error_output, &r.output}) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text->size();) {
      size_t end = text->find_first_of("\r\n", start);
      if (end == std::string::npos) end = text->size();
      const std::string line = text->substr(start, end - start);
      if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(line);
      start = end + 1;
    }
    if (lines.empty()) continue;
    std::string words = trim(lines.back(), ' ');
    if (lines.size() > 1 && (lines.back()[0] == ' ' || lines.back()[0] == '\t'))
      words = trim(lines[lines.size() - 2], ' ') + " " + trim(words, '\t');
    return printable_text(words);
  }
  return "(no output)";
}

bool read_fax_file(const std::string& name, std::string& text) {
  platform::Handle h = platform::kNoHandle;
  if (host().open(name, platform::Access::kRead, h) != 0) return false;
  int64_t size = 0;
  // The size is checked before the resize below, so an oversized file never costs its memory. A
  // file of exactly kMaxFaxFile bytes is still read.
  bool ok = host().size(h, size) == 0 && size >= 0 && static_cast<uint64_t>(size) <= kMaxFaxFile;
  size_t got = 0;
  if (ok) {
    text.resize(static_cast<size_t>(size));
    // A short read is a failure too. `text` may then hold partial data, so callers must not use it
    // after false.
    ok = host().read_at(h, 0, text.data(), text.size(), got) == 0 && got == text.size();
  }
  (void)host().close(h);  // only read
  return ok;
}

std::vector<std::string> command_words(const std::string& command_template, const SendJob& job,
                                       const std::vector<std::string>& rendered) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  const std::string first = rendered.empty() ? std::string() : rendered[0];
  for (size_t i = 0; i < command_template.size(); ++i) {
    const char c = command_template[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    // %R as a word of its own: one argument per rendered file (the pages of TIFF).
    if (c == '%' && !in_word && command_template.compare(i, 2, "%R") == 0 &&
        (i + 2 == command_template.size() || command_template[i + 2] == ' ' ||
         command_template[i + 2] == '\t')) {
      words.insert(words.end(), rendered.begin(), rendered.end());
      ++i;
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
      } else if (code == 'R') {
        value = &first;  // within a longer word: the document, or the first page
      } else if (code == 'S') {
        value = &job.requester;
      } else if (code == 'A') {
        value = &job.address;
      } else if (code == 'T') {
        value = &job.subject;
      } else if (code == 'J') {
        value = &job.job_id;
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
  // A backslash counts as a separator too, so such a name is not searched along PATH.
  if (name.find_first_of("/\\") != std::string::npos) {
    if (!file_exists(name)) return false;
    return host().resolve(name, false, path) == 0;
  }
  const std::string list = host().get_env("PATH");
  size_t start = 0;
  // For "/bin:/usr/bin" (13 characters) the first round takes 0 to 4, the second 5 to 13, and
  // start = 14 ends the loop. An empty PATH gives one empty entry, which is passed over.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string dir = list.substr(start, end - start);
    // An empty entry would be the current directory, where anyone may have left a program.
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
      // A candidate that exists but does not resolve does not end the search; the next entry is
      // tried.
      if (file_exists(candidate) && host().resolve(candidate, false, path) == 0) return true;
    }
    start = end + 1;
  }
  return false;
}

std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Works line by line. "A\r\n\f\r\nB" gives two pages, "A\r\n" and "B": the form feed closes the
// first, and the line end behind it is discarded rather than starting the second with a blank
// line.
std::vector<std::string> fax_pages(const std::string& text) {
  std::vector<std::string> pages;
  std::string page;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The line keeps its line feed, so pages without a form feed are put together again byte for
    // byte.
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
  // A form feed at the very end adds no blank page, but an empty text still gives one empty page,
  // so callers get at least one.
  if (!page.empty() || pages.empty()) pages.push_back(page);
  return pages;
}

SendOutcome program_outcome(const platform::ProgramRun& r, const std::string& program,
                            unsigned time_limit, const std::string& role) {
  if (r.start_error != 0)
    return refused(role + " did not start: " + program +
                   ", DOS Error: " + std::to_string(r.start_error));
  if (r.timed_out)
    return refused(role + " stopped after " + std::to_string(time_limit) + " s: " + program);
  if (r.exit_code != 0)
    return refused(role + " exit code " + std::to_string(r.exit_code) + ": " + last_words(r));
  SendOutcome accepted;
  accepted.accepted = true;
  return accepted;
}

SendOutcome run_sender_program(const std::vector<std::string>& words, unsigned time_limit,
                               const std::string& role) {
  platform::ProgramRun r;
  host().run_argv(words, time_limit, r);
  return program_outcome(r, words.empty() ? std::string() : words[0], time_limit, role);
}

PageForm sender_page_form(const DeliverySettings& s) {
  if (s.sender == "MGETTY") return PageForm::kG3Pages;
  if (s.sender == "EFAX") return PageForm::kTiffPages;
  PageForm form = s.sender == "HYLAFAX" ? PageForm::kTiffPages : PageForm::kPostScript;
  if (!s.render_format.empty()) (void)parse_render_form(s.render_format, form);
  return form;
}

bool sender_renders(const DeliverySettings& s) {
  return s.sender != "COMMAND" || s.command.find("%R") != std::string::npos;
}

std::string dialled_number(const DeliverySettings& s, const std::string& phone) {
  if (s.international_prefix.empty() || phone.empty() || phone[0] != '+') return phone;
  return s.international_prefix + phone.substr(1);
}

std::vector<std::string> sender_words(const DeliverySettings& s, const SendJob& job,
                                      const std::vector<std::string>& files) {
  std::vector<std::string> words;
  if (s.sender == "COMMAND") return command_words(s.command, job, files);
  if (s.sender == "HYLAFAX") {
    // -n: no cover page of HylaFAX's own; the fax file carries RelayDoc's. -m or -l: the
    // resolution the pages were drawn at.
    words = {"sendfax", "-n", s.fine ? "-m" : "-l"};
    if (!s.host.empty()) words.insert(words.end(), {"-h", s.host});
    // Who asked (HylaFAX's sender) and what about (its "regarding").
    if (!job.requester.empty()) words.insert(words.end(), {"-f", job.requester});
    if (!job.subject.empty()) words.insert(words.end(), {"-r", job.subject});
    words.insert(words.end(), {"-d", job.phone});
  } else if (s.sender == "MGETTY") {
    words = {"faxspool"};
    if (!s.fine) words.push_back("-n");
    // The sender's name of faxspool's page header.
    if (!job.requester.empty()) words.insert(words.end(), {"-F", job.requester});
    words.push_back(job.phone);
  } else if (s.sender == "EFAX") {
    words = {"fax", "send"};
    if (!s.fine) words.push_back("-l");
    words.push_back(job.phone);
  } else {
    return words;
  }
  words.insert(words.end(), files.begin(), files.end());
  return words;
}

SendOutcome hand_over(const DeliverySettings& s, const std::string& fax_dir,
                      const std::string& margin, const SendJob& queued) {
  // Texts of a message reach the senders printable, each one argument; the number as dialled.
  SendJob job = queued;
  job.phone = dialled_number(s, queued.phone);
  job.requester = printable_text(queued.requester);
  job.address = printable_text(queued.address);
  job.subject = printable_text(queued.subject);
  // The pages of the job, drawn once; the scratch directory goes with the renderer.
  PageRenderer renderer(s, margin);
  std::vector<std::string> files;
  size_t pages = 0;
  if (sender_renders(s)) {
    std::string problem;
    if (!renderer.render(job.file, fax_dir, sender_page_form(s), files, pages, problem))
      return refused(problem);
  }
  if (s.sender != "COMMAND") {
    // Every page drawn is handed over, in page order, and nothing else.
    const size_t handed =
        sender_page_form(s) == PageForm::kTiffPages || sender_page_form(s) == PageForm::kG3Pages
            ? files.size()
            : (files.size() == 1 ? pages : 0);
    if (handed != pages || pages == 0)
      return refused("Pages handed over (" + std::to_string(handed) +
                     ") differ from the pages drawn (" + std::to_string(pages) + "): " + job.file);
  }
  std::vector<std::string> words = sender_words(s, job, files);
  if (words.empty()) return refused("Sender did not start: no command");
  std::string program;
  if (!find_sender_program(words[0], program))
    return refused("Sender did not start: " + words[0] + " not found");
  words[0] = program;
  platform::ProgramRun r;
  host().run_argv(words, s.time_limit, r);
  SendOutcome outcome = program_outcome(r, program, s.time_limit, "Sender");
  if (outcome.accepted) {
    outcome.sender_job = sender_job_id(s, r.output);
    outcome.pages = pages;
  }
  return outcome;
}
