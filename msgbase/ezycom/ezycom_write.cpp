// EzycomBase writing: a message is collected in memory and appended to the area's body and
// header files, then the recipient lookup, export flags and message counts files follow; and a
// loaded header is rewritten in place, which is how a message is deleted.
#include <algorithm>
#include <array>
#include <new>

#include "msgbase/coding.h"
#include "msgbase/dos_dates.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/text_helpers.h"

namespace dos = platform::dos;
using namespace ezycom;

void EzycomBase::begin_new_message() {
  unload();
  st_.body.clear();
  st_.compose_error = 0;
  // An empty body has no last character, so store_message always ends it with a CR.
  st_.last_char_cr = false;
}

void EzycomBase::set_text(uint8_t field, std::string& text, const std::string& value,
                          size_t width) {
  text.assign(value, 0, width);
  st_.texts_pending = static_cast<uint8_t>(st_.texts_pending & ~field);
}
void EzycomBase::set_from_name(const std::string& name) {
  set_text(kTextWhoFrom, st_.header.who_from, name, kNameWidth);
}
void EzycomBase::set_to_name(const std::string& name) {
  set_text(kTextWhoTo, st_.header.who_to, name, kNameWidth);
}
void EzycomBase::set_subject(const std::string& subject) {
  set_text(kTextSubject, st_.header.subject, subject, kSubjectWidth);
}
void EzycomBase::set_cost(uint16_t cost) { header().cost = cost; }
void EzycomBase::set_reply_to(int32_t number) { header().reply_to = static_cast<uint16_t>(number); }
void EzycomBase::set_first_reply(int32_t number) {
  header().first_reply = static_cast<uint16_t>(number);
}
void EzycomBase::set_dest_addr(const NetAddress& address) { header().dest_address = address; }
void EzycomBase::set_orig_addr(const NetAddress& address) { header().orig_address = address; }
void EzycomBase::set_date_text(const std::string& date) { st_.date_text = date.substr(0, 8); }
void EzycomBase::set_time_text(const std::string& time) { st_.time_text = time.substr(0, 5); }

void EzycomBase::write_char(char c) {
  if (st_.compose_error != 0) return;
  if (st_.text_position < 0) st_.text_position = 0;
  const auto at = static_cast<size_t>(st_.text_position);
  // Nothing is cut: a body the header cannot describe, or one there is no memory for, is
  // refused whole by store_message.
  if (at >= static_cast<size_t>(kBodyFileLimit)) {
    st_.compose_error = kErrBodyTooLong;
    return;
  }
  try {
    if (at >= st_.body.size()) st_.body.resize(at + 1, 0);
  } catch (const std::bad_alloc&) {
    st_.compose_error = kErrNoMemory;
    return;
  }
  if (c == 13)
    st_.last_char_cr = true;
  else if (c != 10)
    st_.last_char_cr = false;
  st_.body[at] = static_cast<uint8_t>(c);
  ++st_.text_position;
}

void EzycomBase::write_text(const std::string& text) {
  for (char c : text) write_char(c);
}

void EzycomBase::write_line(const std::string& text) {
  write_text(text);
  write_char(13);
}

void EzycomBase::update_shared_files(int32_t number) {
  // The message is stored: a shared file that cannot be brought up to date does not undo it,
  // and its failures are not reported.
  if (!is_received()) {
    // Recipient lookup entry, for messages not yet received.
    DosFile fast;
    if (bind_file_name(fast, shared_file_name(kFastName)) == 0 &&
        open_existing_retry(fast, kFastEntrySize) == 0) {
      EzycomFastEntry entry;
      entry.to_key = name_key(whole_header().who_to);
      entry.area = st_.location.number;
      entry.number = static_cast<uint16_t>(number);
      std::array<uint8_t, kFastEntrySize> bytes{};
      encode_fast_entry(entry, bytes.data());
      int32_t end = 0;
      if (records_of(fast, end) == 0 && seek_file(fast, end) == 0)
        (void)write_block_retry(fast, bytes.data(), 1);
      (void)close_file(fast);
    }
  }
  if (is_echo_pending()) {
    // Export flag of the area.
    DosFile flags;
    if (bind_file_name(flags, shared_file_name(kExportFlagsName)) == 0 &&
        open_existing_retry(flags, 1) == 0) {
      const uint8_t one = 1;
      if (seek_file(flags, st_.location.number - 1) == 0) (void)write_block_retry(flags, &one, 1);
      (void)close_file(flags);
    }
  }
  // Message count of the area, one more. A count that cannot be read is left as it is rather
  // than started again from 0.
  DosFile counts;
  if (bind_file_name(counts, shared_file_name(kCountsName)) == 0 &&
      open_existing_retry(counts, 2) == 0) {
    std::array<uint8_t, 2> word{};
    uint32_t actual = 0;
    if (seek_file(counts, st_.location.number - 1) == 0 &&
        read_block_retry(counts, word.data(), 1, actual) == 0) {
      if (actual != 1) word = {0, 0};  // beyond the end of a short file
      put_u16(word.data(), static_cast<uint16_t>(get_u16(word.data()) + 1));
      if (seek_file(counts, st_.location.number - 1) == 0)
        (void)write_block_retry(counts, word.data(), 1);
    }
    (void)close_file(counts);
  }
}

