// Squish index: the index file read in windows of entries, the changes made under the lock kept
// as edits of the file's entries, and the file rewritten from the first changed entry on.
#include "msgbase/squish/squish_index.h"

#include <algorithm>
#include <new>

#include "msgbase/squish/squish_base.h"

using namespace squish;

// ---- SquishIndex ----

void SquishIndex::reset(uint32_t entries) {
  loaded_ = true;
  owned_mode_ = false;
  std::vector<SquishIndexEntry>().swap(owned_);
  base_entries_ = entries;
  removed_.clear();
  replaced_.clear();
  appended_.clear();
  changed_from_ = UINT32_MAX;
  window_.clear();
  window_first_ = 0;
  surveyed_ = false;
  twice_known_ = twice_too_many_ = false;
}

void SquishIndex::clear() {
  reset(0);
  loaded_ = false;
}

uint32_t SquishIndex::size() const { return kept() + static_cast<uint32_t>(appended_.size()); }

uint32_t SquishIndex::source_position(uint32_t i) const {
  uint32_t p = i;
  for (uint32_t r : removed_) {
    if (r > p) break;
    ++p;
  }
  return p;
}

uint16_t SquishIndex::fill_window(DosFile& file, uint32_t p) {
  window_.clear();
  window_first_ = p;
  if (p >= base_entries_) return 0;
  const uint32_t want = std::min(kWindow, base_entries_ - p);
  try {
    raw_.resize(size_t{kWindow} * kIndexEntrySize);
    window_.reserve(kWindow);
  } catch (const std::bad_alloc&) {
    return kErrNoIndex;
  }
  if (seek_file(file, static_cast<int32_t>(p)) != 0) return kErrIndexSeek;
  uint32_t actual = 0;
  if (uint16_t code = read_block_retry(file, raw_.data(), want, actual)) return code;
  actual = std::min(actual, want);
  window_.resize(actual);
  for (uint32_t k = 0; k < actual; ++k)
    window_[k] = decode_index_entry(raw_.data() + size_t{k} * kIndexEntrySize);
  // The file was cut meanwhile: what is there is the index, unless changes were made to what
  // it held (then the entries they rest on are missing).
  if (actual < want) {
    if (edited()) return platform::dos::kReadFault;
    base_entries_ = p + actual;
  }
  return 0;
}

uint16_t SquishIndex::source(DosFile& file, uint32_t p, SquishIndexEntry& entry) {
  if (owned_mode_) {
    if (p >= owned_.size()) return kErrNotLoaded;
    entry = owned_[p];
    return 0;
  }
  if (p < window_first_ || p >= window_first_ + window_.size()) {
    if (uint16_t code = fill_window(file, p)) {
      window_.clear();
      return code;
    }
    // Cut meanwhile: the entry is no longer there.
    if (p >= window_first_ + window_.size()) return kErrNotLoaded;
  }
  entry = window_[p - window_first_];
  return 0;
}

uint16_t SquishIndex::get(DosFile& file, uint32_t i, SquishIndexEntry& entry) {
  const uint32_t k = kept();
  if (i >= k) {
    if (i - k >= appended_.size()) return kErrNotLoaded;
    entry = appended_[i - k];
    return 0;
  }
  const uint32_t p = source_position(i);
  if (!replaced_.empty()) {
    auto it = replaced_.find(p);
    if (it != replaced_.end()) {
      entry = it->second;
      return 0;
    }
  }
  return source(file, p, entry);
}

const SquishIndexEntry* SquishIndex::held(uint32_t i, uint32_t& count) const {
  count = 0;
  if (edited() || i >= base_entries_) return nullptr;
  if (owned_mode_) {
    count = base_entries_ - i;
    return owned_.data() + i;
  }
  if (i < window_first_ || i >= window_first_ + window_.size()) return nullptr;
  count = static_cast<uint32_t>(window_first_ + window_.size() - i);
  return window_.data() + (i - window_first_);
}

