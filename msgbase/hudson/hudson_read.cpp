// HudsonBase reading: seeks over the index filtered by board, headers, bodies over 256-byte
// text blocks, counts, last-read pointers and the search by recipient.
// A read that fails fails the operation that met it with its code (also kept in last_error):
// a seek then finds nothing, a failed header load leaves no header loaded, and a failed body
// read sets text_error.
#include <algorithm>

#include "msgbase/hudson/hudson_base.h"
#include "msgbase/line_wrap.h"
#include "msgbase/text_helpers.h"

using namespace hudson;

// ---- Index cache and seeks -------------------------------------------------------------

uint16_t HudsonBase::fill_cache(int32_t count) {
  if (count > kCacheEntries) count = kCacheEntries;
  if (count < 0) count = 0;
  state_.cache_count = 0;
  if (count == 0) return 0;
  if (uint16_t code = seek_to(state_.index_file, state_.cache_base))
    return state_.last_error = code;
  const int64_t offset = state_.index_file.position;
  const uint8_t* entries = nullptr;
  uint32_t got = 0;
  if (uint16_t code = state_.index_window.fetch(
          state_.index_file, offset, static_cast<uint32_t>(count) * kIndexSize, entries, got)) {
    state_.last_error = kErrIndexRead;
    return code;
  }
  state_.index_file.position = offset + got;
  const uint32_t actual = got / kIndexSize;
  std::copy(entries, entries + size_t{actual} * kIndexSize, index_cache_.begin());
  state_.cache_count = static_cast<int32_t>(actual);
  return 0;
}

uint16_t HudsonBase::entry_from_file(uint32_t record, HudsonIndexEntry& e, bool& exists) {
  exists = false;
  const uint8_t* data = nullptr;
  uint32_t got = 0;
  if (uint16_t code = state_.index_window.fetch(state_.index_file, int64_t{record} * kIndexSize,
                                                kIndexSize, data, got)) {
    state_.last_error = kErrIndexRead;
    return code;
  }
  if (got == kIndexSize) {
    e = decode_index(data);
    exists = true;
  }
  return 0;
}

// The entries beyond the one a walk would take vote on whether its number is in order
// (OrderVote): only live ones that the walk could still take, of any board, since numbers are
// given base-wide.
uint16_t HudsonBase::out_of_order(uint32_t record, uint16_t number, bool forward, bool& result) {
  result = false;
  const uint32_t current = state_.current_number;
  OrderVote vote(number, forward);
  for (uint32_t r = record; forward ? r != UINT32_MAX : r != 0;) {
    r = forward ? r + 1 : r - 1;
    HudsonIndexEntry n;
    bool exists = false;
    if (uint16_t code = entry_at(r, n, exists)) return code;
    if (!exists) break;
    if (n.number == kDeletedNumber || (forward ? n.number <= current : n.number >= current))
      continue;
    if (!vote.count(n.number)) break;
  }
  result = vote.passed_over();
  return 0;
}

uint16_t HudsonBase::seek_first(int32_t number) {
  // 0 and below start at the first message.
  if (number < 1) number = 1;
  state_.cache_base = 0;
  state_.cache_count = 0;
  state_.cache_position = 0;
  state_.not_found = false;
  if (uint16_t code = fill_cache(kCacheEntries)) {
    state_.not_found = true;
    return code;
  }
  state_.current_number = static_cast<uint32_t>(number) - 1;
  uint16_t code = seek_next();
  // Nothing at or above the start: a seek_prior from here must still find the message just
  // below it (the highest active number relies on this).
  if (state_.not_found && code == 0) state_.current_number = static_cast<uint32_t>(number);
  return code;
}

