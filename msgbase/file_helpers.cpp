// File helpers: bounded retries on access denied and on lock conflicts, and the whole-file
// block operations. Only codes 5 (open, read, write) and 33 (lock) are retried.
#include "msgbase/file_helpers.h"

#include <array>
#include <cstdint>
#include <vector>

#include "msgbase/text_helpers.h"

using platform::host;
namespace dos = platform::dos;

namespace {
// DOS "no more files": a search that matched nothing.
constexpr uint16_t kNoMoreFiles = 18;

// Only the low three bits of a DOS open mode give the access; the sharing bits above them are
// dropped. Values from 2 to 7 give read and write.
platform::Access access_of(uint8_t mode) {
  switch (mode & 0x07) {
    case 0:
      return platform::Access::kRead;
    case 1:
      return platform::Access::kWrite;
    default:
      return platform::Access::kReadWrite;
  }
}
}  // namespace

DosFile::~DosFile() {
  // Nobody is left to hear of a failed close here; every file whose writes matter is closed
  // or committed explicitly before it goes out of scope.
  if (is_open()) (void)host().close(handle);
}

uint16_t bind_file_name(DosFile& file, const std::string& name) {
  // A failed close of the file bound before may have lost its writes: the caller hears of it.
  if (uint16_t code = close_file(file)) return code;
  file.name = name;
  file.position = 0;
  // By now the old file is closed and the new name is set, so a name that is too long leaves the
  // object bound but not open.
  return name.size() > platform::kMaxPath ? dos::kPathNotFound : 0;
}

uint16_t open_existing_retry(DosFile& file, uint32_t record_size, uint8_t mode) {
  if (uint16_t code = close_file(file)) return code;
  // A record size of 0 becomes 1 because the positions and counts below are divided by it.
  file.record_size = record_size == 0 ? 1 : record_size;
  file.position = 0;
  // Starting from "access denied" lets the loop run its first attempt. Success or another error
  // ends it at once, and after kRetryLimit attempts the caller gets the last code.
  uint16_t code = dos::kAccessDenied;
  for (int attempt = 0; attempt < kRetryLimit && code == dos::kAccessDenied; ++attempt)
    code = host().open(file.name, access_of(mode), file.handle);
  // Resetting the handle keeps is_open() false after a failed open, whatever the host left there.
  if (code != 0) file.handle = platform::kNoHandle;
  return code;
}

// Makes a single attempt. An existing file of that name is emptied, so callers that want to keep
// its contents must look for it first, as open_for_writing does.
uint16_t create_file(DosFile& file, uint32_t record_size) {
  if (uint16_t code = close_file(file)) return code;
  file.record_size = record_size == 0 ? 1 : record_size;
  file.position = 0;
  uint16_t code = host().create(file.name, file.handle);
  if (code != 0) file.handle = platform::kNoHandle;
  return code;
}

uint16_t close_file(DosFile& file) {
  if (!file.is_open()) return 0;
  uint16_t code = host().close(file.handle);
  // The handle is given up even when the close fails, so it is not closed a second time by the
  // destructor or the next bind. Closing a file that is not open gives 0.
  file.handle = platform::kNoHandle;
  return code;
}

// Reads at the position kept in the object, which moves only after success, so a retry starts at
// the same byte. A short read at the end of the file is a success with a smaller got.
uint16_t read_bytes_retry(DosFile& file, void* buffer, size_t bytes, size_t& got) {
  got = 0;
  if (!file.is_open()) return dos::kInvalidHandle;
  uint16_t code = dos::kAccessDenied;
  for (int attempt = 0; attempt < kRetryLimit && code == dos::kAccessDenied; ++attempt)
    code = host().read_at(file.handle, file.position, buffer, bytes, got);
  if (code != 0) {
    got = 0;
    return code;
  }
  file.position += static_cast<int64_t>(got);
  return 0;
}

uint16_t read_block_retry(DosFile& file, void* buffer, uint32_t count, uint32_t& actual) {
  actual = 0;
  size_t got = 0;
  if (uint16_t code = read_bytes_retry(file, buffer, size_t{count} * file.record_size, got))
    return code;
  // Counts whole records, while the position has moved by the bytes read. With 186-byte records
  // and 236 bytes left, actual is 1 and the position is 236 bytes further on.
  actual = static_cast<uint32_t>(got / file.record_size);
  return 0;
}

