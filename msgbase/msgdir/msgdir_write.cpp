// MsgDirBase writing: a new message is laid out in place in a temporary file of the area
// directory and stored by renaming it to the next number; the same setters change a loaded
// message's file in place, which is why rewrite_header has nothing left to do.
#include <algorithm>

#include "msgbase/dos_dates.h"
#include "msgbase/file_helpers.h"
#include "msgbase/msgdir/msgdir_base.h"
#include "msgbase/net_address.h"
#include "msgbase/text_helpers.h"

using namespace msgdir;

namespace {

std::string chars(const std::string& s, size_t from, size_t to) {
  if (from > s.size()) return "";
  return s.substr(from - 1, to - from + 1);
}

}  // namespace

void MsgDirBase::begin_new_message() {
  state_.status = kStatusOk;
  state_.loaded = 0;
  state_.cursor = kHeaderSize;
  state_.destination.zone = state_.origin.zone = 0;
  state_.destination.point = state_.origin.point = 0;
  if (state_.temp_exists)
    discard_temp_file();
  else
    close_message_file();
  // From here on writes go to the new message only, never to a message loaded before.
  state_.file_open = false;
  state_.write_error = 0;

  state_.temp_name = temp_file_name(state_.directory);
  if (state_.temp_name.empty()) {
    state_.status = kStatusNoTempName;
  } else if (state_.file.open_file(state_.temp_name, kModeReadWriteDenyNone)) {
    state_.temp_exists = true;
  } else {
    state_.status = kStatusTempOpenFailed;
    // The file was made for us: do not leave it behind (if that fails too, nothing more can
    // be done about it here).
    (void)platform::host().remove(state_.temp_name);
    state_.temp_name.clear();
  }
  if (state_.temp_exists) {
    const uint8_t zeros[kHeaderSize] = {};
    write_field(0, zeros, kHeaderSize);
  }
}

void MsgDirBase::note_write_failure() {
  if (state_.write_error == 0) {
    const uint16_t code = state_.file.last_error();
    state_.write_error = code != 0 ? code : platform::dos::kInvalidHandle;
  }
}

// Field and body writes report nothing themselves; the first failure is kept, so that
// rewrite_header reports it and store_message stores nothing.
void MsgDirBase::write_field(int32_t offset, const void* bytes, uint16_t count) {
  // A loaded message's file is opened for writing now, when a change needs it.
  if (!state_.temp_exists && state_.loaded != 0) {
    if (uint16_t code = open_message_file(true)) {
      if (state_.write_error == 0) state_.write_error = code;
      return;
    }
  }
  if (!seek_field(offset) || !state_.file.write_block(bytes, count)) {
    note_write_failure();
    return;
  }
  // The header in memory follows what was written into it.
  if (state_.loaded != 0 && offset < kHeaderSize) {
    const auto n = static_cast<size_t>(std::min<int32_t>(count, kHeaderSize - offset));
    std::copy_n(static_cast<const uint8_t*>(bytes), n, state_.header.begin() + offset);
  }
}

void MsgDirBase::write_word(int32_t offset, uint16_t value) {
  uint8_t word[2];
  put_u16(word, value);
  write_field(offset, word, 2);
}

void MsgDirBase::write_name(int32_t offset, const std::string& text, size_t max_chars) {
  std::string field = text.substr(0, max_chars);
  field.push_back('\0');
  write_field(offset, field.data(), static_cast<uint16_t>(field.size()));
}

void MsgDirBase::set_from_name(const std::string& name) { write_name(kFromUser, name, kNameChars); }
void MsgDirBase::set_to_name(const std::string& name) { write_name(kToUser, name, kNameChars); }
void MsgDirBase::set_subject(const std::string& subject) {
  write_name(kSubject, subject, kSubjectChars);
}
void MsgDirBase::set_cost(uint16_t cost) { write_word(kCost, cost); }
void MsgDirBase::set_reply_to(int32_t number) {
  write_word(kReplyTo, static_cast<uint16_t>(number));
}
void MsgDirBase::set_first_reply(int32_t number) {
  write_word(kFirstReply, static_cast<uint16_t>(number));
}

// "MM-DD-YY" becomes "DD Mon YY  " in bytes 144 to 154.
void MsgDirBase::set_date_text(const std::string& date) {
  state_.date_text = date.substr(0, 8);
  int month = static_cast<int>(text_to_long(chars(date, 1, 2)));
  std::string field = pad_right(chars(date, 4, 5), ' ', 2) + " " + month_abbrev(month) + " " +
                      pad_right(chars(date, 7, 8), ' ', 2) + "  ";
  write_field(kDateTime, field.data(), static_cast<uint16_t>(field.size()));
}

// "HH:MM" becomes "HH:MM:00" and a NUL from byte 155 on.
void MsgDirBase::set_time_text(const std::string& time) {
  state_.time_text = time.substr(0, 5);
  std::string field = (time + ":00").substr(0, 8);
  field.push_back('\0');
  write_field(kDateTime + 11, field.data(), static_cast<uint16_t>(field.size()));
}

void MsgDirBase::set_attribute(uint16_t bit, bool on) {
  uint16_t offset = bit <= 0xFF ? kAttribute : kAttribute + 1;
  auto mask = static_cast<uint8_t>(bit <= 0xFF ? bit : bit >> 8);
  uint8_t byte = read_header_byte(offset);
  byte = on ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
  write_field(offset, &byte, 1);
}

