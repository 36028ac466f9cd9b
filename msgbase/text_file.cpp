// DOS text files on top of the host layer (see text_file.h).
#include "msgbase/text_file.h"

#include <algorithm>

using platform::host;

namespace {
// Ends the text wherever it stands: read_line stops in front of it, and drop_end_marker cuts the
// file there.
constexpr char kCtrlZ = 26;
}

// The result of close() is lost here, so a caller who needs to know about a failed write must call
// close() first.
TextFile::~TextFile() { close(); }

// Closing comes first because it still writes the buffered lines to the old file, using the
// position cleared below. Line ends return to CR LF, so set_lf_line_ends must be called after the
// opening.
void TextFile::reset(const std::string& name) {
  close();
  name_ = name;
  in_.clear();
  in_pos_ = 0;
  read_pos_ = 0;
  read_size_ = 0;
  at_end_ = false;
  read_error_ = 0;
  out_.clear();
  write_pos_ = 0;
  write_error_ = 0;
  created_ = false;
  lf_only_ = false;
}

uint16_t TextFile::open_read(const std::string& name) {
  reset(name);
  uint16_t code = host().open(name, platform::Access::kRead, handle_);
  if (code != 0) {
    // Keeps is_open() false whatever the failed call left in handle_.
    handle_ = platform::kNoHandle;
    return code;
  }
  // Reading stops at the size found here; what is added to the file later is not read.
  code = host().size(handle_, read_size_);
  if (code != 0) {
    close();
    return code;
  }
  return 0;
}

uint16_t TextFile::create(const std::string& name) {
  reset(name);
  uint16_t code = host().create(name, handle_);
  if (code != 0) handle_ = platform::kNoHandle;
  return code;
}

uint16_t TextFile::create_new(const std::string& name) {
  reset(name);
  uint16_t code = host().create_new(name, handle_);
  if (code != 0) handle_ = platform::kNoHandle;
  return code;
}

uint16_t TextFile::create_new_in(platform::Handle dir, const std::string& shown,
                                 const std::string& name) {
  reset(shown + name);
  uint16_t code = host().create_new_in(dir, name, handle_);
  if (code != 0) handle_ = platform::kNoHandle;
  return code;
}

uint16_t TextFile::open_append(const std::string& name, bool create, uint32_t mode) {
  reset(name);
  uint16_t code = host().open_append(name, create, handle_, created_, mode);
  if (code != 0) {
    handle_ = platform::kNoHandle;
    return code;
  }
  // Positions start at the present length, so end_position() counts what the file already holds.
  code = host().size(handle_, write_pos_);
  if (code != 0) {
    (void)close();  // the size query's code is the one to report
    return code;
  }
  return 0;
}

uint16_t TextFile::drop_end_marker() {
  if (!is_open()) return platform::dos::kInvalidHandle;
  int64_t size = 0;
  if (uint16_t code = host().size(handle_, size)) return code;
  // For a file of 1000 bytes the tail starts at 872, and a marker at index 100 in it cuts the file
  // to 972. A file shorter than 128 bytes is examined from 0.
  const int64_t tail_start = std::max<int64_t>(0, size - 128);
  std::string tail(static_cast<size_t>(size - tail_start), '\0');
  if (tail.empty()) return 0;
  size_t actual = 0;
  if (uint16_t code = host().read_at(handle_, tail_start, tail.data(), tail.size(), actual))
    return code;
  const size_t z = tail.find(kCtrlZ);
  if (z == std::string::npos || z >= actual) return 0;
  const int64_t end = tail_start + static_cast<int64_t>(z);
  if (uint16_t code = host().truncate(handle_, end)) return code;
  write_pos_ = end;
  return 0;
}

