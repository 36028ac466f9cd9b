// HudsonBase reading: seeks over the index filtered by board, headers, bodies over 256-byte
// text blocks, counts, last-read pointers, the search by recipient, rewriting and deleting.
// Reading never reports errors: failures go to last_error and the operation goes on with what
// is in memory.
#include <algorithm>

#include "msgbase/hudson/hudson_base.h"
#include "msgbase/text_helpers.h"

using namespace hudson;

// ---- Index cache and seeks -------------------------------------------------------------

void HudsonBase::fill_cache(int32_t count) {
  if (count > kCacheEntries) count = kCacheEntries;
  if (count < 0) count = 0;
  state_.cache_count = 0;
  if (count == 0 || index_cache_.empty()) return;
  if (state_.cache_base <= INT32_MAX)
    seek_file(state_.index_file, static_cast<int32_t>(state_.cache_base));
  const int64_t offset = state_.index_file.position;
  const uint8_t* entries = nullptr;
  uint32_t got = 0;
  if (state_.index_window.fetch(state_.index_file, offset,
                                static_cast<uint32_t>(count) * kIndexSize, entries, got) != 0)
    state_.last_error = kErrIndexRead;
  state_.index_file.position = offset + got;
  const uint32_t actual = got / kIndexSize;
  std::copy(entries, entries + size_t{actual} * kIndexSize, index_cache_.begin());
  state_.cache_count = static_cast<int32_t>(actual);
}

HudsonIndexEntry HudsonBase::cache_entry(int32_t position) const {
  return decode_index(index_cache_.data() + size_t(position - 1) * kIndexSize);
}

uint16_t HudsonBase::seek_first(int32_t number) {
  // 0 and below start at the first message.
  if (number < 1) number = 1;
  state_.cache_base = 0;
  state_.cache_count = 0;
  state_.cache_position = 0;
  state_.not_found = false;
  fill_cache(kCacheEntries);
  state_.current_number = static_cast<uint32_t>(number) - 1;
  seek_next();
  // Nothing at or above the start: a seek_prior from here must still find the message just
  // below it (the highest active number relies on this).
  if (state_.not_found) state_.current_number = static_cast<uint32_t>(number);
  return 0;
}

uint16_t HudsonBase::seek_next() {
  state_.not_found = false;
  for (;;) {
    ++state_.cache_position;
    if (state_.cache_position > state_.cache_count) {
      state_.cache_base += static_cast<uint32_t>(state_.cache_count);
      fill_cache(kCacheEntries);
      state_.cache_position = 1;
    }
    if (state_.cache_count == 0) {
      state_.not_found = true;
      break;
    }
    HudsonIndexEntry e = cache_entry(state_.cache_position);
    if (e.number <= state_.current_number || e.number == kDeletedNumber || e.board != state_.board)
      continue;
    state_.current_number = e.number;
    break;
  }
  state_.record_index = state_.cache_base + static_cast<uint32_t>(state_.cache_position) - 1;
  return 0;
}

uint16_t HudsonBase::seek_prior() {
  state_.not_found = false;
  for (;;) {
    --state_.cache_position;
    if (state_.cache_position < 1) {
      if (state_.cache_base == 0) state_.not_found = true;
      uint32_t a =
          state_.cache_base < uint32_t{kCacheEntries} ? state_.cache_base : uint32_t{kCacheEntries};
      state_.cache_base -= a;
      fill_cache(static_cast<int32_t>(a));
      state_.cache_position = state_.cache_count;
    }
    if (state_.not_found) break;
    if (state_.cache_position < 1 || state_.cache_position > state_.cache_count) continue;
    HudsonIndexEntry e = cache_entry(state_.cache_position);
    if (e.number < state_.current_number && e.number != kDeletedNumber && e.board == state_.board) {
      state_.current_number = e.number;
      break;
    }
  }
  int32_t p = state_.cache_position < 1 ? 1 : state_.cache_position;
  state_.record_index = state_.cache_base + static_cast<uint32_t>(p) - 1;
  return 0;
}

bool HudsonBase::seek_found() { return !state_.not_found; }

int32_t HudsonBase::position() { return static_cast<int32_t>(state_.record_index); }

void HudsonBase::set_position(int32_t value) {
  state_.record_index = value < 0 ? 0 : static_cast<uint32_t>(value);
}

// ---- Header ------------------------------------------------------------------------------

