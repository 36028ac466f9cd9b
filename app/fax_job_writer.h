// The fax job of one message: a text fax file (cover page, header block, body), the phone
// number checks, and either a line in the batch file or a copy in the hold directory.
#pragma once

#include <functional>
#include <vector>

#include "app/export_run.h"

enum class JobResult {
  kDone,   // queued or held: the run deletes the message
  kLeft,   // the message could not be read or its hold copy made; it stays, nothing written
  kFatal,  // the fax file or the batch line could not be written: the run must stop (3)
};

// What became of a job, and for kLeft and kFatal the error line that says why.
struct JobOutcome {
  JobResult result = JobResult::kDone;
  std::string problem;
  // A queued job: its fax file, written whole but not yet committed and still open, and its
  // batch line, still to be appended. The caller commits both before the message may go.
  platform::Handle fax_handle = platform::kNoHandle;
  std::string batch_line;
  // Its last log line, said once its batch line is on disk ("Fax queued: 555-1234 x, message 1").
  std::string queued_line;
  // A held job: its copy in the hold directory, on disk with its directory entry.
  std::string hold_path;
  // The job's first entry in the journal: written already for a held job (`journaled`), and
  // for a queued one by the caller before its batch line.
  JobRecord journal_entry;
  bool journaled = false;
};

// Records jobs whose first entry was written but that were neither queued nor held as
// dropped, with the reason; the message of each stays in the area. As good as that write: a
// job it misses shows as unfinished in the journal, never as sent.
void drop_journal_entries(ExportRun& run, std::vector<JobRecord> entries,
                          const std::string& reason);

// Works on the current message of the open area (after load_header). Leaves the body's CRC
// (see job_ledger.h) in run.job.body_crc. Logs the job's own lines; the caller says the problem.
// The fax file of a held job is committed and copied here; that of a queued job is left to
// the caller (see JobOutcome).
JobOutcome write_fax_job(ExportRun& run);
// Reads the loaded message's body line by line as the fax takes it, each line handed to
// `each` (may be empty) with whether it belongs to a control line (one that starts with byte 1,
// or the rest of one longer than a line, however long), and its CRC. Nonzero: the text could
// not be read whole.
uint16_t read_body(MessageBase& area,
                   const std::function<void(const std::string&, bool control)>& each,
                   uint32_t& crc);
// Takes a clock snapshot and advances the counter to a name free in the fax output and hold
// directories; false when all 999 names of this second are taken or a search failed.
bool make_fax_file_name(ExportRun& run);
// Subject, phone and the three flags from the message's subject.
void extract_fax_fields(ExportRun& run, const std::string& message_subject);
