// Squish index: the entries of the index file read into memory as far as the base header
// counts them, and written back from the first one that changed.
#include <algorithm>
#include <new>

#include "msgbase/squish/squish_base.h"

using namespace squish;

namespace {

// One chunk of the index file's bytes, held only while the index is read or written: the
// decoded index is what stays, and a scan of a large area keeps nothing else of it.
struct IndexChunk {
  explicit IndexChunk(size_t size) {
    try {
      bytes.resize(size);
    } catch (const std::bad_alloc&) {
      bytes.clear();
    }
  }
  bool ready() const { return !bytes.empty(); }
  std::vector<uint8_t> bytes;
};

}  // namespace

uint32_t SquishBase::entries_to_read(int64_t file_entries) const {
  const uint64_t counted = uint64_t{state_->base.num_msg} + 1;
  return static_cast<uint32_t>(
      std::min<uint64_t>(counted, static_cast<uint64_t>(std::max<int64_t>(file_entries, 0))));
}

uint16_t SquishBase::load_index() {
  SquishState& s = *state_;
  index_.clear();
  // Whatever is read matches the file; a failed load holds no index and stores nothing: an
  // index taken for empty would be written back over the real one.
  index_changed_from_ = UINT32_MAX;
  s.index_capacity = 0;
  if (!s.index_open) return failed(platform::dos::kInvalidHandle);
  int64_t bytes = 0;
  if (uint16_t code = platform::host().size(s.index_file.handle, bytes)) return failed(code);
  // Only the entries the base header counts: the file may be far longer (spare room, or a
  // damaged or sparse file), and what lies behind them is no message.
  const uint32_t records = entries_to_read(bytes / kIndexEntrySize);
  // Room for new entries above them. Room already held is kept, and more is taken in steps
  // that grow with the index: taking new memory for every new entry would cost fresh pages
  // for the whole index each time.
  const size_t wanted = size_t{records} + kIndexSlack;
  try {
    if (index_.capacity() < wanted) {
      const size_t grown =
          index_.capacity() == 0 ? wanted : std::max(wanted, index_.capacity() * 3 / 2);
      try {
        index_.reserve(grown);
      } catch (const std::bad_alloc&) {
        index_.reserve(wanted);
      }
    }
  } catch (const std::bad_alloc&) {
    index_.clear();
    return failed(kErrNoIndex);
  }
  IndexChunk io(size_t{kIndexChunk} * kIndexEntrySize);
  if (!io.ready()) {
    index_.clear();
    return failed(kErrNoIndex);
  }
  if (seek_file(s.index_file, 0) != 0) return failed(kErrIndexSeek);
  // Read in chunks: the decoded index is the only copy held.
  constexpr uint32_t kRun = 256;
  std::array<SquishIndexEntry, kRun> run;
  for (uint32_t left = records; left > 0;) {
    const uint32_t want = left < kIndexChunk ? left : kIndexChunk;
    uint32_t actual = 0;
    if (uint16_t code = read_block_retry(s.index_file, io.bytes.data(), want, actual)) {
      index_.clear();
      return failed(code);
    }
    if (actual > want) actual = want;
    // Decoded in small runs that are then appended whole, within the room reserved above.
    for (uint32_t i = 0; i < actual;) {
      const uint32_t count = actual - i < kRun ? actual - i : kRun;
      const uint8_t* from = io.bytes.data() + size_t{i} * kIndexEntrySize;
      for (uint32_t k = 0; k < count; ++k)
        run[k] = decode_index_entry(from + size_t{k} * kIndexEntrySize);
      index_.insert(index_.end(), run.begin(), run.begin() + count);
      i += count;
    }
    // The file ended early (cut meanwhile): what was there is the index.
    if (actual < want) break;
    left -= want;
  }
  s.index_capacity = static_cast<uint32_t>(std::min<size_t>(index_.capacity(), UINT32_MAX));
  return 0;
}

uint16_t SquishBase::store_index() {
  SquishState& s = *state_;
  if (!has_index()) return failed(kErrNoIndex);
  const uint32_t n = counted_entries();
  // The entries before the first change are in the file as they are in memory.
  const uint32_t first = std::min(index_changed_from_, n);
  if (seek_file(s.index_file, static_cast<int32_t>(first)) != 0) return failed(kErrIndexSeek);
  IndexChunk io(size_t{kIndexChunk} * kIndexEntrySize);
  if (!io.ready()) return failed(kErrNoIndex);
  // Written over the old entries in chunks, then cut behind the last one: the file holds
  // exactly the counted entries, and a failed write is not followed by the cut.
  for (uint32_t done = first; done < n;) {
    const uint32_t count = n - done < kIndexChunk ? n - done : kIndexChunk;
    for (uint32_t i = 0; i < count; ++i)
      encode_index_entry(index_[done + i], io.bytes.data() + size_t{i} * kIndexEntrySize);
    if (uint16_t code = write_block_retry(s.index_file, io.bytes.data(), count))
      return failed(code);
    done += count;
  }
  if (seek_file(s.index_file, static_cast<int32_t>(n)) != 0) return failed(kErrIndexSeek);
  if (uint16_t code = truncate_file(s.index_file)) return failed(code);
  index_changed_from_ = n;
  return 0;
}

uint32_t SquishBase::counted_entries() const {
  const uint32_t held = static_cast<uint32_t>(index_.size());
  return state_->base.num_msg < held ? state_->base.num_msg : held;
}
