// Squish reading: the cursor over the index, message headers and bodies, last-read
// pointers and the search by recipient.
#include <cstring>
#include <string_view>

#include "msgbase/dos_dates.h"
#include "msgbase/line_wrap.h"
#include "msgbase/squish/squish_base.h"
#include "msgbase/text_helpers.h"

using namespace squish;

namespace {

// A text field as fixed_to_text reads it: up to the first NUL, at most n characters.
std::string_view field_text(const uint8_t* field, size_t n) {
  const void* nul = std::memchr(field, 0, n);
  return {reinterpret_cast<const char*>(field),
          nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field) : n};
}

// The stored date-time holds the date word first; packed stamps hold the time word low.
uint32_t swap_halves(uint32_t v) { return (v << 16) | (v >> 16); }

constexpr int32_t kMaxLastReadUser = (INT32_MAX - 4) / 4;

}  // namespace

bool SquishBase::cursor_entry(SquishIndexEntry& entry) {
  const uint32_t c = state_->cursor;
  return c >= 1 && c <= counted_entries() && index_entry(c - 1, entry) == 0;
}

int32_t SquishBase::cursor_frame_offset() {
  SquishIndexEntry e;
  return cursor_entry(e) ? e.frame_offset : -1;
}

uint32_t SquishBase::cursor_hash() {
  SquishIndexEntry e;
  return cursor_entry(e) ? e.name_hash : 0;
}

uint32_t SquishBase::highest_umsgid() {
  const uint32_t n = counted_entries();
  int32_t best = 0;
  for (uint32_t i = 0; i < n; ++i) {
    SquishIndexEntry e;
    if (index_entry(i, e) != 0) break;
    const int32_t u = static_cast<int32_t>(e.umsgid);
    if (i == 0 || u > best) best = u;
  }
  return static_cast<uint32_t>(best);
}

// Each move of the cursor reads the window that holds its entry, so that a failed read stops
// the walk there rather than ending it as if the area ended.
uint16_t SquishBase::seek_first(int32_t number) {
  SquishState& s = *state_;
  s.cursor = 1;
  // Under the lock the index in memory is the latest state: the file has not seen the changes
  // made since the lock was taken. Under it one pass over the index lets each search of the
  // hold (the export finds each message of a group again) read one window.
  if (!s.locked) {
    if (uint16_t code = load_index()) return code;
  }
  uint32_t found = 0;
  if (uint16_t code = index_.find_at_least(s.index_file, number, s.locked, found))
    return failed(code);
  s.cursor = std::min(found, counted_entries()) + 1;
  return 0;
}

uint16_t SquishBase::seek_next() {
  SquishState& s = *state_;
  ++s.cursor;
  SquishIndexEntry e;
  if (s.cursor > counted_entries()) return 0;
  const uint16_t code = index_entry(s.cursor - 1, e);
  // An index found cut meanwhile ends the walk where it ends now.
  return code == kErrNotLoaded ? 0 : code;
}

uint16_t SquishBase::seek_prior() {
  SquishState& s = *state_;
  s.cursor = s.cursor < 2 ? 0 : s.cursor - 1;
  SquishIndexEntry e;
  if (s.cursor < 1 || s.cursor > counted_entries()) return 0;
  const uint16_t code = index_entry(s.cursor - 1, e);
  return code == kErrNotLoaded ? 0 : code;
}

bool SquishBase::seek_found() { return msg_number() >= 0; }

int32_t SquishBase::msg_number() {
  SquishIndexEntry e;
  return cursor_entry(e) ? static_cast<int32_t>(e.umsgid) : -1;
}

int32_t SquishBase::display_number() { return static_cast<int32_t>(state_->cursor); }
int32_t SquishBase::position() { return msg_number(); }
// No result to give: a failed reload shows as no message found.
void SquishBase::set_position(int32_t value) { (void)seek_first(value); }

uint16_t SquishBase::load_header() {
  SquishState& s = *state_;
  // Until the load succeeds nothing is loaded: a later rewrite, deletion or body read finds
  // no message rather than the one loaded before.
  s.header_loaded = false;
  s.body_offset = -1;
  text_error_ = 0;
  const uint32_t c = s.cursor;
  SquishIndexEntry entry;
  const bool on_entry = c >= 1 && c <= counted_entries();
  // An entry that cannot be read is the load's failure (recorded).
  uint16_t code = on_entry ? index_entry(c - 1, entry) : 0;
  s.frame_offset = on_entry && code == 0 ? entry.frame_offset : -1;
  s.umsgid = on_entry && code == 0 ? entry.umsgid : 0;
  if (code == 0 && s.frame_offset < 0) code = failed(on_entry ? kErrBadLink : kErrNotLoaded);
  if (code == 0) code = read_frame_and_message_header(static_cast<uint32_t>(s.frame_offset));
  // An entry that names no frame (into a body, say) holds no message.
  if (code == 0 && s.frame.frame_id != kFrameId) code = failed(kErrBadLink);
  if (code != 0) {
    s.frame = SquishFrameHeader{};
    s.header_bytes.fill(0);
    s.header_in_bytes = true;
    return code;
  }
  s.header_loaded = true;
  return 0;
}

