// Copies and moves of whole files by name (see file_copies.h).
#include "msgbase/file_copies.h"

#include <cstdint>
#include <vector>

#include "msgbase/file_helpers.h"
#include "msgbase/text_helpers.h"

using platform::host;
namespace dos = platform::dos;

// Early returns leave the closing to the DosFile destructors, and a destination already created
// stays behind with whatever was written.
bool copy_file(const std::string& source, const std::string& destination) {
  constexpr uint32_t kChunk = 8192;
  std::vector<uint8_t> buffer(kChunk);
  DosFile in, out;
  if (bind_file_name(in, source) != 0) return false;
  // One attempt, no retry.
  if (host().open(in.name, platform::Access::kRead, in.handle) != 0) {
    // A failed open must leave no handle value that the destructor would take for an open file and
    // close.
    in.handle = platform::kNoHandle;
    return false;
  }
  if (bind_file_name(out, destination) != 0 || create_file(out, 1) != 0) return false;
  uint32_t got = 0;
  if (read_block_retry(in, buffer.data(), kChunk, got) != 0) return false;
  while (got > 0) {
    if (write_block_retry(out, buffer.data(), got) != 0) return false;
    if (read_block_retry(in, buffer.data(), kChunk, got) != 0) return false;
  }
  if (close_file(in) != 0) return false;
  // The close code of the written file decides the result, since a failed close may have lost
  // writes.
  return close_file(out) == 0;
}

uint16_t copy_file_new(const std::string& source, const std::string& target, uint32_t mode) {
  platform::Handle in = platform::kNoHandle, out = platform::kNoHandle;
  if (uint16_t code = host().open(source, platform::Access::kRead, in)) return code;
  uint16_t code = host().create_new(target, out);
  // Only a target made by this call may be removed on failure; when create_new fails because the
  // name is taken, that file is someone else's.
  const bool created = code == 0;
  if (code == 0) code = host().set_mode(out, mode);
  std::vector<char> buffer(8192);
  int64_t offset = 0;
  while (code == 0) {
    size_t got = 0;
    code = host().read_at(in, offset, buffer.data(), buffer.size(), got);
    // A read of 0 bytes ends the copy: 10000 bytes arrive as 8192 at offset 0, 1808 at 8192, then
    // nothing at 10000.
    if (code != 0 || got == 0) break;
    code = host().write_at(out, offset, buffer.data(), got);
    offset += static_cast<int64_t>(got);
  }
  if (code == 0) code = host().commit(out);
  if (created) {
    const uint16_t closed = host().close(out);
    if (code == 0) code = closed;
  }
  (void)host().close(in);  // only read
  // Reached only once the data is committed and the handle closed; a failure here still removes
  // the copy.
  if (code == 0) code = host().commit_directory(target);
  if (code != 0 && created) (void)host().remove(target);  // the copy is useless; the source stays
  return code;
}

uint16_t move_file_new(const std::string& source, const std::string& target, uint32_t mode) {
  const uint16_t code = host().rename(source, target);
  // Success and every failure other than crossing file systems end here, with nothing copied.
  if (code != dos::kNotSameDevice) return code;
  if (file_exists(target)) return dos::kFileExists;
  // The target may have appeared after the check above, so a failed copy looks again and reports
  // the taken name.
  if (const uint16_t copied = copy_file_new(source, target, mode))
    return file_exists(target) ? dos::kFileExists : copied;
  if (host().remove(source) == 0) return 0;
  (void)host().remove(target);  // our own copy: the source stays the one file
  return dos::kAccessDenied;
}

std::string full_host_path(const std::string& name, bool for_create) {
  std::string path;
  if (host().resolve(name, for_create, path) != 0) return "";
  // A relative result is joined to the current directory before the parts are resolved, so a
  // leading ".." has something to climb from.
  if (path.empty() || path[0] != '/') path = host().current_directory() + "/" + path;
  std::string out;
  for (const std::string& part : resolved_path_parts(path, 0, /*backslash_too=*/false))
    out += "/" + part;
  return out;
}
