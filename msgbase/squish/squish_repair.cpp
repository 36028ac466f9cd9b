// SquishBase: the check of the two frame chains, and the repair of the states that one
// interrupted store or deletion of this library leaves.
//
// A change writes frame headers at once and the index and then the base header only when the
// lock is released, so a change that stops half way (a crash, a power cut, a failed write)
// leaves frames that no longer match the base header, and perhaps an index that does. The
// order of the writes is known:
//   deletion of frame f: the previous message links past f, the next one back past it, the
//     last free frame links to f, f becomes the free chain's last frame; then the index
//     without f (rewritten from f's entry on, then cut) and the base header;
//   store into the frame f at the end of the frames: the last message links to f, f's
//     headers and body; then the index with f's entry, and the base header;
//   store into the free frame f: the free frame before f links past it, the one after f back
//     past it, then as at the end of the frames (the base header takes the free chain's new
//     ends with the rest).
// The repair takes the files back to the state before the change while the index still
// names what the change removed or lacks what it added, and forward to the state after it
// once the index shows the change; the index decides, so a message it lists is never put
// into the free chain. Only a state that matches one of these steps exactly, frame by frame,
// is repaired; anything else is left alone for `check` to report, and the changes that would
// need the damaged links refuse.
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "msgbase/squish/squish_base.h"

using namespace squish;

namespace {

// What a change sets in a frame header: its type and its two links.
struct Links {
  uint16_t type = 0;
  uint32_t prev = 0, next = 0;
  bool operator==(const Links&) const = default;
};

Links links_of(const SquishFrameHeader& f) { return {f.frame_type, f.prev_frame, f.next_frame}; }

// The links of a chain of frames of one type, as a sound chain has them.
void chain_links(const std::vector<uint32_t>& chain, uint16_t type,
                 std::map<uint32_t, Links>& into) {
  for (size_t i = 0; i < chain.size(); ++i)
    into[chain[i]] = {type, i == 0 ? 0 : chain[i - 1], i + 1 == chain.size() ? 0 : chain[i + 1]};
}

bool same_entry(const SquishIndexEntry& a, const SquishIndexEntry& b) {
  return a.frame_offset == b.frame_offset && a.umsgid == b.umsgid && a.name_hash == b.name_hash;
}

// The frames of the data file as a repair sees them: each read once (a frame that cannot be
// read matches nothing), compared by links, and given links back.
class Frames {
 public:
  using Read = std::function<bool(uint32_t, SquishFrameHeader&)>;
  using Write = std::function<bool(const SquishFrameHeader&, uint32_t)>;
  Frames(Read read, Write write) : read_(std::move(read)), write_(std::move(write)) {}

  bool get(uint32_t at, SquishFrameHeader& f) {
    auto it = seen_.find(at);
    if (it == seen_.end()) {
      SquishFrameHeader read;
      if (!read_(at, read)) return false;
      it = seen_.emplace(at, read).first;
    }
    f = it->second;
    return true;
  }
  // True when every frame of `want` has the type and links given there.
  bool matches(const std::map<uint32_t, Links>& want) {
    for (const auto& [at, links] : want) {
      SquishFrameHeader f;
      if (!get(at, f) || !(links_of(f) == links)) return false;
    }
    return true;
  }
  // Writes the links `want` into the frame at `at` unless it has them; false on a failure.
  bool set(uint32_t at, const Links& want) {
    SquishFrameHeader f;
    if (!get(at, f)) return false;
    if (links_of(f) == want) return true;
    f.frame_type = want.type;
    f.prev_frame = want.prev;
    f.next_frame = want.next;
    return write_(f, at);
  }

