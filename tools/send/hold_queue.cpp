// The hold commands (see hold_queue.h).
#include "tools/send/hold_queue.h"

#include <algorithm>

#include "app/charsets.h"
#include "app/clock_log.h"
#include "app/number_rules.h"
#include "msgbase/file_helpers.h"
#include "msgbase/text_helpers.h"
#include "platform/dos_names.h"
#include "platform/host.h"
#include "queue/batch_file.h"
#include "queue/hold_directory.h"
#include "tools/send/confined_files.h"
#include "tools/send/fax_senders.h"
#include "tools/send/job_queue.h"
#include "tools/send/page_renderer.h"
#include "tools/send/send_tool.h"

using platform::host;

namespace {

// Empty both when the label is missing and when nothing follows it, so read_fax_header tests with
// starts() first.
std::string after(const std::string& line, const std::string& label) {
  const std::string t = trim_left(line, ' ');
  return t.rfind(label, 0) == 0 ? trim_right(t.substr(label.size()), ' ') : std::string();
}

bool starts(const std::string& line, const std::string& label) {
  // rfind with position 0 can match only at the start, so a label further along the line does not
  // count.
  return trim_left(line, ' ').rfind(label, 0) == 0;
}

// The number is written as the last word of a batch line, where a blank would split it: "555 0101"
// becomes "5550101". Tabs are not removed here; release_held refuses them.
std::string without_blanks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

std::string reasons(const NumberVerdict& v) {
  const std::string why = number_problems(v);
  return why.empty() ? "passes the number rules now" : why;
}

void say_problem(const std::string& text) {
  host().error_line("relaydoc-send: " + printable_text(text));
}

// The held file a command names: a bare name in the hold directory. 0, or the exit code.
int held_path(const SendRun& run, const std::string& name, std::string& path) {
  if (int code = check_fax_name(name, "Name a file of the hold directory: ")) return code;
  path = held_fax_path(run.settings.hold_dir, name);
  std::string reason, host_path;
  switch (confine_file(path, run.settings.hold_dir, "HOLDDIR", run.settings.delivery, reason,
                       host_path)) {
    case Confinement::kTaken:
      return 0;
    case Confinement::kMissing:
      say_problem("No held fax " + path);
      return kSendLeft;
    case Confinement::kRefused:
      break;
  }
  say_problem("Not a held fax, " + reason + ": " + name);
  return kSendLeft;
}

int list_held(SendRun& run) {
  std::vector<std::string> names;
  const std::string& dir = run.settings.hold_dir;
  if (list_held_faxes(dir, names) != 0) {
    say_problem("Unable to list hold directory " + dir);
    return kSendLeft;
  }
  int failed = 0;
  JobJournal journal;
  if (!open_job_journal(run, journal)) ++failed;  // the list goes on without its reasons
  ConsoleText console(host().console_charset());
  for (const std::string& name : names) {
    const std::string path = held_fax_path(dir, name);
    std::string text, reason, host_path;
    if (confine_file(path, dir, "HOLDDIR", run.settings.delivery, reason, host_path) ==
        Confinement::kRefused) {
      say_problem("Passed over, " + reason + ": " + path);
      ++failed;
      continue;
    }
    if (!read_fax_file(path, text)) {
      say_problem("Unable to read " + path);
      ++failed;
      continue;
    }
    const FaxHeader h = read_fax_header(text);
    const NumberVerdict v =
        check_number(h.phone, run.settings.numbers, run.prefixes.entries, run.prefixes.loaded);
    // A job held for its sender's refusals says the last one; its number may pass.
    const JobRecord* job = journal.live(name);
    const std::string why =
        !v.fails() && job && job->tries > 0
            ? "held after " + std::to_string(job->tries) + " refusals: " + job->reason
            : reasons(v);
    // The names in the console's charset, from the fax file's as the pages are drawn from it.
    const std::string charset = fax_text_charset(text, run.settings.delivery);
    host().console_line(
        printable_text(name + "  " + h.date + "  " + console.show(h.sender, charset) + " -> " +
                       console.show(h.recipient, charset) + "  " + h.phone + "  " + why));
  }
  return failed ? kSendLeft : kSendOk;
}

int show_held(SendRun& run, const std::string& name) {
  std::string path, text;
  if (int code = held_path(run, name, path)) return code;
  if (!read_fax_file(path, text)) {
    say_problem("Unable to read " + path);
    return kSendLeft;
  }
  // In the console's charset. A form feed (a page break) shows as such a line; other control
  // characters as "?".
  ConsoleText console(host().console_charset());
  const std::string charset = fax_text_charset(text, run.settings.delivery);
  for (const std::string& line : text_lines(text))
    host().console_line(line == "\f" ? "--- page ---" : console.show(line, charset));
  return kSendOk;
}

// The fax text with `to` for `from` in its header block's "Phone: " line and in the cover page
// before it; false when the header block has no such line.
bool rewrite_number(std::string& text, const std::string& from, const std::string& to) {
  // The header block's line: the one after its "To   : " line (a cover page may say "Phone: "
  // too).
  size_t header = std::string::npos;
  for (size_t at = text.find("Phone: " + from);
       at != std::string::npos && header == std::string::npos;
       at = text.find("Phone: " + from, at + 1)) {
    const size_t line = text.rfind('\n', at);
    const size_t before =
        line == std::string::npos || line == 0 ? std::string::npos : text.rfind('\n', line - 1);
    const size_t start = before == std::string::npos ? 0 : before + 1;
    if (line != std::string::npos &&
        text.substr(start, line - start).find("To   : ") != std::string::npos)
      header = at;
  }
  if (header == std::string::npos) return false;
  std::string cover = text.substr(0, header);
  if (!from.empty())
    for (size_t at = cover.find(from); at != std::string::npos;
         at = cover.find(from, at + to.size()))
      cover.replace(at, from.size(), to);
  text = cover + "Phone: " + to + text.substr(header + std::string("Phone: ").size() + from.size());
  return true;
}

// Puts a released job on record as queued with `phone`, its tries started again; false (said)
// when the job journal could not be read or written. `job` is the record written.
bool record_release(SendRun& run, JobJournal& jobs, const std::string& name,
                    const std::string& phone, JobRecord& job) {
  if (!open_job_journal(run, jobs)) return false;
  job = job_of(jobs, name, phone);
  job.number = phone;
  job.tries = 0;
  const std::string reason;
  job = moved_on(job, JobState::kQueued, &reason);
  if (jobs.write(job) == 0) return true;
  write_error_line(run.log, "Unable to write journal file " + jobs.path());
  return false;
}

int release_held(SendRun& run, const HoldRequest& r) {
  const RunSettings& s = run.settings;
  std::string path, text;
  if (int code = held_path(run, r.file, path)) return code;
  if (!read_fax_file(path, text)) {
    say_problem("Unable to read " + path);
    return kSendLeft;
  }
  const std::string held = read_fax_header(text).phone;
  std::string phone = r.has_phone ? trim(r.phone, ' ') : held;
  // The number released with, the held one or the operator's, passes the same rules as a
  // message's unless the operator forces it: a held "call me" would go out as "callme".
  const NumberVerdict v = check_number(phone, s.numbers, run.prefixes.entries, run.prefixes.loaded);
  if (v.fails() && !r.force) {
    say_problem("Number " + phone + " fails the number rules: " + reasons(v) +
                (r.has_phone ? "" : "; give one with --phone") + " (or --force)");
    return kSendUsage;
  }
  // The header block and the cover page say the number dialled.
  const bool rewritten = r.has_phone && phone != held && rewrite_number(text, held, phone);
  phone = without_blanks(phone);
  if (phone.empty() || phone.find_first_of("\r\n\t") != std::string::npos) {
    say_problem("No number in " + path + "; give one with --phone");
    return kSendUsage;
  }
  const std::string target = s.fax_out_dir + r.file;
  // The journal, locked, names the release before anything moves: a release cut short at any
  // point is finished or undone by the next release or send run (recover_release).
  TextFile journal;
  if (open_journal(run, journal, true) != 0) return kSendNotWritten;
  if (file_exists(target)) {
    say_problem("A fax file of that name waits in " + s.fax_out_dir);
    return kSendLeft;
  }
  const std::string line = "@Call SENDFAX " + target + " " + phone;
  journal.write_line(path);
  journal.write_line(target);
  journal.write_line(line);
  if (journal.commit() != 0) {
    (void)journal.truncate_to(0);
    write_error_line(run.log, "Unable to write journal " + journal.name());
    return kSendNotWritten;
  }
  // The rename replaces nothing; across file systems the copy is created exclusively, so a
  // link planted at the name is never written through.
  if (release_held_fax(path, target, rewritten ? &text : nullptr, s.fax_mode) != 0) {
    (void)journal.truncate_to(0);  // nothing moved: the job stays held
    say_problem("Unable to move " + path + " to " + s.fax_out_dir);
    return kSendLeft;
  }
  (void)host().commit_directory(target);  // the batch line below is what must not be lost
  run.log.fax.phone = phone;
  // Queued on record before its batch line; its tries start again.
  JobJournal jobs;
  JobRecord job;
  if (!record_release(run, jobs, r.file, phone, job)) {
    if (return_held_fax(target, path) != 0)
      say_problem("Unable to move " + target + " back to " + s.hold_dir);
    else
      (void)journal.truncate_to(0);
    return kSendNotWritten;
  }
  if (append_batch_line(run.batch, line) != 0) {
    // Back where it was: a fax file without a batch line would never be sent.
    if (return_held_fax(target, path) != 0)
      say_problem("Unable to move " + target + " back to " + s.hold_dir);
    else
      (void)journal.truncate_to(0);
    (void)jobs.write(moved_on(job, JobState::kHeld));  // held again, as far as it goes
    write_error_line(run.log, "Error writing batch file " + s.batch_path);
    return kSendNotWritten;
  }
  if (journal.truncate_to(0) != 0 || journal.commit() != 0)
    write_error_line(run.log, "Unable to write journal " + journal.name());  // the next run ends it
  say_done(run, "Held fax released: " + phone + " " + r.file);
  return kSendOk;
}

int drop_held(SendRun& run, const std::string& name) {
  std::string path;
  if (int code = held_path(run, name, path)) return code;
  // Dropped on record before the file goes.
  JobJournal journal;
  if (!open_job_journal(run, journal)) return kSendNotWritten;
  std::string number;
  if (const JobRecord* known = journal.live(name)) {
    number = known->number + " ";
    const std::string reason = "dropped by the operator";
    if (journal.write(moved_on(*known, JobState::kDropped, &reason)) != 0) {
      write_error_line(run.log, "Unable to write journal file " + journal.path());
      return kSendNotWritten;
    }
  }
  if (drop_held_fax(path) != 0) {
    write_error_line(run.log, "Unable to remove held fax " + path);
    return kSendLeft;
  }
  say_done(run, "Held fax dropped: " + number + name);
  return kSendOk;
}

}  // namespace

