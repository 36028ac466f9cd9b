// What relaydoc-send learns of a job after the hand-over: the job id in the sender's answer, and
// in every later run (and status) what the sender says became of each job still with it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/delivery_settings.h"
#include "queue/job_journal.h"
#include "tools/send/fax_senders.h"
#include "tools/send/send_run.h"

// The job id in a sender's standard output after it took a job; empty when it gave none.
//   HYLAFAX  sendfax's "request id is N (group id M) ..."   -> N
//   MGETTY   faxspool's "spooling to DIR (->F000001)..."     -> F000001, its job directory
//   COMMAND  the last line "job id: X" (any case)            -> X
//   EFAX     none: the exit code of `fax send` is final
// Only letters, digits and "._:-" are taken, never a leading "-" (the id becomes an argument).
std::string sender_job_id(const DeliverySettings& settings, const std::string& output);

// Whether the sender's exit code ends a job's story: EFAX, and COMMAND without STATUSCOMMAND.
bool hand_over_is_final(const DeliverySettings& settings);

// The record of a job the sender took: sent where the hand-over is final (with the pages handed
// over), otherwise handed over with the sender's job id.
JobRecord taken_job(const DeliverySettings& settings, const JobRecord& job,
                    const SendOutcome& outcome);

// What a sender says of one job.
enum class SenderVerdict { kPending, kSent, kFailed };
struct SenderAnswer {
  SenderVerdict verdict = SenderVerdict::kPending;
  std::string reason;  // failed: why, in the sender's words
  std::string pages;   // sent: the pages sent, where the sender says
};

// A listing of HylaFAX's faxstat (-s or -d): job id -> answer. The columns are found by their
// titles (JID, S, Pages, Status), so a JobFmt that keeps them reads as well. State D is sent, F
// failed (Status its reason), any other pending; Pages "sent:total". No title line: no jobs.
std::map<std::string, SenderAnswer> parse_faxstat(const std::string& listing);

// A job directory of mgetty-fax's outgoing queue: JOB (or JOB.locked) pending, JOB.done sent
// (the pages its "pages" line names), JOB.suspended failed (its last "Status" line), the
// directory gone failed (removed by faxrm). False when the queue directory cannot be looked at.
bool mgetty_job_state(const std::string& outgoing, const std::string& job_id, SenderAnswer& answer);
// The outgoing queue of the faxspool along PATH: its FAX_SPOOL_OUT line, else
// /var/spool/fax/outgoing.
std::string mgetty_outgoing_dir();

// STATUSCOMMAND's answer, the first line of its output that is not empty: "sent [PAGES]",
// "failed REASON" or "pending" (the word in any case). False for any other.
bool parse_status_answer(const std::string& output, SenderAnswer& answer);

// The log lines of a job's end, number first, then the fax file's name.
std::string sent_line(const JobRecord& job);
std::string failed_line(const JobRecord& job);

struct FollowTotals {
  int sent = 0, failed = 0;
  int unanswered = 0;        // a sender's question that failed (said)
  bool not_written = false;  // the journal could not be read or written (said)
};

// Asks the sender after every job of the journal that is with it, and puts each end on record
// first and then in the log. Needs the send lock. `before_first_line`, when given, is called
// once before the first record or log line (status opens the log only then).
FollowTotals follow_jobs(SendRun& run, const std::function<void()>& before_first_line = {});

// queue retry FILE of a job that failed at the sender: its fax file back into FAXOUT from SENTDIR
// (the newest copy there whose header block names the job's number) or as a retry cut short
// left it in FAXOUT, its batch line, then the job queued on record with its tries given back.
// 0, or the exit code (said).
int retry_failed(SendRun& run, JobJournal& journal, const JobRecord& job);
// The batch line of a job queued in FAXOUT, appended unless the batch file or the work file
// holds it already; false (said) when it could not be written.
bool queue_line_again(SendRun& run, const JobRecord& job);