// Loads the next block into in_. False means the end or a failure, and read_error_ tells the two
// apart.
bool TextFile::fill() {
  in_.clear();
  in_pos_ = 0;
  if (at_end_ || read_pos_ >= read_size_) {
    at_end_ = true;
    return false;
  }
  in_.resize(kChunk);
  size_t actual = 0;
  uint16_t code = host().read_at(handle_, read_pos_, in_.data(), kChunk, actual);
  if (code != 0) {
    in_.clear();
    read_error_ = code;
    // Steps over the whole block, so the next call makes progress: after a failure at 4096,
    // reading goes on at 8192.
    read_pos_ += kChunk;
    return false;
  }
  in_.resize(actual);
  read_pos_ += static_cast<int64_t>(actual);
  if (actual == 0) at_end_ = true;
  return actual > 0;
}

TextFile::ReadResult TextFile::read_line(size_t max, std::string& line) {
  line.clear();
  if (!is_open() || at_end_) return ReadResult::kEnd;
  read_error_ = 0;
  bool any = false;
  for (;;) {
    if (in_pos_ >= in_.size() && !fill()) {
      // The line was cut off by the failure, and the next call starts with the following block,
      // perhaps in the middle of a line.
      if (read_error_ != 0) return ReadResult::kError;
      return any ? ReadResult::kLine : ReadResult::kEnd;
    }
    char c = in_[in_pos_];
    if (c == kCtrlZ) {
      // The marker is not consumed, and at_end_ makes later calls return kEnd. Text in front of it
      // still counts as a line.
      at_end_ = true;
      break;
    }
    ++in_pos_;
    any = true;
    if (c == '\n') break;
    if (line.size() < max + 1) line.push_back(c);  // one more, so a CR before LF can go
  }
  // With max 3, "abc" and CR are collected and the CR goes; "abcd" is collected and then cut to
  // "abc".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > max) line.resize(max);
  if (!any) return ReadResult::kEnd;
  return ReadResult::kLine;
}

void TextFile::write_line(const std::string& text) {
  if (!is_open()) {
    if (write_error_ == 0) write_error_ = platform::dos::kInvalidHandle;
    return;
  }
  out_ += text;
  out_ += lf_only_ ? "\n" : "\r\n";
  // The result can be ignored, because flush() keeps the first failure in write_error_.
  if (out_.size() >= kChunk) flush();
}

uint16_t TextFile::flush() {
  if (!is_open()) return write_error_ ? write_error_ : platform::dos::kInvalidHandle;
  if (!out_.empty()) {
    uint16_t code = host().write_at(handle_, write_pos_, out_.data(), out_.size());
    if (code != 0) {
      if (write_error_ == 0) write_error_ = code;
    } else {
      write_pos_ += static_cast<int64_t>(out_.size());
    }
    // The buffer is emptied after a failure too, and write_pos_ then stays where it was. The lost
    // lines are not tried again, but the error remains.
    out_.clear();
  }
  return write_error_;
}

uint16_t TextFile::commit() {
  uint16_t code = flush();
  // Any earlier write failure ends the commit here, even if this flush had nothing to write.
  if (code != 0) return code;
  code = host().commit(handle_);
  if (code != 0 && write_error_ == 0) write_error_ = code;
  return write_error_;
}

uint16_t TextFile::close() {
  if (!is_open()) return write_error_;
  // The handle is closed even when this fails. A second close() does nothing and returns the same
  // code.
  flush();
  uint16_t code = host().close(handle_);
  handle_ = platform::kNoHandle;
  if (code != 0 && write_error_ == 0) write_error_ = code;
  return write_error_;
}

uint16_t TextFile::detach(platform::Handle& handle) {
  // Handed over before the flush, so the caller owns the handle even when an error is returned.
  handle = handle_;
  if (!is_open()) return write_error_ ? write_error_ : platform::dos::kInvalidHandle;
  flush();
  handle_ = platform::kNoHandle;
  return write_error_;
}

uint16_t TextFile::truncate_to(int64_t size) {
  // Buffered lines are dropped even if the cut then fails. An earlier write error is not cleared.
  out_.clear();
  if (!is_open()) return platform::dos::kInvalidHandle;
  uint16_t code = host().truncate(handle_, size);
  if (code == 0) write_pos_ = size;
  return code;
}
