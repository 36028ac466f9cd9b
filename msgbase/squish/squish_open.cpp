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
    : state_(std::make_unique<SquishState>()), free_cache_(kSquishFreeCacheSize) {
  state_->body.assign(kSquishBodySize, 0);
}

SquishBase::~SquishBase() {
  close_data_file();
  close_index_file();
}

void SquishBase::set_base_path(const std::string& location) {
  state_->base_path = expand_full_path(location);
}

bool SquishBase::base_exists() { return file_exists(file_name(".sqd")); }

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
  seek_file(s.data_file, 0);
  uint32_t actual = 0;
  s.base_copy.fill(0);
  if (!read_block_retry(s.data_file, s.base_copy.data(), 2, actual)) return last_file_error();
  uint16_t len = get_u16(s.base_copy.data());
  if (len == 0) len = s.header_length;
  if (len > kSquishBaseHeaderMax) return kSquishErrHeaderLength;
  s.header_length = len;
  read_base_header();
  return 0;
}

void SquishBase::close_data_file() {
  SquishState& s = *state_;
  if (s.data_open) close_file(s.data_file);
  s.data_open = false;
  s.data_window.drop();
}

void SquishBase::close_index_file() {
  SquishState& s = *state_;
  if (s.index_open) close_file(s.index_file);
  s.index_open = false;
}

uint16_t SquishBase::open_base() {
  if (open_index_file() != 0) return kSquishErrNoIndexFile;
  uint16_t result = open_data_file();
  load_index();
  chains_checked_ = false;
  // A change that stopped before its base header was written shows at the chain ends: the
  // lock then walks and repairs the chains, and the unlock writes the result.
  if (result == 0 && !ends_look_sound() && repairable() && lock_base()) unlock_base();
  return result;
}

uint16_t SquishBase::close_base() {
  close_data_file();
  close_index_file();
  return 0;
}

uint16_t SquishBase::create_base(uint16_t max_msgs, uint16_t keep_days) {
  SquishState& s = *state_;
  if (s.data_open) return kSquishErrDataOpen;
  const std::string& path = s.base_path;
  size_t cut = path.find_last_of("\\/");
  if (cut != std::string::npos && cut > 0) make_path(path.substr(0, cut));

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
  write_file_block(file_name(".sqi"), nullptr, 0, 0);
  write_file_block(file_name(".sql"), nullptr, 0, 0);
  return code;
}

void SquishBase::read_base_header() {
  SquishState& s = *state_;
  // Read into a scratch copy: a failed read keeps the header last read rather than zeros that
  // a later write would put over the area's real header.
  std::array<uint8_t, kSquishBaseHeaderMax> raw{};
  uint32_t actual = 0;
  s.base_read_failed = true;
  if (!seek_file(s.data_file, 0)) {
    s.last_error = platform::dos::kInvalidHandle;
    return;
  }
  if (!read_block_retry(s.data_file, raw.data(), s.header_length, actual)) {
    s.last_error = last_file_error();
    return;
  }
  s.base_read_failed = false;
  s.base_copy = raw;
  s.base = decode_base_header(s.base_copy.data());
  if (s.base.frame_header_size == 0) s.base.frame_header_size = s.frame_header_size;
  s.frame_header_size = s.base.frame_header_size;
}

void SquishBase::write_base_header() {
  SquishState& s = *state_;
  s.data_window.drop();
  encode_base_header(s.base, s.base_copy.data());
  if (!seek_file(s.data_file, 0)) {
    s.last_error = platform::dos::kInvalidHandle;
    return;
  }
  if (!write_block_retry(s.data_file, s.base_copy.data(), s.header_length))
    s.last_error = last_file_error();
}

uint32_t SquishBase::first_frame_offset() { return state_->base.begin_frame; }
uint32_t SquishBase::high_water_mark() { return state_->base.high_water; }

void SquishBase::read_frame_header(uint32_t offset) {
  read_frame_header_into(state_->frame, offset);
}

void SquishBase::read_frame_header_into(SquishFrameHeader& record, uint32_t offset) {
  SquishState& s = *state_;
  std::array<uint8_t, kSquishFrameHeaderSize> raw{};
  if (offset > INT32_MAX || !seek_file(s.data_file, static_cast<int32_t>(offset))) {
    s.last_error = platform::dos::kAccessDenied;
  } else {
    // Through the window: chain walks and the frames next to a loaded message then share
    // one read.
    const uint8_t* data = nullptr;
    uint32_t got = 0;
    if (uint16_t code = fetch_header(offset, kSquishFrameHeaderSize, data, got)) {
      s.last_error = code;
    } else {
      std::copy(data, data + got, raw.begin());
      if (got < kSquishFrameHeaderSize) s.last_error = platform::dos::kReadFault;
    }
  }
  record = decode_frame_header(raw.data());
}