// Writes at the kept position, which stays put on failure, so a retry covers the same bytes again.
uint16_t write_block_retry(DosFile& file, const void* buffer, uint32_t count) {
  if (!file.is_open()) return dos::kInvalidHandle;
  size_t bytes = size_t{count} * file.record_size;
  uint16_t code = dos::kAccessDenied;
  for (int attempt = 0; attempt < kRetryLimit && code == dos::kAccessDenied; ++attempt)
    code = host().write_at(file.handle, file.position, buffer, bytes);
  if (code != 0) return code;
  file.position += static_cast<int64_t>(bytes);
  return 0;
}

uint16_t seek_file(DosFile& file, int32_t position) {
  if (!file.is_open()) return dos::kInvalidHandle;
  if (position < 0) return dos::kSeekError;
  // Positions are in records, and the product is taken in 64 bits: record 20,000,000 of 186 bytes
  // lies at 3,720,000,000, beyond what 32 bits with a sign can hold.
  const int64_t bytes = int64_t{position} * file.record_size;
  if (uint16_t code = host().seek(file.handle, bytes)) return code;
  file.position = bytes;
  return 0;
}

// Gives the record the position lies in, rounded down, or -1 when the file is not open.
int32_t file_position(const DosFile& file) {
  if (!file.is_open()) return -1;
  return static_cast<int32_t>(file.position / file.record_size);
}

uint16_t file_size(DosFile& file, int32_t& records) {
  records = 0;
  if (!file.is_open()) return dos::kInvalidHandle;
  int64_t size = 0;
  if (uint16_t code = host().size(file.handle, size)) return code;
  // A torn record at the end is left out: 236 bytes with records of 186 give 1.
  const int64_t whole = size / file.record_size;
  records = whole > INT32_MAX ? INT32_MAX : static_cast<int32_t>(whole);
  return 0;
}

// Cuts at the current position, so the caller seeks to the wanted end first.
uint16_t truncate_file(DosFile& file) {
  if (!file.is_open()) return dos::kInvalidHandle;
  return host().truncate(file.handle, file.position);
}

// Offset and length go to the host in bytes, unlike the record positions of seek_file. Each
// refusal is followed by a pause, the last one too, so a region that stays locked costs
// kRetryLimit pauses.
uint16_t lock_region_retry(DosFile& file, int32_t offset, int32_t length) {
  uint16_t code = dos::kLockViolation;
  for (int left = kRetryLimit; left > 0 && code == dos::kLockViolation;) {
    code = host().lock(file.handle, offset, length);
    --left;
    if (code == dos::kLockViolation) host().pause_ms(kLockPauseMs);
  }
  // "Invalid function" is what DOS answers when no file sharing is loaded. It counts as success so
  // that programs still run there, and unlock_region answers alike to match.
  return code == dos::kInvalidFunction ? 0 : code;
}

uint16_t unlock_region(DosFile& file, int32_t offset, int32_t length) {
  uint16_t code = host().unlock(file.handle, offset, length);
  return code == dos::kInvalidFunction ? 0 : code;
}

uint16_t commit_file(DosFile& file) {
  if (!file.is_open()) return dos::kInvalidHandle;
  return host().commit(file.handle);
}

uint16_t find_file(const std::string& name, bool& exists) {
  const uint8_t mask =
      platform::attr::kReadOnly | platform::attr::kHidden | platform::attr::kArchive;
  // The first file settles it: a wildcard over a large directory is not listed in full.
  bool found = false;
  const uint16_t code = host().find_each(name, mask, [&found](const platform::DirEntry& e) {
    // Directories, system files and volume labels do not count as files. Such an entry leaves
    // found false, and the search goes on to the next one.
    found = !(e.attributes &
              (platform::attr::kDirectory | platform::attr::kSystem | platform::attr::kVolume));
    return !found;
  });
  exists = false;
  // No match is one of the "not found" codes (18 on DOS); any other code is a failed search.
  if (code != 0 && code != dos::kFileNotFound && code != dos::kPathNotFound && code != kNoMoreFiles)
    return code;
  exists = found;
  return 0;
}

bool file_exists(const std::string& name) {
  bool exists = false;
  // The boolean form cannot tell a failed search apart; callers that must ask find_file.
  (void)find_file(name, exists);
  return exists;
}

