// EzycomBase reading: seeks by record number over deleted headers, headers and bodies,
// attributes, the scan step, last-read pointers and the recipient search.
#include <algorithm>
#include <array>
#include <cstdint>

#include "msgbase/coding.h"
#include "msgbase/dos_dates.h"
#include "msgbase/ezycom/ezycom_base.h"
#include "msgbase/text_helpers.h"

namespace dos = platform::dos;
using namespace ezycom;

// ---- header fields in memory ----

int32_t EzycomBase::msg_number() { return st_.current; }
int32_t EzycomBase::position() { return st_.current; }
void EzycomBase::set_position(int32_t value) { st_.current = value; }
const std::string& EzycomBase::from_name() {
  if (st_.texts_pending & kTextWhoFrom)
    return record_text(offset::kWhoFrom, kNameWidth, texts_.from);
  return st_.header.who_from;
}
const std::string& EzycomBase::to_name() {
  if (st_.texts_pending & kTextWhoTo) return record_text(offset::kWhoTo, kNameWidth, texts_.to);
  return st_.header.who_to;
}
const std::string& EzycomBase::subject() {
  if (st_.texts_pending & kTextSubject)
    return record_text(offset::kSubject, kSubjectWidth, texts_.subject);
  return st_.header.subject;
}
uint16_t EzycomBase::cost() { return header().cost; }
const std::string& EzycomBase::date_text() {
  texts_.date = packed_date_text(header().posted_at);
  return texts_.date;
}
const std::string& EzycomBase::time_text() {
  texts_.time = packed_time_text(header().posted_at).substr(0, 5);
  return texts_.time;
}
int32_t EzycomBase::reply_to() { return header().reply_to; }
int32_t EzycomBase::first_reply() { return header().first_reply; }
void EzycomBase::orig_addr(NetAddress& address) { address = header().orig_address; }
void EzycomBase::dest_addr(NetAddress& address) { address = header().dest_address; }
int32_t EzycomBase::text_position() { return st_.text_position; }
void EzycomBase::set_text_position(int32_t position) { st_.text_position = position; }
bool EzycomBase::text_ended() { return st_.text_ended; }
bool EzycomBase::last_line_wrapped() { return last_line_wrapped_; }
bool EzycomBase::seek_found() { return st_.found; }
bool EzycomBase::find_addressed_found() { return st_.found; }
void EzycomBase::set_mail_kind(uint8_t kind) { st_.mail_kind = kind; }

// A text still pending, straight from the loaded record: what decode_texts would give.
const std::string& EzycomBase::record_text(size_t offset, size_t width, std::string& slot) const {
  const uint8_t* field = loaded_record() + offset;
  // The whole field, then cut to the text's length: a copy of a fixed size is a few moves,
  // where one of the text's own length is a slow string instruction.
  slot.assign(reinterpret_cast<const char*>(field + 1), width);
  slot.resize(text_length(field, width));
  return slot;
}

void EzycomBase::drop_window() {
  keep_record();
  st_.header_window.drop();
  st_.seen_record = nullptr;
}

void EzycomBase::keep_record() {
  if (st_.window_record == nullptr) return;
  std::copy(st_.window_record, st_.window_record + kHeaderSize, st_.header_record.begin());
  st_.window_record = nullptr;
}

void EzycomBase::decode_texts(uint8_t fields) {
  const uint8_t pending = st_.texts_pending & fields;
  if (pending == 0) return;
  using namespace offset;
  const uint8_t* record = loaded_record();
  if (pending & kTextWhoTo) decode_text(record + kWhoTo, kNameWidth, st_.header.who_to);
  if (pending & kTextWhoFrom) decode_text(record + kWhoFrom, kNameWidth, st_.header.who_from);
  if (pending & kTextSubject) decode_text(record + kSubject, kSubjectWidth, st_.header.subject);
  st_.texts_pending = static_cast<uint8_t>(st_.texts_pending & ~pending);
}

const EzycomHeader& EzycomBase::whole_header() {
  decode_texts(kTextAll);
  return header();
}

