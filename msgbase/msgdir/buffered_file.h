// BufferedFile: random access to one file through one window of `capacity` bytes, so that the
// many one-field (often one-byte) accesses of a stored-message header cost no system call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/file_helpers.h"

class BufferedFile {
 public:
  // Allocates the buffer; capacity() is 0 when that failed (every open then fails).
  explicit BufferedFile(uint16_t capacity);
  virtual ~BufferedFile();
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  // Opens the named file (created empty first when missing) with a DOS open mode.
  [[nodiscard]] virtual bool open_file(const std::string& name, uint8_t mode);
  // Opens the named file only if it exists; false (and nothing created) otherwise.
  [[nodiscard]] bool open_existing(const std::string& name, uint8_t mode);
  // Writes a dirty window back, then closes. A failed write-back leaves the file open.
  [[nodiscard]] virtual bool close_file();
  [[nodiscard]] virtual bool read_block(void* destination, uint16_t count, uint16_t& got);
  [[nodiscard]] virtual bool write_block(const void* source, uint16_t count);
  [[nodiscard]] virtual bool seek(int32_t position);
  [[nodiscard]] virtual bool flush();
  [[nodiscard]] virtual bool fill_window();
  // The size the host reports for the open file; -1 when none is open.
  virtual int32_t file_size();
  virtual int32_t file_position();
  // The DOS code of the last operation that returned false (kReadFault for a file that turned
  // out shorter than it was).
  uint16_t last_error() const { return error_; }

  bool is_open() const { return is_open_; }
  // True when the window holds the byte at `position`: an access there costs no system call.
  bool holds(int32_t position) const { return position >= base_ && position < base_ + fill_; }
  int32_t capacity() const { return capacity_; }

 private:
  DosFile file_;
  std::vector<uint8_t> buffer_;
  int32_t base_ = 0;      // file position of buffer byte 0
  int32_t capacity_ = 0;  // buffer size
  uint16_t fill_ = 0;     // valid bytes from base_ on
  int32_t known_size_ = 0;
  bool dirty_ = false;
  bool is_open_ = false;
  int32_t pos_ = 0;
  uint16_t error_ = 0;

  // seek(pos_ + n), refused where the position would not fit.
  bool advance(int32_t n);
  bool fail(uint16_t code) {
    error_ = code;
    return false;
  }
};
