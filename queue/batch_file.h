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

#include "msgbase/text_file.h"
#include "platform/host.h"

// Name of the run lock file in the fax directory.
inline constexpr const char* kRunLockName = "RELAYDOC.LCK";
// Lock retries: 100 ms pauses of host time, 15 s for the batch file and 60 s for the run lock.
inline constexpr unsigned kBatchLockTries = 150;
inline constexpr unsigned kRunLockTries = 600;

// The mode of the batch file, the run lock, the ledger and the job journal when a program
// creates them: owner-only, with the group's read and write bits of FAXMODE (`fax_mode`), so
// that relaydoc and relaydoc-send may run as two users of one group; never writable by others.
// The files that open_locked creates (the batch file, the journal) get it whatever the umask;
// the lock files and the ledger, which one program alone writes, less the umask.
uint32_t queue_file_mode(uint32_t fax_mode);

// Takes the whole-file lock of an open file, pausing 100 ms between `tries` attempts. A stop
// signal ends the wait (dos::kLockViolation): nothing has been done under the lock yet.
uint16_t lock_with_retries(TextFile& file, unsigned tries);
// Opens `name` for appending with the whole-file lock held, and sure that the name still
// holds the file that was opened (a consumer may have renamed it in between). A missing file
// is created with `mode` (whatever the umask) when `create` is set.
uint16_t open_locked(TextFile& file, const std::string& name, bool create, unsigned tries,
                     uint32_t mode = platform::kPrivateMode);

// Opens (creating it with `mode`) and takes the run lock of the fax directory `fax_dir` (ends
// with a separator) in `lock`, waiting up to 60 s. 0: taken. dos::kLockViolation: another run
// holds it, or a stop signal ended the wait. Another code: the lock file did not open
// (`opened` false) or could not be locked.
uint16_t take_run_lock(TextFile& lock, const std::string& fax_dir, uint32_t mode, bool& opened);

// The batch file of a fax directory as a program appends to it.
struct BatchFile {
  std::string path;                        // fax directory + BATCHFILE
  uint32_t mode = platform::kPrivateMode;  // of the file when it is created (queue_file_mode)
  TextFile file;
  bool created = false;  // this program created it (at the start or for a job)
  bool ready = false;    // it opened at the start
  uint16_t error = 0;    // the code of its failed opening at the start
};

// Checks at the start that the batch file opens (creating it); sets `ready` and `created`.
bool prepare_batch_file(BatchFile& batch);
// Appends one line at the batch file's end and puts it on disk (and the directory entry of a
// batch file it had to create). Nonzero: no part of the line stays.
uint16_t append_batch_line(BatchFile& batch, const std::string& line);
// The same for several lines at once, in one write and one commit: all of them stay or none.
uint16_t append_batch_lines(BatchFile& batch, const std::vector<std::string>& lines);
// The consumer's side of the hand-off: takes the lock of the batch file at `batch_path`, renames
// the file to `work_path` (and commits the rename), releases the lock. 0: taken;
// dos::kFileNotFound: nothing queued; dos::kLockViolation: the lock stayed busy for 15 s.
uint16_t take_batch_file(const std::string& batch_path, const std::string& work_path);
// At the end: a batch file that this program created and that is empty is removed, decided
// under the lock from the file itself. False when that could not be decided or done.
bool remove_empty_batch_file(BatchFile& batch);