uint16_t HudsonBase::seek_next() {
  state_.not_found = false;
  uint16_t code = 0;
  for (;;) {
    ++state_.cache_position;
    if (state_.cache_position > state_.cache_count) {
      state_.cache_base += static_cast<uint32_t>(state_.cache_count);
      code = fill_cache(kCacheEntries);
      state_.cache_position = 1;
    }
    if (code != 0 || state_.cache_count == 0) {
      state_.not_found = true;
      break;
    }
    HudsonIndexEntry e = cache_entry(state_.cache_position);
    if (!walk_takes(e, state_.current_number)) continue;
    if (!rises_after(state_.cache_position, e.number)) {
      bool passed = false;
      const uint32_t record = state_.cache_base + static_cast<uint32_t>(state_.cache_position) - 1;
      if ((code = out_of_order(record, e.number, true, passed)) != 0) {
        state_.not_found = true;
        break;
      }
      if (passed) continue;
    }
    state_.current_number = e.number;
    break;
  }
  state_.record_index = state_.cache_base + static_cast<uint32_t>(state_.cache_position) - 1;
  return code;
}

uint16_t HudsonBase::seek_prior() {
  state_.not_found = false;
  uint16_t code = 0;
  for (;;) {
    --state_.cache_position;
    if (state_.cache_position < 1) {
      if (state_.cache_base == 0) state_.not_found = true;
      uint32_t a =
          state_.cache_base < uint32_t{kCacheEntries} ? state_.cache_base : uint32_t{kCacheEntries};
      state_.cache_base -= a;
      code = fill_cache(static_cast<int32_t>(a));
      state_.cache_position = state_.cache_count;
      if (code != 0) state_.not_found = true;
    }
    if (state_.not_found) break;
    if (state_.cache_position < 1 || state_.cache_position > state_.cache_count) continue;
    HudsonIndexEntry e = cache_entry(state_.cache_position);
    if (e.number < state_.current_number && e.number != kDeletedNumber && e.board == state_.board) {
      bool passed = false;
      const uint32_t record = state_.cache_base + static_cast<uint32_t>(state_.cache_position) - 1;
      if ((code = out_of_order(record, e.number, false, passed)) != 0) {
        state_.not_found = true;
        break;
      }
      if (passed) continue;
      state_.current_number = e.number;
      break;
    }
  }
  int32_t p = state_.cache_position < 1 ? 1 : state_.cache_position;
  state_.record_index = state_.cache_base + static_cast<uint32_t>(p) - 1;
  return code;
}

bool HudsonBase::seek_found() { return !state_.not_found; }

int32_t HudsonBase::position() { return static_cast<int32_t>(state_.record_index); }

void HudsonBase::set_position(int32_t value) {
  state_.record_index = value < 0 ? 0 : static_cast<uint32_t>(value);
}

// ---- Header ------------------------------------------------------------------------------

uint16_t HudsonBase::load_header() {
  // Only the header file is read here, so only its position is set (to the record's end below).
  begin_load();
  uint16_t code = record_check(state_.record_index);
  if (code == 0) {
    const int64_t offset = int64_t{state_.record_index} * kHeaderSize;
    // Most headers of a walk lie whole in the block the window holds.
    const uint8_t* record = state_.header_window.held(offset, kHeaderSize);
    uint32_t got = kHeaderSize;
    if (record == nullptr)
      code = state_.header_window.fetch(state_.header_file, offset, kHeaderSize, record, got);
    // Left where a read of this one record would have left it.
    state_.header_file.position = offset + got;
    if (code == 0 && got != kHeaderSize) code = kErrShortHeader;
    if (code == 0) take_header(record, /*in_window=*/true);
  }
  if (code != 0) forget_header(code);
  state_.header_code = code;
  return code;
}

void HudsonBase::forget_header(uint16_t code) {
  // Nothing of an earlier header may be taken for this record's. Cleared in place, as the
  // header of an all-zero record, so that the texts keep their storage.
  static constexpr std::array<uint8_t, kHeaderSize> kNoRecord{};
  state_.last_error = code;
  decode_header(kNoRecord.data(), state_.header);
  state_.window_record = nullptr;
  state_.texts_pending = 0;
  state_.numbers_pending = false;
}