// ---- attributes ----

void EzycomBase::set_msg_bit(uint8_t bit, bool on) {
  header().msg_attr = static_cast<uint8_t>(on ? header().msg_attr | bit : header().msg_attr & ~bit);
}
void EzycomBase::set_net_bit(uint8_t bit, bool on) {
  header().net_attr = static_cast<uint8_t>(on ? header().net_attr | bit : header().net_attr & ~bit);
}

bool EzycomBase::is_deleted() { return header().msg_attr & kMsgDeleted; }
bool EzycomBase::is_private() { return header().msg_attr & kMsgPrivate; }
bool EzycomBase::is_received() { return header().msg_attr & kMsgReceived; }
bool EzycomBase::is_local() { return header().msg_attr & kMsgLocal; }
bool EzycomBase::is_kill_sent() { return header().net_attr & kNetKillSent; }
bool EzycomBase::is_sent() { return header().net_attr & kNetSent; }
bool EzycomBase::is_file_attach() { return header().net_attr & kNetFileAttach; }
bool EzycomBase::is_crash() { return header().net_attr & kNetCrash; }
bool EzycomBase::is_file_req() { return header().net_attr & kNetFileReq; }
bool EzycomBase::is_receipt_req() { return header().net_attr & kNetReceiptReq; }
bool EzycomBase::is_receipt() { return header().net_attr & kNetIsReceipt; }
bool EzycomBase::is_audit_req() { return false; }

void EzycomBase::set_private(bool on) { set_msg_bit(kMsgPrivate, on); }
void EzycomBase::set_received(bool on) { set_msg_bit(kMsgReceived, on); }
void EzycomBase::set_local(bool on) { set_msg_bit(kMsgLocal, on); }
void EzycomBase::set_kill_sent(bool on) { set_net_bit(kNetKillSent, on); }
void EzycomBase::set_sent(bool on) { set_net_bit(kNetSent, on); }
void EzycomBase::set_file_attach(bool on) { set_net_bit(kNetFileAttach, on); }
void EzycomBase::set_crash(bool on) { set_net_bit(kNetCrash, on); }
void EzycomBase::set_file_req(bool on) { set_net_bit(kNetFileReq, on); }
void EzycomBase::set_receipt_req(bool on) { set_net_bit(kNetReceiptReq, on); }
void EzycomBase::set_is_receipt(bool on) { set_net_bit(kNetIsReceipt, on); }
void EzycomBase::set_audit_req(bool) {}

// Echo areas and netmail areas keep their export flag in different bits; local areas have none.
uint8_t EzycomBase::echo_bit() const {
  if (st_.mail_kind == kMailEcho) return kMsgEchoPending;
  if (st_.mail_kind == kMailNet) return kMsgNetPending;
  return 0;
}

bool EzycomBase::is_echo_pending() {
  uint8_t bit = echo_bit();
  return bit != 0 && (header().msg_attr & bit);
}

void EzycomBase::set_echo_pending(bool on) {
  if (uint8_t bit = echo_bit()) set_msg_bit(bit, on);
}

// ---- counts and records ----

uint16_t EzycomBase::records_of(DosFile& file, int32_t& records) {
  records = 0;
  if (!file.is_open()) return dos::kInvalidHandle;
  int64_t bytes = 0;
  if (uint16_t code = platform::host().size(file.handle, bytes)) return code;
  const int64_t n = bytes / file.record_size;
  records = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
  return 0;
}

uint16_t EzycomBase::count_records(int32_t& count) {
  if (uint16_t code = records_of(st_.header_file, count)) return st_.last_error = code;
  st_.known_records = count;
  return 0;
}

uint16_t EzycomBase::check_record(int32_t number, bool& exists) {
  exists = number >= 1 && number <= st_.known_records;
  if (exists || number < 1) return 0;
  int32_t count = 0;
  if (uint16_t code = count_records(count)) return code;
  exists = number <= count;
  return 0;
}

int32_t EzycomBase::message_count() {
  int32_t count = 0;
  return count_records(count) == 0 ? count : 0;
}

