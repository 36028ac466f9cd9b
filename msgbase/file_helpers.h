// File helpers shared by every format and the export run: sharing-aware opens with bounded
// retries, region locks with a bounded wait, and whole-file block operations that return DOS
// error codes. All of them reach the system only through platform::host().
#pragma once

#include <cstdint>
#include <string>

#include "platform/host.h"

// Retry limit of every retrying helper, and the pause between region-lock attempts.
constexpr int kRetryLimit = 150;
constexpr unsigned kLockPauseMs = 100;

// Codes of the helpers' own.
constexpr uint16_t kErrNoSuchFile = 8888;  // the named file does not exist
constexpr uint16_t kErrNoMemory = 10;      // no memory for a work buffer

// Open modes (DOS layout: access in bits 0-2, sharing in bits 4-6).
constexpr uint8_t kModeReadDenyNone = 0x40;
constexpr uint8_t kModeReadWriteDenyNone = 0x42;
constexpr uint8_t kModeReadWriteDenyWrite = 0x22;

// An open-file object: a handle plus its name, record size and current position. Offsets,
// sizes and counts of the helpers below are in records of `record_size` bytes. The file closes
// itself when it goes out of scope.
class DosFile {
 public:
  DosFile() = default;
  ~DosFile();
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  bool is_open() const { return handle != platform::kNoHandle; }

  std::string name;
  uint32_t record_size = 1;
  platform::Handle handle = platform::kNoHandle;
  int64_t position = 0;  // in bytes
};

// Every helper that can fail returns the DOS code of the failure (0 = success); results come
// back through the out-parameters, which hold nothing useful after a failure.

// Attaches the name to the file object after closing the file bound before; nothing is opened.
[[nodiscard]] uint16_t bind_file_name(DosFile& file, const std::string& name);
// Opens the bound, existing file in `mode` (the DOS layout of the open modes above); access
// denied is retried at once, at most kRetryLimit attempts in all.
[[nodiscard]] uint16_t open_existing_retry(DosFile& file, uint32_t record_size,
                                           uint8_t mode = kModeReadWriteDenyNone);
// Creates the bound file (an existing one is emptied), read and write; returns the code.
[[nodiscard]] uint16_t create_file(DosFile& file, uint32_t record_size);
// Closes the file if open; returns the code of the close.
[[nodiscard]] uint16_t close_file(DosFile& file);
// Reads up to `count` records at the file's position: `actual` records were read (fewer at
// the end of the file is no error). Access denied is retried like an open.
[[nodiscard]] uint16_t read_block_retry(DosFile& file, void* buffer, uint32_t count,
                                        uint32_t& actual);
// The same in bytes rather than records: `got` bytes were read at the file's position.
[[nodiscard]] uint16_t read_bytes_retry(DosFile& file, void* buffer, size_t bytes, size_t& got);
// Writes `count` records at the file's position; a short write is an error.
[[nodiscard]] uint16_t write_block_retry(DosFile& file, const void* buffer, uint32_t count);
// Positions the file at a record.
[[nodiscard]] uint16_t seek_file(DosFile& file, int32_t position);
// Current position in records; -1 when the file is not open.
int32_t file_position(const DosFile& file);
// The file's size in whole records (at most INT32_MAX).
[[nodiscard]] uint16_t file_size(DosFile& file, int32_t& records);
// Cuts the file at its current position; returns the code.
[[nodiscard]] uint16_t truncate_file(DosFile& file);
[[nodiscard]] uint16_t lock_region_retry(DosFile& file, int32_t offset, int32_t length);
[[nodiscard]] uint16_t unlock_region(DosFile& file, int32_t offset, int32_t length);
// Makes the system write the file's data and directory entry (fsync); returns the code, so
// that a caller never goes on to the next step of a job as if its data were on disk.
[[nodiscard]] uint16_t commit_file(DosFile& file);

[[nodiscard]] bool file_exists(const std::string& name);
// The same with the search's code: 0 when the search worked, found or not (`exists` tells);
// otherwise the code of the failed search, and `exists` is false. A caller that would create
// or give up on a file that "is not there" asks this one, so that a failed search is never
// taken for a missing file.
[[nodiscard]] uint16_t find_file(const std::string& name, bool& exists);
int32_t file_size_by_name(const std::string& name);
[[nodiscard]] uint16_t read_file_block(const std::string& name, void* buffer, uint32_t count,
                                       int32_t offset = 0);
[[nodiscard]] uint16_t write_file_block(const std::string& name, const void* buffer, uint32_t count,
                                        int32_t offset = 0);
[[nodiscard]] uint16_t extend_file(const std::string& name, int32_t size);
// The full name of a new, empty file in `directory` that now belongs to the caller (created
// exclusively, mode 0600); the caller deletes it when done. Empty text on failure.
std::string temp_file_name(const std::string& directory);
[[nodiscard]] bool make_path(const std::string& directory);
uint32_t now_packed();
uint32_t crc32_update(uint32_t crc, uint8_t byte);