void HudsonBase::take_header(const uint8_t* record, bool in_window) {
  // The header window changes only at the next load, which replaces this header, or when it
  // is dropped, which keeps the record first.
  state_.window_record = in_window ? record : nullptr;
  if (!in_window) std::copy(record, record + kHeaderSize, state_.header_record.begin());
  state_.numbers_pending = true;
  state_.texts_pending = kAllTexts;
}

void HudsonBase::settle_texts() {
  decode_header_texts(loaded_record(), state_.texts_pending, state_.header);
  state_.texts_pending = 0;
}

const std::string& HudsonBase::header_text(uint8_t bit, const std::string& decoded, size_t offset,
                                           size_t chars, std::string& slot) const {
  if (!(state_.texts_pending & bit)) return decoded;
  get_text(loaded_record() + offset, chars, slot);
  return slot;
}

const std::string& HudsonBase::from_name() {
  return header_text(kTextFrom, state_.header.who_from, kOffWhoFrom, kNameChars, texts_.from);
}
const std::string& HudsonBase::to_name() {
  return header_text(kTextTo, state_.header.who_to, kOffWhoTo, kNameChars, texts_.to);
}
const std::string& HudsonBase::subject() {
  return header_text(kTextSubject, state_.header.subject, kOffSubject, kSubjectChars,
                     texts_.subject);
}
const std::string& HudsonBase::date_text() {
  return header_text(kTextDate, state_.header.post_date, kOffPostDate, kDateChars, texts_.date);
}
const std::string& HudsonBase::time_text() {
  return header_text(kTextTime, state_.header.post_time, kOffPostTime, kTimeChars, texts_.time);
}
uint16_t HudsonBase::cost() { return header().cost; }
int32_t HudsonBase::reply_to() { return header().reply_to; }
int32_t HudsonBase::first_reply() { return header().first_reply; }
int32_t HudsonBase::msg_number() {
  // Asked of every message a scan passes: read from the record without decoding the rest.
  return state_.numbers_pending ? decode_header_number(loaded_record()) : state_.header.number;
}
int32_t HudsonBase::highest_number() { return state_.info.high_msg; }
uint16_t HudsonBase::board_number() { return header().board; }

void HudsonBase::orig_addr(NetAddress& address) {
  address.zone = header().orig_zone;
  address.net = header().orig_net;
  address.node = header().orig_node;
  address.point = state_.orig_point;
}

void HudsonBase::dest_addr(NetAddress& address) {
  address.zone = header().dest_zone;
  address.net = header().dest_net;
  address.node = header().dest_node;
  address.point = state_.dest_point;
}

bool HudsonBase::is_deleted() { return header().msg_attr & kMsgDeleted; }
bool HudsonBase::is_private() { return header().msg_attr & kMsgPrivate; }
bool HudsonBase::is_received() { return header().msg_attr & kMsgReceived; }
bool HudsonBase::is_local() { return header().msg_attr & kMsgLocal; }
bool HudsonBase::is_kill_sent() { return header().net_attr & kNetKillSent; }
bool HudsonBase::is_sent() { return header().net_attr & kNetSent; }
bool HudsonBase::is_file_attach() { return header().net_attr & kNetFileAttach; }
bool HudsonBase::is_crash() { return header().net_attr & kNetCrash; }
bool HudsonBase::is_receipt_req() { return header().net_attr & kNetReceiptReq; }
bool HudsonBase::is_audit_req() { return header().net_attr & kNetAuditReq; }
bool HudsonBase::is_receipt() { return header().net_attr & kNetIsReceipt; }
bool HudsonBase::is_file_req() { return header().net_attr & kNetFileReq; }
bool HudsonBase::is_echo_pending() { return state_.echo_pending; }

// ---- Body --------------------------------------------------------------------------------

// A body of any length is read through the text buffer, kBufferBlocks blocks at a time, so it
// is never cut at the buffer's size. A block that cannot be read, or that the file does not
// hold although block_count names it, ends the text there and sets text_error_: the text
// read is then not the whole body, and the caller must not act on it as if it were.
uint16_t HudsonBase::rewind_text() {
  last_line_wrapped_ = false;
  text_error_ = 0;
  state_.text_block = 1;
  state_.text_offset = 1;
  state_.text_ended = false;
  state_.window_first = 1;
  state_.window_count = 0;
  state_.body_blocks = 0;
  if (state_.header_code != 0) return text_error_ = state_.header_code;
  state_.body_blocks = header().block_count;
  if (state_.body_blocks > 0) fill_window(1);
  return text_error_;
}

