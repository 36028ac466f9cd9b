// JamBase: construction, creating, opening and closing an area, the index window, and the
// area lock.
//
// Locking: other programs share the four files (all opened deny-none). The only exclusion is
// a region lock on byte 0 of the header file. lock_base counts nested calls; the outermost one
// takes the region and re-reads the 1024-byte base header, the outermost unlock_base writes
// the base header copy back and then releases the region. So the shared counters are always
// read fresh and written while the region is held, and never from a copy not read under it.
// open_base reads the base header from byte 1 on, so that it succeeds while another program
// holds the lock.
#include <algorithm>
#include <vector>

#include "msgbase/jam/jam_base.h"

using namespace jam;

JamBase::JamBase() {
  state_.window_start = -kWindowLead;
  state_.window_count = 0;
}

JamBase::~JamBase() { discard_temp_file(); }

void JamBase::set_base_path(const std::string& location) {
  // Paths are kept whole; the file layer refuses one that is too long.
  state_.base_path = location;
}

bool JamBase::base_exists() { return file_exists(file_name(kHeaderExt)); }

uint16_t JamBase::open_once(DosFile& file, const std::string& name, uint32_t record_size,
                            bool* read_only) {
  if (uint16_t code = bind_file_name(file, name)) return code;
  file.record_size = record_size;
  file.position = 0;
  uint16_t code = platform::host().open(file.name, platform::Access::kReadWrite, file.handle);
  if (code == platform::dos::kAccessDenied && read_only != nullptr) {
    code = platform::host().open(file.name, platform::Access::kRead, file.handle);
    if (code == 0) *read_only = true;
  }
  if (code != 0) file.handle = platform::kNoHandle;
  return code;
}

uint16_t JamBase::seek_to(DosFile& file, int64_t offset) {
  if (!file.is_open()) return kErrNotOpen;
  if (uint16_t code = platform::host().seek(file.handle, offset)) return code;
  file.position = offset;
  return 0;
}

uint16_t JamBase::file_bytes(DosFile& file, int64_t& bytes) {
  bytes = 0;
  if (!file.is_open()) return kErrNotOpen;
  return platform::host().size(file.handle, bytes);
}

uint16_t JamBase::read_exact(DosFile& file, void* buffer, uint32_t count) {
  if (!file.is_open()) return kErrNotOpen;
  uint32_t actual = 0;
  if (uint16_t code = read_block_retry(file, buffer, count, actual)) return code;
  return actual == count ? 0 : own_code(kErrShortRead);
}

uint16_t JamBase::write_all(DosFile& file, const void* buffer, uint32_t count) {
  if (!file.is_open()) return kErrNotOpen;
  if (count == 0) return 0;
  return write_block_retry(file, buffer, count);
}

uint16_t JamBase::open_base() {
  clear_own_code();
  state_.lock_depth = 0;
  region_held_ = false;
  count_repaired_ = false;
  base_header_read_ = false;
  walk_failed_ = false;
  header_room_ = -1;
  known_records_ = 0;
  read_only_ = false;
  forget_header();
  drop_header_window();
  // Only files that exist are opened: a base with one of them missing is not made anew.
  // An area that may not be written opens for reading: the run then finds it read-only.
  uint16_t code = open_once(state_.header_file, file_name(kHeaderExt), 1, &read_only_);
  if (code == 0) {
    // Every byte but byte 0, which is the one the area lock covers.
    std::array<uint8_t, kBaseHeaderSize> raw{};
    encode_base_header(state_.base_header, raw.data());
    code = seek_to(state_.header_file, 1);
    if (code == 0) code = read_exact(state_.header_file, raw.data() + 1, kBaseHeaderSize - 1);
    if (code == 0) decode_base_header(raw.data(), state_.base_header);
  }
  if (code == 0) code = open_once(state_.body_file, file_name(kBodyExt), 1, &read_only_);
  if (code == 0)
    code = open_once(state_.index_file, file_name(kIndexExt), kIndexEntrySize, &read_only_);
  state_.window_start = -10;
  state_.window_count = 0;
  state_.text_buffer_start = -10;
  state_.text_buffer_fill = 0;
  if (code != 0) {
    // The caller disposes of the object without close_base: release what was opened. The
    // open's code is the one that counts.
    (void)close_file(state_.header_file);
    (void)close_file(state_.body_file);
    (void)close_file(state_.index_file);
  }
  return code;
}