uint16_t HudsonBase::load_header() {
  // Only the header file is read here, so only its position is set (to the record's end below).
  uint16_t code = record_check(state_.record_index);
  if (code != 0) state_.last_error = code;
  state_.orig_point = 0;
  state_.dest_point = 0;
  if (code != 0) return 0;
  const int64_t offset = int64_t{state_.record_index} * kHeaderSize;
  const uint8_t* record = nullptr;
  uint32_t got = 0;
  code = state_.header_window.fetch(state_.header_file, offset, kHeaderSize, record, got);
  // Left where a read of this one record would have left it.
  state_.header_file.position = offset + got;
  if (code != 0) {
    state_.last_error = code;
  } else if (got != kHeaderSize) {
    state_.last_error = kErrShortHeader;
  } else {
    take_header(record);
  }
  return 0;
}

void HudsonBase::take_header(const uint8_t* record) {
  std::copy(record, record + kHeaderSize, state_.header_record.begin());
  decode_header_numbers(record, state_.header);
  state_.texts_pending = kAllTexts;
}

void HudsonBase::settle_texts() {
  decode_header_texts(state_.header_record.data(), state_.texts_pending, state_.header);
  state_.texts_pending = 0;
}

const std::string& HudsonBase::header_text(uint8_t bit, const std::string& decoded, size_t offset,
                                           size_t chars, std::string& slot) const {
  if (!(state_.texts_pending & bit)) return decoded;
  slot = get_text(state_.header_record.data() + offset, chars);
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
uint16_t HudsonBase::cost() { return state_.header.cost; }
int32_t HudsonBase::reply_to() { return state_.header.reply_to; }
int32_t HudsonBase::first_reply() { return state_.header.first_reply; }
int32_t HudsonBase::msg_number() { return state_.header.number; }
int32_t HudsonBase::highest_number() { return state_.info.high_msg; }
uint16_t HudsonBase::board_number() { return state_.header.board; }

void HudsonBase::orig_addr(NetAddress& address) {
  address.zone = state_.header.orig_zone;
  address.net = state_.header.orig_net;
  address.node = state_.header.orig_node;
  address.point = state_.orig_point;
}

void HudsonBase::dest_addr(NetAddress& address) {
  address.zone = state_.header.dest_zone;
  address.net = state_.header.dest_net;
  address.node = state_.header.dest_node;
  address.point = state_.dest_point;
}

bool HudsonBase::is_deleted() { return state_.header.msg_attr & kMsgDeleted; }
bool HudsonBase::is_private() { return state_.header.msg_attr & kMsgPrivate; }
bool HudsonBase::is_received() { return state_.header.msg_attr & kMsgReceived; }
bool HudsonBase::is_local() { return state_.header.msg_attr & kMsgLocal; }
bool HudsonBase::is_kill_sent() { return state_.header.net_attr & kNetKillSent; }
bool HudsonBase::is_sent() { return state_.header.net_attr & kNetSent; }
bool HudsonBase::is_file_attach() { return state_.header.net_attr & kNetFileAttach; }
bool HudsonBase::is_crash() { return state_.header.net_attr & kNetCrash; }
bool HudsonBase::is_receipt_req() { return state_.header.net_attr & kNetReceiptReq; }
bool HudsonBase::is_audit_req() { return state_.header.net_attr & kNetAuditReq; }
bool HudsonBase::is_receipt() { return state_.header.net_attr & kNetIsReceipt; }
bool HudsonBase::is_file_req() { return state_.header.net_attr & kNetFileReq; }
bool HudsonBase::is_echo_pending() { return state_.echo_pending; }

// ---- Body --------------------------------------------------------------------------------

uint16_t HudsonBase::rewind_text() {
  last_line_wrapped_ = false;
  int32_t n = state_.header.block_count < kBufferBlocks ? state_.header.block_count : kBufferBlocks;
  int32_t got = 0;
  if (!text_buffer_.empty() && n > 0) {
    if (!seek_file(state_.text_file, state_.header.start_block)) {
      state_.last_error = kErrBodySeek;
    } else {
      uint32_t actual = 0;
      if (!read_block_retry(state_.text_file, text_buffer_.data(), static_cast<uint32_t>(n),
                            actual)) {
        state_.last_error = last_file_error();
      } else if (actual < static_cast<uint32_t>(n)) {
        state_.last_error = kErrShortBody;
      }
      got = static_cast<int32_t>(actual > static_cast<uint32_t>(n) ? n : actual);
    }
  }
  // Blocks that were not read count as empty, so no text of an earlier body shows through.
  for (int32_t k = got; k < kBufferBlocks && !text_buffer_.empty(); ++k)
    text_buffer_[size_t(k) * kBlockSize] = 0;
  state_.text_block = 1;
  state_.text_offset = 1;
  state_.text_ended = false;
  return 0;
}

uint8_t HudsonBase::block_length(int32_t block) const {
  return text_buffer_[size_t(block - 1) * kBlockSize];
}

bool HudsonBase::cursor_valid() const {
  return !text_buffer_.empty() && state_.text_block >= 1 &&
         state_.text_block <= state_.header.block_count && state_.text_block <= kBufferBlocks &&
         state_.text_offset >= 1 && state_.text_offset <= block_length(state_.text_block);
}

void HudsonBase::normalise_cursor() {
  if (text_buffer_.empty()) return;
  if (state_.text_block < 1) {
    state_.text_block = 1;
    state_.text_offset = 1;
  }
  if (state_.text_offset < 1) state_.text_offset = 1;
  while (state_.text_block <= state_.header.block_count && state_.text_block <= kBufferBlocks &&
         block_length(state_.text_block) < state_.text_offset) {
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
    c = static_cast<char>(
        text_buffer_[size_t(state_.text_block - 1) * kBlockSize + size_t(state_.text_offset)]);
  }
  ++state_.text_offset;
  return c;
}

bool HudsonBase::text_ended() { return state_.text_ended; }

bool HudsonBase::last_line_wrapped() { return last_line_wrapped_; }

std::string HudsonBase::read_line(uint8_t max) {
  normalise_cursor();
  if (!cursor_valid()) state_.text_ended = true;
  bool previous = last_line_wrapped_;
  last_line_wrapped_ = true;
  std::string line;
  size_t break_length = 0;
  int32_t break_block = 0, break_offset = 0;
  bool cr = false;
  while (line.size() < max && cursor_valid()) {
    char c = static_cast<char>(
        text_buffer_[size_t(state_.text_block - 1) * kBlockSize + size_t(state_.text_offset)]);
    if (c == kCr) {
      cr = true;
      last_line_wrapped_ = false;
    } else if (c == kLf || c == kSoftCr) {
      // skipped
    } else if (c == ' ') {
      if (line.empty() && previous) {
        previous = false;  // only one leading space after a wrapped line goes
      } else {
        line.push_back(c);
        break_length = line.size();
        break_block = state_.text_block;
        break_offset = state_.text_offset;
      }
    } else {
      line.push_back(c);
    }
    ++state_.text_offset;
    normalise_cursor();
    if (cr) break;
  }
  if (cr) return line;
  if (!cursor_valid()) {
    if (line.empty()) state_.text_ended = true;
    return line;
  }
  if (break_length > 0) {
    line.resize(break_length);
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

void HudsonBase::set_last_read(int32_t user, int32_t value) {
  if (state_.board < 1 || state_.board > kBoards || user < 0) return;
  int64_t end = (int64_t{user} + 1) * kLastReadSize;
  if (end > INT32_MAX) return;
  const std::string name = base_file(kLastReadName);
  if (file_size_by_name(name) < end && extend_file(name, static_cast<int32_t>(end)) != 0) return;
  std::array<uint8_t, kLastReadSize> record{};
  int32_t offset = static_cast<int32_t>(end - kLastReadSize);
  if (read_file_block(name, record.data(), kLastReadSize, offset) != 0) return;
  put_u16(record.data() + 2 * (state_.board - 1), static_cast<uint16_t>(value));
  write_file_block(name, record.data(), kLastReadSize, offset);
}

void HudsonBase::highest_per_board(std::array<uint16_t, kBoards>& out) {
  out.fill(0);
  DosFile file;
  if (!bind_file_name(file, base_file(kIndexName))) return;
  set_share_mode(kModeReadDenyNone);
  if (!open_existing_retry(file, kIndexSize)) return;
  std::vector<uint8_t> chunk(size_t{kCacheEntries} * kIndexSize);
  for (;;) {
    uint32_t actual = 0;
    if (!read_block_retry(file, chunk.data(), kCacheEntries, actual) || actual == 0) break;
    if (actual > uint32_t{kCacheEntries}) actual = kCacheEntries;
    for (uint32_t i = 0; i < actual; ++i) {
      HudsonIndexEntry e = decode_index(chunk.data() + size_t{i} * kIndexSize);
      if (e.number == kDeletedNumber || e.board < 1 || e.board > kBoards) continue;
      if (e.number > out[e.board - 1]) out[e.board - 1] = e.number;
    }
  }
  close_file(file);
}

// ---- Search by recipient -----------------------------------------------------------------

uint16_t HudsonBase::find_addressed_first(const std::string& name, const std::string& alias) {
  search_.name = upper_text(trim(name, ' ')).substr(0, kNameChars);
  search_.alias = upper_text(trim(alias, ' ')).substr(0, kNameChars);
  search_.count = 0;
  search_.base = 0;
  search_.position = 1;
  find_addressed_next();
  return 0;
}

uint16_t HudsonBase::find_addressed_next() {
  search_.found = false;
  if (search_.entries.empty()) return 0;
  ++search_.position;
  for (;;) {
    if (search_.position > search_.count) {
      search_.base += static_cast<uint32_t>(search_.count);
      search_.position = 1;
      if (search_.base > INT32_MAX ||
          !seek_file(state_.recipient_file, static_cast<int32_t>(search_.base))) {
        search_.count = 0;
      } else {
        uint32_t actual = 0;
        if (!read_block_retry(state_.recipient_file, search_.entries.data(), kRecipientEntries,
                              actual)) {
          state_.last_error = kErrIndexRead;
          search_.count = 0;
        } else {
          search_.count = static_cast<int32_t>(
              actual > uint32_t{kRecipientEntries} ? kRecipientEntries : actual);
        }
      }
    }
    if (search_.count == 0) return 0;
    std::string entry = upper_text(
        decode_recipient(search_.entries.data() + size_t(search_.position - 1) * kRecipientSize));
    if (entry == search_.name || entry == search_.alias) {
      state_.record_index = search_.base + static_cast<uint32_t>(search_.position) - 1;
      load_header();
      if (!is_received()) {
        search_.found = true;
        return 0;
      }
    }
    ++search_.position;
  }
  return 0;
}

bool HudsonBase::find_addressed_found() { return search_.found; }

// ---- Rewriting and deleting --------------------------------------------------------------

bool HudsonBase::write_header_records(const std::string& recipient, uint16_t index_number) {
  settle_texts();
  std::array<uint8_t, kHeaderSize> header{};
  encode_header(state_.header, header.data());
  std::array<uint8_t, kRecipientSize> to{};
  encode_recipient(recipient, to.data());
  std::array<uint8_t, kIndexSize> index{};
  encode_index({index_number, state_.header.board}, index.data());
  bool ok = write_block_retry(state_.header_file, header.data(), 1) &&
            write_block_retry(state_.recipient_file, to.data(), 1) &&
            write_block_retry(state_.index_file, index.data(), 1);
  // Also after a failed write: what the file holds now is not known.
  drop_windows();
  return ok;
}

uint16_t HudsonBase::rewrite_header() {
  if (seek_record(state_.record_index) != 0) return 0;
  settle_texts();
  std::string recipient = is_received() ? kReceivedText : state_.header.who_to;
  if (is_deleted()) recipient = kDeletedText;
  write_header_records(recipient, is_deleted() ? kDeletedNumber : state_.header.number);
  return 0;
}

uint16_t HudsonBase::delete_message() {
  if (!lock_base()) return 0;
  repair_counts();
  bool done = false;
  bool was_deleted = false;
  if (seek_record(state_.record_index) == 0) {
    std::array<uint8_t, kHeaderSize> record{};
    uint32_t actual = 0;
    if (read_block_retry(state_.header_file, record.data(), 1, actual) && actual == 1) {
      take_header(record.data());
      was_deleted = state_.header.msg_attr & kMsgDeleted;
      // The index entry is written after the header: a deletion that stopped in between left
      // the header marked, the index live and the counts unchanged. Finishing it counts it.
      std::array<uint8_t, kIndexSize> entry{};
      uint32_t got = 0;
      if (read_block_retry(state_.index_file, entry.data(), 1, got) && got == 1)
        was_deleted = decode_index(entry.data()).number == kDeletedNumber;
      state_.header.msg_attr |= kMsgDeleted;
      done = seek_record(state_.record_index) == 0 &&
             write_header_records(kDeletedText, kDeletedNumber);
    }
  }
  if (done && !was_deleted) {
    if (state_.info.active_total > 0) --state_.info.active_total;
    uint8_t b = state_.header.board;
    if (b >= 1 && b <= kBoards && state_.info.active_by_board[b - 1] > 0)
      --state_.info.active_by_board[b - 1];
  }
  unlock_base();
  return 0;
}

// The shared algorithm, but the result is the number the seek stood on: msg_number reports
// the header last loaded, which no seek loads.
int32_t HudsonBase::highest_active_number() {
  seek_first(highest_number());
  if (!seek_found()) seek_prior();
  return seek_found() ? static_cast<int32_t>(state_.current_number) : 0;
}
