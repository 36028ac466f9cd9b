// Squish area files: the path prefix, creating, opening and closing, and the area lock (the
// records are in squish_records.cpp, the index in squish_index.cpp).
//
// Locking. The area lock is a region lock on byte 0 of the data file, the lock that the
// tossers and editors of this host take too. Taking it reloads the base header and drops the
// index's windows, so every change works on the latest state; frame headers changed under the
// lock are written at once, and releasing it writes the index from its first changed entry on
// and then the base header. Reading takes no lock: an index window may lag behind the file
// until the next seek_first or lock_base.
#include <algorithm>
#include <new>

#include "msgbase/squish/squish_base.h"
#include "msgbase/text_helpers.h"

using namespace squish;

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

  std::vector<std::string> parts = resolved_path_parts(text, start, /*backslash_too=*/true);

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

SquishBase::SquishBase() : state_(std::make_unique<SquishState>()), free_cache_(kFreeCacheSize) {}

SquishBase::~SquishBase() {
  close_data_file();
  close_index_file();
}

void SquishBase::set_base_path(const std::string& location) {
  state_->base_path = expand_full_path(location);
}

bool SquishBase::base_exists() { return file_exists(file_name(kDataExt)); }

uint16_t SquishBase::failed(uint16_t code) {
  state_->last_error = code;
  return code;
}

uint16_t SquishBase::open_index_file() {
  SquishState& s = *state_;
  if (s.index_open) return 0;
  if (uint16_t code = bind_file_name(s.index_file, file_name(kIndexExt))) return code;
  if (uint16_t code = open_existing_retry(s.index_file, kIndexEntrySize)) return code;
  s.index_open = true;
  return 0;
}

uint16_t SquishBase::open_data_file() {
  SquishState& s = *state_;
  if (s.data_open) return 0;
  s.data_window.drop();
  if (uint16_t code = bind_file_name(s.data_file, file_name(kDataExt))) return code;
  if (uint16_t code = open_existing_retry(s.data_file, 1)) return code;
  s.data_open = true;
  if (uint16_t code = seek_data(0)) return code;
  uint32_t actual = 0;
  s.base_copy.fill(0);
  if (uint16_t code = read_block_retry(s.data_file, s.base_copy.data(), 2, actual)) return code;
  if (actual < 2) return failed(platform::dos::kReadFault);
  uint16_t len = get_u16(s.base_copy.data());
  if (len == 0) len = s.header_length;
  // A header shorter than its named fields could not take the counts written back to it.
  if (len > kBaseHeaderMax || len < kBaseNamedFields) return kErrHeaderLength;
  s.header_length = len;
  if (uint16_t code = read_base_header()) return code;
  // Frame headers shorter than the record would put message headers over the frame links.
  if (s.frame_header_size < kFrameHeaderSize) return kErrHeaderLength;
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
  clear_own_code();
  if (open_index_file() != 0) return own_code(kErrNoIndexFile);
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
  if (!ends_look_sound() && walk_error_ == 0) {
    ChangeLock lock(*this);
    // A write-back that fails leaves the chains for the next lock to check again.
    if (lock.refusal() == 0) (void)(repaired_ ? lock.release(0) : lock.abandon(0));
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
  if (s.data_open) return kErrDataOpen;
  // Never over an area, or a part of one, that is there already.
  for (const char* extension : {kDataExt, kIndexExt, kLastReadExt}) {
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
  h.len = kBaseHeaderSize;
  h.frame_header_size = s.frame_header_size;
  h.uid = 1;
  h.num_msg = 0;
  text_to_fixed(path, 78, h.base_name.data());
  h.max_msg = max_msgs;
  h.keep_days = keep_days;
  h.end_frame = kBaseHeaderSize;
  encode_base_header(h, s.base_copy.data());
  s.base = h;
  uint16_t code = write_file_block(file_name(kDataExt), s.base_copy.data(), kBaseHeaderSize, 0);
  if (code == 0) code = write_file_block(file_name(kIndexExt), nullptr, 0, 0);
  if (code == 0) code = write_file_block(file_name(kLastReadExt), nullptr, 0, 0);
  return code;
}

bool SquishBase::lock_base() { return take_lock() == 0; }

uint16_t SquishBase::take_lock() {
  SquishState& s = *state_;
  if (s.locked) {
    ++s.lock_depth;
    return 0;
  }
  // What was read before the lock may be stale: under it, headers come from the file anew.
  s.data_window.drop();
  const uint16_t lock_code =
      s.data_open ? lock_region_retry(s.data_file, 0, 1) : platform::dos::kInvalidHandle;
  s.locked = lock_code == 0;
  uint16_t code = read_base_header();
  if (code == 0) code = load_index();
  s.free_cache_valid = false;
  if (!s.locked) return failed(lock_code);
  // Changes must start from the area's current header and index; without them nothing is
  // changed, and nothing is written back.
  if (code != 0) {
    // Nothing was changed under the lock, so a failed release loses nothing either.
    (void)unlock_region(s.data_file, 0, 1);
    s.locked = false;
    return failed(code);
  }
  s.lock_depth = 1;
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
      return failed(walk_error_);
    }
  }
  return 0;
}

bool SquishBase::unlock_base() { return state_->locked && release_lock() == 0; }

uint16_t SquishBase::release_lock() {
  SquishState& s = *state_;
  if (s.lock_depth > 1) {
    --s.lock_depth;  // an inner pair: the caller's lock stays, and so do its changes
    return 0;
  }
  // The index first: with a base header not written yet it still tells which messages the
  // change left, and the chain ends then show the next lock that the change was interrupted.
  // A failed index write is not followed by the base header, for the same reason.
  uint16_t code = store_index();
  if (code == 0) code = write_base_header();
  // Everything of the change is in the files (or failed and was recorded) before the release;
  // a release that fails ends with the file's closing at the latest.
  (void)unlock_region(s.data_file, 0, 1);
  s.locked = false;
  s.lock_depth = 0;
  // After a failure the files may hold the state of an interrupted change: the next lock
  // looks at the chains again.
  if (code != 0) chains_checked_ = false;
  return code;
}
uint16_t SquishBase::drop_lock() {
  SquishState& s = *state_;
  if (s.lock_depth > 1) {
    --s.lock_depth;
    return 0;
  }
  const uint16_t code = unlock_region(s.data_file, 0, 1);
  s.locked = false;
  s.lock_depth = 0;
  return code;
}

int32_t SquishBase::highest_number() { return static_cast<int32_t>(state_->base.uid - 1); }

int32_t SquishBase::message_count() {
  std::array<uint8_t, kBaseHeaderSize> raw{};
  if (read_file_block(file_name(kDataExt), raw.data(), kBaseHeaderSize, 0) != 0) return 0;
  return get_i32(raw.data() + 4);
}

void SquishBase::set_mail_kind(uint8_t) {}
uint16_t SquishBase::board_number() { return 0; }
