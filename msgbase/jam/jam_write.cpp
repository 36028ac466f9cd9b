// JamBase writing: composing (header fields, control lines as subfields, the body in the text
// buffer with a temporary spill file past 4000 bytes), storing the message under the area
// lock, rewriting a header and deleting a message.
#include <algorithm>

#include "msgbase/dos_dates.h"
#include "msgbase/jam/jam_base.h"

using namespace jam;

namespace {
// True when the line starts with the keyword as a whole word (then ":", a blank or its end),
// so that REPLYTO or REPLYADDR lines are not taken for REPLY.
bool starts_with_keyword(const std::string& line, const std::string& keyword) {
  if (line.compare(0, keyword.size(), keyword) != 0) return false;
  return line.size() == keyword.size() || line[keyword.size()] == ':' ||
         line[keyword.size()] == ' ';
}

std::string keyword_value(const std::string& line, size_t keyword_length, size_t width) {
  return trim(trim_left(line.substr(keyword_length), ':'), ' ').substr(0, width);
}
}  // namespace

void JamBase::discard_temp_file() {
  // The spill file is ours and spent: a failure to close or remove it changes no area.
  (void)close_file(state_.temp_file);
  if (!temp_name_.empty()) (void)platform::host().remove(temp_name_);
  temp_name_.clear();
}

void JamBase::begin_new_message() {
  // A composition that was never stored leaves no spill file behind.
  discard_temp_file();
  spill_failed_ = false;
  spill_error_ = 0;
  state_.text_position = 0;
  state_.text_buffer_start = 0;
  state_.text_buffer_fill = 0;  // the buffer no longer holds body file bytes
  last_line_wrapped_ = false;
  pending_ = 0;  // the loaded header's fields are all replaced below
  header_buffer_.fill(0);
  header_view_ = header_buffer_.data();
  header_fields_ = JamMessageHeader{};
  fixed_pending_ = false;
  header_fields_.msgid_crc = kNoCrc;
  header_fields_.reply_crc = kNoCrc;
  header_fields_.password_crc = kNoCrc;
  header_bytes_ = 0;
  header_loaded_at_ = -1;
  state_.from_name.clear();
  state_.to_name.clear();
  state_.subject.clear();
  state_.orig_addr = NetAddress{};
  state_.dest_addr = NetAddress{};
  uint32_t now = now_packed();
  state_.date_text = packed_date_text(now);
  state_.time_text = packed_time_text(now).substr(0, kTimeWidth);
}

// A setter replaces its field, which is then no longer decoded from the loaded header.
void JamBase::set_dest_addr(const NetAddress& address) {
  pending_ &= static_cast<uint8_t>(~kPendDest);
  state_.dest_addr = address;
}
void JamBase::set_orig_addr(const NetAddress& address) {
  pending_ &= static_cast<uint8_t>(~kPendOrig);
  state_.orig_addr = address;
}
void JamBase::set_from_name(const std::string& name) {
  pending_ &= static_cast<uint8_t>(~kPendFrom);
  state_.from_name = name.substr(0, kNameWidth);
}
void JamBase::set_to_name(const std::string& name) {
  pending_ &= static_cast<uint8_t>(~kPendTo);
  state_.to_name = name.substr(0, kNameWidth);
}
void JamBase::set_subject(const std::string& subject) {
  pending_ &= static_cast<uint8_t>(~kPendSubject);
  state_.subject = subject.substr(0, kSubjectWidth);
}
void JamBase::set_cost(uint16_t cost) { header().cost = cost; }
void JamBase::set_reply_to(int32_t number) { header().reply_to = static_cast<uint32_t>(number); }
void JamBase::set_first_reply(int32_t number) {
  header().reply_first = static_cast<uint32_t>(number);
}
void JamBase::set_date_text(const std::string& date) {
  pending_ &= static_cast<uint8_t>(~kPendDate);
  state_.date_text = date.substr(0, kDateWidth);
}
void JamBase::set_time_text(const std::string& time) {
  pending_ &= static_cast<uint8_t>(~kPendTime);
  state_.time_text = time.substr(0, kTimeWidth);
}

void JamBase::set_attribute(uint32_t bit, bool on) {
  settle_fields();  // the subject of a loaded header depends on the attribute
  if (on)
    header().attribute |= bit;
  else
    header().attribute &= ~bit;
}