// Whether the text file `name` holds `line` (a file that is not there holds nothing; one that
// cannot be read counts as holding it, so that nothing is queued twice on a guess).
bool holds_line(const std::string& name, const std::string& line) {
  bool exists = false;
  if (find_file(name, exists) != 0) return true;
  if (!exists) return false;
  TextFile in;
  if (in.open_read(name) != 0) return true;
  for (std::string text;;) {
    const TextFile::ReadResult r = in.read_line(kMaxReleaseLine, text);
    if (r == TextFile::ReadResult::kEnd) return false;
    if (r == TextFile::ReadResult::kError || text == line) return true;
  }
}

int check_fax_name(const std::string& name, const std::string& not_bare) {
  if (!is_bare_name(name)) {
    say_problem(not_bare + name);
    return kSendUsage;
  }
  // On DOS these name devices, and this host once followed NUL to its null device.
  if (platform::is_dos_device_name(name)) {
    say_problem("Not a held fax: " + name);
    return kSendUsage;
  }
  return 0;
}

uint16_t open_journal(SendRun& run, TextFile& journal, bool create) {
  const std::string path = run.settings.fax_dir + kReleaseJournalName;
  uint16_t code =
      open_locked(journal, path, create, kBatchLockTries, queue_file_mode(run.settings.fax_mode));
  if (code == platform::dos::kFileNotFound && !create) return code;
  if (code == 0) code = recover_release(run, journal);
  if (code != 0) write_error_line(run.log, "Unable to write journal " + path);
  return code;
}

