// The job journal: what became of every fax job, from relaydoc's queueing or holding to the
// sender's last word. Kept in the fax directory as RELAYDOC.JNL, one line per change of a job,
// appended and put on disk before the step that the new state allows; the last valid line of a
// job holds its state.
//
// A line ("CR LF" at its end, as every text file here):
//
//   job FILE key=value key=value ... check=XXXXXXXX
//
// FILE is the fax file's name; the keys are state, tries, number, from, address, msgid, area,
// subject, jobid, pages, reason, queued, changed, receipts, gateway and charset (see JobRecord). In
// FILE and every value a byte below 33, DEL, "%" and "=" are written as %XX, so no text of a
// message can end a line, start a field or a record. check is the CRC-32 of the line before "
// check=": a line cut by a crash, or changed by hand, fails it and is passed over. Unknown keys are
// passed over too. A job is known by its file name and queued time: names come back once the files
// are gone.
//
// How far each receipt to the requester has come is a line of its own, so that it never
// carries a job's state back over a newer one:
//
//   receipt FILE queued=TIME event=EVENT [occurrence=N] step=due|attempt|posted check=XXXXXXXX
//
// and in memory the job's `receipts`: a comma list of events, "queued" posted, "queued!" tried
// (the receipt may be in the area), "queued?" due; "failed#2" is the second time the job came
// into that event. A step never goes back.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host.h"

inline constexpr const char* kJournalName = "RELAYDOC.JNL";
// The journal being rewritten by a compaction, until it is renamed over the journal.
inline constexpr const char* kJournalCompactName = "RELAYDOC.JNC";
// A compaction is worth its rewrite once the journal holds this many lines more than the
// jobs it keeps, and more than twice as many lines as those jobs.
inline constexpr size_t kCompactSpareLines = 2000;

enum class JobState { kQueued, kHandedOver, kSent, kFailed, kHeld, kDropped };

// "queued", "handed-over", "sent", "failed", "held", "dropped".
const char* job_state_name(JobState state);
bool parse_job_state(const std::string& text, JobState& state);
// Sent, failed and dropped jobs are finished: nothing more happens to them.
bool job_finished(JobState state);

struct JobRecord {
  std::string file;  // the fax file's name, without a directory
  JobState state = JobState::kQueued;
  int tries = 0;           // hand-overs the sender refused
  std::string number;      // as queued (no blanks)
  std::string from;        // the requester's name
  std::string address;     // their network address
  std::string msgid;       // the request's MSGID, empty without one
  std::string area;        // the area identifier of the request
  std::string subject;     // the fax subject
  std::string sender_job;  // the job id the sender gave
  std::string pages;       // pages sent, where the sender says (empty: not known)
  std::string reason;      // the last refusal, failure or cause of holding
  std::string queued;      // local time of the first entry, "YYYY-MM-DD HH:MM:SS"
  std::string changed;     // local time of this entry
  std::string receipts;    // events and how far their receipts came (see above)
  std::string gateway;     // the address the request was sent to
  // The charset of `from` (an iconv name) where the request's CHRS line named one; empty: the
  // message had none, and `from` is in TEXTCHARSET.
  std::string charset;
};

// The events of a job that a receipt tells the requester of: queued, held, sent, failed.
bool receipt_event(JobState state);
enum class ReceiptStep { kNone, kDue, kAttempt, kPosted };
// One receipt of a list: its event, the how-many-th time the job came into it (a job retried
// may fail twice), and how far it has come.
struct ReceiptToken {
  JobState event = JobState::kQueued;
  int occurrence = 1;
  ReceiptStep step = ReceiptStep::kNone;
};
std::vector<ReceiptToken> receipt_tokens(const std::string& receipts);
// How far the receipt of `event` (its `occurrence`) has come in a `receipts` list.
ReceiptStep receipt_step(const std::string& receipts, JobState event, int occurrence = 1);
// How many times the list has the job come into `event` (0: never).
int receipt_occurrences(const std::string& receipts, JobState event);
// The list with `event` at `step`, or where it stands when that is further.
std::string with_receipt_step(const std::string& receipts, JobState event, ReceiptStep step,
                              int occurrence = 1);
// Every event of a list at its further step of the two lists.
std::string merged_receipts(const std::string& a, const std::string& b);

