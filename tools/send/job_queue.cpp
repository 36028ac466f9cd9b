// relaydoc-send and the job journal (see job_queue.h).
#include "tools/send/job_queue.h"

#include "app/charsets.h"
#include "app/clock_log.h"
#include "msgbase/file_helpers.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"
#include "queue/batch_file.h"
#include "tools/send/confined_files.h"
#include "tools/send/hold_queue.h"
#include "tools/send/send_tool.h"
#include "tools/send/sender_follow.h"

using platform::host;

namespace {

// Lists the fax jobs of the journal, lets an operator drop or retry a queued one, and builds the
// records that describe a job's next state. The status and queue commands go through
// open_job_journal first, which loads the journal and checks it before a record is used. A change
// is made on a copy of the record, stamped by moved_on, and counts only once journal.write has
// taken it.
void say_problem(const std::string& text) { host().error_line(printable_text(text)); }

// The requester's name in the console's charset, from the charset of the request.
std::string status_line(const JobRecord& j, ConsoleText& console, const std::string& text_charset) {
  // The name is converted from the job's own charset; the configured text charset stands in only
  // when the record names none.
  std::string line =
      pad_right(j.file, ' ', 12) + "  " + pad_right(job_state_name(j.state), ' ', 11) + "  " +
      pad_right(j.number, ' ', 15) + "  tries " + std::to_string(j.tries) + "  " + j.changed +
      "  " + console.show(j.from, j.charset.empty() ? text_charset : j.charset);
  if (!j.address.empty() && j.address != "0:0/0") line += " (" + j.address + ")";
  if (!j.sender_job.empty()) line += "  job " + j.sender_job;
  if (!j.pages.empty()) line += "  pages " + j.pages;
  if (!j.reason.empty()) line += "  " + j.reason;
  return printable_text(line);
}

// The unfinished job that a queue command names. 0, or the exit code (said).
int queued_job(SendRun& run, JobJournal& journal, const std::string& name, JobRecord& job) {
  // Checked before the journal is opened, because drop_queued later appends this name to the
  // output directory and removes the file there.
  if (int code = check_fax_name(name, "Name a file of the fax output directory: ")) return code;
  if (!open_job_journal(run, journal)) return kSendNotWritten;
  const JobRecord* known = journal.live(name);
  if (!known) {
    say_problem("No queued fax job " + name);
    return kSendLeft;
  }
  // Held and handed-over jobs are unfinished too, so live() returns them; they are turned away
  // here, and only other unfinished jobs reach the caller.
  if (known->state == JobState::kHeld) {
    say_problem("Fax job " + name + " is held: see hold release and hold drop");
    return kSendLeft;
  }
  if (known->state == JobState::kHandedOver) {
    say_problem("Fax job " + name + " is with the sender already");
    return kSendLeft;
  }
  job = *known;
  return 0;
}

int drop_queued(SendRun& run, const std::string& name) {
  JobJournal journal;
  JobRecord job;
  if (int code = queued_job(run, journal, name, job)) return code;
  // On record first: the send run passes over the batch line of a dropped job.
  const std::string reason = "dropped by the operator";
  // A failed write returns before the fax file is touched.
  if (journal.write(moved_on(job, JobState::kDropped, &reason)) != 0) {
    write_error_line(run.log, "Unable to write journal file " + journal.path());
    return kSendNotWritten;
  }
  const std::string path = run.settings.fax_out_dir + name;
  // A file that is already gone does not stop the drop. If the removal fails, the journal keeps
  // the job as dropped, but the command returns kSendLeft and reports no success.
  if (file_exists(path) && host().remove(path) != 0) {
    write_error_line(run.log, "Unable to remove fax file " + path);
    return kSendLeft;
  }
  say_done(run, "Queued fax dropped: " + job.number + " " + name);
  return kSendOk;
}

int retry_queued(SendRun& run, const std::string& name) {
  JobJournal journal;
  JobRecord job;
  if (int code = check_fax_name(name, "Name a file of the fax output directory: ")) return code;
  if (!open_job_journal(run, journal)) return kSendNotWritten;
  // A failed job is finished, so the live() lookup in queued_job would not find it; latest() does,
  // and retry_failed takes over from there.
  if (const JobRecord* last = journal.latest(name); last && last->state == JobState::kFailed)
    return retry_failed(run, journal, *last);
  if (int code = queued_job(run, journal, name, job)) return code;
  job.tries = 0;
  // The address of an empty string clears the old reason, where a null pointer would make moved_on
  // keep it.
  const std::string reason;
  if (journal.write(moved_on(job, JobState::kQueued, &reason)) != 0) {
    write_error_line(run.log, "Unable to write journal file " + journal.path());
    return kSendNotWritten;
  }
  say_done(run, "Queued fax tries reset: " + job.number + " " + name);
  return kSendOk;
}

}  // namespace

bool open_job_journal(SendRun& run, JobJournal& journal) {
  journal.place(run.settings.fax_dir, queue_file_mode(run.settings.fax_mode));
  // Each change into queued, held, sent or failed makes its receipt due in the same line.
  journal.set_receipt_events(run.settings.receipts.enabled);
  if (journal.load() != 0) {
    write_error_line(run.log, "Unable to read journal file " + journal.path());
    return false;
  }
  // The journal steers what becomes of each job: one that a stranger could have written or
  // left is obeyed in nothing.
  const platform::FileStatus* st = journal.file_status();
  // With no file status there is nothing to check, and the journal is accepted as loaded.
  const std::string refusal =
      st ? queue_file_refusal(*st, run.settings.delivery, "journal file") : std::string();
  if (refusal.empty()) return true;
  write_error_line(run.log, "Journal refused, " + refusal + ": " + journal.path());
  return false;
}

std::string base_name(const std::string& path) {
  // Either slash separates: "out/a\b.fax" gives "b.fax", and a path that ends in a separator gives
  // an empty name.
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

JobRecord job_of(const JobJournal& journal, const std::string& name, const std::string& phone) {
  // Returns a copy either way; a new record is not in the journal until a caller writes it.
  if (const JobRecord* known = journal.live(name)) return *known;
  JobRecord job;
  job.file = name;
  job.number = phone;
  job.queued = job.changed = journal_time(host().now());
  return job;
}

JobRecord moved_on(JobRecord job, JobState state, const std::string* reason) {
  job.state = state;
  if (reason) job.reason = *reason;
  job.changed = journal_time(host().now());
  return job;
}

void say_done(SendRun& run, const std::string& text) {
  write_log_line(run.log, text);
  if (!run.quiet) host().console_line(printable_text(text));
}

int show_status(SendRun& run, bool all) {
  JobJournal journal;
  if (!open_job_journal(run, journal)) return kSendLeft;
  const std::string since = journal_time_days_before(host().now(), kFinishedDays);
  ConsoleText console(host().console_charset());
  for (const JobRecord& job : journal.jobs()) {
    // Times are compared as text, so journal_time must sort by date. With seven days, a run on 22
    // December and `all` set skips a job finished on 14 December and shows one from 16 December;
    // unfinished jobs show at any age.
    if (job_finished(job.state) && (!all || job.changed < since)) continue;
    host().console_line(status_line(job, console, run.settings.delivery.text_charset));
  }
  return kSendOk;
}

int run_queue_command(SendRun& run, const std::string& command, const std::string& file) {
  // Any word but "drop" runs a retry, so the caller must have checked the command.
  return command == "drop" ? drop_queued(run, file) : retry_queued(run, file);
}