 private:
  Read read_;
  Write write_;
  std::map<uint32_t, SquishFrameHeader> seen_;
};

// The undo of several deletions made under one lock, whose index and base header were not
// written: `chain` is the message chain the index names, `free_links` the free chain the base
// header names and `last_free` its end. True when the frames show exactly such deletions and
// every frame is given its links of before back; false when they do not (nothing written) or
// a write failed.
bool undo_deletions(const std::vector<uint32_t>& chain, const std::map<uint32_t, Links>& free_links,
                    uint32_t last_free, Frames& frames) {
  const size_t n = chain.size();
  std::map<uint32_t, size_t> place;
  for (size_t i = 0; i < n; ++i) place[chain[i]] = i;
  for (const auto& entry : free_links)
    if (place.count(entry.first)) return false;
  // Each frame the index lists is a message frame, or a free one that a deletion freed.
  std::vector<SquishFrameHeader> f(n);
  std::vector<bool> freed(n, false);
  size_t freed_count = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!frames.get(chain[i], f[i])) return false;
    if (f[i].frame_type == kFrameFree) {
      freed[i] = true;
      ++freed_count;
    } else if (f[i].frame_type != kFrameMessage) {
      return false;
    }
  }
  // No frame freed yet is one deletion stopped half way: case 1 knows it.
  if (freed_count == 0) return false;
  // The freed frames follow the old end of the free chain in the order they were freed; the
  // last of them may already link to the frame of a deletion that stopped (`pending`).
  uint32_t prev = 0, at = 0, pending = 0;
  if (last_free != 0) {
    SquishFrameHeader end;
    if (!frames.get(last_free, end) || end.frame_type != kFrameFree ||
        end.prev_frame != free_links.at(last_free).prev)
      return false;
    prev = last_free;
    at = end.next_frame;
  } else {
    for (size_t i = 0; i < n && at == 0; ++i)
      if (freed[i] && f[i].prev_frame == 0) at = chain[i];
  }
  size_t walked = 0;
  while (at != 0) {
    auto it = place.find(at);
    if (it == place.end()) return false;
    const size_t i = it->second;
    if (!freed[i]) {
      pending = at;
      break;
    }
    if (f[i].prev_frame != prev || ++walked > freed_count) return false;
    prev = at;
    at = f[i].next_frame;
  }
  if (walked != freed_count) return false;
  // Every message frame links to its nearest message neighbours, or past one of them whose
  // deletion stopped after its neighbours were written: one frame at most, the pending one
  // when the free chain names it.
  std::vector<size_t> live;
  for (size_t i = 0; i < n; ++i)
    if (!freed[i]) live.push_back(i);
  uint32_t skipped = pending;
  auto link_fits = [&](uint32_t link, size_t k, int step) {
    // The live neighbour of live[k] in direction `step`, and the one behind it.
    const long near_k = static_cast<long>(k) + step;
    const uint32_t near =
        near_k >= 0 && near_k < static_cast<long>(live.size()) ? chain[live[near_k]] : 0;
    if (link == near) return true;
    if (near == 0) return false;
    const long far_k = near_k + step;
    const uint32_t far =
        far_k >= 0 && far_k < static_cast<long>(live.size()) ? chain[live[far_k]] : 0;
    if (link != far || (skipped != 0 && skipped != near)) return false;
    skipped = near;
    return true;
  };
  for (size_t k = 0; k < live.size(); ++k) {
    const SquishFrameHeader& h = f[live[k]];
    if (!link_fits(h.prev_frame, k, -1) || !link_fits(h.next_frame, k, +1)) return false;
  }
  // Found: every frame the index lists becomes a message frame in index order again, and the
  // free chain ends where the base header says.
  std::map<uint32_t, Links> before;
  chain_links(chain, kFrameMessage, before);
  for (const auto& [frame, links] : before)
    if (!frames.set(frame, links)) return false;
  return last_free == 0 || frames.set(last_free, free_links.at(last_free));
}

}  // namespace

bool SquishBase::frame_at(uint32_t offset, int64_t data_size, SquishFrameHeader& frame) {
  SquishState& s = *state_;
  if (offset < s.header_length || int64_t{offset} + s.frame_header_size > data_size) return false;
  // A probe: its failure goes to the walk's own error, not to the last error of the object.
  const uint16_t code = load_frame_header(frame, offset);
  if (code != 0 && walk_error_ == 0) walk_error_ = code;
  return code == 0 && frame.frame_id == kFrameId &&
         int64_t{offset} + s.frame_header_size + frame.frame_length <= data_size;
}

bool SquishBase::walk_size(int64_t& size) {
  if (uint16_t code = data_size(size)) {
    walk_error_ = code;
    return false;
  }
  return true;
}

bool SquishBase::walk_entry(uint32_t i, SquishIndexEntry& entry) {
  if (uint16_t code = index_.get(state_->index_file, i, entry)) {
    // An entry no longer there (the file was cut meanwhile) is a count that does not agree.
    if (code != kErrNotLoaded && walk_error_ == 0) walk_error_ = code;
    return false;
  }
  return true;
}

bool SquishBase::counts_agree() const {
  const SquishBaseHeader& b = state_->base;
  return b.high_msg == b.num_msg && index_.size() >= b.num_msg;
}