void JamBase::set_local(bool on) { set_attribute(attr::kLocal, on); }
void JamBase::set_received(bool on) { set_attribute(attr::kReceived, on); }
void JamBase::set_private(bool on) { set_attribute(attr::kPrivate, on); }
void JamBase::set_crash(bool on) { set_attribute(attr::kCrash, on); }
void JamBase::set_kill_sent(bool on) { set_attribute(attr::kKillSent, on); }
void JamBase::set_sent(bool on) { set_attribute(attr::kSent, on); }
void JamBase::set_file_attach(bool on) { set_attribute(attr::kFileAttach, on); }
void JamBase::set_receipt_req(bool on) { set_attribute(attr::kReceiptReq, on); }
void JamBase::set_audit_req(bool on) { set_attribute(attr::kAuditReq, on); }
void JamBase::set_is_receipt(bool) {}  // JAM has no such bit
void JamBase::set_file_req(bool on) { set_attribute(attr::kFileRequest, on); }

uint16_t JamBase::spill_text_buffer() {
  // Moves the buffered bytes to the temporary file, created on the first spill.
  uint32_t held = static_cast<uint32_t>(state_.text_position - state_.text_buffer_start);
  uint16_t code = 0;
  if (!state_.temp_file.is_open()) {
    temp_name_ = temp_file_name("");
    if (temp_name_.empty()) {
      code = kErrShortWrite;
    } else if ((code = bind_file_name(state_.temp_file, temp_name_)) == 0) {
      code = open_existing_retry(state_.temp_file, 1);
    }
  }
  if (code == 0) code = write_all(state_.temp_file, text_buffer_.data(), held);
  return code;
}

void JamBase::write_char(char c) {
  if (c == 13)
    last_line_wrapped_ = false;
  else if (c != 10)
    last_line_wrapped_ = true;
  if (state_.text_position >= kMaxBodyLength) {
    // A body this long has no text_length; it is not stored.
    spill_failed_ = true;
    spill_error_ = kErrTooLong;
    return;
  }
  int64_t held = state_.text_position - state_.text_buffer_start;
  if (held >= kComposeBuffer) {
    if (!spill_failed_) {
      uint16_t code = spill_text_buffer();
      if (code != 0) {
        // The body is now incomplete: store_message will refuse it.
        spill_failed_ = true;
        spill_error_ = code;
        last_error_ = code;
      }
    }
    state_.text_buffer_start = state_.text_position;
    held = 0;
  }
  text_buffer_[static_cast<size_t>(held)] = static_cast<uint8_t>(c);
  ++state_.text_position;
}

void JamBase::write_text(const std::string& text) {
  for (char c : text) write_char(c);
}

void JamBase::write_line(const std::string& text) {
  write_text(text);
  write_char(13);
}

void JamBase::add_subfield(uint16_t kind, const std::string& value) {
  settle_fields();  // the loaded header's fields come from the subfields held now
  keep_header_bytes();
  size_t length = std::min(value.size(), kMaxText);
  if (header().subfield_len + kSubfieldHeadSize + length >= kSubfieldArea) return;
  uint8_t* p = header_buffer_.data() + kMessageHeaderSize + header().subfield_len;
  JamSubfieldHead head;
  head.lo_id = kind;
  head.hi_id = 0;
  head.data_len = static_cast<uint32_t>(length);
  encode_subfield_head(head, p);
  std::copy_n(value.begin(), length, p + kSubfieldHeadSize);
  header().subfield_len += static_cast<uint32_t>(kSubfieldHeadSize + length);
}

void JamBase::write_control_line(const std::string& text) {
  std::string line = text;
  if (!line.empty() && line[0] == kControlChar) line.erase(0, 1);
  if (starts_with_keyword(line, "PID")) {
    add_subfield(sf::kPid, keyword_value(line, 3, 40));
  } else if (starts_with_keyword(line, "MSGID")) {
    std::string value = keyword_value(line, 5, 100);
    add_subfield(sf::kMsgId, value);
    header().msgid_crc = name_crc(value);
  } else if (starts_with_keyword(line, "INTL") || starts_with_keyword(line, "TOPT") ||
             starts_with_keyword(line, "FMPT")) {
    // Addresses travel in the address subfields.
  } else if (starts_with_keyword(line, "REPLY")) {
    std::string value = keyword_value(line, 5, 100);
    add_subfield(sf::kReply, value);
    header().reply_crc = name_crc(value);
  } else if (starts_with_keyword(line, "PATH")) {
    add_subfield(sf::kPath, keyword_value(line, 4, kMaxText));
  } else {
    add_subfield(sf::kControl, trim(line, ' '));
  }
}

