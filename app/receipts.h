// Receipts to the requester: for each event of a fax job (queued, held, sent, failed) one
// message in the request's area (or RECEIPTAREA), from RECEIPTFROM to the requester, its body
// from the template RELAYDOC.RCP, a netmail reply where the request came with its node.
//
// Exactly one receipt per event. The journal says which are due (the step that makes one due
// is on disk before it). Under the receipt lock (RELAYDOC.RCL in the fax directory) a poster
// puts "attempt" on record for the receipts of an area, stores them, closes the area and then
// puts "posted" on record. A receipt left at "attempt" by a crash is looked for in the area by
// its MSGID, which comes from the job and the event alone, before it is stored again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "queue/job_journal.h"

inline constexpr const char* kReceiptLockName = "RELAYDOC.RCL";
inline constexpr const char* kReceiptTemplateName = "RELAYDOC.RCP";
// Every receipt's subject begins so; no search key may find it.
inline constexpr const char* kReceiptSubjectStart = "Fax to ";

struct ReceiptSettings {
  bool enabled = false;           // RECEIPTS=YES
  std::string area;               // RECEIPTAREA: empty, the request's own area
  std::string from = "RelayDoc";  // RECEIPTFROM
  std::string template_file;      // empty: the built-in body
};

struct RunSettings;

// Applies RECEIPTS, RECEIPTAREA or RECEIPTFROM (`value` without blanks at both ends, case
// kept). False when `key` is none of them; otherwise `shown` is the console line, and a value
// that cannot be used is left in the settings' config_error.
bool apply_receipt_key(RunSettings& settings, const std::string& key, const std::string& value,
                       std::string& shown);
// The configuration error of receipts turned on with a search key that would find their
// subjects; empty when there is none.
std::string receipt_settings_problem(const RunSettings& settings);

// "Fax to <number>: <event>".
std::string receipt_subject(const JobRecord& job, JobState event);
// The receipt's MSGID: the gateway's address and eight hex digits of the job, the event and
// how many times the job came into it.
std::string receipt_msgid(const JobRecord& job, JobState event, int occurrence = 1);
// The receipt's body lines from the template (or the built-in one). Nonzero: the template
// could not be read.
[[nodiscard]] uint16_t receipt_body(const ReceiptSettings& settings, const JobRecord& job,
                                    JobState event, std::vector<std::string>& lines);

// What a post says: a line for each receipt posted, and one for each problem.
struct ReceiptLog {
  std::function<void(const std::string&)> note, problem;
};
struct ReceiptTotals {
  int posted = 0;
  int failed = 0;  // receipts left due, to be posted by a later run
};

// Makes the receipts of the events the records stand at due (relaydoc, once a job's steps are
// done and its message is safe).
[[nodiscard]] uint16_t mark_receipts_due(JobJournal& journal, const std::vector<JobRecord>& jobs);
// Posts every receipt that the journal of `fax_dir` holds due or tried, into RECEIPTAREA or,
// without it, into the request's area when that is `request_area` (MSGAREAID) alone: the
// journal never names an area this configuration does not. Receipts of another area wait for
// the run whose configuration names it.
ReceiptTotals post_due_receipts(const ReceiptSettings& settings, const std::string& request_area,
                                const std::string& fax_dir, uint32_t lock_mode,
                                const ReceiptLog& log);

struct RunLog;
// The same for a run of either program (RECEIPTS=YES), each receipt posted in its log and
// each problem as an error line; false when a receipt stays due for a later run.
bool post_receipts(const RunSettings& settings, RunLog& log);
