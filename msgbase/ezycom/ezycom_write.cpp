// EzycomBase composing: a message is collected in memory and appended to the area's body and
// header files; then the recipient lookup, export flags and message counts files follow.
#include <array>

#include "msgbase/coding.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/text_helpers.h"

namespace dos = platform::dos;

void EzycomBase::begin_new_message() {
  std::fill(st_.body.begin(), st_.body.end(), 0);
  st_.header = EzycomHeader{};
  st_.texts_pending = 0;
  st_.header_number = 0;
  st_.text_position = 0;
  // An empty body has no last character, so store_message always ends it with a CR.
  st_.last_char_cr = false;
}

void EzycomBase::set_text(uint8_t field, std::string& text, const std::string& value,
                          size_t width) {
  text.assign(value, 0, width);
  st_.texts_pending = static_cast<uint8_t>(st_.texts_pending & ~field);
}
void EzycomBase::set_from_name(const std::string& name) {
  set_text(kEzyTextWhoFrom, st_.header.who_from, name, kEzycomNameWidth);
}
void EzycomBase::set_to_name(const std::string& name) {
  set_text(kEzyTextWhoTo, st_.header.who_to, name, kEzycomNameWidth);
}
void EzycomBase::set_subject(const std::string& subject) {
  set_text(kEzyTextSubject, st_.header.subject, subject, kEzycomSubjectWidth);
}
void EzycomBase::set_cost(uint16_t cost) { st_.header.cost = cost; }
void EzycomBase::set_reply_to(int32_t number) {
  st_.header.reply_to = static_cast<uint16_t>(number);
}
void EzycomBase::set_first_reply(int32_t number) {
  st_.header.first_reply = static_cast<uint16_t>(number);
}
void EzycomBase::set_dest_addr(const NetAddress& address) { st_.header.dest_address = address; }
void EzycomBase::set_orig_addr(const NetAddress& address) { st_.header.orig_address = address; }
void EzycomBase::set_date_text(const std::string& date) { st_.date_text = date.substr(0, 8); }
void EzycomBase::set_time_text(const std::string& time) { st_.time_text = time.substr(0, 5); }

void EzycomBase::write_char(char c) {
  if (st_.text_position < 0) st_.text_position = 0;
  if (st_.text_position >= static_cast<int32_t>(kEzycomBodyBuffer)) return;
  if (c == 13)
    st_.last_char_cr = true;
  else if (c != 10)
    st_.last_char_cr = false;
  st_.body[static_cast<size_t>(st_.text_position++)] = static_cast<uint8_t>(c);
}

void EzycomBase::write_text(const std::string& text) {
  for (char c : text) write_char(c);
}

void EzycomBase::write_line(const std::string& text) {
  write_text(text);
  write_char(13);
}

namespace {
// Two characters of a date or time text as a number; 0 when they are not one.
uint16_t part_of(const std::string& text, size_t at) {
  if (at >= text.size()) return 0;
  int32_t v = text_to_long(text.substr(at, 2));
  return v < 0 ? 0 : static_cast<uint16_t>(v);
}

uint32_t packed_from_texts(const std::string& date, const std::string& time) {
  DateTimeParts p;
  uint16_t year = part_of(date, 6);
  p.year = static_cast<uint16_t>(year + (year < 80 ? 2000 : 1900));
  p.month = part_of(date, 0);
  p.day = part_of(date, 3);
  p.hour = part_of(time, 0);
  p.minute = part_of(time, 3);
  p.second = 0;
  return pack_dos_time(p);
}
}  // namespace

void EzycomBase::update_shared_files(int32_t number) {
  // Recipient lookup entry, for messages not yet received.
  if (!is_received()) {
    DosFile fast;
    bind_file_name(fast, shared_file_name("msgfast.bbs"));
    set_share_mode(kModeReadWriteDenyNone);
    if (open_existing_retry(fast, kEzycomFastEntrySize)) {
      EzycomFastEntry entry;
      entry.to_key = ezycom_name_key(whole_header().who_to);
      entry.area = st_.area_number;
      entry.number = static_cast<uint16_t>(number);
      std::array<uint8_t, kEzycomFastEntrySize> bytes{};
      encode_ezycom_fast_entry(entry, bytes.data());
      int32_t end = file_size(fast);
      if (end >= 0 && seek_file(fast, end)) write_block_retry(fast, bytes.data(), 1);
      close_file(fast);
    }
  }
  // Export flag of the area.
  if (is_echo_pending()) {
    DosFile flags;
    bind_file_name(flags, shared_file_name("msgexprt.bbs"));
    set_share_mode(kModeReadWriteDenyNone);
    if (open_existing_retry(flags, 1)) {
      const uint8_t one = 1;
      if (seek_file(flags, st_.area_number - 1)) write_block_retry(flags, &one, 1);
      close_file(flags);
    }
  }
  // Message count of the area, one more.
  DosFile counts;
  bind_file_name(counts, shared_file_name("msgcount.bbs"));
  set_share_mode(kModeReadWriteDenyNone);
  if (open_existing_retry(counts, 2)) {
    std::array<uint8_t, 2> word{};
    uint32_t actual = 0;
    if (!seek_file(counts, st_.area_number - 1) ||
        !read_block_retry(counts, word.data(), 1, actual) || actual != 1)
      word = {0, 0};
    put_u16(word.data(), static_cast<uint16_t>(get_u16(word.data()) + 1));
    if (seek_file(counts, st_.area_number - 1)) write_block_retry(counts, word.data(), 1);
    close_file(counts);
  }
}

uint16_t EzycomBase::store_message() {
  if (!st_.header_file.is_open()) return st_.last_error = dos::kInvalidHandle;
  // The count of collected bytes may have been moved by set_text_position: keep it inside
  // the buffer.
  if (st_.text_position < 0) st_.text_position = 0;
  if (st_.text_position > static_cast<int32_t>(kEzycomBodyBuffer))
    st_.text_position = kEzycomBodyBuffer;
  if (!st_.last_char_cr) write_char(13);
  write_char(0);
  st_.header.posted_at = packed_from_texts(st_.date_text, st_.time_text);
  st_.header.received_at = st_.header.posted_at;

  bind_file_name(st_.body_append, body_file_name());
  set_share_mode(kModeReadWriteDenyWrite);
  if (!open_existing_retry(st_.body_append, 1)) return st_.last_error = dos::kAccessDenied;

  uint16_t code = 0;
  const int32_t body_end = file_size(st_.body_append);
  if (body_end < 0 || !seek_file(st_.body_append, body_end)) {
    code = dos::kGeneralFailure;
  } else {
    st_.header.text_start = body_end;
    st_.header.text_length = st_.text_position;
    if (!write_block_retry(st_.body_append, st_.body.data(),
                           static_cast<uint32_t>(st_.text_position)))
      code = last_file_error();
  }
  if (code == 0) {
    std::array<uint8_t, kEzycomHeaderSize> record{};
    encode_ezycom_header(whole_header(), record.data());
    const int32_t records = file_size(st_.header_file);
    drop_window();
    if (records < 0 || !seek_file(st_.header_file, records)) {
      code = dos::kGeneralFailure;
    } else if (!write_block_retry(st_.header_file, record.data(), 1)) {
      code = last_file_error();
    } else {
      st_.current = records + 1;
      st_.header_number = st_.current;
      update_shared_files(st_.current);
    }
  }
  // The body file is released on every path, so that it is not held after a failure.
  uint16_t close_code = close_file(st_.body_append);
  if (code == 0) code = close_code;
  st_.last_error = code;
  return code;
}