bool HudsonBase::fill_window(int32_t block) {
  state_.window_first = block;
  state_.window_count = 0;
  const int32_t want = std::min<int32_t>(kBufferBlocks, state_.body_blocks - block + 1);
  uint32_t actual = 0;
  // start_block and the block are at most 65535 each: the record number fits.
  if (uint16_t code = seek_to(state_.text_file, int32_t{header().start_block} + block - 1)) {
    state_.last_error = kErrBodySeek;
    text_error_ = code;
  } else if (uint16_t failed = read_block_retry(state_.text_file, text_buffer_.data(),
                                                static_cast<uint32_t>(want), actual)) {
    state_.last_error = failed;
    text_error_ = failed;
    actual = 0;
  } else if (actual < static_cast<uint32_t>(want)) {
    state_.last_error = kErrShortBody;
    text_error_ = kErrShortBody;
  }
  if (actual > static_cast<uint32_t>(want)) actual = static_cast<uint32_t>(want);
  state_.window_count = static_cast<int32_t>(actual);
  // What was not read is not read again: the body ends before it.
  if (actual < static_cast<uint32_t>(want)) {
    state_.body_blocks = block - 1 + static_cast<int32_t>(actual);
  } else if (block + want - 1 == state_.body_blocks) {
    // Writers commonly end the text with a NUL inside the last block; it ends the text there
    // and is no character of it (a NUL anywhere else is text). The length byte of the copy
    // held is cut to leave the trailing NULs out.
    uint8_t* last = text_buffer_.data() + size_t(want - 1) * kBlockSize;
    while (last[0] > 0 && last[last[0]] == 0) --last[0];
  }
  return actual > 0;
}

const uint8_t* HudsonBase::body_block(int32_t block) {
  if (block < 1 || block > state_.body_blocks) return nullptr;
  if (block < state_.window_first || block >= state_.window_first + state_.window_count) {
    if (!fill_window(block)) return nullptr;
  }
  return text_buffer_.data() + size_t(block - state_.window_first) * kBlockSize;
}

bool HudsonBase::cursor_valid() {
  if (state_.text_offset < 1) return false;
  const uint8_t* b = body_block(state_.text_block);
  return b != nullptr && state_.text_offset <= b[0];
}

void HudsonBase::normalise_cursor() {
  if (state_.text_block < 1) {
    state_.text_block = 1;
    state_.text_offset = 1;
  }
  if (state_.text_offset < 1) state_.text_offset = 1;
  for (;;) {
    const uint8_t* b = body_block(state_.text_block);
    if (b == nullptr || b[0] >= state_.text_offset) break;
    ++state_.text_block;
    state_.text_offset = 1;
  }
}

char HudsonBase::read_char() {
  normalise_cursor();
  char c = 0;
  if (!cursor_valid()) {
    state_.text_ended = true;
  } else {
    c = static_cast<char>(body_block(state_.text_block)[state_.text_offset]);
  }
  ++state_.text_offset;
  return c;
}

bool HudsonBase::text_ended() { return state_.text_ended; }

bool HudsonBase::last_line_wrapped() { return last_line_wrapped_; }

// A NUL in a text block is text here. The CR is consumed with its line, and the text ends
// only on the call that finds nothing left.
std::string HudsonBase::read_line(uint8_t max) {
  normalise_cursor();
  if (!cursor_valid()) state_.text_ended = true;
  std::string line;
  LineWrap wrap(line, max, last_line_wrapped_, /*nul_is_text=*/true, utf8_text_);
  int32_t break_block = 0, break_offset = 0;
  while (wrap.room() && cursor_valid()) {
    const LineWrap::Step step =
        wrap.take(static_cast<char>(body_block(state_.text_block)[state_.text_offset]));
    if (step == LineWrap::Step::kBreak) {
      break_block = state_.text_block;
      break_offset = state_.text_offset;
    }
    ++state_.text_offset;
    normalise_cursor();
    if (step == LineWrap::Step::kEnd) return line;
  }
  if (!cursor_valid()) {
    if (line.empty()) state_.text_ended = true;
    return line;
  }
  if (wrap.cut()) {
    state_.text_block = break_block;
    state_.text_offset = break_offset + 1;
    normalise_cursor();
  }
  return line;
}

