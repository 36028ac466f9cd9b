// Squish area files: the path prefix, creating, opening and closing, the base header, frame
// and message header records, the in-memory index and the area lock.
//
// Locking. The area lock is a region lock on byte 0 of the data file, the lock that the
// tossers and editors of this host take too. Taking it reloads the base header and the whole
// index, so every change works on the latest state; frame headers changed under the lock are
// written at once, and releasing it writes the base header and the whole index back first.
// Reading takes no lock: the index in memory may lag behind the file until the next
// seek_first or lock_base.
#include <algorithm>
#include <new>

#include "msgbase/squish/squish_base.h"
#include "msgbase/text_helpers.h"

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A full path of this host for `path`: a relative path goes below the current directory, "."
// and ".." parts are resolved, letter case is kept. A drive path stays a drive path (the host
// maps the letter). The separator is the one the text uses ("\" only when it has no "/").
std::string expand_full_path(const std::string& path) {
  std::string text = path;
  std::string root;
  size_t start = 0;
  if (text.size() >= 2 && text[1] == ':' && is_letter(text[0])) {
    root = text.substr(0, 2);
    start = 2;
  } else if (!text.empty() && is_sep(text[0])) {
    start = 1;
  } else {
    text = platform::host().current_directory() + "/" + text;
    start = 1;
  }
  const bool dos_style =
      text.find('\\') != std::string::npos && text.find('/') == std::string::npos;
  const char sep = dos_style ? '\\' : '/';
  root.push_back(sep);

  std::vector<std::string> parts;
  std::string part;
  auto flush = [&] {
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  };
  for (size_t i = start; i < text.size(); ++i) {
    if (is_sep(text[i]))
      flush();
    else
      part.push_back(text[i]);
  }
  flush();

  // Only the last part loses an extension; dots in directory names stay.
  if (!parts.empty()) {
    std::string& last = parts.back();
    size_t dot = last.rfind('.');
    if (dot != std::string::npos && dot > 0) last.resize(dot);
  }
  std::string out = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back(sep);
    out += parts[i];
  }
  return out;
}

}  // namespace

SquishBase::SquishBase()
    : state_(std::make_unique<SquishState>()), free_cache_(kSquishFreeCacheSize) {}

SquishBase::~SquishBase() {
  close_data_file();
  close_index_file();
}

void SquishBase::set_base_path(const std::string& location) {
  state_->base_path = expand_full_path(location);
}

bool SquishBase::base_exists() { return file_exists(file_name(".sqd")); }

uint16_t SquishBase::failed(uint16_t code) {
  state_->last_error = code;
  return code;
}

uint16_t SquishBase::data_size(int64_t& bytes) {
  SquishState& s = *state_;
  bytes = 0;
  if (!s.data_open) return failed(platform::dos::kInvalidHandle);
  if (uint16_t code = platform::host().size(s.data_file.handle, bytes)) return failed(code);
  return 0;
}

uint16_t SquishBase::seek_data(uint64_t offset) {
  if (offset > INT32_MAX) return failed(platform::dos::kSeekError);
  if (!seek_file(state_->data_file, static_cast<int32_t>(offset))) {
    const uint16_t code = last_file_error();
    return failed(code != 0 ? code : platform::dos::kInvalidHandle);
  }
  return 0;
}

uint16_t SquishBase::open_index_file() {
  SquishState& s = *state_;
  if (s.index_open) return 0;
  set_share_mode(kModeReadWriteDenyNone);
  if (!bind_file_name(s.index_file, file_name(".sqi"))) return last_file_error();
  if (!open_existing_retry(s.index_file, kSquishIndexEntrySize)) return last_file_error();
  s.index_open = true;
  return 0;
}

uint16_t SquishBase::open_data_file() {
  SquishState& s = *state_;
  if (s.data_open) return 0;
  s.data_window.drop();
  set_share_mode(kModeReadWriteDenyNone);
  if (!bind_file_name(s.data_file, file_name(".sqd"))) return last_file_error();
  if (!open_existing_retry(s.data_file, 1)) return last_file_error();
  s.data_open = true;
  if (uint16_t code = seek_data(0)) return code;
  uint32_t actual = 0;
  s.base_copy.fill(0);
  if (!read_block_retry(s.data_file, s.base_copy.data(), 2, actual)) return last_file_error();
  if (actual < 2) return failed(platform::dos::kReadFault);
  uint16_t len = get_u16(s.base_copy.data());
  if (len == 0) len = s.header_length;
  // A header shorter than its named fields could not take the counts written back to it.
  if (len > kSquishBaseHeaderMax || len < kSquishBaseNamedFields) return kSquishErrHeaderLength;
  s.header_length = len;
  if (uint16_t code = read_base_header()) return code;
  // Frame headers shorter than the record would put message headers over the frame links.
  if (s.frame_header_size < kSquishFrameHeaderSize) return kSquishErrHeaderLength;
  return 0;
}