int32_t EzycomBase::highest_number() {
  int32_t size = file_size_by_name(header_file_name());
  return size < 0 ? 0 : size / static_cast<int32_t>(kHeaderSize);
}

uint16_t EzycomBase::fetch_record(int32_t number, const uint8_t*& data) {
  data = nullptr;
  st_.seen_record = nullptr;  // a fetch may move the window
  if (number < 1 || !st_.header_file.is_open()) return dos::kInvalidHandle;
  const int64_t at = int64_t{number - 1} * kHeaderSize;
  // Most records of a walk lie whole in the block the window holds.
  if ((data = st_.header_window.held(at, kHeaderSize)) != nullptr) return 0;
  // Reading another block overwrites the one the loaded record lies in.
  keep_record();
  uint32_t got = 0;
  uint16_t code = st_.header_window.fetch(st_.header_file, at, kHeaderSize, data, got);
  // Counted among the records, yet not there whole: the file was cut meanwhile.
  if (code == 0 && got != kHeaderSize) code = dos::kReadFault;
  if (code != 0) data = nullptr;
  return code;
}

uint16_t EzycomBase::deleted_on_disk(int32_t number, bool& deleted) {
  deleted = true;
  const uint8_t* record = nullptr;
  if (uint16_t code = fetch_record(number, record)) return st_.last_error = code;
  st_.seen_record = record;
  st_.seen_number = number;
  deleted = record_deleted(record);
  return 0;
}

// ---- seeking ----

// A header that cannot be read ends the walk with its code, standing on that message's number
// (so that the caller can name it and a further seek_next goes on after it).

uint16_t EzycomBase::seek_first(int32_t number) {
  st_.current = (number < 1 ? 1 : number) - 1;
  return seek_next();
}

uint16_t EzycomBase::seek_next() {
  if (st_.current < 0) st_.current = 0;
  st_.found = false;
  // The count is asked once the walk reaches the records known to exist.
  int32_t count = st_.known_records;
  for (;;) {
    if (st_.current >= count) {
      if (uint16_t code = count_records(count)) return code;
      if (st_.current >= count) break;
    }
    ++st_.current;
    bool deleted = true;
    if (uint16_t code = deleted_on_disk(st_.current, deleted)) return code;
    if (!deleted) {
      st_.found = true;
      return 0;
    }
  }
  st_.current = count;
  return 0;
}

uint16_t EzycomBase::seek_prior() {
  st_.found = false;
  int32_t count = 0;
  if (uint16_t code = count_records(count)) return code;
  // From beyond the end, the step back lands on the last record.
  if (st_.current > count + 1) st_.current = count + 1;
  while (st_.current > 1) {
    --st_.current;
    bool deleted = true;
    if (uint16_t code = deleted_on_disk(st_.current, deleted)) return code;
    if (!deleted) {
      st_.found = true;
      return 0;
    }
  }
  st_.current = 0;
  return 0;
}

// ---- header and body ----

void EzycomBase::unload() {
  st_.header = EzycomHeader{};
  st_.window_record = nullptr;
  st_.texts_pending = 0;
  st_.numbers_pending = false;
  st_.header_number = 0;
  st_.text_ready = false;
  st_.window_fill = 0;
  st_.text_position = 0;
}

uint16_t EzycomBase::locate_header(const uint8_t*& record) {
  record = nullptr;
  bool exists = false;
  if (uint16_t code = check_record(st_.current, exists)) return code;
  if (!exists) return 0;  // no such message
  if (uint16_t code = fetch_record(st_.current, record)) {
    record = nullptr;
    return st_.last_error = code;
  }
  return 0;
}

uint16_t EzycomBase::load_header() {
  last_line_wrapped_ = false;
  text_error_ = 0;
  st_.text_ended = false;
  const uint8_t* record = nullptr;
  uint16_t code = 0;
  // The walk that found this message has usually just looked at its record, which the window
  // still holds; it is among the records known to exist, as check_record asks.
  if (st_.seen_record != nullptr && st_.seen_number == st_.current && st_.current >= 1 &&
      st_.current <= st_.known_records)
    record = st_.seen_record;
  else
    code = locate_header(record);
  if (record == nullptr) {
    // Whatever happened, the header of the message loaded before is gone: nothing can take it
    // for this message's.
    unload();
    return code;
  }
  accept_header(record);
  return 0;
}

