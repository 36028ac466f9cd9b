// DOS text files on top of the host layer: lines are read up to LF or CR LF (a Ctrl-Z ends the
// file) and written with CR LF. Writes are buffered; the first failure is kept until close.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host.h"

class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Each returns the DOS code of the opening (0 = open).
  uint16_t open_read(const std::string& name);
  uint16_t create(const std::string& name);
  // Creates a file that must not exist yet; 80 when it does.
  uint16_t create_new(const std::string& name);
  // The same for `name` in the open directory `dir`, whose name is `shown` (see
  // Host::create_new_in); the file's name is then `shown` + `name`.
  uint16_t create_new_in(platform::Handle dir, const std::string& shown, const std::string& name);
  // Opens the file for appending: every write goes to its end as it is then. A symbolic link
  // at the name, or anything but a regular file, is refused; with `create` a missing file is
  // created with `mode` less the umask (see created()).
  uint16_t open_append(const std::string& name, bool create = false,
                       uint32_t mode = platform::kPrivateMode);
  // Whether the last open_append created the file.
  bool created() const { return created_; }
  // Cuts a Ctrl-Z that a DOS editor left in the last 128 bytes, and what follows it, so that
  // new lines are not hidden behind it.
  uint16_t drop_end_marker();
  platform::Handle handle() const { return handle_; }

  bool is_open() const { return handle_ != platform::kNoHandle; }
  const std::string& name() const { return name_; }

  enum class ReadResult { kLine, kEnd, kError };
  // The next line without its end, cut to `max` characters (the rest of the line is dropped).
  // kError: `read_error()` holds the code; the failed block is passed over so that reading
  // always reaches the end.
  ReadResult read_line(size_t max, std::string& line);
  uint16_t read_error() const { return read_error_; }

  // Buffers the line with CR LF (LF alone after set_lf_line_ends); failures show in flush(),
  // commit() and close().
  void write_line(const std::string& text);
  void set_lf_line_ends(bool lf_only) { lf_only_ = lf_only; }
  // The first failure of a write since the opening (0: none).
  uint16_t write_error() const { return write_error_; }
  uint16_t flush();
  // Flushes and asks the system to put the file on disk.
  uint16_t commit();
  // Flushes and closes; the first failure of any write since the opening, or of the closing.
  uint16_t close();
  // Flushes and hands the open handle over to the caller, who commits and closes it; the file
  // is then closed here. The first failure of any write since the opening (the handle is
  // handed over all the same).
  uint16_t detach(platform::Handle& handle);
  // Bytes in the file including what is still buffered.
  int64_t end_position() const { return write_pos_ + static_cast<int64_t>(out_.size()); }
  // Cuts the file back to `size` bytes (drops the buffer).
  uint16_t truncate_to(int64_t size);

 private:
  void reset(const std::string& name);
  bool fill();

  static constexpr size_t kChunk = 4096;
  std::string name_;
  platform::Handle handle_ = platform::kNoHandle;
  // Reading.
  std::string in_;
  size_t in_pos_ = 0;
  int64_t read_pos_ = 0;
  int64_t read_size_ = 0;
  bool at_end_ = false;
  uint16_t read_error_ = 0;
  // Writing.
  std::string out_;
  int64_t write_pos_ = 0;
  uint16_t write_error_ = 0;
  bool created_ = false;
  bool lf_only_ = false;
};
