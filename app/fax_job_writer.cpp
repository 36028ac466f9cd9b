// Fax job writer (see fax_job_writer.h). Before the run deletes an exported message, its fax
// file (or the copy in the hold directory) and its batch line are on disk (the group commit
// puts those of queued jobs there), so a crash at any moment leaves each request either in the
// area or fully written.
#include "app/fax_job_writer.h"

#include <vector>

#include "app/charsets.h"
#include "app/clock_log.h"
#include "app/cover_page.h"
#include "msgbase/dos_dates.h"
#include "msgbase/file_helpers.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"
#include "queue/batch_file.h"
#include "queue/fax_names.h"
#include "queue/hold_directory.h"
#include "queue/job_ledger.h"

using platform::host;

namespace {

constexpr uint8_t kMaxLineLength = 80;

}  // namespace

namespace {

enum class NameSearch { kFree, kAllTaken, kFailed };

// Whether `name` is a file in the directory `dir_text`, held open as `dir` (or not open).
uint16_t file_in(platform::Handle dir, const std::string& dir_text, const std::string& name,
                 bool& exists) {
  if (dir != platform::kNoHandle) return host().exists_in(dir, name, exists);
  return find_file(dir_text + name, exists);
}

// Tries the 999 counters in the snapshot's second. A failed search ends the try: the name it
// asked about might be a waiting job.
NameSearch free_name_in_second(ExportRun& run) {
  const ClockSnapshot& c = run.log.clock;
  for (uint16_t tries = 0; tries < kMaxFaxCounter; ++tries) {
    run.job.counter = run.job.counter >= kMaxFaxCounter ? 1 : run.job.counter + 1;
    run.job.name = fax_file_name(c.day + c.hour + c.minute + c.second, run.job.counter);
    bool in_out = false, in_hold = false;
    if (file_in(run.job.out_dir, run.settings.fax_out_dir, run.job.name, in_out) != 0 ||
        file_in(run.job.hold_dir, run.settings.hold_dir, run.job.name, in_hold) != 0)
      return NameSearch::kFailed;
    if (!in_out && !in_hold) return NameSearch::kFree;
  }
  return NameSearch::kAllTaken;
}

}  // namespace

bool make_fax_file_name(ExportRun& run) {
  take_clock_snapshot(run.log.clock);
  // The clock part repeats every month and the counter restarts with each run, so a name that
  // is taken moves on to the next counter instead of replacing a waiting job.
  const NameSearch first = free_name_in_second(run);
  if (first != NameSearch::kAllTaken) return first == NameSearch::kFree;
  // A run that queues more than 999 jobs within one second has used up that second's names:
  // it waits for the next second (at most 1.1 s) and tries once more.
  const std::string second = run.log.clock.second;
  for (int pauses = 0; pauses < 11 && run.log.clock.second == second; ++pauses) {
    host().pause_ms(100);
    take_clock_snapshot(run.log.clock);
  }
  return run.log.clock.second != second && free_name_in_second(run) == NameSearch::kFree;
}

void extract_fax_fields(ExportRun& run, const std::string& message_subject) {
  static_cast<FaxSubject&>(run.log.fax) =
      parse_fax_subject(message_subject, run.prefixes, run.settings.numbers);
}

uint16_t read_body(MessageBase& area,
                   const std::function<void(const std::string&, bool control)>& each,
                   uint32_t& crc) {
  crc = kBodyCrcStart;
  if (uint16_t code = area.rewind_text()) return code;
  bool in_control = false;  // the line before was a control line that wrapped
  auto take = [&](const std::string& line) {
    crc = crc_body_line(crc, line);
    const bool control = in_control || (!line.empty() && line[0] == kControlChar);
    in_control = control && area.last_line_wrapped();
    if (each) each(line, control);
  };
  std::string line = area.read_line(kMaxLineLength);
  while (!area.text_ended()) {
    take(line);
    line = area.read_line(kMaxLineLength);
  }
  if (!line.empty()) take(line);
  return area.text_error();
}