// A deletion or a store that stopped (a crash, a power cut) after its index entry but before
// the base header leaves active_msgs off by one. The first deletion or store of an open area
// counts, under its lock, the index entries that point at a header and sets active_msgs to
// that count, which its unlock writes back: the next change to the area repairs it. A failed
// read leaves the count alone and fails the change that asked.
uint16_t JamBase::repair_active_count() {
  if (count_repaired_) return 0;
  int64_t records = 0;
  if (uint16_t code = index_records(records)) return code;
  DosFile& index = state_.index_file;
  if (uint16_t code = seek_to(index, 0)) return code;
  std::vector<uint8_t> chunk(size_t{kWindowEntries} * kIndexEntrySize);
  uint32_t live = 0;
  for (int64_t done = 0; done < records;) {
    uint32_t wanted = static_cast<uint32_t>(std::min<int64_t>(kWindowEntries, records - done));
    uint32_t actual = 0;
    if (uint16_t code = read_block_retry(index, chunk.data(), wanted, actual)) return code;
    if (actual < wanted) return own_code(kErrShortRead);  // the index shrank under the lock
    for (uint32_t i = 0; i < actual; ++i) {
      JamIndexEntry e;
      decode_index_entry(chunk.data() + size_t{i} * kIndexEntrySize, e);
      if (e.header_offset >= static_cast<int32_t>(kBaseHeaderSize)) ++live;
    }
    done += actual;
  }
  count_repaired_ = true;
  if (live != state_.base_header.active_msgs) {
    state_.base_header.active_msgs = live;
    ++state_.base_header.mod_counter;
  }
  return 0;
}

void JamBase::keep_base_header(const JamBaseHeader& as_read) {
  state_.base_header = as_read;
  count_repaired_ = false;
}

uint16_t JamBase::close_base() {
  drop_header_window();
  uint16_t first = close_file(state_.header_file);
  uint16_t code = close_file(state_.body_file);
  if (first == 0) first = code;
  code = close_file(state_.index_file);
  if (first == 0) first = code;
  return first;
}

namespace {
// 0 when the named file does not exist, kErrExists when it does, or the code of a failure
// that leaves it unknown. Asked by opening it, so that a failed directory search never
// passes for a missing file.
uint16_t absent(const std::string& name) {
  platform::Handle handle = platform::kNoHandle;
  uint16_t code = platform::host().open(name, platform::Access::kRead, handle);
  if (code == 0) {
    (void)platform::host().close(handle);  // opened only to learn that it exists
    return kErrExists;
  }
  return code == platform::dos::kFileNotFound ? 0 : code;
}
}  // namespace

uint16_t JamBase::create_base(uint16_t, uint16_t) {
  clear_own_code();
  const std::string& path = state_.base_path;
  size_t slash = path.find_last_of("\\/");
  // A directory that could not be made shows as the code of the first file below.
  if (slash != std::string::npos && slash > 0) (void)make_path(path.substr(0, slash));
  // An area of which any file exists is left alone: creating would reset its counters.
  for (const char* ext : {kHeaderExt, kBodyExt, kIndexExt, kLastReadExt})
    if (uint16_t code = absent(file_name(ext))) return code;
  JamBaseHeader header;
  header.signature = kSignature;
  header.base_msg_num = 1;
  header.date_created = now_stamp();
  header.password_crc = kNoCrc;
  drop_header_window();
  std::array<uint8_t, kBaseHeaderSize> raw{};
  encode_base_header(header, raw.data());
  uint16_t code = write_file_block(file_name(kHeaderExt), raw.data(), kBaseHeaderSize, 0);
  for (const char* ext : {kLastReadExt, kBodyExt, kIndexExt}) {
    if (code != 0) break;
    code = write_file_block(file_name(ext), nullptr, 0, 0);
  }
  return code;
}

uint16_t JamBase::take_lock() {
  if (state_.lock_depth != 0) {
    ++state_.lock_depth;
    return 0;
  }
  // Nothing of an area opened read-only can be changed.
  if (read_only_) return platform::dos::kAccessDenied;
  DosFile& file = state_.header_file;
  region_held_ = file.is_open() && lock_region_retry(file, 0, 1) == 0;
  uint16_t code = region_held_ ? 0 : kErrLocked;
  // Everything read under the lock comes from the file.
  drop_header_window();
  base_header_read_ = false;
  if (region_held_) {
    // Counters that other programs changed are seen; a failed read leaves the copy alone.
    std::array<uint8_t, kBaseHeaderSize> raw{};
    code = seek_to(file, 0);
    if (code == 0) code = read_exact(file, raw.data(), kBaseHeaderSize);
    if (code == 0) {
      decode_base_header(raw.data(), state_.base_header);
      base_header_read_ = true;
    }
  }
  ++state_.lock_depth;
  // A refused lock holds nothing: the level counted above goes again at once.
  if (code != 0) (void)release_lock();  // writes nothing: the base header was not read
  return code;
}