int32_t HudsonBase::text_position() {
  return static_cast<int32_t>(static_cast<uint32_t>(state_.text_block) * 65536u +
                              static_cast<uint32_t>(state_.text_offset));
}

void HudsonBase::set_text_position(int32_t position) {
  uint32_t v = static_cast<uint32_t>(position);
  state_.text_block = static_cast<int32_t>(v / 65536);
  state_.text_offset = static_cast<int32_t>(v % 65536);
}

// ---- Counts and last-read pointers -------------------------------------------------------

int32_t HudsonBase::message_count() {
  if (state_.board > kBoards) return 0;
  std::array<uint8_t, kInfoSize> record{};
  if (read_file_block(base_file(kInfoName), record.data(), kInfoSize, 0) != 0) return 0;
  return get_u16(record.data() + 4 + 2 * state_.board);
}

void HudsonBase::read_last_read_record(int32_t user, std::array<uint8_t, kLastReadSize>& out) {
  out.fill(0);
  if (user < 0) return;
  int64_t end = (int64_t{user} + 1) * kLastReadSize;
  if (end > INT32_MAX || file_size_by_name(base_file(kLastReadName)) < end) return;
  if (read_file_block(base_file(kLastReadName), out.data(), kLastReadSize,
                      static_cast<int32_t>(end - kLastReadSize)) != 0)
    out.fill(0);
}

int32_t HudsonBase::last_read(int32_t user) {
  if (state_.board < 1 || state_.board > kBoards || user < 0) return 0;
  int64_t end = (int64_t{user} + 1) * kLastReadSize;
  if (end > INT32_MAX || file_size_by_name(base_file(kLastReadName)) < end) return 0;
  std::array<uint8_t, kLastReadSize> record{};
  if (read_file_block(base_file(kLastReadName), record.data(), kLastReadSize,
                      static_cast<int32_t>(end - kLastReadSize)) != 0)
    return 0;
  return last_read_word(record.data(), state_.board);
}

void HudsonBase::highest_per_board(std::array<uint16_t, kBoards>& out) {
  out.fill(0);
  DosFile file;
  if (bind_file_name(file, base_file(kIndexName)) != 0 ||
      open_existing_retry(file, kIndexSize, kModeReadDenyNone) != 0)
    return;
  std::vector<uint8_t> chunk(size_t{kCacheEntries} * kIndexSize);
  for (;;) {
    uint32_t actual = 0;
    if (read_block_retry(file, chunk.data(), kCacheEntries, actual) != 0 || actual == 0) break;
    if (actual > uint32_t{kCacheEntries}) actual = kCacheEntries;
    for (uint32_t i = 0; i < actual; ++i) {
      HudsonIndexEntry e = decode_index(chunk.data() + size_t{i} * kIndexSize);
      if (e.number == kDeletedNumber || e.board < 1 || e.board > kBoards) continue;
      if (e.number > out[e.board - 1]) out[e.board - 1] = e.number;
    }
  }
  // Opened for reading only: its close has nothing to lose.
  (void)close_file(file);
}

// ---- Search by recipient -----------------------------------------------------------------

uint16_t HudsonBase::find_addressed_first(const std::string& name, const std::string& alias) {
  search_.name = upper_text(trim(name, ' ')).substr(0, kNameChars);
  search_.alias = upper_text(trim(alias, ' ')).substr(0, kNameChars);
  search_.count = 0;
  search_.base = 0;
  search_.position = 1;
  return find_addressed_next();
}