namespace {

// A failure that no host error explains (no free name, a cover page that does not read): its
// line gives no system reason.
constexpr uint16_t kNoHostReason = 0xFFFF;

// Creates the fax file under the next free name; a name that another process took since it
// was found free moves on to the next counter. Nonzero: no name could be had (kNoHostReason)
// or the file could not be created (its code).
uint16_t create_fax_file(ExportRun& run) {
  for (int tries = 0; tries < 2 * kMaxFaxCounter; ++tries) {
    const bool name_free = make_fax_file_name(run);
    run.job.path = run.settings.fax_out_dir + run.job.name;
    if (!name_free) return kNoHostReason;
    const uint16_t code =
        run.job.out_dir != platform::kNoHandle
            ? run.job.file.create_new_in(run.job.out_dir, run.settings.fax_out_dir, run.job.name)
            : run.job.file.create_new(run.job.path);
    if (code != platform::dos::kFileExists) return code;
  }
  return kNoHostReason;
}

std::string without_blanks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

JobOutcome failed_job(JobResult result, const std::string& problem) {
  JobOutcome job;
  job.result = result;
  job.problem = problem;
  return job;
}

// The journal's first entry of the job in hand, `requester` filled from the message.
JobRecord first_entry(ExportRun& run, const JobRecord& requester, JobState state,
                      const std::string& reason) {
  JobRecord r = requester;
  r.file = run.job.name;
  r.state = state;
  r.number = without_blanks(run.log.fax.phone);
  r.subject = run.log.fax.subject == "   " ? "" : run.log.fax.subject;
  r.reason = reason;
  r.queued = r.changed = journal_time(host().now());
  return r;
}

// A fax file cut short must not wait in FAXOUT for a sender that finds it there.
JobOutcome cut_short(ExportRun& run, uint16_t failed) {
  (void)host().remove(run.job.path);  // the stop reports the write failure
  return failed_job(JobResult::kFatal,
                    with_reason("Error closing output file " + run.job.path, failed));
}

// The fax fields of a job, each a line as `say` writes it (a log line, or a held job's warning).
void say_fax_fields(RunLog& log, const FaxFields& f, void (*say)(RunLog&, const std::string&)) {
  say(log, "Fax From : " + f.sender);
  say(log, "Fax To   : " + f.recipient);
  say(log, "Fax Phone: " + f.phone);
}

// Why a job is held, in words.
std::string hold_reason(const FaxFields& f) {
  return number_problems(NumberVerdict{f.wrong_digits, f.not_local, f.bad_start});
}

// The message stays in the area and nothing of its job is kept.
JobOutcome leave_message(ExportRun& run, const std::string& problem) {
  (void)host().remove(run.job.path);  // a fax that is not queued or held must not linger
  return failed_job(JobResult::kLeft, problem);
}

}  // namespace

void drop_journal_entries(ExportRun& run, std::vector<JobRecord> entries,
                          const std::string& reason) {
  const std::string now = journal_time(host().now());
  for (JobRecord& entry : entries) {
    entry.state = JobState::kDropped;
    entry.reason = reason;
    entry.changed = now;
  }
  (void)run.journal.write(entries);  // a job it misses shows as unfinished, never as sent
}