bool JamBase::lock_base() {
  clear_own_code();
  return take_lock() == 0;
}

uint16_t JamBase::release_lock() {
  if (state_.lock_depth > 0) --state_.lock_depth;
  if (state_.lock_depth != 0) return 0;
  if (!region_held_) return kErrLocked;
  DosFile& file = state_.header_file;
  uint16_t code = 0;
  if (base_header_read_) {
    std::array<uint8_t, kBaseHeaderSize> raw{};
    encode_base_header(state_.base_header, raw.data());
    drop_header_window();
    code = seek_to(file, 0);
    if (code == 0) code = write_all(file, raw.data(), kBaseHeaderSize);
  }
  uint16_t released = unlock_region(file, 0, 1);
  if (code == 0) code = released;
  region_held_ = false;
  base_header_read_ = false;
  return code;
}

bool JamBase::unlock_base() { return release_lock() == 0; }

uint16_t JamBase::index_records(int64_t& records) {
  records = 0;
  int64_t bytes = 0;
  if (uint16_t code = file_bytes(state_.index_file, bytes)) return code;
  int64_t in_file = bytes / kIndexEntrySize;
  if (in_file > header_room_) {
    // Every index record has its header in the header file (a deleted one keeps it), so the
    // index cannot hold more records than the header file has room for. The header file
    // only grows: it is asked again only when the index outgrows what it was seen to hold.
    int64_t header_bytes = 0;
    if (uint16_t code = file_bytes(state_.header_file, header_bytes)) return code;
    header_room_ =
        header_bytes > kBaseHeaderSize ? (header_bytes - kBaseHeaderSize) / kMessageHeaderSize : 0;
  }
  records = std::min(in_file, header_room_);
  known_records_ = records;
  return 0;
}

uint16_t JamBase::highest(int64_t& high) {
  int64_t records = 0;
  uint16_t code = index_records(records);
  high = records + base_number() - 1;
  return code;
}

int32_t JamBase::highest_number() {
  int64_t high = 0;
  if (uint16_t code = highest(high)) {
    // What is known to exist, not "nothing".
    last_error_ = code;
    high = known_records_ + base_number() - 1;
  }
  return static_cast<int32_t>(std::clamp<int64_t>(high, INT32_MIN, INT32_MAX));
}

int32_t JamBase::message_count() { return static_cast<int32_t>(state_.base_header.active_msgs); }

void JamBase::set_mail_kind(uint8_t kind) { state_.mail_kind = kind; }

uint16_t JamBase::board_number() { return 0; }

uint16_t JamBase::move_index_window(int64_t record) {
  state_.window_start = std::max<int64_t>(record - kWindowLead, 0);
  return load_index_window();
}

uint16_t JamBase::load_index_window() {
  state_.window_count = 0;
  DosFile& file = state_.index_file;
  if (!file.is_open()) return kErrNotOpen;
  if (state_.window_start > INT32_MAX) return 0;  // far beyond any index file
  const uint8_t* bytes = window_bytes_.data();
  uint32_t actual = 0;
  if (state_.lock_depth == 0) {
    // Without the lock a window is as fresh as the read-ahead block, which a walk reads
    // moments earlier; a window that runs past the block is read anew.
    uint32_t got = 0;
    if (uint16_t code = state_.index_ahead.fetch(file, state_.window_start * kIndexEntrySize,
                                                 kWindowEntries * kIndexEntrySize, bytes, got))
      return code;
    actual = got / kIndexEntrySize;
  } else {
    if (uint16_t code = seek_to(file, state_.window_start * kIndexEntrySize)) return code;
    if (uint16_t code = read_block_retry(file, window_bytes_.data(), kWindowEntries, actual))
      return code;
  }
  actual = std::min(actual, kWindowEntries);
  for (uint32_t i = 0; i < actual; ++i) decode_index_entry(bytes + i * kIndexEntrySize, window_[i]);
  state_.window_count = actual;
  return 0;
}

uint16_t JamBase::store_index_entry(int64_t record) {
  int64_t slot = record - state_.window_start;
  if (slot < 0 || slot >= state_.window_count || record > INT32_MAX) return kErrSeek;
  DosFile& file = state_.index_file;
  if (!file.is_open()) return kErrNotOpen;
  std::array<uint8_t, kIndexEntrySize> raw{};
  encode_index_entry(window_[static_cast<size_t>(slot)], raw.data());
  if (uint16_t code = seek_to(file, record * kIndexEntrySize)) return code;
  return write_all(file, raw.data(), 1);
}