void SquishBase::close_data_file() {
  SquishState& s = *state_;
  // Nothing was written through the handle that a close could still lose: every write is made
  // when it is asked for.
  if (s.data_open) (void)close_file(s.data_file);
  s.data_open = false;
  s.data_window.drop();
}

void SquishBase::close_index_file() {
  SquishState& s = *state_;
  if (s.index_open) (void)close_file(s.index_file);  // as for the data file
  s.index_open = false;
}

uint16_t SquishBase::open_base() {
  if (open_index_file() != 0) return kSquishErrNoIndexFile;
  uint16_t result = open_data_file();
  if (result == 0) result = load_index();
  if (result != 0) {
    close_data_file();
    close_index_file();
    return result;
  }
  chains_checked_ = false;
  walk_error_ = 0;
  // A change that stopped before its base header was written shows at the chain ends: the
  // lock then walks the chains and repairs what such a change leaves, and the unlock writes
  // the result. A failure leaves the area as it was, for the next lock to try again.
  // Opening writes nothing else: a state that is not such a change is left as it is.
  if (!ends_look_sound() && walk_error_ == 0 && lock_base()) {
    if (!repaired_) {
      (void)unlock_region(state_->data_file, 0, 1);  // nothing changed: nothing to lose
      state_->locked = false;
    } else if (!unlock_base()) {
      chains_checked_ = false;
    }
  }
  // A frame that could not be read leaves unknown whether the area is sound.
  if (walk_error_ != 0) {
    close_data_file();
    close_index_file();
    return failed(walk_error_);
  }
  return 0;
}

uint16_t SquishBase::close_base() {
  close_data_file();
  close_index_file();
  return 0;
}

uint16_t SquishBase::create_base(uint16_t max_msgs, uint16_t keep_days) {
  SquishState& s = *state_;
  if (s.data_open) return kSquishErrDataOpen;
  // Never over an area, or a part of one, that is there already.
  for (const char* extension : {".sqd", ".sqi", ".sql"}) {
    bool exists = false;
    if (uint16_t code = find_file(file_name(extension), exists)) return code;
    if (exists) return platform::dos::kFileExists;
  }
  const std::string& path = s.base_path;
  size_t cut = path.find_last_of("\\/");
  // A directory that could not be made shows as the failure of the first write below.
  if (cut != std::string::npos && cut > 0) (void)make_path(path.substr(0, cut));

  s.base_copy.fill(0);
  SquishBaseHeader h;
  h.len = kSquishBaseHeaderSize;
  h.frame_header_size = s.frame_header_size;
  h.uid = 1;
  h.num_msg = 0;
  text_to_fixed(path, 78, h.base_name.data());
  h.max_msg = max_msgs;
  h.keep_days = keep_days;
  h.end_frame = kSquishBaseHeaderSize;
  encode_base_header(h, s.base_copy.data());
  s.base = h;
  uint16_t code = write_file_block(file_name(".sqd"), s.base_copy.data(), kSquishBaseHeaderSize, 0);
  if (code == 0) code = write_file_block(file_name(".sqi"), nullptr, 0, 0);
  if (code == 0) code = write_file_block(file_name(".sql"), nullptr, 0, 0);
  return code;
}

uint16_t SquishBase::read_base_header() {
  SquishState& s = *state_;
  // Read into a scratch copy: a failed read keeps the header last read rather than zeros that
  // a later write would put over the area's real header.
  std::array<uint8_t, kSquishBaseHeaderMax> raw{};
  uint32_t actual = 0;
  if (uint16_t code = seek_data(0)) return code;
  if (!read_block_retry(s.data_file, raw.data(), s.header_length, actual))
    return failed(last_file_error());
  if (actual < s.header_length) return failed(platform::dos::kReadFault);
  s.base_copy = raw;
  s.base = decode_base_header(s.base_copy.data());
  if (s.base.frame_header_size == 0) s.base.frame_header_size = s.frame_header_size;
  s.frame_header_size = s.base.frame_header_size;
  return 0;
}