SquishMessageHeader& SquishBase::header_fields() {
  SquishState& s = *state_;
  if (s.header_in_bytes) {
    s.header = decode_message_header(s.header_bytes.data());
    s.header_in_bytes = false;
  }
  return s.header;
}

const std::string& SquishBase::header_text(size_t at, const uint8_t* decoded, size_t n,
                                           std::string& slot) const {
  const SquishState& s = *state_;
  const std::string_view text =
      field_text(s.header_in_bytes ? s.header_bytes.data() + at : decoded, n);
  slot.assign(text.data(), text.size());
  return slot;
}

// The scan asks every message for its subject: the texts come from the loaded bytes without
// decoding the rest of the header.
const std::string& SquishBase::from_name() {
  return header_text(kOffFrom, state_->header.from.data(), 35, texts_.from);
}
const std::string& SquishBase::to_name() {
  return header_text(kOffTo, state_->header.to.data(), 35, texts_.to);
}
const std::string& SquishBase::subject() {
  return header_text(kOffSubject, state_->header.subject.data(), 72, texts_.subject);
}

const std::string& SquishBase::date_text() {
  texts_.date = packed_date_text(swap_halves(header_fields().date_written));
  return texts_.date;
}

const std::string& SquishBase::time_text() {
  texts_.time = packed_time_text(swap_halves(header_fields().date_written));
  return texts_.time;
}

void SquishBase::orig_addr(NetAddress& a) {
  const SquishAddress& o = header_fields().orig;
  a = {o.zone, o.net, o.node, o.point};
}

void SquishBase::dest_addr(NetAddress& a) {
  const SquishAddress& d = header_fields().dest;
  a = {d.zone, d.net, d.node, d.point};
}

int32_t SquishBase::reply_to() { return static_cast<int32_t>(header_fields().reply_to); }
int32_t SquishBase::first_reply() { return static_cast<int32_t>(header_fields().replies[0]); }

bool SquishBase::is_local() { return attribute(attr::kLocal); }
bool SquishBase::is_crash() { return attribute(attr::kCrash); }
bool SquishBase::is_kill_sent() { return attribute(attr::kKillSent); }
bool SquishBase::is_sent() { return attribute(attr::kSent); }
bool SquishBase::is_file_attach() { return attribute(attr::kFileAttach); }
bool SquishBase::is_receipt_req() { return attribute(attr::kReceiptReq); }
bool SquishBase::is_audit_req() { return attribute(attr::kAuditReq); }
bool SquishBase::is_receipt() { return attribute(attr::kIsReceipt); }
bool SquishBase::is_file_req() { return attribute(attr::kFileReq); }
bool SquishBase::is_received() { return attribute(attr::kReceived); }
bool SquishBase::is_private() { return attribute(attr::kPrivate); }
// A deleted message is gone from the index, so none that can be reached is deleted.
bool SquishBase::is_deleted() { return false; }
bool SquishBase::is_echo_pending() { return !attribute(attr::kScanned); }

uint16_t SquishBase::read_body(uint32_t offset) {
  SquishState& s = *state_;
  s.window_start = s.window_fill = 0;
  s.body_length = 0;
  s.body_offset = -1;
  s.text_ended = false;
  last_line_wrapped_ = false;
  text_error_ = 0;
  s.body_position = 1;
  s.control_text.clear();
  s.text_start = 0;
  if (!s.header_loaded) {
    text_error_ = failed(kErrNotLoaded);
    return text_error_;
  }
  s.body_offset = int64_t{offset} + s.frame_header_size + kMessageHeaderSize;
  s.body_length =
      s.frame.msg_length > kMessageHeaderSize ? s.frame.msg_length - kMessageHeaderSize : 0;
  // The control area comes first, as lines led by byte 1; the text follows it.
  const uint32_t control = std::min(s.frame.control_length, s.body_length);
  s.text_start = control;
  if (control > 0) {
    if (uint16_t code = fill_body_window(0)) {
      text_error_ = code;
      return code;
    }
    // Other programs keep a few lines there: what one window holds is read, up to the NUL
    // that ends the area.
    const uint32_t held = std::min(control, s.window_fill);
    std::string line;
    for (uint32_t i = 0; i <= held; ++i) {
      const uint8_t c = i < held ? s.body_window[i] : 0;
      if (c == 0 || c == kControlChar) {
        if (!line.empty()) s.control_text += std::string(1, kControlChar) + line + "\r";
        line.clear();
        if (c == 0) break;
      } else {
        line.push_back(static_cast<char>(c));
      }
    }
  }
  if (control > 0 && s.window_start + s.window_fill > control && s.window_start <= control)
    return 0;  // the window holds the start of the text too
  if (uint16_t code = fill_body_window(control)) {
    text_error_ = code;
    return code;
  }
  return 0;
}