bool SquishBase::ends_look_sound() {
  const SquishBaseHeader& b = state_->base;
  if (!has_index()) return true;  // nothing to compare with
  int64_t size = 0;
  if (!walk_size(size) || !counts_agree()) return false;
  const uint32_t n = b.num_msg;
  // A chain's first frame has no predecessor and its last no successor.
  auto ends_sound = [&](uint32_t first, uint32_t last, uint16_t type) {
    SquishFrameHeader f;
    return frame_at(first, size, f) && f.frame_type == type && f.prev_frame == 0 &&
           frame_at(last, size, f) && f.frame_type == type && f.next_frame == 0;
  };
  if (n == 0) {
    if (b.begin_frame != 0 || b.last_frame != 0) return false;
  } else {
    SquishIndexEntry first, last;
    if (!walk_entry(0, first) || !walk_entry(n - 1, last) ||
        first.frame_offset != static_cast<int32_t>(b.begin_frame) ||
        last.frame_offset != static_cast<int32_t>(b.last_frame))
      return false;
    if (!ends_sound(b.begin_frame, b.last_frame, kFrameMessage)) return false;
  }
  if ((b.free_frame == 0) != (b.last_free_frame == 0)) return false;
  return b.free_frame == 0 || ends_sound(b.free_frame, b.last_free_frame, kFrameFree);
}

bool SquishBase::chains_sound() {
  SquishState& s = *state_;
  const SquishBaseHeader& b = s.base;
  if (!has_index()) return true;
  int64_t size = 0;
  if (!walk_size(size) || !counts_agree()) return false;
  const uint32_t n = b.num_msg;
  SquishFrameHeader f;
  uint32_t prev = 0, at = b.begin_frame;
  for (uint32_t i = 0; i < n; ++i) {
    SquishIndexEntry e;
    if (at == 0 || !walk_entry(i, e) || e.frame_offset != static_cast<int32_t>(at)) return false;
    if (!frame_at(at, size, f) || f.frame_type != kFrameMessage || f.prev_frame != prev)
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
    if (steps > most || !frame_at(at, size, f) || f.frame_type != kFrameFree ||
        f.prev_frame != prev)
      return false;
    prev = at;
    at = f.next_frame;
  }
  return b.last_free_frame == prev;
}