void MsgDirBase::set_local(bool on) { set_attribute(kAttrLocal, on); }
void MsgDirBase::set_received(bool on) { set_attribute(kAttrReceived, on); }
void MsgDirBase::set_private(bool on) { set_attribute(kAttrPrivate, on); }
void MsgDirBase::set_crash(bool on) { set_attribute(kAttrCrash, on); }
void MsgDirBase::set_kill_sent(bool on) { set_attribute(kAttrKillSent, on); }
void MsgDirBase::set_sent(bool on) { set_attribute(kAttrSent, on); }
void MsgDirBase::set_file_attach(bool on) { set_attribute(kAttrFileAttach, on); }
void MsgDirBase::set_receipt_req(bool on) { set_attribute(kAttrReceiptReq, on); }
void MsgDirBase::set_audit_req(bool on) { set_attribute(kAttrAuditReq, on); }
void MsgDirBase::set_is_receipt(bool on) { set_attribute(kAttrIsReceipt, on); }
void MsgDirBase::set_file_req(bool on) { set_attribute(kAttrFileReq, on); }

// A control line always starts at the beginning of the body or of a line.
void MsgDirBase::start_new_line() {
  if (state_.cursor != kHeaderSize && byte_at(state_.cursor - 1) != 13) write_char(13);
}

void MsgDirBase::set_dest_addr(const NetAddress& address) {
  state_.destination = address;
  write_word(kDestNet, address.net);
  write_word(kDestNode, address.node);
  if (state_.mail_kind != kMailNet) return;
  if (address.point != 0) {
    start_new_line();
    write_line(std::string(1, kControlChar) + "TOPT " + long_to_text(address.point));
  }
  if (state_.origin.zone != 0) {
    start_new_line();
    write_line(std::string(1, kControlChar) + "INTL " + format_address_short(state_.destination) +
               " " + format_address_short(state_.origin));
  }
}

void MsgDirBase::set_orig_addr(const NetAddress& address) {
  state_.origin = address;
  write_word(kOrigNet, address.net);
  write_word(kOrigNode, address.node);
  if (state_.mail_kind != kMailNet) return;
  if (address.point != 0) {
    start_new_line();
    write_line(std::string(1, kControlChar) + "FMPT " + long_to_text(address.point));
  }
  if (state_.destination.zone != 0) {
    start_new_line();
    write_line(std::string(1, kControlChar) + "INTL " + format_address_short(state_.destination) +
               " " + format_address_short(state_.origin));
  }
}

void MsgDirBase::write_char(char c) {
  // Room is kept for the NUL that ends a stored body; nothing beyond it is cut off silently.
  if (state_.cursor < kHeaderSize || state_.cursor >= kMaxFileSize - 1) {
    if (state_.write_error == 0) state_.write_error = kErrBodyTooLong;
    return;
  }
  write_field(state_.cursor, &c, 1);
  ++state_.cursor;
}

void MsgDirBase::write_text(const std::string& text) {
  for (char c : text) write_char(c);
}

void MsgDirBase::write_line(const std::string& text) {
  write_text(text);
  write_char(13);
}

// The setters wrote in place, into the window: it goes to the file now, and what is left to
// report is whether every change reached it.
uint16_t MsgDirBase::rewrite_header() {
  if (state_.file_open && state_.file_writable && !state_.file.flush()) note_write_failure();
  return state_.write_error;
}

void MsgDirBase::set_lowest_new_number(int32_t number) {
  lowest_new_number_ = std::clamp<int32_t>(number, 1, msgdir::kMaxNumber);
}

uint16_t MsgDirBase::store_message() {
  if (!state_.temp_exists) {
    // A start that failed, or no composition at all: nothing is written or stored.
    bool failed_start =
        state_.status == kStatusNoTempName || state_.status == kStatusTempOpenFailed;
    return failed_start ? state_.status : kErrNotComposing;
  }
  // A message that was not written whole is not stored.
  if (state_.write_error != 0) return state_.write_error;
  // The NUL that ends the body, in the room that write_char kept for it.
  if (state_.cursor >= kHeaderSize && state_.cursor < kMaxFileSize)
    write_field(state_.cursor++, "", 1);

  uint8_t stamp[4];
  put_stamp(stamp, now_packed());
  write_field(kDateArrived, stamp, 4);

  put_stamp(stamp, pack_dos_time(date_time_parts(state_.date_text, state_.time_text)));
  write_field(kDateWritten, stamp, 4);

  // Nor one whose end or stamps could not be written.
  if (state_.write_error != 0) return state_.write_error;

  int32_t n = std::max(highest_number() + 1, lowest_new_number_);
  if (file_exists(message_name(n))) {
    // Another program took the number since the map was built.
    if (uint16_t code = build_map()) return code;
    n = std::max(highest_number() + 1, lowest_new_number_);
  }
  // The seeks reach no number above 31999: such a message would be lost to the area.
  if (n > kMaxNumber) return kErrNumbersUsedUp;
  set_bit(n, true);

  uint16_t code = 0;
  if (state_.file.close_file()) {
    // The rename never replaces a file: a number taken meanwhile fails it.
    code = platform::host().rename(state_.temp_name, message_name(n));
    if (code == 0) {
      state_.temp_exists = false;
      state_.temp_name.clear();
    }
  } else {
    code =
        state_.file.last_error() != 0 ? state_.file.last_error() : platform::dos::kGeneralFailure;
  }
  state_.current = n;
  return code;
}