uint16_t SquishBase::write_base_header() {
  SquishState& s = *state_;
  s.data_window.drop();
  encode_base_header(s.base, s.base_copy.data());
  if (uint16_t code = seek_data(0)) return code;
  if (!write_block_retry(s.data_file, s.base_copy.data(), s.header_length))
    return failed(last_file_error());
  return 0;
}

uint32_t SquishBase::first_frame_offset() { return state_->base.begin_frame; }
uint32_t SquishBase::high_water_mark() { return state_->base.high_water; }

uint16_t SquishBase::read_frame_header(uint32_t offset) {
  return read_frame_header_into(state_->frame, offset);
}

uint16_t SquishBase::read_frame_header_into(SquishFrameHeader& record, uint32_t offset) {
  std::array<uint8_t, kSquishFrameHeaderSize> raw{};
  uint16_t code = seek_data(offset);
  if (code == 0) {
    // Through the window: chain walks and the frames next to a loaded message then share
    // one read.
    const uint8_t* data = nullptr;
    uint32_t got = 0;
    code = fetch_header(offset, kSquishFrameHeaderSize, data, got);
    if (code != 0) {
      failed(code);
    } else {
      std::copy(data, data + got, raw.begin());
      if (got < kSquishFrameHeaderSize) code = failed(platform::dos::kReadFault);
    }
  }
  record = decode_frame_header(raw.data());
  return code;
}

uint16_t SquishBase::sound_frame(uint32_t offset, uint16_t type, int64_t bytes,
                                 SquishFrameHeader& frame) {
  const SquishState& s = *state_;
  frame = SquishFrameHeader{};
  if (offset < s.header_length || int64_t{offset} + s.frame_header_size > bytes)
    return failed(kSquishErrBadLink);
  if (uint16_t code = read_frame_header_into(frame, offset)) return code;
  const bool sound = frame.frame_id == kSquishFrameId && frame.frame_type == type &&
                     int64_t{offset} + s.frame_header_size + frame.frame_length <= bytes &&
                     (type != kSquishFrameMessage || frame.msg_length <= frame.frame_length);
  return sound ? 0 : failed(kSquishErrBadLink);
}

uint16_t SquishBase::write_frame_header(uint32_t offset) {
  return write_frame_header_from(state_->frame, offset);
}

uint16_t SquishBase::write_frame_header_from(const SquishFrameHeader& record, uint32_t offset) {
  SquishState& s = *state_;
  s.data_window.drop();
  std::array<uint8_t, kSquishFrameHeaderSize> raw{};
  encode_frame_header(record, raw.data());
  if (uint16_t code = seek_data(offset)) return code;
  if (!write_block_retry(s.data_file, raw.data(), kSquishFrameHeaderSize))
    return failed(last_file_error());
  return 0;
}

uint16_t SquishBase::unlink_frame(const SquishFrameHeader& record, uint32_t offset) {
  // Both neighbours are checked before either is written: each must be a frame of the same
  // chain that links back to this one.
  int64_t bytes = 0;
  if (uint16_t code = data_size(bytes)) return code;
  SquishFrameHeader before, after;
  if (record.prev_frame != 0) {
    if (uint16_t code = sound_frame(record.prev_frame, record.frame_type, bytes, before))
      return code;
    if (before.next_frame != offset) return failed(kSquishErrBadLink);
  }
  if (record.next_frame != 0) {
    if (uint16_t code = sound_frame(record.next_frame, record.frame_type, bytes, after))
      return code;
    if (after.prev_frame != offset) return failed(kSquishErrBadLink);
  }
  if (record.prev_frame == offset || record.next_frame == offset) return failed(kSquishErrBadLink);
  if (record.prev_frame != 0) {
    before.next_frame = record.next_frame;
    if (uint16_t code = write_frame_header_from(before, record.prev_frame)) return code;
  }
  if (record.next_frame != 0) {
    after.prev_frame = record.prev_frame;
    if (uint16_t code = write_frame_header_from(after, record.next_frame)) return code;
  }
  return 0;
}

uint16_t SquishBase::link_frame_after(SquishFrameHeader& record, uint32_t a, uint32_t b) {
  if (a == 0) return 0;
  int64_t bytes = 0;
  if (uint16_t code = data_size(bytes)) return code;
  SquishFrameHeader other;
  if (uint16_t code = sound_frame(a, record.frame_type, bytes, other)) return code;
  other.next_frame = b;
  record.prev_frame = a;
  return write_frame_header_from(other, a);
}