uint16_t JamBase::store_locked() {
  DosFile& body = state_.body_file;
  DosFile& headers = state_.header_file;
  DosFile& index = state_.index_file;
  if (!body.is_open() || !headers.is_open() || !index.is_open()) return kErrNotOpen;
  // Every size is asked before anything is written, and every place is checked against what
  // the record fields can describe: a failure or a misfit writes nothing.
  int64_t body_size = 0, header_size = 0, index_size = 0;
  if (uint16_t code = file_bytes(body, body_size)) return code;
  if (uint16_t code = file_bytes(headers, header_size)) return code;
  if (uint16_t code = file_bytes(index, index_size)) return code;
  if (body_size + state_.text_position > kBodyFileLimit) return own_code(kErrTooLong);
  if (header_size < kBaseHeaderSize) return own_code(kErrShortRead);
  if (header_size > kMaxHeaderOffset) return own_code(kErrTooLong);
  // The new record's place gives its number. An index longer than the header file has
  // headers for is damaged (check reports it): a message stored beyond it would not be seen.
  int64_t records = index_size / kIndexEntrySize;
  if (records > (header_size - kBaseHeaderSize) / kMessageHeaderSize) return kErrBadLink;
  int64_t number = records + base_number();
  if (records > INT32_MAX || number > UINT32_MAX) return own_code(kErrTooLong);
  header().text_offset = static_cast<uint32_t>(body_size);
  header().message_number = static_cast<uint32_t>(number);
  header().text_length = static_cast<uint32_t>(state_.text_position);

  // Body.
  uint16_t code = 0;
  if (state_.text_buffer_start > 0) {
    code = spill_text_buffer();
    if (code != 0) return code;
    if ((code = seek_to(state_.temp_file, 0)) != 0 || (code = seek_to(body, body_size)) != 0)
      return code;
    int64_t copied = 0;
    for (;;) {
      uint32_t got = 0;
      if ((code = read_block_retry(state_.temp_file, text_buffer_.data(), kTextBuffer, got)) != 0)
        return code;
      if (got == 0) break;
      if ((code = write_all(body, text_buffer_.data(), got)) != 0) return code;
      copied += got;
    }
    if (copied != state_.text_position) return kErrShortWrite;
    discard_temp_file();
  } else {
    if ((code = seek_to(body, body_size)) != 0) return code;
    code = write_all(body, text_buffer_.data(), static_cast<uint32_t>(state_.text_position));
    if (code != 0) return code;
  }

  // Subfields of the header fields, after the control lines.
  if (!state_.to_name.empty()) add_subfield(sf::kRecipient, state_.to_name);
  if (!state_.from_name.empty()) add_subfield(sf::kSender, state_.from_name);
  if (!state_.subject.empty())
    add_subfield(has_attribute(attr::kFileRequest) ? sf::kRequestedFile : sf::kSubject,
                 state_.subject);
  if (!(state_.dest_addr == NetAddress{}))
    add_subfield(sf::kDestAddr, format_address(state_.dest_addr));
  if (!(state_.orig_addr == NetAddress{}))
    add_subfield(sf::kOrigAddr, format_address(state_.orig_addr));

  // Header before index: an index entry never points at a header that is not there.
  keep_header_bytes();
  encode_message_header(header(), header_buffer_.data());
  drop_header_window();
  if ((code = seek_to(headers, header_size)) != 0) return code;
  code = write_all(headers, header_buffer_.data(), kMessageHeaderSize + header().subfield_len);
  if (code != 0) return code;

  JamIndexEntry entry;
  entry.header_offset = static_cast<int32_t>(header_size);
  entry.name_crc = name_crc(state_.to_name);
  std::array<uint8_t, kIndexEntrySize> raw{};
  encode_index_entry(entry, raw.data());
  if ((code = seek_to(index, records * kIndexEntrySize)) != 0) return code;
  return write_all(index, raw.data(), 1);
}

uint16_t JamBase::store_message() {
  clear_own_code();
  if (last_line_wrapped_) {
    write_char(13);
    write_char(10);
  }
  // A body that could not be kept whole is not stored.
  if (spill_failed_) {
    if (spill_error_ == kErrTooLong) return own_code(kErrTooLong);
    return spill_error_ != 0 ? spill_error_ : kErrShortWrite;
  }
  settle_fields();  // storing uses the fields and changes the header they come from
  header().signature = kSignature;
  switch (state_.mail_kind) {
    case kMailLocal:
      header().attribute |= attr::kTypeLocal;
      break;
    case kMailEcho:
      header().attribute |= attr::kTypeEcho;
      break;
    case kMailNet:
      header().attribute |= attr::kTypeNet;
      break;
    default:
      break;
  }
  header().revision = 1;
  header().date_processed = now_stamp();
  header().date_written = parts_to_stamp(date_time_parts(state_.date_text, state_.time_text));

  ChangeLock lock(*this);
  uint16_t code = lock.refusal();
  const JamBaseHeader as_read = state_.base_header;
  if (code == 0) code = repair_active_count();
  if (code == 0) code = store_locked();
  if (code == 0) {
    ++state_.base_header.active_msgs;
    ++state_.base_header.mod_counter;
  } else {
    keep_base_header(as_read);
  }
  code = lock.release(code);
  // The composition is spent once storing began.
  discard_temp_file();
  return code;
}