JobOutcome write_fax_job(ExportRun& run) {
  const RunSettings& s = run.settings;
  RunState& st = run.state;
  MessageBase& area = *st.area;

  if (run.journal.path().empty()) run.journal.place(s.fax_dir, queue_file_mode(s.fax_mode));
  if (const uint16_t code = create_fax_file(run))
    return failed_job(JobResult::kFatal,
                      with_reason("Unable to create output file " + run.job.path, code));
  TextFile& out = run.job.file;
  // The first failure of the file's writing, for the reason.
  uint16_t failed = host().set_mode(out.handle(), s.fax_mode);
  auto step = [&failed](uint16_t code) {
    if (failed == 0) failed = code;
  };

  // Texts from the message reach the header block, the cover page and the log: control
  // characters there would forge lines or reach a terminal.
  // With FAXCHARSET the texts are converted from the message's charset: the one its CHRS line
  // names, else TEXTCHARSET, the charset relaydoc-send reads a file without a Chrs line in.
  // Cuts count characters where the text is UTF-8, so that none is split.
  std::string chrs;
  if (body_charset(area, chrs) != 0) {
    (void)out.close();  // left unfinished, then removed
    return leave_message(run, "Unable to read message " + std::to_string(area.msg_number()));
  }
  const std::string message_charset = chrs.empty() ? s.delivery.text_charset : chrs;
  const CharsetConverter to_fax(s.delivery.fax_charset.empty() ? std::string() : message_charset,
                                s.delivery.fax_charset);
  const bool utf8_body = message_charset == "UTF-8";
  const bool utf8_fax =
      (s.delivery.fax_charset.empty() ? message_charset : s.delivery.fax_charset) == "UTF-8";
  FaxFields& f = run.log.fax;
  f.charset = s.delivery.fax_charset.empty() ? message_charset : s.delivery.fax_charset;
  JobRecord requester;
  requester.from = area.from_name();
  NetAddress origin, gateway;  // the request's destination: a receipt's origin
  area.orig_addr(origin);
  area.dest_addr(gateway);
  requester.area = s.area_id;
  requester.charset = chrs;  // the name's charset, for the status lines of relaydoc-send
  f.sender = printable_text(cut_characters(to_fax.convert(area.from_name()), 52, utf8_fax));
  f.recipient = printable_text(cut_characters(to_fax.convert(area.to_name()), 45, utf8_fax));
  extract_fax_fields(run, printable_text(to_fax.convert(area.subject())));
  // The subject's fields are cut in bytes; in UTF-8 no character may be left broken.
  f.subject = cut_characters(f.subject, f.subject.size(), utf8_fax);
  if (!write_cover_page(run)) step(out.write_error() ? out.write_error() : kNoHostReason);
  std::string subject = f.subject == "   " ? "" : f.subject;

  const std::string& margin = s.left_margin;
  out.write_line("");
  out.write_line("");
  out.write_line(
      margin + "Date : " +
      printable_text(date_text_to_mask(area.date_text(), "MM/DD/YY") + " " + area.time_text()));
  out.write_line(margin + "From : " + pad_right(f.sender, ' ', 52));
  out.write_line(margin + "To   : " + f.recipient);
  out.write_line(margin + "Phone: " + f.phone);
  if (s.delivery.fax_charset.empty() && !chrs.empty())
    out.write_line(margin + kFaxCharsetLabel + chrs);
  if (!subject.empty()) {
    out.write_line("");
    out.write_line(margin + "Re: " + subject);
  }
  out.write_line("");

  // The CRC (the ledger's fingerprint) is of the lines as bytes, whatever the charset, so
  // that it stays the same from one version to the next; UTF-8 lines are read a second time.
  const std::function<void(const std::string&, bool)> write_text_line = [&](const std::string& line,
                                                                            bool control) {
    if (!control) {
      out.write_line(margin + to_fax.convert(line));
    } else if (line.rfind("\x01MSGID: ", 0) == 0 && requester.msgid.empty()) {
      requester.msgid = line.substr(8);
    } else {
      complete_addresses_from(line, origin, gateway);  // a point or zone the header lacks
    }
  };
  uint16_t read_code = read_body(area, utf8_body ? nullptr : write_text_line, run.job.body_crc);
  if (utf8_body && read_code == 0) {
    uint32_t crc = 0;
    area.set_utf8_text(true);
    read_code = read_body(area, write_text_line, crc);
    area.set_utf8_text(false);
  }
  requester.address = format_address(origin);
  requester.gateway = format_address(gateway);

  // relaydoc-send reads a fax file whole to draw its pages: one larger than that is held, so
  // that it never waits in FAXOUT for a sender that cannot take it.
  const bool too_large = out.end_position() > static_cast<int64_t>(kMaxFaxFile);
  if (too_large) f.hold_job = true;
  const std::string number = std::to_string(area.msg_number());
  // The last line of a job: the number first, then the file by its name (80 columns hold
  // both), then the message it came from.
  const std::string dialled = without_blanks(f.phone);
  const std::string job_line =
      (dialled.empty() ? "-" : dialled) + " " + run.job.name + ", message " + number;

  if (!f.hold_job) {
    // Queued: the group commits the file with those of its other jobs, then their lines.
    JobOutcome queued;
    step(out.detach(queued.fax_handle));
    if (read_code != 0 || failed != 0) (void)host().close(queued.fax_handle);  // removed below
    if (read_code != 0) return leave_message(run, "Unable to read message " + number);
    if (failed != 0) return cut_short(run, failed);
    say_fax_fields(run.log, f, write_log_line);
    queued.queued_line = "Fax queued: " + job_line;
    // The number passed the digit check: without its blanks it is one argument for the sender.
    queued.batch_line = "@Call SENDFAX " + run.job.path + " " + dialled;
    // Written by the group before the batch line.
    queued.journal_entry = first_entry(run, requester, JobState::kQueued, "");
    ++st.good_jobs;
    return queued;
  }

  step(out.commit());
  step(out.close());
  if (read_code != 0) return leave_message(run, "Unable to read message " + number);
  // The file's name is on disk too before the message can go.
  if (failed == 0) step(host().commit_directory(run.job.path));
  if (failed != 0) return cut_short(run, failed);

  say_fax_fields(run.log, f, write_warning_line);
  if (f.wrong_digits) write_warning_line(run.log, "Phone number has wrong number of digits.");
  if (f.not_local) write_warning_line(run.log, "Phone number does not have a local prefix.");
  if (f.bad_start) write_warning_line(run.log, "Phone number does not begin with a digit.");
  if (too_large)
    write_warning_line(run.log, "Fax file is larger than 16 MiB, more than can be sent.");
  write_warning_line(run.log, "Copying file to " + s.hold_dir + ".");
  // On record before the copy: a held file is always a job of the journal.
  JobOutcome held;
  held.journal_entry = first_entry(run, requester, JobState::kHeld, hold_reason(f));
  if (run.journal.write(held.journal_entry) != 0) {
    (void)host().remove(run.job.path);  // neither held nor queued; the message stays
    return failed_job(JobResult::kFatal, "Error writing journal file " + run.journal.path());
  }
  held.journaled = true;
  if (const uint16_t code =
          hold_fax_copy(run.job.path, s.hold_dir, run.job.name, s.fax_mode, held.hold_path)) {
    const std::string line =
        with_reason("Error copying file " + held_fax_path(s.hold_dir, run.job.name), code) + ".";
    drop_journal_entries(run, {held.journal_entry}, "not held: error copying the fax file");
    return leave_message(run, line);
  }
  ++st.held_jobs;
  write_warning_line(run.log, "Fax held: " + job_line);
  return held;
}