uint16_t EzycomBase::store_message() {
  if (!st_.header_file.is_open()) return st_.last_error = dos::kInvalidHandle;
  // The count of collected bytes may have been moved by set_text_position: keep it inside
  // what was collected.
  if (st_.text_position < 0) st_.text_position = 0;
  if (static_cast<size_t>(st_.text_position) > st_.body.size())
    st_.text_position = static_cast<int32_t>(st_.body.size());
  if (!st_.last_char_cr) write_char(13);
  write_char(0);
  if (st_.compose_error != 0) return st_.last_error = st_.compose_error;
  header().posted_at = pack_dos_time(date_time_parts(st_.date_text, st_.time_text));
  header().received_at = header().posted_at;

  if (uint16_t code = bind_file_name(st_.body_append, body_file_name()))
    return st_.last_error = code;
  if (open_existing_retry(st_.body_append, 1, kModeReadWriteDenyWrite) != 0)
    return st_.last_error = dos::kAccessDenied;

  int32_t body_end = 0;
  uint16_t code = records_of(st_.body_append, body_end);
  if (code == 0 && int64_t{body_end} + st_.text_position > kBodyFileLimit)
    code = kErrBodyTooLong;  // its end would not fit the header's offsets
  if (code == 0) {
    header().text_start = body_end;
    header().text_length = st_.text_position;
    code = seek_file(st_.body_append, body_end);
    if (code == 0)
      code = write_block_retry(st_.body_append, st_.body.data(),
                               static_cast<uint32_t>(st_.text_position));
  }
  if (code == 0) {
    std::array<uint8_t, kHeaderSize> record{};
    encode_header(whole_header(), record.data());
    int32_t records = 0;
    drop_window();
    code = records_of(st_.header_file, records);
    if (code == 0) code = seek_file(st_.header_file, records);
    if (code == 0) code = write_block_retry(st_.header_file, record.data(), 1);
    if (code == 0) {
      st_.current = records + 1;
      st_.header_number = st_.current;
      st_.header_record = record;
      st_.texts_pending = 0;
      update_shared_files(st_.current);
    }
  }
  // The body file is released on every path, so that it is not held after a failure.
  const uint16_t close_code = close_file(st_.body_append);
  if (code == 0) code = close_code;
  st_.last_error = code;
  return code;
}

// ---- changes ----

uint16_t EzycomBase::rewrite_header() {
  bool exists = false;
  if (uint16_t code = check_record(st_.current, exists)) return code;
  // Only the header that was read from (or stored as) this record goes back over it.
  if (!exists || st_.header_number == 0 || st_.header_number != st_.current)
    return st_.last_error = kErrNoHeader;
  // The record must still hold what was loaded: another program may have packed the area
  // since, and this record may now be another message's.
  drop_window();
  std::array<uint8_t, kHeaderSize> on_disk{};
  uint32_t got = 0;
  if (uint16_t code = seek_file(st_.header_file, st_.current - 1)) return st_.last_error = code;
  if (uint16_t code = read_block_retry(st_.header_file, on_disk.data(), 1, got))
    return st_.last_error = code;
  if (got != 1) return st_.last_error = dos::kReadFault;
  if (!std::equal(on_disk.begin(), on_disk.end(), loaded_record()))
    return st_.last_error = kErrHeaderChanged;
  std::array<uint8_t, kHeaderSize> record{};
  encode_header(whole_header(), record.data());
  if (uint16_t code = seek_file(st_.header_file, st_.current - 1)) return st_.last_error = code;
  if (uint16_t code = write_block_retry(st_.header_file, record.data(), 1))
    return st_.last_error = code;
  st_.header_record = record;
  st_.texts_pending = 0;
  return st_.last_error = 0;
}

uint16_t EzycomBase::delete_message() {
  if (st_.header_number == 0 || st_.header_number != st_.current) {
    // Standing on a message whose header was not loaded: load it first, so that the deleted
    // bit lands on its own header and on no other.
    const bool wrapped = last_line_wrapped_;
    const bool ended = st_.text_ended;
    const uint16_t text_error = text_error_;
    const uint16_t code = load_header();
    last_line_wrapped_ = wrapped;
    st_.text_ended = ended;
    text_error_ = text_error;
    if (code != 0) return code;
    if (st_.header_number != st_.current) return st_.last_error = kErrNoHeader;
  }
  const uint8_t before = header().msg_attr;
  set_msg_bit(kMsgDeleted, true);
  const uint16_t code = rewrite_header();
  if (code != 0) header().msg_attr = before;  // the message stays as the file has it
  return code;
}