// ---- Changes ----

uint16_t JamBase::write_fixed_header(int32_t offset) {
  DosFile& file = state_.header_file;
  if (!file.is_open()) return kErrNotOpen;
  std::array<uint8_t, kMessageHeaderSize> raw{};
  encode_message_header(header(), raw.data());
  drop_header_window();
  if (uint16_t code = seek_to(file, offset)) return code;
  return write_all(file, raw.data(), kMessageHeaderSize);
}

// A change goes only to the message that was loaded, and only while the files still say it is
// there: the cursor's index entry, read afresh under the lock, names the header that was
// loaded, and that header is still the same message (the fields that no change of a header
// alters agree with what was loaded).
uint16_t JamBase::loaded_entry(JamIndexEntry*& entry) {
  entry = nullptr;
  if (header_loaded_at_ < 0 || header().message_number != state_.current_number) return kErrSeek;
  state_.window_count = 0;  // the entry as the file holds it now
  if (uint16_t code = locate_index_entry()) return code;
  JamIndexEntry* found = current_entry();
  if (found == nullptr || found->header_offset != header_loaded_at_) return kErrBadLink;
  const uint8_t* data = nullptr;
  uint32_t got = 0;
  uint16_t code = fetch_header(header_loaded_at_, kMessageHeaderSize, data, got);
  if (code != 0) return code;
  if (got < kMessageHeaderSize) return own_code(kErrShortRead);
  JamMessageHeader now;
  decode_message_header(data, now);
  const JamMessageHeader& loaded = header();
  if (now.signature != kSignature || now.message_number != loaded.message_number ||
      now.subfield_len != loaded.subfield_len || now.date_written != loaded.date_written ||
      now.text_offset != loaded.text_offset || now.text_length != loaded.text_length)
    return kErrBadLink;
  entry = found;
  return 0;
}

uint16_t JamBase::rewrite_header() {
  clear_own_code();
  ChangeLock lock(*this);
  if (uint16_t code = lock.refusal()) return last_error_ = code;
  JamIndexEntry* entry = nullptr;
  uint16_t code = loaded_entry(entry);
  if (code == 0) code = write_fixed_header(entry->header_offset);
  return last_error_ = lock.release(code);
}

uint16_t JamBase::delete_message() {
  clear_own_code();
  if (header_loaded_at_ < 0) return last_error_ = kErrSeek;  // no message loaded to delete
  // Deleted here and blank in the index: nothing to do, and no lock taken.
  if (is_deleted()) {
    const JamIndexEntry* entry = locate_index_entry() == 0 ? current_entry() : nullptr;
    if (entry != nullptr && entry->header_offset < 0) return last_error_ = 0;
  }
  ChangeLock lock(*this);
  uint16_t code = lock.refusal();
  const JamBaseHeader as_read = state_.base_header;
  if (code == 0) code = repair_active_count();
  JamIndexEntry* entry = nullptr;
  if (code == 0) code = loaded_entry(entry);
  if (code == 0 && !is_deleted()) {
    // A header already marked deleted while its index entry is live is a deletion that
    // stopped before the index entry and the base header were written (both are written
    // after the header, the base header last): it is finished here and counted now, the
    // only time its count reaches the file.
    settle_fields();
    header().attribute |= attr::kDeleted;
    code = write_fixed_header(entry->header_offset);
    if (code != 0) header().attribute &= ~attr::kDeleted;  // the file still holds it live
  }
  if (code == 0) {
    int64_t record = state_.current_number - base_number();
    *entry = JamIndexEntry{};
    code = store_index_entry(record);
    if (code != 0) {
      state_.window_count = 0;  // the file's entry is what it was: read it again
    } else {
      // Counted only once the index no longer lists the message.
      if (state_.base_header.active_msgs > 0) --state_.base_header.active_msgs;
      ++state_.base_header.mod_counter;
    }
  }
  if (code != 0) keep_base_header(as_read);
  return last_error_ = lock.release(code);
}
