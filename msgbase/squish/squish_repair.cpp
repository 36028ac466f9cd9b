// SquishBase: the check and repair of the two frame chains, the base header and the index.
//
// A change writes frame headers at once and the base header and the index only when the lock
// is released, so a change that stops half way (a crash, a power cut) leaves frames that no
// longer match the base header and the index. The frames are the newest record of what was
// done: the first lock of an open area walks both chains, and when anything disagrees it
// rebuilds the message chain from the index entries whose frames are still linked messages,
// the free chain from the free frames and the frames dropped from the message chain, and the
// base header fields from both. The unlock then writes the index and the base header back.
#include <algorithm>
#include <set>

#include "msgbase/squish/squish_base.h"

bool SquishBase::frame_at(uint32_t offset, int64_t data_size, SquishFrameHeader& frame) {
  SquishState& s = *state_;
  if (offset < s.header_length || int64_t{offset} + s.frame_header_size > data_size) return false;
  const uint16_t saved = s.last_error;
  s.last_error = 0;
  read_frame_header_into(frame, offset);
  const bool ok = s.last_error == 0;
  s.last_error = saved;
  return ok && int64_t{offset} + s.frame_header_size + frame.frame_length <= data_size;
}

bool SquishBase::ends_look_sound() {
  SquishState& s = *state_;
  const SquishBaseHeader& b = s.base;
  if (!has_index()) return true;  // nothing to compare with
  const int64_t size = file_size(s.data_file);
  const uint32_t n = b.num_msg;
  if (b.high_msg != n || index_.size() < n) return false;
  SquishFrameHeader f;
  if (n == 0) {
    if (b.begin_frame != 0 || b.last_frame != 0) return false;
  } else {
    if (index_[0].frame_offset != static_cast<int32_t>(b.begin_frame) ||
        index_[n - 1].frame_offset != static_cast<int32_t>(b.last_frame))
      return false;
    if (!frame_at(b.begin_frame, size, f) || f.frame_type != kSquishFrameMessage ||
        f.prev_frame != 0)
      return false;
    if (!frame_at(b.last_frame, size, f) || f.frame_type != kSquishFrameMessage ||
        f.next_frame != 0)
      return false;
  }
  if ((b.free_frame == 0) != (b.last_free_frame == 0)) return false;
  if (b.free_frame != 0) {
    if (!frame_at(b.free_frame, size, f) || f.frame_type != kSquishFrameFree || f.prev_frame != 0)
      return false;
    if (!frame_at(b.last_free_frame, size, f) || f.frame_type != kSquishFrameFree ||
        f.next_frame != 0)
      return false;
  }
  return true;
}

bool SquishBase::chains_sound() {
  SquishState& s = *state_;
  const SquishBaseHeader& b = s.base;
  if (!has_index()) return true;
  const int64_t size = file_size(s.data_file);
  const uint32_t n = b.num_msg;
  if (b.high_msg != n || index_.size() < n) return false;
  SquishFrameHeader f;
  uint32_t prev = 0, at = b.begin_frame;
  for (uint32_t i = 0; i < n; ++i) {
    if (at == 0 || index_[i].frame_offset != static_cast<int32_t>(at)) return false;
    if (!frame_at(at, size, f) || f.frame_type != kSquishFrameMessage || f.prev_frame != prev)
      return false;
    prev = at;
    at = f.next_frame;
  }
  if (at != 0 || b.last_frame != prev) return false;
  // The free chain, no longer than the frames the file can hold.
  const int64_t most = size / s.frame_header_size + 1;
  prev = 0;
  at = b.free_frame;
  for (int64_t steps = 0; at != 0; ++steps) {
    if (steps > most || !frame_at(at, size, f) || f.frame_type != kSquishFrameFree ||
        f.prev_frame != prev)
      return false;
    prev = at;
    at = f.next_frame;
  }
  return b.last_free_frame == prev;
}

// Only what an interrupted change leaves is repaired: at most one message more or fewer in the
// base header than in the index, and index entries that all point at frames inside the data
// file. Other damage is left as it is, for the reading side to take in stride.
bool SquishBase::repairable() {
  SquishState& s = *state_;
  if (!has_index() || s.base.num_msg > index_.size() + 1) return false;
  const int64_t size = file_size(s.data_file);
  SquishFrameHeader f;
  for (const SquishIndexEntry& e : index_)
    if (e.frame_offset > 0 && !frame_at(static_cast<uint32_t>(e.frame_offset), size, f))
      return false;
  return true;
}

