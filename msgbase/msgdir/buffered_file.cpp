// BufferedFile: the window moves only when an access falls outside it, and a dirty window is
// written back only then or at close. Reads and writes stop (false) when the file turns out
// shorter than it was when opened, instead of waiting for bytes that never come.
#include "msgbase/msgdir/buffered_file.h"

#include <algorithm>
#include <cstring>

BufferedFile::BufferedFile(uint16_t capacity) : buffer_(capacity, 0), capacity_(capacity) {}

BufferedFile::~BufferedFile() {
  // The owner closes what it wrote and looks at the result; this is the last resort.
  if (is_open_) (void)close_file();
}

bool BufferedFile::open_file(const std::string& name, uint8_t mode) {
  if (open_existing(name, mode)) return true;
  // Missing: created empty first. The open is tried first since the file nearly always exists.
  if (capacity_ == 0 || is_open_ || ::file_exists(name)) return false;
  if (uint16_t code = write_file_block(name, nullptr, 0)) return fail(code);
  return open_existing(name, mode);
}

bool BufferedFile::open_existing(const std::string& name, uint8_t mode) {
  if (is_open_ && !close_file()) return false;
  if (capacity_ == 0) return fail(platform::dos::kOutOfMemory);
  if (uint16_t code = bind_file_name(file_, name)) return fail(code);
  pos_ = base_ = 0;
  fill_ = 0;
  dirty_ = false;
  known_size_ = 0;
  if (uint16_t code = open_existing_retry(file_, 1, mode)) return fail(code);
  // Reads end at the size known here: a size that cannot be asked would make every read end
  // at once, and a body read as empty.
  int64_t size = 0;
  if (uint16_t code = platform::host().size(file_.handle, size)) {
    (void)::close_file(file_);  // nothing was written through it
    return fail(code);
  }
  is_open_ = true;
  known_size_ = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
  return true;
}

bool BufferedFile::close_file() {
  if (!is_open_) return fail(platform::dos::kInvalidHandle);
  if (dirty_ && !flush()) return false;
  // The handle is gone either way once the host was asked to close it.
  is_open_ = false;
  if (uint16_t code = ::close_file(file_)) return fail(code);
  return true;
}

bool BufferedFile::seek(int32_t p) {
  if (!is_open_ || p < 0) return fail(platform::dos::kInvalidHandle);
  bool ok = true;
  // In 64 bits: a window near the largest offset reaches beyond what 32 bits hold.
  const int64_t at = p, base = base_;
  if (at >= base && at < base + fill_) {
    pos_ = p;
  } else if (at >= base && at < base + capacity_ - 1 && p >= known_size_) {
    // At or beyond the end of the file inside the buffer: the gap joins the window as zeros.
    pos_ = p;
    if (p - base_ > fill_) {
      std::fill(buffer_.begin() + fill_, buffer_.begin() + (p - base_), uint8_t{0});
      fill_ = static_cast<uint16_t>(p - base_);
    }
  } else {
    // A window that could not be written back stays, so that its bytes are not lost.
    if (dirty_ && fill_ > 0 && !flush()) return false;
    base_ = p;
    pos_ = p;
    fill_ = 0;
  }
  return ok;
}

bool BufferedFile::advance(int32_t n) {
  // No file offset lies beyond what 32 bits hold.
  if (int64_t{pos_} + n > INT32_MAX) return fail(platform::dos::kSeekError);
  return seek(pos_ + n);
}

bool BufferedFile::read_block(void* destination, uint16_t count, uint16_t& got) {
  got = 0;
  bool ok = seek(pos_);
  auto* out = static_cast<uint8_t*>(destination);
  while (got < count && ok) {
    if (fill_ == 0) ok = fill_window();
    if (!ok) break;
    int32_t available = fill_ - (pos_ - base_);
    if (available <= 0) {
      // Nothing here: the end of the file, or a file shortened behind our back.
      if (pos_ < known_size_) ok = fail(platform::dos::kReadFault);
      break;
    }
    int32_t n = std::min<int32_t>(count - got, available);
    std::memcpy(out + got, buffer_.data() + (pos_ - base_), static_cast<size_t>(n));
    got = static_cast<uint16_t>(got + n);
    ok = advance(n);
    if (pos_ >= known_size_) break;
  }
  return ok;
}

bool BufferedFile::write_block(const void* source, uint16_t count) {
  const auto* in = static_cast<const uint8_t*>(source);
  int32_t done = 0;
  bool ok = is_open_ || fail(platform::dos::kInvalidHandle);
  while (done < count && ok) {
    int32_t n = count - done;
    int32_t offset = pos_ - base_;
    if (pos_ >= known_size_ && offset + n > fill_)
      fill_ = static_cast<uint16_t>(std::min(offset + n, capacity_));
    n = std::min(n, std::max<int32_t>(0, fill_ - offset));
    if (n > 0) {
      std::memcpy(buffer_.data() + offset, in + done, static_cast<size_t>(n));
      done += n;
      dirty_ = true;
    }
    ok = advance(n);
    if (ok && fill_ == 0 && done < count) {
      if (count - done < capacity_) {
        ok = fill_window();
        // The window must now hold the bytes to overwrite; none there means the file shrank.
        if (ok && pos_ < known_size_ && fill_ <= pos_ - base_) ok = fail(platform::dos::kReadFault);
      } else {
        fill_ = static_cast<uint16_t>(capacity_);
      }
    }
  }
  return ok;
}

bool BufferedFile::flush() {
  if (!is_open_) return fail(platform::dos::kInvalidHandle);
  uint16_t code = seek_file(file_, base_);
  bool ok = code == 0;
  if (!ok) error_ = code;
  if (ok && (code = write_block_retry(file_, buffer_.data(), fill_)) != 0) ok = fail(code);
  if (base_ + fill_ > known_size_) known_size_ = base_ + fill_;
  if (ok) dirty_ = false;
  return ok;
}

bool BufferedFile::fill_window() {
  if (!is_open_) return fail(platform::dos::kInvalidHandle);
  if (dirty_ && !flush()) return false;
  if (uint16_t code = seek_file(file_, base_)) return fail(code);
  // A read at or beyond the end of the file brings no bytes and is no error: no size query.
  uint32_t actual = 0;
  const uint16_t code =
      read_block_retry(file_, buffer_.data(), static_cast<uint32_t>(capacity_), actual);
  fill_ = static_cast<uint16_t>(
      code == 0 ? std::min<uint32_t>(actual, static_cast<uint32_t>(capacity_)) : 0);
  return code == 0 || fail(code);
}

int32_t BufferedFile::file_size() {
  int32_t records = 0;
  return is_open_ && ::file_size(file_, records) == 0 ? records : -1;
}

int32_t BufferedFile::file_position() { return pos_; }
