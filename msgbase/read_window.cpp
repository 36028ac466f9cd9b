// ReadWindow (see read_window.h).
#include "msgbase/read_window.h"

#include <algorithm>

// Replaces the held block with one read from the aligned offset at or before the request; a
// negative offset is refused with the old block still held.
uint16_t ReadWindow::fetch_block(DosFile& file, int64_t offset, uint32_t length,
                                 const uint8_t*& data, uint32_t& got) {
  data = nullptr;
  got = 0;
  length = std::min(length, capacity_);
  if (offset < 0) return platform::dos::kSeekError;
  // A request just beyond the block continues a forward walk: read more at once.
  const bool forward = start_ >= 0 && offset >= start_ && offset < start_ + fill_ + capacity_;
  next_read_ = forward ? std::min(capacity_, next_read_ * 2) : kFirstRead;
  const uint32_t lead = static_cast<uint32_t>(offset % kAlign);
  // At most capacity_ + 63 bytes, which still fits bytes_ after up to 63 bytes of address slack.
  const uint32_t size = std::max(length, next_read_) + lead;
  if (bytes_.empty()) {
    bytes_.resize(size_t{capacity_} + 2 * kAlign);
    const auto at = reinterpret_cast<uintptr_t>(bytes_.data());
    block_ = bytes_.data() + (kAlign - at % kAlign) % kAlign;
  }
  // Emptied first, since even a failed read may overwrite block_.
  start_ = -1;
  fill_ = 0;
  file.position = offset - lead;
  size_t read = 0;
  if (uint16_t code = read_bytes_retry(file, block_, size, read)) return code;
  start_ = offset - lead;
  fill_ = static_cast<uint32_t>(read);
  data = block_ + lead;
  // Offset 400 of a 500-byte file: lead 16, fill_ 116, so at most 100 bytes.
  got = fill_ > lead ? std::min(length, fill_ - lead) : 0;
  return 0;
}

void ReadWindow::drop() {
  start_ = -1;
  fill_ = 0;
  next_read_ = kFirstRead;
}