void SquishBase::write_frame_header(uint32_t offset) {
  write_frame_header_from(state_->frame, offset);
}

void SquishBase::write_frame_header_from(const SquishFrameHeader& record, uint32_t offset) {
  SquishState& s = *state_;
  s.data_window.drop();
  std::array<uint8_t, kSquishFrameHeaderSize> raw{};
  encode_frame_header(record, raw.data());
  if (offset > INT32_MAX || !seek_file(s.data_file, static_cast<int32_t>(offset))) {
    s.last_error = platform::dos::kAccessDenied;
    return;
  }
  if (!write_block_retry(s.data_file, raw.data(), kSquishFrameHeaderSize))
    s.last_error = last_file_error();
}

void SquishBase::unlink_frame(const SquishFrameHeader& record) {
  SquishFrameHeader other;
  if (record.prev_frame != 0) {
    read_frame_header_into(other, record.prev_frame);
    other.next_frame = record.next_frame;
    write_frame_header_from(other, record.prev_frame);
  }
  if (record.next_frame != 0) {
    read_frame_header_into(other, record.next_frame);
    other.prev_frame = record.prev_frame;
    write_frame_header_from(other, record.next_frame);
  }
}

void SquishBase::link_frame_after(SquishFrameHeader& record, uint32_t a, uint32_t b) {
  if (a == 0) return;
  SquishFrameHeader other;
  read_frame_header_into(other, a);
  other.next_frame = b;
  record.prev_frame = a;
  write_frame_header_from(other, a);
}

uint32_t SquishBase::next_frame_offset() { return state_->frame.next_frame; }

