// ReadWindow: read-ahead over one file of a message base, so that a scan of consecutive records
// makes one system call per block of records instead of one per record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "msgbase/file_helpers.h"

// The window holds one block of the file as it was when the block was read. Other programs may
// change the file meanwhile, so an owner keeps it exactly as fresh as reading without a lock
// already is, and no fresher: it drops the window whenever it writes the file and whenever it
// takes the area's lock, so that everything read under the lock comes from the file. A request
// that runs past what the block holds is read anew, so records appended since are seen.
//
// Blocks grow while requests move forward through the file (1 KB doubling up to the capacity)
// and fall back to the first size when a request jumps elsewhere, so scattered reads stay small.
//
// A block starts at a file offset that is a multiple of kAlign and lands at an address that is
// one too: the kernel's copy out of the page cache then runs aligned on both sides. A copy whose
// destination is misaligned against its source took three times as long here, and records
// start anywhere.
class ReadWindow {
 public:
  static constexpr uint32_t kDefaultCapacity = 32 * 1024;
  static constexpr uint32_t kFirstRead = 1024;
  static constexpr uint32_t kAlign = 64;

  // The capacity is at least kFirstRead; the buffer is allocated at the first fetch.
  explicit ReadWindow(uint32_t capacity = kDefaultCapacity)
      : capacity_(capacity < kFirstRead ? kFirstRead : capacity) {}
  uint32_t capacity() const { return capacity_; }

  // Bytes [offset, offset + length) of `file`, with length at most capacity(): points `data` at
  // them and sets `got` to how many of them exist (fewer at the end of the file). `data` stays
  // valid until the next fetch or drop. Returns 0, or the DOS code of the failed read (got 0).
  // The file's position is left after the block read, if one was made.
  uint16_t fetch(DosFile& file, int64_t offset, uint32_t length, const uint8_t*& data,
                 uint32_t& got) {
    // Most fetches of a scan come from the block held: that path stays inline.
    data = held(offset, length);
    if (data == nullptr) return fetch_block(file, offset, length, data, got);
    got = std::min(length, capacity_);
    return 0;
  }
  // Whether a fetch of these bytes would come from the block held, without a read: the data
  // of earlier fetches then stays valid.
  bool holds(int64_t offset, uint32_t length) const { return held(offset, length) != nullptr; }
  // The bytes [offset, offset + length) in the block held, or nullptr when the block does not
  // hold them all (nothing is read): valid until the next fetch or drop.
  const uint8_t* held(int64_t offset, uint32_t length) const {
    if (start_ < 0 || offset < start_ || offset + std::min(length, capacity_) > start_ + fill_)
      return nullptr;
    return block_ + (offset - start_);
  }
  // The block held: its bytes, and the file offsets [start, end) they hold; nullptr (and an
  // empty range) when none is held. Valid until the next fetch or drop.
  const uint8_t* block(int64_t& start, int64_t& end) const {
    start = start_ < 0 ? 0 : start_;
    end = start_ < 0 ? 0 : start_ + fill_;
    return start_ < 0 ? nullptr : block_;
  }
  void drop();

 private:
  // fetch when the bytes are not all in the block held: reads the block that holds them.
  uint16_t fetch_block(DosFile& file, int64_t offset, uint32_t length, const uint8_t*& data,
                       uint32_t& got);

  uint32_t capacity_;
  // Room for a block of the capacity, the lead before a request's offset back to a multiple of
  // kAlign, and the slack that aligns block_ within it.
  std::vector<uint8_t> bytes_;
  uint8_t* block_ = nullptr;  // the block: within bytes_, at a multiple of kAlign
  int64_t start_ = -1;        // file offset of block_[0], a multiple of kAlign; -1 when empty
  uint32_t fill_ = 0;         // bytes of the block that the file held
  uint32_t next_read_ = kFirstRead;
};
