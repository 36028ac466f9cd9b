// The fax directory shared with the fax sender: the batch file, appended to one job at a time
// under an exclusive lock of the whole file, and the run lock that lets one run at a time in.
//
// Hand-off: a consumer takes the same lock (an F_OFD_SETLK write lock of start 0, length 0 on
// the batch file itself), renames the file aside, releases the lock and then works on the
// renamed file. The run opens the batch file by its name for every job and appends at the
// file's end while it holds the lock, so a line is never torn, lost or written into a file
// that the consumer took away.
#pragma once

#include <string>
#include <vector>

#include "app/export_run.h"

// Name of the run lock file in the fax directory.
inline constexpr const char* kRunLockName = "RELAYDOC.LCK";
// Lock retries: 100 ms pauses of host time, 15 s for the batch file and 60 s for the run lock.
inline constexpr unsigned kBatchLockTries = 150;
inline constexpr unsigned kRunLockTries = 600;

// The mode of the batch file, the run lock and the ledger when a run creates them: owner-only,
// and group-readable where FAXMODE lets the group read the fax files, whatever the umask.
uint32_t queue_file_mode(const RunSettings& settings);

// Takes the whole-file lock of an open file, pausing 100 ms between `tries` attempts. A stop
// signal ends the wait (dos::kLockViolation): nothing has been done under the lock yet.
uint16_t lock_with_retries(TextFile& file, unsigned tries);
// Opens `name` for appending with the whole-file lock held, and sure that the name still
// holds the file that was opened (a consumer may have renamed it in between). A missing file
// is created with `mode` when `create` is set.
uint16_t open_locked(TextFile& file, const std::string& name, bool create, unsigned tries,
                     uint32_t mode = platform::kPrivateMode);

// Takes the run lock of the fax directory, waiting up to 60 s. False: another run holds it,
// and this one has ended with exit code 5 (6 when a stop signal ended the wait), having
// touched nothing. A lock file that cannot be
// opened or locked is left in run.start_problem: the run stops before the scan (exit code 3).
bool take_run_lock(ExportRun& run);
// Checks at the start that the batch file opens (creating it); sets batch_created.
bool prepare_batch_file(ExportRun& run);
// Appends one line at the batch file's end and puts it on disk (and the directory entry of a
// batch file it had to create). Nonzero: no part of the line stays.
uint16_t append_batch_line(ExportRun& run, const std::string& line);
// The same for several lines at once, in one write and one commit: all of them stay or none.
uint16_t append_batch_lines(ExportRun& run, const std::vector<std::string>& lines);
// At the end: a batch file that this run created and that is empty is removed, decided under
// the lock from the file itself. False when that could not be decided or done.
bool remove_empty_batch_file(ExportRun& run);
