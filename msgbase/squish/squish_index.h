// SquishIndex: the index of a Squish area read in windows of entries as they are asked for,
// with the changes made under the area lock kept beside the file until they are written back.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "msgbase/file_helpers.h"
#include "msgbase/squish/squish_format.h"

// The entries are numbered from 0 as the area has them now (the logical index). Without a
// change that is the index file; a change (an entry taken out, one appended, one replaced, the
// index cut) is kept as an edit of the file's entries, so that memory stays a few windows
// whatever the size of the area, and the file is rewritten once, from the first entry that
// changed, when the lock is given back.
//
// A window holds the entries as they were when read, and is exactly as fresh as a read without
// a lock: the owner calls reset() whenever it takes the lock or reloads the index, and after
// write(). Under the lock the file is not written until write(), so the windows read then are
// the state the lock found.
class SquishIndex {
 public:
  static constexpr uint32_t kWindow = 2048;  // entries read at once (24 KB)

  SquishIndex() = default;
  SquishIndex(const SquishIndex&) = delete;
  SquishIndex& operator=(const SquishIndex&) = delete;

  // The index file's first `entries` entries are the index now; edits and windows are dropped.
  void reset(uint32_t entries);
  // No index at all (an index file that could not be measured).
  void clear();
  bool loaded() const { return loaded_; }
  uint32_t size() const;

  // Entry i; 0, squish::kErrNotLoaded when there is none (also when the file was found cut
  // meanwhile, which leaves size() smaller), or the code of the failed read.
  [[nodiscard]] uint16_t get(DosFile& file, uint32_t i, squish::SquishIndexEntry& entry);
  // The entries from i on that the window holds, without a read (count 0: none). Only while
  // nothing is edited; valid until the next read or reset.
  const squish::SquishIndexEntry* held(uint32_t i, uint32_t& count) const;

  // Room for one more edit (an entry taken out or appended), so that the next erase() or
  // append() cannot fail; false when memory is short.
  [[nodiscard]] bool room_for_one();
  // Edits, each for an entry i < size() (append: at size()). False when memory is short: the
  // index is then as it was.
  [[nodiscard]] bool erase(uint32_t i);
  void truncate(uint32_t count);
  [[nodiscard]] bool append(const squish::SquishIndexEntry& entry);
  [[nodiscard]] bool replace(uint32_t i, const squish::SquishIndexEntry& entry);
  // The whole index anew (a repair), written back whole.
  void assign(std::vector<squish::SquishIndexEntry> entries);
  // Every entry, in order: 0, the code of a failed read, or squish::kErrNoIndex when memory is
  // short.
  [[nodiscard]] uint16_t read_all(DosFile& file, std::vector<squish::SquishIndexEntry>& out);
  // Entries from this one on may differ from the file (UINT32_MAX: none).
  uint32_t changed_from() const { return changed_from_; }

  // The first entry whose umsgid is `number` or more (signed), or size() when none. With
  // `survey`, one pass over the whole index first (kept until the next reset) lets this and
  // every later search read one window; without it the entries are read from the first on.
  [[nodiscard]] uint16_t find_at_least(DosFile& file, int32_t number, bool survey, uint32_t& found);
  // The first entry with this umsgid (and this frame, when `frame` >= 0), or size(); whether
  // an entry with the umsgid was seen at all.
  [[nodiscard]] uint16_t find_umsgid(DosFile& file, uint32_t umsgid, int64_t frame, uint32_t& found,
                                     bool& umsgid_seen);
  // Whether an entry other than `except` names `frame`.
  [[nodiscard]] uint16_t frame_named_elsewhere(DosFile& file, int32_t frame, uint32_t except,
                                               bool& elsewhere);

  // Writes entries [min(changed_from(), count), count) over the file and cuts it behind
  // them; afterwards the file is the index. Each window of entries is read before the one that
  // takes its place is written, so the file is read only where it still holds what it held.
  [[nodiscard]] uint16_t write(DosFile& file, uint32_t count);

 private:
  // Entries of the file part (not appended) that the index still has.
  uint32_t kept() const { return base_entries_ - static_cast<uint32_t>(removed_.size()); }
  // The position in the source of kept entry i.
  uint32_t source_position(uint32_t i) const;
  // Entries from the source at position p (below base_entries_).
  [[nodiscard]] uint16_t source(DosFile& file, uint32_t p, squish::SquishIndexEntry& entry);
  [[nodiscard]] uint16_t fill_window(DosFile& file, uint32_t p);
  bool edited() const { return !removed_.empty() || !replaced_.empty() || !appended_.empty(); }
  // One pass over the whole index: the highest umsgid of each window of the source, and the
  // frames that may be named twice (two bit sets: seen once, seen again).
  [[nodiscard]] uint16_t survey(DosFile& file);
  size_t frame_bit(int32_t frame) const;
  void note_frame(int32_t frame);
  // Whether the bits say that `frame` may be named by more than one entry.
  bool maybe_twice(int32_t frame) const;
  // The frames among those that are named twice indeed (named_twice_), unless more than
  // kMostUnsure entries name frames the bits cannot tell (twice_too_many_).
  [[nodiscard]] uint16_t find_named_twice(DosFile& file);
  void changed_at(uint32_t i) { changed_from_ = i < changed_from_ ? i : changed_from_; }

  bool loaded_ = false;
  // The source: the index file's first base_entries_ entries, or `owned_` after assign().
  bool owned_mode_ = false;
  std::vector<squish::SquishIndexEntry> owned_;
  uint32_t base_entries_ = 0;
  std::vector<uint32_t> removed_;                          // source positions, ascending
  std::map<uint32_t, squish::SquishIndexEntry> replaced_;  // by source position
  std::vector<squish::SquishIndexEntry> appended_;         // after the kept entries
  uint32_t changed_from_ = UINT32_MAX;
  // The window: source entries [window_first_, window_first_ + window_.size()).
  std::vector<squish::SquishIndexEntry> window_;
  uint32_t window_first_ = 0;
  std::vector<uint8_t> raw_;  // the bytes of one window, read or to be written
  // The survey, valid until the next reset.
  bool surveyed_ = false;
  std::vector<int32_t> window_highest_;  // highest umsgid of each source window
  std::vector<uint64_t> seen_once_, seen_twice_;
  unsigned frame_shift_ = 0;  // 64 less the bits of a bit number
  // The answer of find_named_twice, kept while the hold only takes entries out (an entry taken
  // out that named a frame twice leaves the frame there: a deletion of its other entry is
  // refused, as one of a damaged index should be).
  static constexpr size_t kMostUnsure = 64 * 1024;
  bool twice_known_ = false, twice_too_many_ = false;
  std::vector<int32_t> named_twice_;  // ascending
};