void SquishBase::repair_chains() {
  SquishState& s = *state_;
  SquishBaseHeader& b = s.base;
  const int64_t size = file_size(s.data_file);
  if (size < 0) return;
  struct Frame {
    uint32_t offset;
    SquishFrameHeader header;
  };
  auto read = [&](uint32_t offset, SquishFrameHeader& f) { return frame_at(offset, size, f); };

  // Messages: the index entries (also any past num_msg) whose frames hold linked messages.
  std::vector<SquishIndexEntry> entries;
  std::vector<Frame> messages, freed;
  std::set<uint32_t> seen;
  for (const SquishIndexEntry& e : index_) {
    if (e.frame_offset <= 0) continue;
    const uint32_t at = static_cast<uint32_t>(e.frame_offset);
    SquishFrameHeader f;
    if (!read(at, f) || !seen.insert(at).second) continue;
    if (f.frame_type != kSquishFrameMessage) {
      freed.push_back({at, f});
      continue;
    }
    // A frame was being taken out of the chain when the frame before it links past it, or,
    // for the first frame, when the frame after it already counts itself first.
    SquishFrameHeader other;
    bool unlinked = false;
    if (f.prev_frame != 0)
      unlinked = !read(f.prev_frame, other) || other.next_frame != at;
    else if (f.next_frame != 0)
      unlinked = read(f.next_frame, other) && other.prev_frame == 0;
    if (unlinked) {
      freed.push_back({at, f});
      continue;
    }
    messages.push_back({at, f});
    entries.push_back(e);
  }
  // Free frames: the free chain as far as it holds together, then the frames dropped above.
  std::vector<Frame> free_list;
  std::set<uint32_t> message_set;
  for (const Frame& m : messages) message_set.insert(m.offset);
  std::set<uint32_t> in_free;
  const int64_t most = size / s.frame_header_size + 1;
  uint32_t at = b.free_frame;
  for (int64_t steps = 0; at != 0 && steps <= most; ++steps) {
    SquishFrameHeader f;
    if (!read(at, f) || message_set.count(at) || !in_free.insert(at).second) break;
    free_list.push_back({at, f});
    at = f.next_frame;
  }
  for (const Frame& f : freed)
    if (in_free.insert(f.offset).second) free_list.push_back(f);

  // Links, types and lengths as the two lists say; only frames that change are written.
  auto relink = [&](std::vector<Frame>& list, uint16_t type) {
    for (size_t i = 0; i < list.size(); ++i) {
      SquishFrameHeader want = list[i].header;
      want.prev_frame = i == 0 ? 0 : list[i - 1].offset;
      want.next_frame = i + 1 == list.size() ? 0 : list[i + 1].offset;
      want.frame_type = type;
      const SquishFrameHeader& had = list[i].header;
      if (want.prev_frame != had.prev_frame || want.next_frame != had.next_frame ||
          want.frame_type != had.frame_type)
        write_frame_header_from(want, list[i].offset);
      list[i].header = want;
    }
  };
  relink(messages, kSquishFrameMessage);
  relink(free_list, kSquishFrameFree);

  uint64_t end = b.end_frame;
  uint32_t high_id = 0;
  for (const std::vector<Frame>* list : {&messages, &free_list})
    for (const Frame& f : *list)
      end =
          std::max<uint64_t>(end, uint64_t{f.offset} + s.frame_header_size + f.header.frame_length);
  for (const SquishIndexEntry& e : entries) high_id = std::max(high_id, e.umsgid);
  b.begin_frame = messages.empty() ? 0 : messages.front().offset;
  b.last_frame = messages.empty() ? 0 : messages.back().offset;
  b.free_frame = free_list.empty() ? 0 : free_list.front().offset;
  b.last_free_frame = free_list.empty() ? 0 : free_list.back().offset;
  b.num_msg = b.high_msg = static_cast<uint32_t>(messages.size());
  b.end_frame = static_cast<uint32_t>(std::min<uint64_t>(end, static_cast<uint64_t>(size)));
  if (b.uid <= high_id) b.uid = high_id + 1;
  index_ = std::move(entries);
  index_changed_at(0);
  s.free_cache_valid = false;
}