uint32_t SquishBase::next_frame_offset() { return state_->frame.next_frame; }

uint16_t SquishBase::read_message_header(uint32_t offset) {
  SquishState& s = *state_;
  std::array<uint8_t, kSquishMessageHeaderSize>& raw = s.header_bytes;
  raw.fill(0);
  s.header_in_bytes = true;
  uint32_t actual = 0;
  if (uint16_t code = seek_data(uint64_t{offset} + s.frame_header_size)) return code;
  if (!read_block_retry(s.data_file, raw.data(), kSquishMessageHeaderSize, actual))
    return failed(last_file_error());
  if (actual < kSquishMessageHeaderSize) return failed(platform::dos::kReadFault);
  return 0;
}
uint16_t SquishBase::fetch_header(uint32_t offset, uint32_t length, const uint8_t*& data,
                                  uint32_t& got) {
  SquishState& s = *state_;
  // Headers far apart, with long bodies between them, are read each on its own: a block read
  // ahead would then carry mostly body bytes, which cost more to copy than the reads saved.
  constexpr int64_t kSparse = 16 * 1024;
  if (s.last_fetch >= 0 && int64_t{offset} > s.last_fetch + kSparse) s.data_window.drop();
  s.last_fetch = offset;
  return s.data_window.fetch(s.data_file, offset, length, data, got);
}

uint16_t SquishBase::read_frame_and_message_header(uint32_t offset) {
  SquishState& s = *state_;
  constexpr uint32_t kLargestJoined = 1024;  // frame header sizes read together with the header
  const uint32_t frame_size = s.frame_header_size;
  const uint32_t want = frame_size + kSquishMessageHeaderSize;
  if (frame_size < kSquishFrameHeaderSize || frame_size > kLargestJoined ||
      uint64_t{offset} + want > INT32_MAX) {
    // Odd sizes and offsets take the two reads, which report each failure as it comes.
    if (uint16_t code = read_frame_header(offset)) return code;
    return read_message_header(offset);
  }
  // Frames lie one after another, so a scan finds most headers in the block already read.
  const uint8_t* data = nullptr;
  uint32_t got = 0;
  s.header_in_bytes = true;
  if (uint16_t code = fetch_header(offset, want, data, got)) return failed(code);
  if (got < want) return failed(platform::dos::kReadFault);
  s.frame = decode_frame_header(data);
  std::copy(data + frame_size, data + want, s.header_bytes.begin());
  return 0;
}

uint16_t SquishBase::write_message_header(uint32_t offset) {
  SquishState& s = *state_;
  s.data_window.drop();
  std::array<uint8_t, kSquishMessageHeaderSize> raw{};
  encode_message_header(header_fields(), raw.data());
  if (uint16_t code = seek_data(uint64_t{offset} + s.frame_header_size)) return code;
  if (!write_block_retry(s.data_file, raw.data(), kSquishMessageHeaderSize))
    return failed(last_file_error());
  return 0;
}