uint16_t recover_release(SendRun& run, TextFile& journal) {
  int64_t size = 0;
  if (uint16_t code = host().size(journal.handle(), size)) return code;
  if (size == 0) return 0;
  std::string text(static_cast<size_t>(std::min<int64_t>(size, 4 * kMaxReleaseLine)), '\0');
  size_t got = 0;
  if (uint16_t code = host().read_at(journal.handle(), 0, text.data(), text.size(), got))
    return code;
  text.resize(got);
  const std::vector<std::string> lines = text_lines(text);
  if (lines.size() >= 3) {
    const std::string &source = lines[0], &target = lines[1], &line = lines[2];
    const bool held = file_exists(source), moved = file_exists(target);
    if (held && moved) {
      // Cut short in the middle of a copy to another file system: the copy goes.
      if (host().remove(target) != 0) return platform::dos::kAccessDenied;
    } else if (moved && !holds_line(run.settings.batch_path, line) &&
               !holds_line(run.settings.fax_dir + kSendWorkName, line)) {
      // Moved, and its batch line not yet written: the release is finished now.
      run.log.fax.phone = lines[2].substr(lines[2].rfind(' ') + 1);
      JobJournal jobs;
      JobRecord job;
      if (!record_release(run, jobs, base_name(target), run.log.fax.phone, job))
        return platform::dos::kDiskFull;  // said; the journal stays for the next run
      if (uint16_t code = append_batch_line(run.batch, line)) return code;
      write_log_line(run.log, "Held fax released: " + target);
    }
    // Otherwise still held (cut short before the move), or queued, or already sent.
  }
  if (uint16_t code = journal.truncate_to(0)) return code;
  return journal.commit();
}