uint16_t SquishBase::fill_body_window(uint32_t from) {
  SquishState& s = *state_;
  s.window_start = from;
  s.window_fill = 0;
  if (from >= s.body_length || s.body_offset < 0) return 0;
  const uint32_t want = std::min(s.body_length - from, kBodyWindow);
  if (s.body_window.size() < kBodyWindow) s.body_window.resize(kBodyWindow);
  if (uint16_t code = seek_data(static_cast<uint64_t>(s.body_offset) + from)) return code;
  uint32_t actual = 0;
  if (uint16_t code = read_block_retry(s.data_file, s.body_window.data(), want, actual))
    return failed(code);
  s.window_fill = std::min(actual, want);
  // The file ends before the length its frame gives: the body is what is there, and reading
  // past it is a read fault (see read_char).
  if (s.window_fill < want) s.body_length = from + s.window_fill;
  return 0;
}

uint16_t SquishBase::rewind_text() {
  return read_body(static_cast<uint32_t>(state_->frame_offset));
}

char SquishBase::read_char() {
  SquishState& s = *state_;
  const uint32_t p = s.body_position;
  const uint32_t lines = static_cast<uint32_t>(s.control_text.size());
  if (p >= 1 && p <= lines) {
    ++s.body_position;
    return s.control_text[p - 1];
  }
  // Body position p past the control lines is byte `at` of the body.
  const uint64_t text_at = uint64_t{p} - lines + s.text_start;
  if (p > lines && text_at <= s.body_length) {
    const uint32_t at = static_cast<uint32_t>(text_at - 1);
    if (at < s.window_start || at >= s.window_start + s.window_fill) {
      if (uint16_t code = fill_body_window(at)) {
        text_error_ = code;
        s.text_ended = true;
        return 0;
      }
    }
    if (at < s.window_start + s.window_fill) {
      const uint8_t c = s.body_window[at - s.window_start];
      if (c != 0) {
        ++s.body_position;
        return static_cast<char>(c);
      }
      s.text_ended = true;
      return 0;
    }
  }
  // The end of the body without its NUL: a body shorter in the file than its frame says is
  // not the whole text.
  if (s.body_offset >= 0 && p > lines && text_at == uint64_t{s.body_length} + 1 &&
      s.body_length + kMessageHeaderSize < s.frame.msg_length)
    text_error_ = platform::dos::kReadFault;
  s.text_ended = true;
  return 0;
}

bool SquishBase::text_ended() { return state_->text_ended; }
bool SquishBase::last_line_wrapped() { return last_line_wrapped_; }
int32_t SquishBase::text_position() { return static_cast<int32_t>(state_->body_position); }

void SquishBase::set_text_position(int32_t position) {
  state_->body_position = position < 0 ? 0 : static_cast<uint32_t>(position);
}

// read_char says that the text ended only when it finds nothing, so one character is read
// ahead and stepped back over when the line stops full without a space.
std::string SquishBase::read_line(uint8_t max) {
  SquishState& s = *state_;
  std::string line;
  LineWrap wrap(line, max, last_line_wrapped_, false, utf8_text_);
  uint32_t break_position = 0;
  char ch = read_char();
  while (wrap.room() && !s.text_ended) {
    const LineWrap::Step step = wrap.take(ch);
    if (step == LineWrap::Step::kEnd) return line;
    if (step == LineWrap::Step::kBreak) break_position = s.body_position;
    ch = read_char();
  }
  if (s.text_ended) return line;
  if (wrap.cut())
    s.body_position = break_position;
  else
    --s.body_position;
  return line;
}

int32_t SquishBase::last_read(int32_t user) {
  if (user < 0 || user > kMaxLastReadUser) return 0;
  const std::string name = file_name(kLastReadExt);
  const int32_t size = file_size_by_name(name);
  if (size < 4 * user + 4) return 0;
  uint8_t raw[4] = {};
  if (read_file_block(name, raw, 4, 4 * user) != 0) return 0;
  return get_i32(raw);
}

void SquishBase::set_last_read(int32_t user, int32_t value) {
  if (user < 0 || user > kMaxLastReadUser) return;
  const std::string name = file_name(kLastReadExt);
  const int32_t size = file_size_by_name(name);
  if (size < 4 * user + 4 && extend_file(name, 4 * user + 4) != 0) return;
  uint8_t raw[4];
  put_i32(raw, value);
  // No result to give: the pointer is read back as it stands in the file.
  (void)write_file_block(name, raw, 4, 4 * user);
}