bool SquishIndex::room_for_one() {
  try {
    if (removed_.size() == removed_.capacity()) removed_.reserve(removed_.size() * 2 + 16);
    if (appended_.size() == appended_.capacity()) appended_.reserve(appended_.size() * 2 + 16);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool SquishIndex::erase(uint32_t i) {
  const uint32_t k = kept();
  if (i >= k) {
    if (i - k >= appended_.size()) return true;
    appended_.erase(appended_.begin() + (i - k));
  } else {
    const uint32_t p = source_position(i);
    try {
      removed_.insert(std::lower_bound(removed_.begin(), removed_.end(), p), p);
    } catch (const std::bad_alloc&) {
      return false;
    }
    replaced_.erase(p);
  }
  changed_at(i);
  return true;
}

void SquishIndex::truncate(uint32_t count) {
  if (count >= size()) return;
  const uint32_t k = kept();
  if (count < k) {
    // The source ends at the position of the first entry cut.
    base_entries_ = source_position(count);
    removed_.erase(std::lower_bound(removed_.begin(), removed_.end(), base_entries_),
                   removed_.end());
    replaced_.erase(replaced_.lower_bound(base_entries_), replaced_.end());
    appended_.clear();
  } else {
    appended_.resize(count - k);
  }
  changed_at(count);
}

bool SquishIndex::append(const SquishIndexEntry& entry) {
  const uint32_t at = size();
  try {
    appended_.push_back(entry);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (surveyed_) note_frame(entry.frame_offset);
  twice_known_ = false;  // the new entry may name a frame twice
  changed_at(at);
  return true;
}

bool SquishIndex::replace(uint32_t i, const SquishIndexEntry& entry) {
  const uint32_t k = kept();
  if (i >= k) {
    if (i - k < appended_.size()) appended_[i - k] = entry;
  } else {
    const uint32_t p = source_position(i);
    try {
      replaced_[p] = entry;
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (surveyed_) {
      int32_t& highest = window_highest_[p / kWindow];
      highest = std::max(highest, static_cast<int32_t>(entry.umsgid));
    }
  }
  if (surveyed_) note_frame(entry.frame_offset);
  twice_known_ = false;
  changed_at(i);
  return true;
}

void SquishIndex::assign(std::vector<SquishIndexEntry> entries) {
  reset(static_cast<uint32_t>(entries.size()));
  owned_mode_ = true;
  owned_ = std::move(entries);
  changed_from_ = 0;
}

uint16_t SquishIndex::read_all(DosFile& file, std::vector<SquishIndexEntry>& out) {
  out.clear();
  const uint32_t n = size();
  try {
    out.reserve(n);
  } catch (const std::bad_alloc&) {
    return kErrNoIndex;
  }
  for (uint32_t i = 0; i < n; ++i) {
    SquishIndexEntry e;
    if (uint16_t code = get(file, i, e)) return code;
    out.push_back(e);
  }
  return 0;
}

size_t SquishIndex::frame_bit(int32_t frame) const {
  return static_cast<size_t>((uint64_t{static_cast<uint32_t>(frame)} * 0x9E3779B97F4A7C15ull) >>
                             frame_shift_);
}

void SquishIndex::note_frame(int32_t frame) {
  const size_t bit = frame_bit(frame);
  const uint64_t mask = uint64_t{1} << (bit % 64);
  if (seen_once_[bit / 64] & mask)
    seen_twice_[bit / 64] |= mask;
  else
    seen_once_[bit / 64] |= mask;
}

uint16_t SquishIndex::survey(DosFile& file) {
  const uint32_t total = size();
  // Two bits or more an entry (a quarter megabyte at a million entries): frames that lie at
  // random share their bits with another one about once in three, which find_named_twice then
  // tells apart (frames of this library's areas, close to evenly spaced, hardly ever do).
  unsigned bits = 12;
  while (bits < 40 && (uint64_t{1} << bits) < uint64_t{total} * 2) ++bits;
  try {
    window_highest_.assign((base_entries_ + kWindow - 1) / kWindow, INT32_MIN);
    seen_once_.assign((size_t{1} << bits) / 64, 0);
    seen_twice_.assign((size_t{1} << bits) / 64, 0);
  } catch (const std::bad_alloc&) {
    return kErrNoIndex;
  }
  frame_shift_ = 64 - bits;
  // A window at a time; the edits are looked at only where there are any.
  const bool edits = !removed_.empty() || !replaced_.empty();
  for (uint32_t first = 0; first < base_entries_; first += kWindow) {
    const SquishIndexEntry* run = nullptr;
    uint32_t count = 0;
    if (owned_mode_) {
      run = owned_.data() + first;
      count = std::min(kWindow, base_entries_ - first);
    } else {
      if (uint16_t code = fill_window(file, first)) {
        window_.clear();
        return code;
      }
      run = window_.data();
      count = static_cast<uint32_t>(window_.size());
      if (count == 0) break;  // found cut meanwhile: the index ends here
    }
    int32_t highest = INT32_MIN;
    for (uint32_t k = 0; k < count; ++k) {
      SquishIndexEntry e = run[k];
      if (edits) {
        const uint32_t p = first + k;
        if (std::binary_search(removed_.begin(), removed_.end(), p)) continue;
        auto it = replaced_.find(p);
        if (it != replaced_.end()) e = it->second;
      }
      highest = std::max(highest, static_cast<int32_t>(e.umsgid));
      note_frame(e.frame_offset);
    }
    window_highest_[first / kWindow] = highest;
  }
  for (const SquishIndexEntry& e : appended_) note_frame(e.frame_offset);
  surveyed_ = true;
  return 0;
}

uint16_t SquishIndex::find_at_least(DosFile& file, int32_t number, bool surveyed_search,
                                    uint32_t& found) {
  found = size();
  if (!surveyed_search && !surveyed_) {
    for (uint32_t i = 0; i < size(); ++i) {
      SquishIndexEntry e;
      // An entry no longer there: the index was found cut meanwhile and ends here.
      if (uint16_t code = get(file, i, e)) return code == kErrNotLoaded ? 0 : code;
      if (static_cast<int32_t>(e.umsgid) >= number) {
        found = i;
        return 0;
      }
    }
    found = size();
    return 0;
  }
  if (!surveyed_) {
    if (uint16_t code = survey(file)) return code;
  }
  // The first window whose highest umsgid reaches the number holds the entry, unless every
  // such entry of it was taken out; then the next such window.
  uint32_t removed_before = 0;
  for (uint32_t w = 0; w < window_highest_.size(); ++w) {
    const uint32_t first = w * kWindow;
    const uint32_t end = std::min(base_entries_, first + kWindow);
    if (window_highest_[w] < number) continue;
    removed_before = static_cast<uint32_t>(
        std::lower_bound(removed_.begin(), removed_.end(), first) - removed_.begin());
    for (uint32_t p = first; p < end; ++p) {
      if (removed_before < removed_.size() && removed_[removed_before] == p) {
        ++removed_before;
        continue;
      }
      SquishIndexEntry e;
      if (uint16_t code = source(file, p, e)) return code == kErrNotLoaded ? 0 : code;
      auto it = replaced_.find(p);
      if (it != replaced_.end()) e = it->second;
      if (static_cast<int32_t>(e.umsgid) >= number) {
        found = p - removed_before;
        return 0;
      }
    }
  }
  const uint32_t k = kept();
  for (size_t j = 0; j < appended_.size(); ++j) {
    if (static_cast<int32_t>(appended_[j].umsgid) >= number) {
      found = k + static_cast<uint32_t>(j);
      return 0;
    }
  }
  return 0;
}

uint16_t SquishIndex::find_umsgid(DosFile& file, uint32_t umsgid, int64_t frame, uint32_t& found,
                                  bool& umsgid_seen) {
  const uint32_t n = size();
  found = n;
  umsgid_seen = false;
  for (uint32_t i = 0; i < n; ++i) {
    SquishIndexEntry e;
    if (uint16_t code = get(file, i, e)) return code;
    if (e.umsgid != umsgid) continue;
    umsgid_seen = true;
    if (frame < 0 || e.frame_offset == frame) {
      found = i;
      return 0;
    }
  }
  return 0;
}

uint16_t SquishIndex::frame_named_elsewhere(DosFile& file, int32_t frame, uint32_t except,
                                            bool& elsewhere) {
  elsewhere = false;
  if (!surveyed_) {
    if (uint16_t code = survey(file)) return code;
  }
  // Named by one entry at most (the one the caller holds): no look at the others is needed.
  if (!maybe_twice(frame)) return 0;
  // The bits cannot tell: one pass over the index finds which of the frames they cannot tell
  // are named twice indeed, and answers this and the later questions of the hold. Where too
  // many frames share bits to be held, each question takes a pass of its own.
  if (!twice_known_ && !twice_too_many_) {
    if (uint16_t code = find_named_twice(file)) return code;
  }
  if (twice_known_) {
    elsewhere = std::binary_search(named_twice_.begin(), named_twice_.end(), frame);
    return 0;
  }
  const uint32_t n = size();
  for (uint32_t i = 0; i < n; ++i) {
    if (i == except) continue;
    SquishIndexEntry e;
    if (uint16_t code = get(file, i, e)) return code;
    if (e.frame_offset == frame) {
      elsewhere = true;
      return 0;
    }
  }
  return 0;
}

bool SquishIndex::maybe_twice(int32_t frame) const {
  const size_t bit = frame_bit(frame);
  return (seen_twice_[bit / 64] & (uint64_t{1} << (bit % 64))) != 0;
}

uint16_t SquishIndex::find_named_twice(DosFile& file) {
  // The frames the bits cannot tell, sorted, show those named twice. Held kMostUnsure at most
  // at a time: when there are more, they are taken in parts (by another hash of the frame),
  // one pass over the index each.
  std::vector<int32_t> unsure;
  try {
    unsure.reserve(std::min<size_t>(kMostUnsure + kMostUnsure / 4, size()));
  } catch (const std::bad_alloc&) {
    twice_too_many_ = true;
    return 0;
  }
  named_twice_.clear();
  const uint32_t n = size();
  // The unsure frames of one part into `unsure` (as many as it holds), and how many there are.
  auto collect = [&](uint64_t parts, uint64_t part, uint64_t& total) -> uint16_t {
    unsure.clear();
    total = 0;
    for (uint32_t i = 0; i < n; ++i) {
      SquishIndexEntry e;
      if (uint16_t code = get(file, i, e)) return code;
      if (!maybe_twice(e.frame_offset)) continue;
      const uint32_t f = static_cast<uint32_t>(e.frame_offset);
      if (parts > 1 && (f * 0x85EBCA6Bu >> 7) % parts != part) continue;
      ++total;
      if (unsure.size() < unsure.capacity()) unsure.push_back(e.frame_offset);
    }
    return 0;
  };
  uint64_t total = 0;
  if (uint16_t code = collect(1, 0, total)) return code;
  const uint64_t parts = total > unsure.size() ? total / kMostUnsure + 1 : 1;
  for (uint64_t part = 0; part < parts; ++part) {
    if (parts > 1) {
      if (uint16_t code = collect(parts, part, total)) return code;
    }
    // A part that still holds too many leaves the questions to a pass each.
    if (total > unsure.size()) {
      twice_too_many_ = true;
      return 0;
    }
    std::sort(unsure.begin(), unsure.end());
    for (size_t k = 1; k < unsure.size(); ++k) {
      if (unsure[k] != unsure[k - 1] || (k >= 2 && unsure[k - 2] == unsure[k])) continue;
      try {
        named_twice_.push_back(unsure[k]);
      } catch (const std::bad_alloc&) {
        twice_too_many_ = true;
        return 0;
      }
    }
  }
  std::sort(named_twice_.begin(), named_twice_.end());
  twice_known_ = true;
  return 0;
}

uint16_t SquishIndex::write(DosFile& file, uint32_t count) {
  count = std::min(count, size());
  const uint32_t first = std::min(changed_from_, count);
  std::vector<uint8_t> out;
  try {
    out.resize(size_t{kWindow} * kIndexEntrySize);
  } catch (const std::bad_alloc&) {
    return kErrNoIndex;
  }
  // The entries in order, each found from the one before: the source position steps past
  // the entries taken out.
  const uint32_t k = kept();
  uint32_t p = first < k ? source_position(first) : base_entries_;
  size_t r =
      static_cast<size_t>(std::lower_bound(removed_.begin(), removed_.end(), p) - removed_.begin());
  auto next = [&](uint32_t j, SquishIndexEntry& e) -> uint16_t {
    if (j >= k) {
      e = appended_[j - k];
      return 0;
    }
    for (; r < removed_.size() && removed_[r] == p; ++r) ++p;
    const auto it = replaced_.find(p);
    const uint16_t code = it != replaced_.end() ? 0 : source(file, p, e);
    if (it != replaced_.end()) e = it->second;
    ++p;
    return code;
  };
  // Entry j comes from source position j or later, so the window that takes positions
  // [done, done + n) is read whole before it is written over them.
  for (uint32_t done = first; done < count;) {
    const uint32_t n = std::min(kWindow, count - done);
    for (uint32_t i = 0; i < n; ++i) {
      SquishIndexEntry e;
      if (uint16_t code = next(done + i, e)) return code;
      encode_index_entry(e, out.data() + size_t{i} * kIndexEntrySize);
    }
    if (seek_file(file, static_cast<int32_t>(done)) != 0) return kErrIndexSeek;
    if (uint16_t code = write_block_retry(file, out.data(), n)) return code;
    done += n;
  }
  if (seek_file(file, static_cast<int32_t>(count)) != 0) return kErrIndexSeek;
  if (uint16_t code = truncate_file(file)) return code;
  reset(count);
  return 0;
}

// ---- SquishBase ----

uint32_t SquishBase::entries_to_read(int64_t file_entries) const {
  const uint64_t counted = uint64_t{state_->base.num_msg} + 1;
  return static_cast<uint32_t>(
      std::min<uint64_t>(counted, static_cast<uint64_t>(std::max<int64_t>(file_entries, 0))));
}

uint16_t SquishBase::load_index() {
  SquishState& s = *state_;
  // A failed load holds no index and stores nothing: an index taken for empty would be
  // written back over the real one.
  index_.clear();
  if (!s.index_open) return failed(platform::dos::kInvalidHandle);
  int64_t bytes = 0;
  if (uint16_t code = platform::host().size(s.index_file.handle, bytes)) return failed(code);
  // Only the entries the base header counts (and one more, which an interrupted store may
  // have written): the file may be far longer (spare room, or a damaged or sparse file), and
  // what lies behind them is no message. They are read as they are asked for.
  index_.reset(entries_to_read(bytes / kIndexEntrySize));
  return 0;
}

uint16_t SquishBase::store_index() {
  SquishState& s = *state_;
  if (!has_index()) return failed(kErrNoIndex);
  if (uint16_t code = index_.write(s.index_file, counted_entries())) return failed(code);
  return 0;
}

uint32_t SquishBase::counted_entries() const {
  const uint32_t held = index_.size();
  return state_->base.num_msg < held ? state_->base.num_msg : held;
}

uint16_t SquishBase::index_entry(uint32_t i, SquishIndexEntry& entry) {
  if (uint16_t code = index_.get(state_->index_file, i, entry)) return failed(code);
  return 0;
}