bool SquishBase::repair_interrupted_change() {
  SquishState& s = *state_;
  SquishBaseHeader& b = s.base;
  if (!has_index()) return false;
  int64_t size = 0;
  if (!walk_size(size)) return false;
  const uint32_t n = b.num_msg;
  // The repair looks at the index as a whole: it is read into memory for it (a repair is rare,
  // and the areas it meets are the ones a crash left).
  std::vector<SquishIndexEntry> index;
  if (uint16_t code = index_.read_all(s.index_file, index)) {
    walk_error_ = code;
    return false;
  }
  // Taking a free frame breaks the free chain, which the other cases need sound.
  if (const Repair r = repair_store_into_free(size, index); r != Repair::kNoMatch)
    return r == Repair::kRepaired;

  Frames frames(
      [&](uint32_t at, SquishFrameHeader& f) { return frame_at(at, size, f); },
      [&](const SquishFrameHeader& f, uint32_t at) { return write_frame_header_from(f, at) == 0; });
  auto offsets = [&](size_t count, std::vector<uint32_t>& out) {
    std::set<uint32_t> distinct;
    for (size_t i = 0; i < count; ++i) {
      if (index[i].frame_offset <= 0) return false;
      out.push_back(static_cast<uint32_t>(index[i].frame_offset));
      if (!distinct.insert(out.back()).second) return false;
    }
    return true;
  };
  // The free chain from the base header's first free frame to its last, as far as it is sound.
  std::vector<uint32_t> free_chain;
  bool free_sound = (b.free_frame == 0) == (b.last_free_frame == 0);
  {
    const int64_t most = size / s.frame_header_size + 1;
    uint32_t prev = 0;
    for (uint32_t at = b.free_frame; free_sound && at != 0;) {
      SquishFrameHeader f;
      if (static_cast<int64_t>(free_chain.size()) > most || !frames.get(at, f) ||
          f.frame_type != kFrameFree || f.prev_frame != prev) {
        free_sound = false;
        break;
      }
      free_chain.push_back(at);
      if (at == b.last_free_frame) break;
      prev = at;
      at = f.next_frame;
    }
    if (free_sound && !free_chain.empty() && free_chain.back() != b.last_free_frame)
      free_sound = false;
  }
  if (!free_sound) return false;
  const uint32_t last_free = free_chain.empty() ? 0 : free_chain.back();
  std::map<uint32_t, Links> free_links;
  chain_links(free_chain, kFrameFree, free_links);
  // The end of the free chain may already link to the frame a deletion frees.
  std::map<uint32_t, Links> free_but_last = free_links;
  if (last_free != 0) free_but_last.erase(last_free);

  // The index as repaired is written back whole.
  auto done = [&] {
    s.free_cache_valid = false;
    index_.assign(std::move(index));
    return true;
  };

  std::vector<uint32_t> chain;
  const bool index_names_n = index.size() >= n && offsets(n, chain);

  // 1. A deletion whose index was not written: back to the state before it.
  if (index_names_n && n > 0 && b.begin_frame == chain.front() && b.last_frame == chain.back()) {
    std::map<uint32_t, Links> before;
    chain_links(chain, kFrameMessage, before);
    bool disjoint = true;
    for (const auto& [at, links] : free_links)
      disjoint = before.emplace(at, links).second && disjoint;
    // The frames that differ from the state before; a deletion wrote at most four of them,
    // all next to the frame it freed.
    std::map<uint32_t, size_t> place;
    for (uint32_t i = 0; i < n; ++i) place[chain[i]] = i;
    std::set<uint32_t> differ, candidates;
    for (const auto& [at, links] : before) {
      SquishFrameHeader f;
      if (frames.get(at, f) && links_of(f) == links) continue;
      differ.insert(at);
      if (differ.size() > 4) break;
      auto it = place.find(at);
      if (it != place.end()) {
        for (size_t j = it->second > 0 ? it->second - 1 : 0; j <= it->second + 1 && j < n; ++j)
          candidates.insert(chain[j]);
      } else if (at == last_free && f.next_frame != 0) {
        candidates.insert(f.next_frame);
      }
    }
    for (uint32_t f : disjoint&& differ.size() <= 4 ? candidates : std::set<uint32_t>{}) {
      if (!place.count(f)) continue;
      const size_t i = place[f];
      const uint32_t p = i > 0 ? chain[i - 1] : 0, q = i + 1 < n ? chain[i + 1] : 0;
      // The writes of the deletion of f, in their order.
      std::vector<std::pair<uint32_t, Links>> writes;
      if (p != 0) writes.push_back({p, {kFrameMessage, before[p].prev, q}});
      if (q != 0) writes.push_back({q, {kFrameMessage, p, before[q].next}});
      if (last_free != 0) writes.push_back({last_free, {kFrameFree, before[last_free].prev, f}});
      writes.push_back({f, {kFrameFree, last_free, 0}});
      bool outside = false;
      for (uint32_t d : differ) {
        bool written = false;
        for (const auto& w : writes) written = written || w.first == d;
        outside = outside || !written;
      }
      if (outside) continue;
      std::map<uint32_t, Links> state;
      for (const auto& w : writes) state[w.first] = before[w.first];
      for (const auto& [at, links] : writes) {
        state[at] = links;
        if (!frames.matches(state)) continue;
        // Found: every frame the deletion wrote gets its links back.
        for (const auto& w : writes)
          if (!frames.set(w.first, before[w.first])) return false;
        return done();
      }
    }
  }

  // 1b. Deletions under one lock whose index was not written: the caller held the lock across
  // several of them, so the index and the base header, written when it gives the lock back,
  // still name every message. Each deletion wrote frame headers in the order above; the frames
  // it freed lie behind the old end of the free chain in the order they were freed, the last
  // deletion perhaps stopped half way, and every message frame left links past freed frames
  // only. Back to the state before all of them.
  if (index_names_n && n > 0 && b.begin_frame == chain.front() && b.last_frame == chain.back() &&
      undo_deletions(chain, free_links, last_free, frames))
    return done();

  // 2. A deletion whose index was written (perhaps not yet cut, so that its old last entry
  // stands twice): forward to the state after it.
  if (n > 0 && index.size() >= n - 1) {
    std::vector<SquishIndexEntry> entries(index.begin(), index.begin() + (n - 1));
    bool shape = index.size() == n - 1;
    if (!shape && index.size() >= n && n >= 2) {
      // Written in chunks: one entry stands twice, where the last chunk written ended.
      for (uint32_t k = 1; k < n && !shape; ++k) {
        if (!same_entry(index[k - 1], index[k])) continue;
        entries.assign(index.begin(), index.begin() + n);
        entries.erase(entries.begin() + k);
        shape = true;
      }
    }
    std::vector<uint32_t> kept;
    std::set<uint32_t> distinct;
    for (const SquishIndexEntry& e : entries) {
      if (!shape || e.frame_offset <= 0) {
        shape = false;
        break;
      }
      kept.push_back(static_cast<uint32_t>(e.frame_offset));
      shape = distinct.insert(kept.back()).second;
    }
    if (shape) {
      std::map<uint32_t, Links> after;
      chain_links(kept, kFrameMessage, after);
      for (const auto& [at, links] : free_but_last) after[at] = links;
      // The freed frame: behind the old end of the free chain, or, with no free chain, at the
      // end of the message chain the base header still names.
      uint32_t f = 0;
      if (last_free != 0) {
        SquishFrameHeader lf;
        if (frames.get(last_free, lf)) f = lf.next_frame;
        after[last_free] = {kFrameFree, free_links[last_free].prev, f};
      } else if (kept.empty() || b.begin_frame != kept.front()) {
        f = b.begin_frame;
      } else if (b.last_frame != kept.back()) {
        f = b.last_frame;
      }
      if (f != 0 && !after.count(f) && !distinct.count(f))
        after[f] = {kFrameFree, last_free, 0};
      else
        f = 0;
      const bool ends_fit =
          (kept.empty() ? b.begin_frame == f && b.last_frame == f
                        : (b.begin_frame == kept.front() || b.begin_frame == f) &&
                              (b.last_frame == kept.back() || b.last_frame == f)) &&
          (f != 0 || last_free == 0);
      if (ends_fit && frames.matches(after)) {
        index = std::move(entries);
        b.num_msg = b.high_msg = n - 1;
        b.begin_frame = kept.empty() ? 0 : kept.front();
        b.last_frame = kept.empty() ? 0 : kept.back();
        if (f != 0) {
          if (b.free_frame == 0) b.free_frame = f;
          b.last_free_frame = f;
        }
        return done();
      }
    }
  }

  // 2b. Deletions under one lock whose index was written (perhaps not yet cut, so that old
  // entries of messages still there stand behind the new ones): forward to the state after
  // them. The frames show it whole: the message chain from the index's first entry is what
  // the index names first, the frames freed follow the old end of the free chain, and the two
  // together are the messages the base header still counts.
  if (n > 1 && !index.empty() && index[0].frame_offset > 0) {
    std::vector<uint32_t> live;
    std::set<uint32_t> seen;
    uint32_t prev = 0;
    bool shape = true;
    for (uint32_t at = static_cast<uint32_t>(index[0].frame_offset); shape && at != 0;) {
      SquishFrameHeader f;
      shape = live.size() < n && frames.get(at, f) && f.frame_type == kFrameMessage &&
              f.prev_frame == prev && seen.insert(at).second;
      if (!shape) break;
      live.push_back(at);
      prev = at;
      at = f.next_frame;
    }
    // The index names that chain first: whole, or as far as it was written when the write of
    // a longer index stopped between two of its windows.
    shape = shape && live.size() + 1 < n && index.size() >= live.size() && index.size() <= n;
    size_t written = 0;
    while (shape && written < live.size() &&
           index[written].frame_offset == static_cast<int32_t>(live[written]))
      ++written;
    std::vector<uint32_t> freed;
    if (shape) {
      SquishFrameHeader f;
      uint32_t at = 0;
      prev = last_free;
      if (last_free != 0) {
        shape = frames.get(last_free, f) && f.frame_type == kFrameFree &&
                f.prev_frame == free_links[last_free].prev;
        at = f.next_frame;
      } else {
        // Without a free chain before, the freed frames start a new one: found back from an
        // old end of the message chain that was freed, if one was, or from a frame freed that
        // an old entry behind the written ones still names.
        at = !seen.count(b.begin_frame)  ? b.begin_frame
             : !seen.count(b.last_frame) ? b.last_frame
                                         : 0;
        for (size_t i = written; at == 0 && i < index.size(); ++i)
          if (index[i].frame_offset > 0 &&
              !seen.count(static_cast<uint32_t>(index[i].frame_offset)))
            at = static_cast<uint32_t>(index[i].frame_offset);
        // Or, when nothing names one, from the frames as they lie in the data file one after
        // the other: the first of the new free chain is a free frame that no frame precedes.
        const int64_t most = size / s.frame_header_size + 1;
        for (int64_t pos = s.header_length, steps = 0; at == 0 && pos < b.end_frame && steps < most;
             ++steps) {
          SquishFrameHeader f;
          if (!frames.get(static_cast<uint32_t>(pos), f)) break;
          if (f.frame_type == kFrameFree && f.prev_frame == 0 &&
              !seen.count(static_cast<uint32_t>(pos)))
            at = static_cast<uint32_t>(pos);
          pos += int64_t{s.frame_header_size} + f.frame_length;
        }
        shape = at != 0;
        for (uint32_t steps = 0; shape && steps <= n; ++steps) {
          shape = !seen.count(at) && frames.get(at, f) && f.frame_type == kFrameFree;
          if (!shape || f.prev_frame == 0) break;
          at = f.prev_frame;
        }
        shape = shape && f.prev_frame == 0;
        prev = 0;
      }
      while (shape && at != 0) {
        shape = freed.size() + live.size() < n && !seen.count(at) && !free_links.count(at) &&
                frames.get(at, f) && f.frame_type == kFrameFree && f.prev_frame == prev;
        if (!shape) break;
        freed.push_back(at);
        seen.insert(at);
        prev = at;
        at = f.next_frame;
      }
    }
    // Every message the base header counts is kept or freed, and its old ends are among them;
    // what stands behind the new entries are old entries of these frames, each once.
    shape = shape && !freed.empty() && live.size() + freed.size() == n &&
            seen.count(b.begin_frame) && seen.count(b.last_frame);
    std::set<uint32_t> behind;
    std::vector<SquishIndexEntry> after(index.begin(), index.begin() + written);
    if (written == live.size()) {
      for (size_t i = live.size(); shape && i < index.size(); ++i) {
        const auto at = static_cast<uint32_t>(index[i].frame_offset);
        shape = index[i].frame_offset > 0 && seen.count(at) && behind.insert(at).second;
      }
    } else if (shape) {
      // From `written` on the file holds the old entries: the messages kept stand there in
      // chain order, from one at or before `written` on, among the frames freed, each once.
      // The entries of those from `written` on complete the index.
      std::map<uint32_t, size_t> place;
      for (size_t k = 0; k < live.size(); ++k) place[live[k]] = k;
      size_t next = SIZE_MAX;
      for (size_t i = written; shape && i < index.size(); ++i) {
        const auto at = static_cast<uint32_t>(index[i].frame_offset);
        shape = index[i].frame_offset > 0 && seen.count(at) && behind.insert(at).second;
        auto it = place.find(at);
        if (!shape || it == place.end()) continue;
        shape = next == SIZE_MAX ? it->second <= written : it->second == next;
        next = it->second + 1;
        if (shape && it->second >= written) after.push_back(index[i]);
      }
      shape = shape && next == live.size();
    }
    if (shape) {
      index = std::move(after);
      b.num_msg = b.high_msg = static_cast<uint32_t>(live.size());
      b.begin_frame = live.front();
      b.last_frame = live.back();
      if (b.free_frame == 0) b.free_frame = freed.front();
      b.last_free_frame = freed.back();
      return done();
    }
  }

  // 3. A store at the end of the frames whose index was not written: the last message lets go
  // of the new frame, which lies behind the frames the base header counts.
  const bool index_names_new =
      index.size() > n && index[n].frame_offset == static_cast<int32_t>(b.end_frame);
  if (index_names_n && !index_names_new && n > 0 && b.begin_frame == chain.front() &&
      b.last_frame == chain.back()) {
    std::map<uint32_t, Links> before;
    chain_links(chain, kFrameMessage, before);
    for (const auto& [at, links] : free_links) before[at] = links;
    std::map<uint32_t, Links> linked = before;
    linked[b.last_frame].next = b.end_frame;
    if (!before.count(b.end_frame) && frames.matches(linked)) {
      if (!frames.set(b.last_frame, before[b.last_frame])) return false;
      return done();
    }
  }

  // 4. A store at the end of the frames whose index was written: the base header takes it.
  if (index.size() >= uint64_t{n} + 1) {
    std::vector<uint32_t> with;
    if (offsets(n + 1, with) && with.back() == b.end_frame && index[n].umsgid >= b.uid &&
        (n == 0 ? b.begin_frame == 0 && b.last_frame == 0
                : b.begin_frame == with.front() && b.last_frame == with[n - 1])) {
      std::map<uint32_t, Links> after;
      chain_links(with, kFrameMessage, after);
      for (const auto& [at, links] : free_links) after[at] = links;
      SquishFrameHeader f;
      if (!after.count(0) && frames.matches(after) && frames.get(b.end_frame, f) &&
          f.msg_length <= f.frame_length) {
        b.num_msg = b.high_msg = n + 1;
        if (n == 0) b.begin_frame = b.end_frame;
        b.last_frame = b.end_frame;
        b.uid = index[n].umsgid + 1;
        b.end_frame = b.end_frame + s.frame_header_size + f.frame_length;
        index.resize(n + 1);
        return done();
      }
    }
  }
  return false;
}