// Takes the size from the directory entry without opening the file. A failed search and a missing
// file both give -1, and a size beyond INT32_MAX is reported as INT32_MAX.
int32_t file_size_by_name(const std::string& name) {
  std::vector<platform::DirEntry> entries;
  if (host().find(name, 0x3F, entries) != 0 || entries.empty()) return -1;
  int64_t size = entries.front().size;
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

namespace {
// Opens a named file for writing as the writing helpers do: existing or created empty.
uint16_t open_for_writing(DosFile& file, const std::string& name) {
  if (uint16_t code = bind_file_name(file, name)) return code;
  // Creating empties a file: only a search that worked may say that there is none.
  bool exists = false;
  if (uint16_t code = find_file(name, exists)) return code;
  // An existing file keeps its contents, so a block is written in place. The record size of 1
  // makes positions and counts plain bytes.
  if (exists) return open_existing_retry(file, 1, kModeReadWriteDenyNone);
  return create_file(file, 1);
}
}  // namespace

// Success does not promise a full buffer: the number of bytes read is not handed on, so a caller
// that must know checks the file size. On an early return the destructor closes the file.
uint16_t read_file_block(const std::string& name, void* buffer, uint32_t count, int32_t offset) {
  bool exists = false;
  if (uint16_t code = find_file(name, exists)) return code;
  if (!exists) return kErrNoSuchFile;
  DosFile file;
  if (uint16_t code = bind_file_name(file, name)) return code;
  if (uint16_t code = open_existing_retry(file, 1, kModeReadDenyNone)) return code;
  if (uint16_t code = seek_file(file, offset)) return code;
  uint32_t actual = 0;
  if (uint16_t code = read_block_retry(file, buffer, count, actual)) return code;
  return close_file(file);
}

uint16_t write_file_block(const std::string& name, const void* buffer, uint32_t count,
                          int32_t offset) {
  DosFile file;
  if (uint16_t code = open_for_writing(file, name)) return code;
  if (uint16_t code = seek_file(file, offset)) return code;
  // With a count of 0 the file is still opened, or created if missing, but no write is made.
  if (count > 0) {
    if (uint16_t code = write_block_retry(file, buffer, count)) return code;
  }
  return close_file(file);
}

uint16_t extend_file(const std::string& name, int32_t size) {
  constexpr uint32_t kChunk = 8000;
  std::vector<uint8_t> zeros(kChunk, 0);
  DosFile file;
  if (uint16_t code = open_for_writing(file, name)) return code;
  int32_t current = 0;
  if (uint16_t code = file_size(file, current)) return code;
  if (uint16_t code = seek_file(file, current)) return code;
  // The cast keeps the subtraction signed: a size of 100 less an unsigned 8000 would wrap to a
  // huge number. For 20000 bytes from empty, the loop writes two chunks and the last 4000 follow
  // below. A file already that long is not changed, as this function does not shrink.
  while (size - static_cast<int64_t>(kChunk) > current) {
    if (uint16_t code = write_block_retry(file, zeros.data(), kChunk)) return code;
    current += kChunk;
  }
  if (current < size) {
    if (uint16_t code =
            write_block_retry(file, zeros.data(), static_cast<uint32_t>(size - current)))
      return code;
  }
  return close_file(file);
}

// An empty name tells the caller that no file could be created.
std::string temp_file_name(const std::string& directory) {
  std::string name;
  if (host().create_unique(directory, name) != 0) return "";
  return name;
}

bool make_path(const std::string& directory) {
  std::string dir = with_backslash(directory);
  // DOS finds the device Nul in every directory that exists, so this tests for the directory
  // itself.
  if (!file_exists(dir + "Nul")) {
    for (size_t i = 1; i < dir.size(); ++i) {
      // Creates the levels from the top down. For "C:\A\B\" the separator after the drive is
      // passed over, then "C:\A" and "C:\A\B" are made. Starting at 1 passes over a leading
      // separator, which has no name before it.
      if ((dir[i] == '\\' || dir[i] == '/') && dir[i - 1] != ':')
        // Levels that exist fail harmlessly; the check below tells whether it worked.
        (void)host().make_directory(dir.substr(0, i));
    }
  }
  return file_exists(dir + "Nul");
}

uint32_t now_packed() { return platform::pack_dos_time(host().now()); }

// Advances a reflected CRC-32 by one byte. The start value and any final inversion are left to the
// caller. The table is built on the first call, and entry i holds the effect of eight single-bit
// steps on i, so one lookup replaces them.
uint32_t crc32_update(uint32_t crc, uint8_t byte) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}
