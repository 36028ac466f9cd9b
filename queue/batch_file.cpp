// The batch file hand-off and the run lock (see batch_file.h).
#include "queue/batch_file.h"

#include "msgbase/file_helpers.h"
#include "platform/host.h"

using platform::host;
namespace dos = platform::dos;

namespace {

constexpr unsigned kPauseMs = 100;

// A file system without lock support counts as locked, as for the message bases.
bool locked(uint16_t code) { return code == 0 || code == dos::kInvalidFunction; }

void release(TextFile& file) {
  // The lock goes with the close in any case; the close reports what matters.
  (void)host().unlock_whole(file.handle());
  (void)file.close();
}

}  // namespace

uint32_t queue_file_mode(uint32_t fax_mode) { return 0600 | (fax_mode & 0060); }

uint16_t lock_with_retries(TextFile& file, unsigned tries) {
  uint16_t code = dos::kLockViolation;
  for (unsigned attempt = 0; attempt < tries; ++attempt) {
    if (attempt > 0) host().pause_ms(kPauseMs);
    if (host().stop_requested()) break;
    code = host().lock_whole(file.handle());
    if (code != dos::kLockViolation) return locked(code) ? 0 : code;
  }
  return code;
}

uint16_t open_locked(TextFile& file, const std::string& name, bool create, unsigned tries,
                     uint32_t mode) {
  uint16_t code = dos::kLockViolation;
  for (unsigned attempt = 0; attempt < tries; ++attempt) {
    if (attempt > 0) host().pause_ms(kPauseMs);
    if (!file.is_open()) {
      code = file.open_append(name, create, mode);
      // Both programs append to these files, maybe as two users of one group: the group's
      // bits stand whatever the umask.
      if (code == 0 && file.created()) code = host().set_mode(file.handle(), mode);
      if (code != 0) {
        if (file.is_open()) (void)file.close();
        return code;
      }
    }
    code = host().lock_whole(file.handle());
    if (code == dos::kLockViolation) continue;
    if (!locked(code)) {
      (void)file.close();
      return code;
    }
    // The name may have been taken away between the open and the lock: open it again.
    if (host().same_file(file.handle(), name) == 0) return 0;
    release(file);
    code = dos::kLockViolation;
  }
  if (file.is_open()) (void)file.close();
  return code;
}

uint16_t take_run_lock(TextFile& lock, const std::string& fax_dir, uint32_t mode, bool& opened) {
  const uint16_t code = lock.open_append(fax_dir + kRunLockName, true, mode);
  opened = code == 0;
  if (!opened) return code;
  return lock_with_retries(lock, kRunLockTries);
}

bool prepare_batch_file(BatchFile& batch) {
  batch.error = open_locked(batch.file, batch.path, true, kBatchLockTries, batch.mode);
  batch.ready = batch.error == 0;
  batch.created = batch.ready && batch.file.created();
  if (batch.ready) release(batch.file);
  return batch.ready;
}

uint16_t append_batch_line(BatchFile& batch, const std::string& line) {
  return append_batch_lines(batch, {line});
}

uint16_t append_batch_lines(BatchFile& to, const std::vector<std::string>& lines) {
  const std::string& path = to.path;
  TextFile& batch = to.file;
  uint16_t code = open_locked(batch, path, true, kBatchLockTries, to.mode);
  if (code != 0) return code;
  if (batch.created()) to.created = true;
  int64_t before = 0;
  code = batch.drop_end_marker();
  if (code == 0) code = host().size(batch.handle(), before);
  if (code == 0) {
    for (const std::string& line : lines) batch.write_line(line);
    code = batch.commit();
    if (code == 0 && batch.created()) code = host().commit_directory(path);
    // Take back partly written lines, so that the sender never dials a cut number.
    if (code != 0) (void)batch.truncate_to(before);
  }
  release(batch);
  return code;
}

bool remove_empty_batch_file(BatchFile& batch) {
  if (!batch.created) return true;
  const std::string& path = batch.path;
  TextFile file;
  const uint16_t code = open_locked(file, path, false, kBatchLockTries);
  if (code != 0) {
    // Gone already (a consumer took it away) when a search says so too.
    bool exists = true;
    return code == dos::kFileNotFound && find_file(path, exists) == 0 && !exists;
  }
  int64_t size = 0;
  bool ok = host().size(file.handle(), size) == 0;
  // Removed only while it holds no line: what a consumer left or a later job wrote stays.
  // The removal is not committed: an empty file coming back after a crash does no harm, and a
  // scan that queued nothing then ends without waiting for the disk.
  if (ok && size == 0) ok = host().remove(path) == 0;
  release(file);
  return ok;
}

uint16_t take_batch_file(const std::string& batch_path, const std::string& work_path) {
  TextFile batch;
  uint16_t code = open_locked(batch, batch_path, false, kBatchLockTries);
  if (code == dos::kPathNotFound) code = dos::kFileNotFound;
  if (code != 0) return code;
  code = host().rename(batch_path, work_path);
  if (code == 0) code = host().commit_directory(work_path);
  (void)host().unlock_whole(batch.handle());  // the close releases it in any case
  (void)batch.close();
  return code;
}