void EzycomBase::accept_header(const uint8_t* record) {
  // Every field of the header before is replaced, each from the record when it is first
  // asked for.
  st_.last_error = 0;
  st_.window_record = record;
  st_.numbers_pending = true;
  st_.texts_pending = kTextAll;
  st_.header_number = st_.current;
  st_.text_ready = false;
  st_.window_fill = 0;
  st_.text_position = 0;
}

// ---- the scan step ----

void EzycomBase::scan_step(int32_t from, const SubjectKey& key, ScanStop& stop) {
  take_held_scan_step(*this, from, key, stop);
}

// The walk of seek_next, seek_found, load_header and subject over the records that need nothing
// read: the walk stays within the records known to exist, and each record lies whole in the
// header window. It passes over deleted records and over messages whose subject does not carry
// the key, and leaves the base on the last message it stood on, as the operations leave it
// (unchanged when it stood on none). true: stopped at a message whose subject carries the key;
// false: the next record needs the operations.
bool EzycomBase::held_scan(const SubjectKey& key, ScanStop& stop) {
  int32_t number = st_.current;
  if (number < 0) return false;
  const int32_t known = st_.known_records;
  const uint8_t* record = nullptr;  // of the last message stood on
  bool matched = false;
  for (int32_t next = number; !matched;) {
    if (next >= known) break;  // seek_next would ask the file's size
    ++next;
    const uint8_t* data = st_.header_window.held(int64_t{next - 1} * kHeaderSize, kHeaderSize);
    if (data == nullptr) break;  // the block would be read
    if (record_deleted(data)) continue;
    if (record != nullptr) stop.passed = std::max(stop.passed, number);
    number = next;
    record = data;
    matched = key.matches(text_view(data + offset::kSubject, kSubjectWidth));
  }
  if (record == nullptr) return false;
  // Where seek_next stopped and what load_header then took.
  st_.current = number;
  st_.found = true;
  st_.seen_record = record;
  st_.seen_number = number;
  last_line_wrapped_ = false;
  text_error_ = 0;
  st_.text_ended = false;
  accept_header(record);
  return end_held_scan(stop, number, matched);
}

uint16_t EzycomBase::rewind_text() {
  text_error_ = 0;
  last_line_wrapped_ = false;
  st_.text_position = 0;
  st_.window_fill = 0;
  st_.text_ready = false;
  // Until the body is found whole inside the body file, there is nothing to read.
  st_.text_ended = true;
  uint16_t code = 0;
  int32_t size = 0;
  const int64_t start = header().text_start, length = header().text_length;
  if (st_.header_number == 0 || st_.header_number != st_.current)
    code = kErrNoHeader;
  else
    code = records_of(st_.body_read, size);
  if (code == 0 && (start < 0 || length < 0 || start + length > size)) code = kErrBodyOutside;
  if (code != 0) {
    text_error_ = code;
  } else {
    st_.text_ready = true;
    st_.text_ended = false;
    code = fill_text_window(0);
  }
  st_.last_error = code;
  return code;
}

uint16_t EzycomBase::fill_text_window(int32_t from) {
  st_.window_fill = 0;
  st_.window_start = from;
  const int64_t left = int64_t{header().text_length} - from;
  const uint32_t want = static_cast<uint32_t>(left < int64_t{kTextWindow} ? left : kTextWindow);
  uint16_t code = 0;
  uint32_t got = 0;
  if (want > 0) {
    // rewind_text found text_start + text_length inside the file, so the offset fits.
    code = seek_file(st_.body_read, static_cast<int32_t>(header().text_start + int64_t{from}));
    if (code == 0) code = read_block_retry(st_.body_read, st_.text_window.data(), want, got);
    if (code == 0 && got < want) code = kErrBodyOutside;  // the body file was cut since
  }
  if (code != 0) {
    // The text did not load whole: the caller must not act on what it read of it.
    text_error_ = st_.last_error = code;
    st_.text_ended = true;
    st_.text_ready = false;
    return code;
  }
  st_.window_fill = got;
  return 0;
}