uint32_t SquishBase::name_hash_of(const std::string& text) { return squish_name_hash(text); }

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
  const uint32_t records = entries_to_read(bytes / kSquishIndexEntrySize);
  // Room for new entries above them. Room already held is kept, and more is taken in steps
  // that grow with the index: taking new memory for every new entry would cost fresh pages
  // for the whole index each time.
  const size_t wanted = size_t{records} + kSquishIndexSlack;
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
    io_.resize(size_t{kIndexChunk} * kSquishIndexEntrySize);
  } catch (const std::bad_alloc&) {
    index_.clear();
    return failed(kSquishErrNoIndex);
  }
  if (!seek_file(s.index_file, 0)) return failed(kSquishErrIndexSeek);
  // Read in chunks: the decoded index is the only copy held.
  constexpr uint32_t kRun = 256;
  std::array<SquishIndexEntry, kRun> run;
  for (uint32_t left = records; left > 0;) {
    const uint32_t want = left < kIndexChunk ? left : kIndexChunk;
    uint32_t actual = 0;
    if (!read_block_retry(s.index_file, io_.data(), want, actual)) {
      index_.clear();
      return failed(last_file_error());
    }
    if (actual > want) actual = want;
    // Decoded in small runs that are then appended whole, within the room reserved above.
    for (uint32_t i = 0; i < actual;) {
      const uint32_t count = actual - i < kRun ? actual - i : kRun;
      const uint8_t* from = io_.data() + size_t{i} * kSquishIndexEntrySize;
      for (uint32_t k = 0; k < count; ++k)
        run[k] = decode_index_entry(from + size_t{k} * kSquishIndexEntrySize);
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
  if (!has_index()) return failed(kSquishErrNoIndex);
  const uint32_t n = counted_entries();
  // The entries before the first change are in the file as they are in memory.
  const uint32_t first = std::min(index_changed_from_, n);
  if (!seek_file(s.index_file, static_cast<int32_t>(first))) return failed(kSquishErrIndexSeek);
  try {
    io_.resize(size_t{kIndexChunk} * kSquishIndexEntrySize);
  } catch (const std::bad_alloc&) {
    return failed(kSquishErrNoIndex);
  }
  // Written over the old entries in chunks, then cut behind the last one: the file holds
  // exactly the counted entries, and a failed write is not followed by the cut.
  for (uint32_t done = first; done < n;) {
    const uint32_t count = n - done < kIndexChunk ? n - done : kIndexChunk;
    for (uint32_t i = 0; i < count; ++i)
      encode_index_entry(index_[done + i], io_.data() + size_t{i} * kSquishIndexEntrySize);
    if (!write_block_retry(s.index_file, io_.data(), count)) return failed(last_file_error());
    done += count;
  }
  if (!seek_file(s.index_file, static_cast<int32_t>(n))) return failed(kSquishErrIndexSeek);
  if (uint16_t code = truncate_file(s.index_file)) return failed(code);
  index_changed_from_ = n;
  return 0;
}

uint32_t SquishBase::counted_entries() const {
  const uint32_t held = static_cast<uint32_t>(index_.size());
  return state_->base.num_msg < held ? state_->base.num_msg : held;
}

bool SquishBase::lock_base() {
  SquishState& s = *state_;
  if (s.locked) return true;
  // What was read before the lock may be stale: under it, headers come from the file anew.
  s.data_window.drop();
  const uint16_t lock_code =
      s.data_open ? lock_region_retry(s.data_file, 0, 1) : platform::dos::kInvalidHandle;
  s.locked = lock_code == 0;
  uint16_t code = read_base_header();
  if (code == 0) code = load_index();
  s.free_cache_valid = false;
  lock_refusal_ = s.locked ? code : lock_code;
  if (!s.locked) {
    failed(lock_code);
    return false;
  }
  // Changes must start from the area's current header and index; without them nothing is
  // changed, and nothing is written back.
  if (code != 0) {
    // Nothing was changed under the lock, so a failed release loses nothing either.
    (void)unlock_region(s.data_file, 0, 1);
    s.locked = false;
    return false;
  }
  repaired_ = false;
  if (!chains_checked_) {
    chains_checked_ = true;
    walk_error_ = 0;
    if (!chains_sound() && walk_error_ == 0) repaired_ = repair_interrupted_change();
    if (walk_error_ != 0 && !repaired_) {
      // Whether a change was interrupted is unknown: nothing is changed under this lock, and
      // the next lock walks the chains again.
      chains_checked_ = false;
      (void)unlock_region(s.data_file, 0, 1);  // nothing changed: nothing to lose
      s.locked = false;
      lock_refusal_ = walk_error_;
      failed(walk_error_);
      return false;
    }
  }
  return true;
}

bool SquishBase::unlock_base() {
  SquishState& s = *state_;
  if (!s.locked) return false;
  // The index first: with a base header not written yet it still tells which messages the
  // change left, and the chain ends then show the next lock that the change was interrupted.
  // A failed index write is not followed by the base header, for the same reason.
  uint16_t code = store_index();
  if (code == 0) code = write_base_header();
  // Everything of the change is in the files (or failed and was recorded) before the release;
  // a release that fails ends with the file's closing at the latest.
  (void)unlock_region(s.data_file, 0, 1);
  s.locked = false;
  // After a failure the files may hold the state of an interrupted change: the next lock
  // looks at the chains again.
  if (code != 0) chains_checked_ = false;
  return code == 0;
}
int32_t SquishBase::highest_number() { return static_cast<int32_t>(state_->base.uid - 1); }

int32_t SquishBase::message_count() {
  std::array<uint8_t, kSquishBaseHeaderSize> raw{};
  if (read_file_block(file_name(".sqd"), raw.data(), kSquishBaseHeaderSize, 0) != 0) return 0;
  return get_i32(raw.data() + 4);
}

void SquishBase::set_mail_kind(uint8_t) {}
uint16_t SquishBase::board_number() { return 0; }