void SquishBase::read_message_header(uint32_t offset) {
  SquishState& s = *state_;
  std::array<uint8_t, kSquishMessageHeaderSize>& raw = s.header_bytes;
  raw.fill(0);
  s.header_in_bytes = true;
  uint64_t at = uint64_t{offset} + s.frame_header_size;
  uint32_t actual = 0;
  if (at > INT32_MAX || !seek_file(s.data_file, static_cast<int32_t>(at))) {
    s.last_error = platform::dos::kAccessDenied;
  } else if (!read_block_retry(s.data_file, raw.data(), kSquishMessageHeaderSize, actual)) {
    s.last_error = last_file_error();
  } else if (actual < kSquishMessageHeaderSize) {
    s.last_error = platform::dos::kReadFault;
  }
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

void SquishBase::read_frame_and_message_header(uint32_t offset) {
  SquishState& s = *state_;
  constexpr uint32_t kLargestJoined = 1024;  // frame header sizes read together with the header
  const uint32_t frame_size = s.frame_header_size;
  const uint32_t want = frame_size + kSquishMessageHeaderSize;
  if (frame_size < kSquishFrameHeaderSize || frame_size > kLargestJoined ||
      uint64_t{offset} + frame_size > INT32_MAX ||
      !seek_file(s.data_file, static_cast<int32_t>(offset))) {
    // Odd sizes and offsets take the two reads, which report each failure as it comes.
    read_frame_header(offset);
    read_message_header(offset);
    return;
  }
  // Frames lie one after another, so a scan finds most headers in the block already read.
  const uint8_t* data = nullptr;
  uint32_t got = 0;
  if (uint16_t code = fetch_header(offset, want, data, got)) {
    s.last_error = code;
    got = 0;
  }
  s.header_in_bytes = true;
  if (got < want) {
    // A short read (or none): what the file held, zeros after it.
    if (data != nullptr) s.last_error = platform::dos::kReadFault;
    std::array<uint8_t, kLargestJoined + kSquishMessageHeaderSize> raw{};
    if (data != nullptr) std::copy(data, data + got, raw.begin());
    s.frame = decode_frame_header(raw.data());
    std::copy(raw.begin() + frame_size, raw.begin() + want, s.header_bytes.begin());
    return;
  }
  s.frame = decode_frame_header(data);
  std::copy(data + frame_size, data + want, s.header_bytes.begin());
}

void SquishBase::write_message_header(uint32_t offset) {
  SquishState& s = *state_;
  s.data_window.drop();
  std::array<uint8_t, kSquishMessageHeaderSize> raw{};
  encode_message_header(header_fields(), raw.data());
  uint64_t at = uint64_t{offset} + s.frame_header_size;
  if (at > INT32_MAX || !seek_file(s.data_file, static_cast<int32_t>(at))) {
    s.last_error = platform::dos::kAccessDenied;
    return;
  }
  if (!write_block_retry(s.data_file, raw.data(), kSquishMessageHeaderSize))
    s.last_error = last_file_error();
}

uint32_t SquishBase::name_hash_of(const std::string& text) { return squish_name_hash(text); }

void SquishBase::load_index() {
  SquishState& s = *state_;
  index_.clear();
  // Whatever is read matches the file; a failed load holds no index and stores nothing.
  index_changed_from_ = UINT32_MAX;
  s.index_capacity = 0;
  int32_t records = file_size(s.index_file);
  if (records < 0) records = 0;
  // No upper limit: every entry of the file is held, with room for new ones above it. Room
  // already held is kept, and more is taken in steps that grow with the index: each store
  // reloads the index under its lock, and taking new memory for every new entry would cost
  // fresh pages for the whole index each time.
  const size_t wanted = size_t{static_cast<uint32_t>(records)} + kSquishIndexSlack;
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
    s.last_error = kSquishErrNoIndex;
    return;
  }
  if (!seek_file(s.index_file, 0)) {
    s.last_error = kSquishErrIndexSeek;
    return;
  }
  // Read in chunks: the decoded index is the only copy held.
  constexpr uint32_t kRun = 256;
  std::array<SquishIndexEntry, kRun> run;
  for (uint32_t left = static_cast<uint32_t>(records); left > 0;) {
    const uint32_t want = left < kIndexChunk ? left : kIndexChunk;
    uint32_t actual = 0;
    if (!read_block_retry(s.index_file, io_.data(), want, actual)) {
      // An index that could not be read is no index: written back at unlock it would replace
      // the entries in the file by fewer ones.
      index_.clear();
      s.last_error = last_file_error();
      return;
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
    if (actual < want) break;
    left -= want;
  }
  s.index_capacity = static_cast<uint32_t>(std::min<size_t>(index_.capacity(), UINT32_MAX));
}

void SquishBase::store_index() {
  SquishState& s = *state_;
  if (!has_index()) {
    s.last_error = kSquishErrNoIndex;
    return;
  }
  const uint32_t n = counted_entries();
  // The entries before the first change are in the file as they are in memory.
  const uint32_t first = std::min(index_changed_from_, n);
  if (!seek_file(s.index_file, static_cast<int32_t>(first))) {
    s.last_error = kSquishErrIndexSeek;
    return;
  }
  try {
    io_.resize(size_t{kIndexChunk} * kSquishIndexEntrySize);
  } catch (const std::bad_alloc&) {
    s.last_error = kSquishErrNoIndex;
    return;
  }
  // Written over the old entries in chunks, then cut behind the last one: the file holds
  // exactly the counted entries, and a failed write is not followed by the cut.
  for (uint32_t done = first; done < n;) {
    const uint32_t count = n - done < kIndexChunk ? n - done : kIndexChunk;
    for (uint32_t i = 0; i < count; ++i)
      encode_index_entry(index_[done + i], io_.data() + size_t{i} * kSquishIndexEntrySize);
    if (!write_block_retry(s.index_file, io_.data(), count)) {
      s.last_error = last_file_error();
      return;
    }
    done += count;
  }
  if (!seek_file(s.index_file, static_cast<int32_t>(n))) {
    s.last_error = kSquishErrIndexSeek;
    return;
  }
  if (uint16_t code = truncate_file(s.index_file)) {
    s.last_error = code;
    return;
  }
  index_changed_from_ = n;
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
  s.locked = s.data_open && lock_region_retry(s.data_file, 0, 1) == 0;
  read_base_header();
  load_index();
  s.free_cache_valid = false;
  // Changes must start from the area's current header; without it nothing is changed.
  if (s.locked && s.base_read_failed) {
    unlock_region(s.data_file, 0, 1);
    s.locked = false;
  }
  if (s.locked && !chains_checked_) {
    chains_checked_ = true;
    if (!chains_sound() && repairable()) repair_chains();
  }
  return s.locked;
}

bool SquishBase::unlock_base() {
  SquishState& s = *state_;
  if (!s.locked) return false;
  // The index first: with a base header not written yet it still names every message, and
  // the chain ends then show the next lock that the chains need a repair.
  store_index();
  write_base_header();
  unlock_region(s.data_file, 0, 1);
  s.locked = false;
  return true;
}

int32_t SquishBase::highest_number() { return static_cast<int32_t>(state_->base.uid - 1); }

int32_t SquishBase::message_count() {
  std::array<uint8_t, kSquishBaseHeaderSize> raw{};
  if (read_file_block(file_name(".sqd"), raw.data(), kSquishBaseHeaderSize, 0) != 0) return 0;
  return get_i32(raw.data() + 4);
}

void SquishBase::set_mail_kind(uint8_t) {}
uint16_t SquishBase::board_number() { return 0; }