bool is_bare_name(const std::string& name) {
  // "22103015.001" passes; "out/22103015.001", "C:x" and "" do not. Callers join the name straight
  // onto a directory, so this test has to come first.
  return !name.empty() && name.find_first_of("/\\:") == std::string::npos && name != "." &&
         name != "..";
}

// When no block is found, the fields stay empty and `found` stays false.
FaxHeader read_fax_header(const std::string& text) {
  FaxHeader h;
  const std::vector<std::string> lines = text_lines(text);
  // The first run of the four header lines; a cover page comes before it, the body after.
  for (size_t i = 0; i + 3 < lines.size(); ++i) {
    // All four labels must stand on consecutive lines in this order, so a lone "Date : " line on a
    // cover page is not taken for the header. Blanks before a label are allowed, and the blank
    // after its colon is part of it.
    if (!starts(lines[i], "Date : ") || !starts(lines[i + 1], "From : ") ||
        !starts(lines[i + 2], "To   : ") || !starts(lines[i + 3], "Phone: "))
      continue;
    h.date = after(lines[i], "Date : ");
    h.sender = after(lines[i + 1], "From : ");
    h.recipient = after(lines[i + 2], "To   : ");
    h.phone = after(lines[i + 3], "Phone: ");
    h.found = true;
    // Stops at the first block, so a similar one quoted in the body cannot replace the number.
    break;
  }
  return h;
}

int check_held_fax(const SendRun& run, const std::string& name) {
  std::string path;
  return held_path(run, name, path);
}

int run_hold_command(SendRun& run, const HoldRequest& r) {
  if (r.command == "list") return list_held(run);
  if (r.command == "show") return show_held(run, r.file);
  if (r.command == "release") return release_held(run, r);
  return drop_held(run, r.file);
}