struct ReceiptMark {
  std::string file, queued;  // the job
  JobState event = JobState::kQueued;
  ReceiptStep step = ReceiptStep::kDue;
  int occurrence = 1;
};
std::string encode_receipt_mark(const ReceiptMark& mark);
bool decode_receipt_mark(const std::string& line, ReceiptMark& mark);

// One line of the journal (without its line end), and back; false for a line that is not a
// whole record.
std::string encode_job_record(const JobRecord& record);
bool decode_job_record(const std::string& line, JobRecord& record);

// "YYYY-MM-DD HH:MM:SS".
std::string journal_time(const platform::LocalTime& t);
// The journal time `days` days before `t` (at the same time of day).
std::string journal_time_days_before(const platform::LocalTime& t, int days);

class JobJournal {
 public:
  JobJournal() = default;
  // The journal of a fax directory (a name ending with a separator); created with `mode`.
  JobJournal(const std::string& fax_dir, uint32_t mode) { place(fax_dir, mode); }
  void place(const std::string& fax_dir, uint32_t mode);

  const std::string& path() const { return path_; }
  // Reads the journal (a missing one is empty). Nonzero: it exists but cannot be read whole.
  // The file's status as it was opened is kept for its owner check (`file_status`).
  // A journal that was never loaded only appends: it keeps no job in memory.
  [[nodiscard]] uint16_t load();
  // Every job in the order of its first entry, each in its last state.
  const std::vector<JobRecord>& jobs() const { return jobs_; }
  // The status of the journal file that load() read; null when there was none.
  const platform::FileStatus* file_status() const { return exists_ ? &status_ : nullptr; }
  // The unfinished job of a fax file, or null.
  const JobRecord* live(const std::string& file) const;
  // The last job of a fax file in any state, or null.
  const JobRecord* latest(const std::string& file) const;

  // Lines that load() met (records and receipt steps, whole or not).
  size_t lines_read() const { return lines_; }
  // The lines the last compaction wrote (or would have written).
  size_t kept_count() const { return kept_; }
  // Whether a compaction keeps a job: every unfinished one, those finished at `since` or later,
  // and any with a receipt still due or tried.
  static bool kept(const JobRecord& job, const std::string& since);
  // Rewrites the journal with one line per job kept (its last state, its receipts' steps in
  // it), in the order of the jobs' first entries, when it holds at least `spare` lines more
  // than that (and more than twice as many). Under the journal's lock throughout: the new
  // journal is written and committed as RELAYDOC.JNC, renamed over the journal and the
  // directory committed; an appender that opened the old file finds its name gone and opens
  // the new one. A crash leaves the old journal or the new one, each whole. Only a journal
  // owned by this user is rewritten (the new file is this user's). `compacted`: it was.
  // Loads the journal as load() does.
  [[nodiscard]] uint16_t compact(const std::string& since, size_t spare, bool& compacted);

  // Appends the records under the journal's lock and puts them on disk (with the directory
  // entry of a journal it created) with one commit; only then are they the jobs' states here.
  // Nonzero: none of them counts (a part written is cut off again where that can be done).
  [[nodiscard]] uint16_t write(const std::vector<JobRecord>& records);
  [[nodiscard]] uint16_t write(const JobRecord& record) {
    return write(std::vector<JobRecord>{record});
  }
  // The receipt steps, appended and committed as write() does.
  [[nodiscard]] uint16_t write(const std::vector<ReceiptMark>& marks);
  // With receipts on, a record written that moves a job of the loaded journal into a receipt
  // event makes that event's receipt due in the same line.
  void set_receipt_events(bool on) { receipt_events_ = on; }

 private:
  void apply(const JobRecord& record);
  void apply(const ReceiptMark& mark);
  [[nodiscard]] uint16_t append(const std::vector<std::string>& lines);

  std::string path_;
  uint32_t mode_ = platform::kPrivateMode;
  bool loaded_ = false;
  bool receipt_events_ = false;
  bool exists_ = false;
  size_t lines_ = 0;
  size_t kept_ = 0;
  platform::FileStatus status_;
  std::vector<JobRecord> jobs_;
  std::unordered_map<std::string, size_t> by_key_;   // file + queued time -> index
  std::unordered_map<std::string, size_t> by_file_;  // file -> index of its last job
};