uint16_t SquishBase::find_addressed_first(const std::string& name, const std::string& alias) {
  SquishState& s = *state_;
  s.cursor = 0;
  s.search_name = upper_text(name).substr(0, 35);
  s.search_alias = upper_text(alias).substr(0, 35);
  s.search_name_hash = name_hash_of(name);
  s.search_alias_hash = name_hash_of(alias);
  if (!s.locked) {
    if (uint16_t code = load_index()) return code;
  }
  return find_addressed_next();
}

uint16_t SquishBase::find_addressed_next() {
  SquishState& s = *state_;
  for (;;) {
    ++s.cursor;
    const uint32_t n = counted_entries();
    for (; s.cursor <= n; ++s.cursor) {
      SquishIndexEntry e;
      if (uint16_t code = index_entry(s.cursor - 1, e)) {
        s.cursor = n + 1;  // the search stops on no message
        return code;
      }
      if (e.name_hash == s.search_name_hash || e.name_hash == s.search_alias_hash) break;
    }
    if (s.cursor > n) return 0;
    // A header that does not load is a failure, not a message that does not match.
    if (uint16_t code = load_header()) return code;
    if (is_received()) continue;
    const std::string to = upper_text(to_name());
    if (to == s.search_name || to == s.search_alias) return 0;
  }
}

bool SquishBase::find_addressed_found() {
  return state_->cursor >= 1 && state_->cursor <= counted_entries();
}

// ---- The scan's step ----

// Messages whose headers the data window holds are passed over here; any other message goes
// through the operations, and the walk then goes on here.
void SquishBase::scan_step(int32_t from, const SubjectKey& key, ScanStop& stop) {
  take_held_scan_step(*this, from, key, stop);
}

// The walk of seek_next, seek_found, load_header and subject over the messages whose frame and
// message headers the data window holds (and would still hold: no jump past a long body), that
// name a message frame. It passes over the messages whose subject does not carry the key and
// leaves the base on the last message it stood on, as the operations leave it (unchanged when
// it stood on none). true: stopped at a message whose subject carries the key; false: the next
// message needs the operations.
bool SquishBase::held_scan(const SubjectKey& key, ScanStop& stop) {
  SquishState& s = *state_;
  const uint32_t frame_size = s.frame_header_size;
  const uint32_t want = frame_size + kMessageHeaderSize;
  // Only the sizes that load_header reads in one piece.
  if (frame_size < kFrameHeaderSize || frame_size > kLargestJoined) return false;
  const uint32_t entries = counted_entries();
  uint32_t cursor = s.cursor;
  // The entries the index window holds from the cursor on.
  uint32_t run_length = 0;
  const SquishIndexEntry* run = index_.held(cursor, run_length);
  const uint32_t run_end = run != nullptr ? cursor + run_length : cursor;
  int64_t last_fetch = s.last_fetch;
  const uint8_t* held = nullptr;  // the frames of the last message stood on
  int32_t number = 0;             // and its number
  bool matched = false;
  while (!matched) {
    if (cursor >= entries) break;  // seek_found ends the walk there
    if (cursor >= run_end) break;  // the next window is read by seek_next
    const SquishIndexEntry& entry = run[cursor - (run_end - run_length)];
    const int32_t offset = entry.frame_offset;
    if (static_cast<int32_t>(entry.umsgid) < 0 || offset < 0 || int64_t{offset} + want > INT32_MAX)
      break;
    if (last_fetch >= 0 && int64_t{offset} > last_fetch + kSparseHeaders) break;
    const uint8_t* data = s.data_window.held(offset, want);
    if (data == nullptr || get_u32(data) != kFrameId) break;
    if (held != nullptr) stop.passed = std::max(stop.passed, number);
    ++cursor;
    last_fetch = offset;
    held = data;
    number = static_cast<int32_t>(entry.umsgid);
    matched = key.matches(field_text(data + frame_size + kOffSubject, 72));
  }
  if (held == nullptr) return false;
  // What seek_next and load_header leave.
  s.cursor = cursor;
  s.last_fetch = last_fetch;
  s.header_loaded = true;
  s.body_offset = -1;
  text_error_ = 0;
  const SquishIndexEntry& last = run[cursor - 1 - (run_end - run_length)];
  s.frame_offset = last.frame_offset;
  s.umsgid = last.umsgid;
  s.header_in_bytes = true;
  s.frame = decode_frame_header(held);
  std::copy(held + frame_size, held + want, s.header_bytes.begin());
  return end_held_scan(stop, number, matched);
}