char EzycomBase::read_char() {
  const int32_t pos = st_.text_position;
  if (st_.text_ready && pos >= 0 && pos < header().text_length) {
    if ((pos < st_.window_start || pos - st_.window_start >= int64_t{st_.window_fill}) &&
        fill_text_window(pos) != 0)
      return 0;
    const uint8_t b = st_.text_window[static_cast<size_t>(pos - st_.window_start)];
    if (b != 0) {
      ++st_.text_position;
      return static_cast<char>(b);
    }
  }
  st_.text_ended = true;
  return 0;
}

// ---- last-read pointers ----

namespace {
// Byte offset of a user's word for an area in lastcomb.bbs; false when it lies outside a file.
bool last_read_offset(int32_t user, uint32_t record_length, uint16_t area, int32_t& offset) {
  if (user < 0 || area < kFirstArea || area > kLastArea) return false;
  int64_t at = int64_t{user} * record_length + 2 * int64_t{last_read_index(area)};
  if (at > INT32_MAX - 2) return false;
  offset = static_cast<int32_t>(at);
  return true;
}
}  // namespace

int32_t EzycomBase::last_read(int32_t user) {
  uint16_t word = 0;
  int32_t offset = 0;
  if (last_read_offset(user, st_.last_read_record_length, st_.location.number, offset)) {
    DosFile file;
    if (bind_file_name(file, with_backslash(st_.last_read_directory) + kLastReadName) == 0) {
      std::array<uint8_t, 2> bytes{};
      uint32_t actual = 0;
      if (open_existing_retry(file, 1, kModeReadDenyNone) == 0 && seek_file(file, offset) == 0 &&
          read_block_retry(file, bytes.data(), 2, actual) == 0 && actual == 2)
        word = get_u16(bytes.data());
      (void)close_file(file);  // opened read-only
    }
  }
  // The file holds the pointer plus one.
  return static_cast<uint16_t>(word - 1);
}

void EzycomBase::set_last_read(int32_t user, int32_t value) {
  int32_t offset = 0;
  if (!last_read_offset(user, st_.last_read_record_length, st_.location.number, offset)) return;
  // Opening an existing file only: a missing one is not created.
  DosFile file;
  if (bind_file_name(file, with_backslash(st_.last_read_directory) + kLastReadName) != 0 ||
      open_existing_retry(file, 1) != 0)
    return;
  std::array<uint8_t, 2> bytes{};
  put_u16(bytes.data(), static_cast<uint16_t>(static_cast<uint32_t>(value) + 1u));
  // The pointer is a convenience of the reader: a failed write or close is not reported.
  if (seek_file(file, offset) == 0) (void)write_block_retry(file, bytes.data(), 2);
  (void)close_file(file);
}

// ---- recipient search ----

uint16_t EzycomBase::find_addressed_first(const std::string& name, const std::string& alias) {
  st_.search_name = upper_text(name).substr(0, kNameWidth);
  st_.search_alias = upper_text(alias).substr(0, kNameWidth);
  st_.current = 0;
  return find_addressed_next();
}

uint16_t EzycomBase::find_addressed_next() {
  int32_t highest = 0;
  st_.found = false;
  if (uint16_t code = count_records(highest)) return code;
  if (uint16_t code = seek_first(st_.current < INT32_MAX ? st_.current + 1 : INT32_MAX))
    return code;
  while (st_.found && st_.current <= highest) {
    if (uint16_t code = load_header()) {
      st_.found = false;
      return code;
    }
    if (st_.header_number == st_.current && !is_received()) {
      const std::string to = upper_text(to_name());
      if (to == st_.search_name || to == st_.search_alias) return 0;
    }
    if (uint16_t code = seek_next()) return code;
  }
  st_.found = false;
  return 0;
}