uint16_t HudsonBase::find_addressed_next() {
  search_.found = false;
  ++search_.position;
  for (;;) {
    if (search_.position > search_.count) {
      search_.base += static_cast<uint32_t>(search_.count);
      search_.position = 1;
      search_.count = 0;
      if (uint16_t code = seek_to(state_.recipient_file, search_.base))
        return state_.last_error = code;
      uint32_t actual = 0;
      if (uint16_t code = read_block_retry(state_.recipient_file, search_.entries.data(),
                                           kRecipientEntries, actual)) {
        state_.last_error = kErrIndexRead;
        return code;
      }
      search_.count =
          static_cast<int32_t>(actual > uint32_t{kRecipientEntries} ? kRecipientEntries : actual);
    }
    if (search_.count == 0) return 0;
    std::string entry = upper_text(
        decode_recipient(search_.entries.data() + size_t(search_.position - 1) * kRecipientSize));
    if (entry == search_.name || entry == search_.alias) {
      state_.record_index = search_.base + static_cast<uint32_t>(search_.position) - 1;
      if (uint16_t code = load_header()) return code;
      if (!is_received()) {
        search_.found = true;
        return 0;
      }
    }
    ++search_.position;
  }
}

bool HudsonBase::find_addressed_found() { return search_.found; }

// The shared algorithm, but the result is the number the seek stood on: msg_number reports
// the header last loaded, which no seek loads. A walk that fails gives 0.
int32_t HudsonBase::highest_active_number() {
  if (seek_first(highest_number()) != 0) return 0;
  if (!seek_found() && seek_prior() != 0) return 0;
  return seek_found() ? static_cast<int32_t>(state_.current_number) : 0;
}

// ---- The scan's step ---------------------------------------------------------------------

// Messages whose index entry the cache holds and whose header the window holds are passed over
// here; any other message goes through the operations, and the walk then goes on here.
void HudsonBase::scan_step(int32_t from, const SubjectKey& key, ScanStop& stop) {
  take_held_scan_step(*this, from, key, stop);
}

// The walk of seek_next, seek_found, load_header and subject over the messages that need
// nothing read: the entries lie in the index cache, the entries after each one vote from the
// cache that its number is in order, and its header lies whole in the header window. It makes
// their checks, passes over the messages whose subject does not carry the key, and leaves the
// base on the last message it stood on, as the operations leave it (unchanged when it stood on
// none). true: stopped at a message whose subject carries the key; false: the next message
// needs the operations.
bool HudsonBase::held_scan(const SubjectKey& key, ScanStop& stop) {
  uint32_t number = state_.current_number;
  int32_t stood = 0;  // cache position of the last message stood on, and its header record
  const uint8_t* record = nullptr;
  bool matched = false;
  for (int32_t position = state_.cache_position; !matched;) {
    ++position;
    if (position > state_.cache_count) break;  // the cache would be filled
    const HudsonIndexEntry e = cache_entry(position);
    if (!walk_takes(e, number)) continue;
    if (!rises_after(position, e.number)) break;  // the vote would ask the file
    const uint32_t at = state_.cache_base + static_cast<uint32_t>(position) - 1;
    if (record_check(at) != 0) break;
    const uint8_t* data = state_.header_window.held(int64_t{at} * kHeaderSize, kHeaderSize);
    if (data == nullptr) break;  // the header would be read
    if (stood > 0)
      stop.passed = std::max(stop.passed, static_cast<int32_t>(decode_header_number(record)));
    number = e.number;
    stood = position;
    record = data;
    matched = key.matches(text_view(data + kOffSubject, kSubjectChars));
  }
  if (stood == 0) return false;
  state_.not_found = false;
  state_.cache_position = stood;
  state_.current_number = number;
  state_.record_index = state_.cache_base + static_cast<uint32_t>(stood) - 1;
  begin_load();
  state_.header_file.position = int64_t{state_.record_index} * kHeaderSize + kHeaderSize;
  take_header(record, /*in_window=*/true);
  state_.header_code = 0;
  return end_held_scan(stop, msg_number(), matched);
}