// A store into the free frame f, stopped anywhere. While f is still a free frame, the writes
// done are a first part of: f's previous free frame links past it, f's next free frame back
// past it, the last message links to f; they are undone. Once f is a message frame all of
// them are done, so the free chain without f is sound: with f's index entry written the base
// header takes the message (and the free chain's new ends), without it f goes back into the
// free chain (at its end when it lay inside: where exactly is no longer written anywhere).
// Before the last message links to f and while f lies inside the free chain, the chains are
// sound and f is merely unused: nothing to repair.
SquishBase::Repair SquishBase::repair_store_into_free(int64_t size,
                                                      std::vector<SquishIndexEntry>& index) {
  SquishState& s = *state_;
  SquishBaseHeader& b = s.base;
  const uint32_t n = b.num_msg;
  if (b.free_frame == 0 || b.last_free_frame == 0 || index.size() < n) return Repair::kNoMatch;
  const int64_t most = size / s.frame_header_size + 1;

  Frames frames(
      [&](uint32_t at, SquishFrameHeader& f) { return frame_at(at, size, f); },
      [&](const SquishFrameHeader& f, uint32_t at) { return write_frame_header_from(f, at) == 0; });
  auto done = [&] {
    s.free_cache_valid = false;
    index_.assign(std::move(index));
    return Repair::kRepaired;
  };
  // Walks a free chain from `first` by `step`, as far as it goes: false when it is longer
  // than the file can hold or reaches a frame twice.
  auto walk = [&](uint32_t first, auto step, std::vector<uint32_t>& out) {
    std::set<uint32_t> distinct;
    for (uint32_t at = first; at != 0;) {
      if (static_cast<int64_t>(out.size()) > most || !distinct.insert(at).second) return false;
      out.push_back(at);
      if (!step(at)) return false;
    }
    return true;
  };

  // The message chain as the index lists it, from the base header's ends.
  std::vector<uint32_t> chain;
  std::set<uint32_t> in_chain;
  for (uint32_t i = 0; i < n; ++i) {
    if (index[i].frame_offset <= 0) return Repair::kNoMatch;
    chain.push_back(static_cast<uint32_t>(index[i].frame_offset));
    if (!in_chain.insert(chain.back()).second) return Repair::kNoMatch;
  }
  if (n == 0 ? b.begin_frame != 0 || b.last_frame != 0
             : b.begin_frame != chain.front() || b.last_frame != chain.back())
    return Repair::kNoMatch;
  const uint32_t last = n == 0 ? 0 : chain.back();
  std::map<uint32_t, Links> messages;
  chain_links(chain, kFrameMessage, messages);
  const bool indexed = index.size() > n;

  // The frame taken is named by the last message, by the index entry behind the counted ones,
  // by an end of the free chain, or by the free frame after it, which still links back to it.
  std::set<uint32_t> candidates = {b.free_frame, b.last_free_frame};
  SquishFrameHeader h;
  if (last != 0 && frames.get(last, h)) candidates.insert(h.next_frame);
  if (indexed && index[n].frame_offset > 0)
    candidates.insert(static_cast<uint32_t>(index[n].frame_offset));
  {
    uint32_t prev = 0;
    std::vector<uint32_t> ignored;
    (void)walk(
        b.free_frame,
        [&](uint32_t& at) {
          if (!frames.get(at, h) || h.frame_type != kFrameFree) return false;
          if (h.prev_frame != prev) {
            candidates.insert(h.prev_frame);
            return false;
          }
          prev = at;
          at = h.next_frame;
          return true;
        },
        ignored);
  }
  candidates.erase(0);

  for (const uint32_t f : candidates) {
    SquishFrameHeader fh;
    if (in_chain.count(f) || f == b.end_frame || !frames.get(f, fh)) continue;
    const bool f_indexed = indexed && index[n].frame_offset == static_cast<int32_t>(f);

    if (fh.frame_type == kFrameFree) {
      // f not written yet: the free chain before the store runs through f between the
      // neighbours that f still names.
      const uint32_t fp = fh.prev_frame, fn = fh.next_frame;
      if (f_indexed || (fp == 0) != (b.free_frame == f) || (fn == 0) != (b.last_free_frame == f))
        continue;
      std::vector<uint32_t> free_chain;
      const bool walked = walk(
          b.free_frame,
          [&](uint32_t& at) {
            if (at == fp) {
              at = f;
              return true;
            }
            if (!frames.get(at, h)) return false;
            at = h.next_frame;
            return true;
          },
          free_chain);
      if (!walked || free_chain.back() != b.last_free_frame ||
          std::find(free_chain.begin(), free_chain.end(), f) == free_chain.end())
        continue;
      std::map<uint32_t, Links> before = messages;
      bool disjoint = true;
      std::map<uint32_t, Links> free_links;
      chain_links(free_chain, kFrameFree, free_links);
      for (const auto& [at, links] : free_links)
        disjoint = before.emplace(at, links).second && disjoint;
      if (!disjoint) continue;
      std::vector<std::pair<uint32_t, Links>> writes;
      if (fp != 0) writes.push_back({fp, {kFrameFree, before[fp].prev, fn}});
      if (fn != 0) writes.push_back({fn, {kFrameFree, fp, before[fn].next}});
      if (last != 0) writes.push_back({last, {kFrameMessage, before[last].prev, f}});
      std::map<uint32_t, Links> state = before;
      for (const auto& [at, links] : writes) {
        state[at] = links;
        if (!frames.matches(state)) continue;
        for (const auto& w : writes)
          if (!frames.set(w.first, before[w.first])) return Repair::kFailed;
        return done();
      }
      continue;
    }

    // f written as the new last message: the free chain without f is sound, from its first
    // frame (found from its last when f was the first) to its last.
    if (!(links_of(fh) == Links{kFrameMessage, last, 0}) || fh.msg_length > fh.frame_length)
      continue;
    uint32_t first = b.free_frame;
    if (first == f) {
      first = 0;
      if (b.last_free_frame != f) {
        std::vector<uint32_t> back;
        if (!walk(
                b.last_free_frame,
                [&](uint32_t& at) {
                  if (!frames.get(at, h) || h.frame_type != kFrameFree) return false;
                  if (h.prev_frame == 0) first = at;
                  at = h.prev_frame;
                  return true;
                },
                back))
          continue;
      }
    }
    std::vector<uint32_t> rest;
    if (first != 0 && !walk(
                          first,
                          [&](uint32_t& at) {
                            if (!frames.get(at, h)) return false;
                            at = h.next_frame;
                            return true;
                          },
                          rest))
      continue;
    if (std::find(rest.begin(), rest.end(), f) != rest.end() ||
        (b.last_free_frame != f && (rest.empty() || rest.back() != b.last_free_frame)) ||
        (b.free_frame != f && b.last_free_frame != f && rest.empty()))
      continue;
    std::map<uint32_t, Links> after = messages;
    if (last != 0) after[last].next = f;
    after[f] = links_of(fh);
    bool disjoint = true;
    std::map<uint32_t, Links> rest_links;
    chain_links(rest, kFrameFree, rest_links);
    for (const auto& [at, links] : rest_links)
      disjoint = after.emplace(at, links).second && disjoint;
    if (!disjoint || !frames.matches(after)) continue;

    if (f_indexed && index[n].umsgid >= b.uid) {
      // The index holds it: the base header takes the message.
      b.num_msg = b.high_msg = n + 1;
      if (n == 0) b.begin_frame = f;
      b.last_frame = f;
      b.uid = index[n].umsgid + 1;
      if (b.free_frame == f) b.free_frame = rest.empty() ? 0 : rest.front();
      if (b.last_free_frame == f) b.last_free_frame = rest.empty() ? 0 : rest.back();
      index.resize(n + 1);
      return done();
    }
    // Not stored: f goes back to the free chain, the last message lets go of it.
    if (b.free_frame == f && !rest.empty()) {
      if (!frames.set(f, {kFrameFree, 0, rest.front()}) ||
          !frames.set(rest.front(), {kFrameFree, f, rest_links[rest.front()].next}))
        return Repair::kFailed;
    } else if (!rest.empty()) {
      if (!frames.set(f, {kFrameFree, rest.back(), 0}) ||
          !frames.set(rest.back(), {kFrameFree, rest_links[rest.back()].prev, f}))
        return Repair::kFailed;
      b.last_free_frame = f;
    } else if (!frames.set(f, {kFrameFree, 0, 0})) {
      return Repair::kFailed;
    }
    if (last != 0 && !frames.set(last, messages[last])) return Repair::kFailed;
    return done();
  }
  return Repair::kNoMatch;
}
