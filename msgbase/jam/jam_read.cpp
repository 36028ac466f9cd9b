// JamBase reading: the cursor over the index, loading a header and its subfields, the body
// (control lines first) through the text buffer, last-read pointers and the search by
// recipient.
#include <algorithm>
#include <bit>
#include <cstring>

#include "msgbase/dos_dates.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/line_wrap.h"

using namespace jam;

namespace {
std::string bytes_text(const uint8_t* data, size_t length, size_t width) {
  return std::string(reinterpret_cast<const char*>(data), std::min(length, width));
}

// Copies the bytes into the field's own storage; a text no longer than the one held takes no
// call into the string's general replace. Kept out of line: inlined where the width bounds the
// length, the copy becomes a string instruction that costs more than the library's memcpy.
[[gnu::noinline]] void assign_bytes(std::string& field, const uint8_t* data, size_t length) {
  if (length <= field.size()) {
    if (length != 0) std::memcpy(field.data(), data, length);  // an empty text may have no bytes
    field.erase(length);
  } else {
    field.assign(reinterpret_cast<const char*>(data), length);
  }
}

// The bytes of subfields that a header's subfield_len claims, as far as the buffer holds them.
uint32_t claimed_subfields(const uint8_t* fixed) {
  return std::min(get_u32(fixed + kOffSubfieldLen), kSubfieldArea);
}

// The signature as the little-endian word that the first four bytes of a header make.
constexpr uint32_t kSignatureWord = uint32_t{kSignature[0]} | uint32_t{kSignature[1]} << 8 |
                                    uint32_t{kSignature[2]} << 16 | uint32_t{kSignature[3]} << 24;
}  // namespace

// ---- Cursor ----

bool JamBase::seek_found() {
  if (walk_failed_ || state_.current_number < base_number()) return false;
  bool within = false;
  if (uint16_t code = within_index(state_.current_number, within)) {
    // Whether other programs appended a message here is unknown: the cursor stands on it,
    // and its load fails with the code, so that the failure is seen and nothing acts on it.
    finish_walk(code);
    return true;
  }
  return within;
}

// A number beyond the records known to exist asks the files, which then show what other
// programs appended meanwhile.
uint16_t JamBase::within_files(int64_t number, bool& within) {
  int64_t high = 0;
  uint16_t code = highest(high);
  within = code == 0 && number <= high;
  return code;
}

// The header of an index entry must be a message header (the signature) of the message that
// the entry's place in the index stands for (its number), after the base header: an entry
// that names another message's header, or none, is passed over.
inline bool JamBase::header_names(const uint8_t* fixed, int64_t offset, int64_t number) {
  return offset >= kBaseHeaderSize && get_u32(fixed) == kSignatureWord &&
         get_u32(fixed + kOffMessageNumber) == number;
}

// A record that names its own header exists, whatever size the files were last seen with.
inline void JamBase::note_named(int32_t offset, const uint8_t* fixed) {
  // The whole header, the fixed part and what subfield_len claims as far as the buffer holds,
  // is what loading this message takes, when the block holds it.
  const uint32_t whole = kMessageHeaderSize + claimed_subfields(fixed);
  note_whole(offset, fixed, state_.header_window.holds(offset, whole) ? whole : 0);
}

// note_named, with the bytes of the whole header that the block holds (0: not all of it).
inline void JamBase::note_whole(int32_t offset, const uint8_t* fixed, uint32_t bytes) {
  known_records_ = std::max(known_records_, state_.current_number - base_number() + 1);
  named_number_ = state_.current_number;
  named_at_ = offset;
  named_view_ = fixed;
  named_bytes_ = bytes;
}

// Small enough to be inlined into the walks: mostly the block held has the fixed part, and a
// step makes no call.
inline uint16_t JamBase::entry_names_current(bool& names) {
  names = false;
  const JamIndexEntry* entry = current_entry();
  if (entry == nullptr || !entry->live()) return 0;
  const int32_t offset = entry->header_offset;
  if (offset < static_cast<int32_t>(kBaseHeaderSize)) return 0;
  const uint8_t* data = state_.header_window.held(offset, kMessageHeaderSize);
  if (data == nullptr) return fetch_names_current(offset, names);
  names = header_names(data, offset, state_.current_number);
  if (names) note_named(offset, data);
  return 0;
}

uint16_t JamBase::fetch_names_current(int32_t offset, bool& names) {
  if (!state_.header_file.is_open()) return kErrNotOpen;
  const uint8_t* data = nullptr;
  uint32_t got = 0;
  if (uint16_t code = fetch_header(offset, kMessageHeaderSize, data, got)) return code;
  // A fixed part cut by the end of the file names no header.
  names = got == kMessageHeaderSize && header_names(data, offset, state_.current_number);
  if (names) note_named(offset, data);
  return 0;
}

void JamBase::forget_named() {
  named_at_ = -1;
  named_bytes_ = 0;
}

uint16_t JamBase::finish_walk(uint16_t code) {
  last_error_ = code;
  walk_failed_ = code != 0;
  return code;
}

uint16_t JamBase::seek_first(int32_t number) {
  clear_own_code();
  state_.current_number = std::max<int64_t>(int64_t{number} - 1, base_number() - 1);
  return seek_next();
}

uint16_t JamBase::seek_next() {
  clear_own_code();
  walk_failed_ = false;
  // Nothing lives below the base number; start the walk there.
  if (state_.current_number < base_number() - 1) state_.current_number = base_number() - 1;
  bool within = false;
  uint16_t code = within_index(state_.current_number, within);
  if (code == 0 && within) ++state_.current_number;
  while (code == 0) {
    bool names = false;
    code = locate_index_entry();
    if (code == 0) code = entry_names_current(names);
    if (code != 0 || names) break;
    code = within_index(state_.current_number, within);
    if (code != 0 || !within) break;
    ++state_.current_number;
  }
  return finish_walk(code);
}

uint16_t JamBase::seek_prior() {
  clear_own_code();
  walk_failed_ = false;
  // Nothing lives beyond the index file; start the walk there. Records known to exist need
  // no size query, so only a start beyond them asks.
  bool within = false;
  uint16_t code = within_index(state_.current_number - 1, within);
  if (code == 0 && !within) {
    int64_t high = 0;
    code = highest(high);
    state_.current_number = high + 1;
  }
  if (code == 0 && state_.current_number >= base_number()) --state_.current_number;
  while (code == 0 && state_.current_number >= base_number()) {
    bool names = false;
    code = locate_index_entry();
    if (code == 0) code = entry_names_current(names);
    if (code != 0 || names) break;
    --state_.current_number;
  }
  return finish_walk(code);
}

int32_t JamBase::position() { return msg_number(); }

void JamBase::set_position(int32_t value) {
  walk_failed_ = false;
  state_.current_number = value;
}

// ---- Header ----

uint16_t JamBase::fetch_header(int64_t offset, uint32_t length, const uint8_t*& data,
                               uint32_t& got) {
  if (!state_.header_window.holds(offset, length)) {
    keep_header_bytes();
    forget_named();  // the block is read anew
  }
  return state_.header_window.fetch(state_.header_file, offset, length, data, got);
}

void JamBase::drop_header_window() {
  keep_header_bytes();
  forget_named();
  state_.header_window.drop();
  state_.index_ahead.drop();
}

void JamBase::keep_header_bytes() {
  if (header_view_ == header_buffer_.data()) return;
  std::copy_n(header_view_, header_bytes_, header_buffer_.data());
  header_view_ = header_buffer_.data();
}

void JamBase::forget_header() {
  header_view_ = header_buffer_.data();
  header_fields_ = JamMessageHeader{};
  fixed_pending_ = false;
  header_loaded_at_ = -1;
  header_bytes_ = 0;
  pending_ &= kPendDate | kPendTime;
}

uint16_t JamBase::read_header_at(int32_t offset) {
  header_loaded_at_ = -1;
  header_bytes_ = 0;
  header_view_ = header_buffer_.data();  // the header held is replaced
  DosFile& file = state_.header_file;
  const uint8_t* data = nullptr;
  uint32_t got = 0;
  uint16_t code = 0;
  if (offset < 0) {
    code = kErrSeek;
  } else if (!file.is_open()) {
    code = kErrNotOpen;
  } else {
    // The header must be whole: the fixed part and what subfield_len claims, as far as the
    // buffer holds. The fixed part is fetched first for that length, then the whole header
    // in one piece (from the same block, unless it runs past it), so both come from the
    // same read.
    uint32_t wanted = kMessageHeaderSize;
    code = fetch_header(offset, kMessageHeaderSize, data, got);
    if (code == 0 && got == kMessageHeaderSize) {
      wanted += claimed_subfields(data);
      // Mostly the block just fetched holds the whole header, and data points at it already.
      if (wanted > kMessageHeaderSize) {
        if (state_.header_window.holds(offset, wanted))
          got = wanted;
        else
          code = fetch_header(offset, wanted, data, got);
      }
    }
    if (code == 0 && got < wanted) code = own_code(kErrShortRead);
  }
  if (code != 0) {
    // Getters of a header that could not be read report zeros, not a stale message.
    header_fields_ = JamMessageHeader{};
    fixed_pending_ = false;
    return code;
  }
  hold_header(data, got, offset);
  return 0;
}

void JamBase::hold_header(const uint8_t* data, uint32_t bytes, int64_t offset) {
  header_view_ = data;
  header_bytes_ = bytes;
  header_loaded_at_ = offset;
  fixed_pending_ = true;
}

void JamBase::accept_header(const uint8_t* data, uint32_t bytes, int64_t offset) {
  hold_header(data, bytes, offset);
  date_stamp_ = get_u32(data + kOffDateWritten);
  pending_ = kPendSubfields | kPendDate | kPendTime;
}

template <typename Visit>
void JamBase::for_each_subfield(Visit&& visit) {
  // The subfield area is what subfield_len claims, as far as it was read (at most 4000 bytes,
  // so no sum below overflows).
  const uint64_t area = subfield_area();
  const uint8_t* base = header_view_ + kMessageHeaderSize;
  uint64_t offset = 0;
  while (offset + kSubfieldHeadSize <= area) {
    JamSubfieldHead head;
    decode_subfield_head(base + offset, head);
    const uint64_t data = offset + kSubfieldHeadSize;
    const size_t length = static_cast<size_t>(std::min<uint64_t>(head.data_len, area - data));
    if (!visit(head.lo_id, base + data, length)) return;
    offset = data + head.data_len;
  }
}

void JamBase::add_control_line(const char* prefix, const uint8_t* data, size_t length) {
  // Only whole control lines go in: each starts with byte 1 and ends with its CR, even when
  // its text must be cut, so that the body that follows is never joined to it.
  int32_t& fill = state_.control_fill;
  auto& buffer = state_.control_buffer;
  constexpr int32_t kLast = static_cast<int32_t>(kControlBuffer) - 1;  // room kept for the CR
  if (fill + 2 > static_cast<int32_t>(kControlBuffer)) return;
  auto put = [&](uint8_t c) {
    if (fill < kLast) buffer[static_cast<size_t>(fill++)] = c;
  };
  put(static_cast<uint8_t>(kControlChar));
  for (const char* p = prefix; *p != 0; ++p) put(static_cast<uint8_t>(*p));
  for (size_t i = 0; i < std::min(length, kControlDataWidth); ++i) put(data[i]);
  buffer[static_cast<size_t>(fill++)] = 13;
}

void JamBase::apply_subfield(uint16_t kind, const uint8_t* data, size_t length, uint8_t wanted) {
  const NetAddress zero;
  auto control = [&](const char* prefix) {
    if ((wanted & kPendControl) != 0) add_control_line(prefix, data, length);
  };
  switch (kind) {
    case sf::kOrigAddr:
      if ((wanted & kPendOrig) != 0)
        parse_address(bytes_text(data, length, kAddressWidth), zero, state_.orig_addr);
      break;
    case sf::kDestAddr:
      if ((wanted & kPendDest) != 0)
        parse_address(bytes_text(data, length, kAddressWidth), zero, state_.dest_addr);
      break;
    case sf::kMsgId:
      control("MSGID: ");
      break;
    case sf::kReply:
      control("REPLY: ");
      break;
    case sf::kPid:
      control("PID: ");
      break;
    case sf::kTrace:
      control("Via ");
      break;
    case sf::kControl:
      control("");
      break;
    case sf::kSeenBy:
      control("SEEN-BY: ");
      break;
    case sf::kPath:
      control("PATH: ");
      break;
    case sf::kFlags:
      control("FLAGS: ");
      break;
    default:
      break;
  }
}

// Decoding a field later gives what decoding it at load time gave: whatever changes the header
// buffer, subfield_len, the attribute or date_written settles the fields first, and a setter
// that replaces a field takes it off the pending ones.
void JamBase::decode_others(uint8_t wanted) {
  if ((wanted & (kPendDate | kPendTime)) != 0) {
    DateTimeParts parts = stamp_to_parts(date_stamp_);
    if ((wanted & kPendDate) != 0) state_.date_text = format_date_mask(parts, "MM-DD-YY");
    if ((wanted & kPendTime) != 0) state_.time_text = format_date_mask(parts, "HH:II");
  }
  if ((wanted & kPendSubfields) == 0) return;
  const uint8_t others = wanted & (kPendOrig | kPendDest | kPendControl);
  if (others != 0) {
    // What the subfields do not give stays empty.
    if ((others & kPendOrig) != 0) state_.orig_addr = NetAddress{};
    if ((others & kPendDest) != 0) state_.dest_addr = NetAddress{};
    if ((others & kPendControl) != 0) state_.control_fill = 0;
    for_each_subfield([&](uint16_t kind, const uint8_t* data, size_t length) {
      apply_subfield(kind, data, length, others);
      return true;
    });
  }
  if ((wanted & kPendTexts) != 0) decode_texts(wanted);
}

namespace {

// The names and the subject, which the scan asks of every message: a tight walk over the
// `area` bytes of subfields finds where the last subfield of the kinds wanted (a bit set)
// starts, a later one replacing an earlier one (offset + 1; 0: none), and only that one is
// copied.
[[gnu::always_inline]] inline uint32_t last_subfield(const uint8_t* subfields, uint64_t area,
                                                     uint32_t kinds) {
  static_assert(sf::kSender < 32 && sf::kRecipient < 32 && sf::kSubject < 32 &&
                sf::kAttachedFile < 32 && sf::kRequestedFile < 32);
  uint64_t offset = 0;  // area is at most 4000, so no sum below overflows
  uint32_t last = 0;
  if (kinds != 0 && (kinds & (kinds - 1)) == 0) {
    // One kind, as for every subject but a file's: a compare instead of a bit test.
    const auto wanted = static_cast<uint16_t>(std::countr_zero(kinds));
    while (offset + kSubfieldHeadSize <= area) {
      if (get_u16(subfields + offset) == wanted) last = static_cast<uint32_t>(offset + 1);
      offset += kSubfieldHeadSize + uint64_t{get_u32(subfields + offset + 4)};
    }
    return last;
  }
  while (offset + kSubfieldHeadSize <= area) {
    const uint16_t kind = get_u16(subfields + offset);
    if (kind < 32 && ((kinds >> kind) & 1) != 0) last = static_cast<uint32_t>(offset + 1);
    offset += kSubfieldHeadSize + uint64_t{get_u32(subfields + offset + 4)};
  }
  return last;
}

// The data of the subfield starting at `at`, as far as it was read and at most `width` bytes.
[[gnu::always_inline]] inline std::string_view text_at(const uint8_t* subfields, uint64_t area,
                                                       uint32_t at, size_t width) {
  if (at == 0) return {};
  const uint64_t data = at - 1 + kSubfieldHeadSize;
  const uint64_t claimed = get_u32(subfields + at - 1 + 4);
  return {reinterpret_cast<const char*>(subfields + data),
          static_cast<size_t>(std::min<uint64_t>({claimed, area - data, width}))};
}

// The attached or requested file names the subject only with its attribute.
[[gnu::always_inline]] inline std::string_view subject_of(const uint8_t* subfields, uint64_t area,
                                                          uint32_t attribute) {
  uint32_t kinds = 1u << sf::kSubject;
  if ((attribute & attr::kFileAttach) != 0) kinds |= 1u << sf::kAttachedFile;
  if ((attribute & attr::kFileRequest) != 0) kinds |= 1u << sf::kRequestedFile;
  return text_at(subfields, area, last_subfield(subfields, area, kinds), kSubjectWidth);
}

}  // namespace

void JamBase::decode_texts(uint8_t wanted) {
  const uint8_t* const subfields = header_view_ + kMessageHeaderSize;
  const uint64_t area = subfield_area();
  auto put = [&](std::string& field, uint32_t kind, size_t width) {
    const std::string_view text =
        text_at(subfields, area, last_subfield(subfields, area, 1u << kind), width);
    assign_bytes(field, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  if ((wanted & kPendFrom) != 0) put(state_.from_name, sf::kSender, kNameWidth);
  if ((wanted & kPendTo) != 0) put(state_.to_name, sf::kRecipient, kNameWidth);
  if ((wanted & kPendSubject) != 0) {
    const std::string_view text = subject_of(subfields, area, attribute());
    assign_bytes(state_.subject, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
}

uint16_t JamBase::load_header() {
  clear_own_code();
  last_error_ = 0;
  text_error_ = 0;
  last_line_wrapped_ = false;
  // Mostly the walk that led here checked this header, and the block it is in stays.
  uint32_t bytes = 0;
  if (const uint8_t* data = walked_header(bytes)) {
    accept_header(data, bytes, named_at_);
    return 0;
  }
  return load_named_header();
}

const uint8_t* JamBase::walked_header(uint32_t& bytes) {
  if (walk_failed_ || named_bytes_ == 0 || named_number_ != state_.current_number) return nullptr;
  const JamIndexEntry* entry = current_entry();
  if (entry == nullptr || entry->header_offset != named_at_) return nullptr;
  bytes = named_bytes_;
  return named_view_;
}

uint16_t JamBase::load_named_header() {
  // This message's fields replace the ones held; the date and time texts stay those of the
  // last header loaded until one is. Until this load succeeds no header is loaded, so that
  // nothing a failed load leaves can be rewritten or deleted.
  forget_header();
  state_.from_name.clear();
  state_.to_name.clear();
  state_.subject.clear();
  state_.orig_addr = NetAddress{};
  state_.dest_addr = NetAddress{};
  state_.control_fill = 0;
  if (walk_failed_) return last_error_ = kErrSeek;  // the walk that led here failed
  bool within = false;
  if (state_.current_number >= base_number())
    last_error_ = within_index(state_.current_number, within);
  if (last_error_ == 0 && !within) return 0;
  if (last_error_ == 0) last_error_ = locate_index_entry();
  if (last_error_ != 0) return last_error_;
  const JamIndexEntry* entry = current_entry();
  last_error_ = read_header_at(entry != nullptr ? entry->header_offset : -1);
  // The walk that stood on this message checked the same bytes, unless the block was read anew.
  const bool named = named_at_ == header_loaded_at_ && named_number_ == state_.current_number;
  if (last_error_ == 0 && !named &&
      !header_names(header_view_, header_loaded_at_, state_.current_number))
    last_error_ = kErrBadLink;
  if (last_error_ != 0) {
    forget_header();
    return last_error_;
  }
  accept_header(header_view_, header_bytes_, header_loaded_at_);
  return 0;
}

int32_t JamBase::msg_number() {
  return static_cast<int32_t>(fixed_word(kOffMessageNumber, header_fields_.message_number));
}
const std::string& JamBase::from_name() {
  decode_fields(kPendFrom);
  return state_.from_name;
}
const std::string& JamBase::to_name() {
  decode_fields(kPendTo);
  return state_.to_name;
}
const std::string& JamBase::subject() {
  decode_fields(kPendSubject);
  return state_.subject;
}
const std::string& JamBase::date_text() {
  decode_fields(kPendDate);
  return state_.date_text;
}
const std::string& JamBase::time_text() {
  decode_fields(kPendTime);
  return state_.time_text;
}
void JamBase::orig_addr(NetAddress& address) {
  decode_fields(kPendOrig);
  address = state_.orig_addr;
}
void JamBase::dest_addr(NetAddress& address) {
  decode_fields(kPendDest);
  address = state_.dest_addr;
}
uint16_t JamBase::cost() { return header().cost; }
int32_t JamBase::reply_to() { return static_cast<int32_t>(header().reply_to); }
int32_t JamBase::first_reply() { return static_cast<int32_t>(header().reply_first); }
int32_t JamBase::next_reply() { return static_cast<int32_t>(header().reply_next); }
void JamBase::set_next_reply(int32_t number) {
  header().reply_next = static_cast<uint32_t>(number);
}

bool JamBase::is_local() { return has_attribute(attr::kLocal); }
bool JamBase::is_crash() { return has_attribute(attr::kCrash); }
bool JamBase::is_kill_sent() { return has_attribute(attr::kKillSent); }
bool JamBase::is_sent() { return has_attribute(attr::kSent); }
bool JamBase::is_file_attach() { return has_attribute(attr::kFileAttach); }
bool JamBase::is_receipt_req() { return has_attribute(attr::kReceiptReq); }
bool JamBase::is_audit_req() { return has_attribute(attr::kAuditReq); }
bool JamBase::is_receipt() { return false; }  // JAM has no such bit
bool JamBase::is_file_req() { return has_attribute(attr::kFileRequest); }
bool JamBase::is_received() { return has_attribute(attr::kReceived); }
bool JamBase::is_private() { return has_attribute(attr::kPrivate); }
bool JamBase::is_deleted() { return has_attribute(attr::kDeleted); }
bool JamBase::is_echo_pending() { return true; }  // JAM keeps no export flag

// ---- Body ----

uint16_t JamBase::rewind_text() {
  clear_own_code();
  text_error_ = 0;
  last_line_wrapped_ = false;
  if (header_loaded_at_ < 0) {
    // No header loaded: there is no body to present, and an empty one is not it.
    state_.text_end = -1;
    state_.text_position = 0;
    text_error_ = kErrSeek;
    return text_error_;
  }
  decode_fields(kPendControl);
  state_.text_end = int64_t{header().text_offset} + header().text_length - 1;
  state_.text_position = state_.control_fill > 0 ? -state_.control_fill : body_offset();
  return 0;
}

uint16_t JamBase::refill_text_buffer() {
  int64_t start = std::max<int64_t>(state_.text_position - kReadLead, 0);
  state_.text_buffer_start = start;
  state_.text_buffer_fill = 0;
  DosFile& file = state_.body_file;
  if (uint16_t code = seek_to(file, start)) return code;
  uint32_t actual = 0;
  if (uint16_t code = read_block_retry(file, text_buffer_.data(), kTextBuffer, actual)) return code;
  state_.text_buffer_fill = std::min(actual, kTextBuffer);
  return 0;
}

char JamBase::read_char() {
  int64_t& p = state_.text_position;
  if (p < 0) {
    decode_fields(kPendControl);
    int64_t index = state_.control_fill + p;
    char c = index >= 0 && index < state_.control_fill
                 ? static_cast<char>(state_.control_buffer[static_cast<size_t>(index)])
                 : 0;
    if (++p == 0) p = body_offset();
    return c;
  }
  if (p < state_.text_buffer_start || p >= state_.text_buffer_start + state_.text_buffer_fill) {
    uint16_t code = refill_text_buffer();
    if (code != 0) {
      last_error_ = code;
      if (text_error_ == 0) text_error_ = code;
    }
  }
  int64_t index = p - state_.text_buffer_start;
  if (index < 0 || index >= state_.text_buffer_fill) {
    // The body file ends (or cannot be read) here: the body ends too, and it was not read
    // whole, which the reader is told.
    if (state_.text_end >= p) {
      state_.text_end = p - 1;
      if (text_error_ == 0) text_error_ = own_code(kErrShortRead);
    }
    ++p;
    return 0;
  }
  ++p;
  return static_cast<char>(text_buffer_[static_cast<size_t>(index)]);
}

bool JamBase::text_ended() {
  int64_t p = state_.text_position;
  if (p < 0) return false;
  return !(p >= body_offset() && p <= state_.text_end);
}

std::string JamBase::read_line(uint8_t max) {
  std::string line;
  LineWrap wrap(line, max, last_line_wrapped_, false, utf8_text_);
  int64_t break_position = 0;
  while (wrap.room() && !text_ended()) {
    const LineWrap::Step step = wrap.take(read_char());
    if (step == LineWrap::Step::kEnd) return line;
    if (step == LineWrap::Step::kBreak) break_position = state_.text_position;
  }
  if (!text_ended() && wrap.cut()) state_.text_position = break_position;
  return line;
}

bool JamBase::last_line_wrapped() { return last_line_wrapped_; }

int32_t JamBase::text_position() {
  return static_cast<int32_t>(std::clamp<int64_t>(state_.text_position, INT32_MIN, INT32_MAX));
}

void JamBase::set_text_position(int32_t position) { state_.text_position = position; }

// ---- Last-read pointers ----

uint16_t JamBase::find_last_read(DosFile& file, int32_t user, int64_t& record, JamLastRead& found) {
  record = -1;
  std::array<uint8_t, kLastReadBlock * kLastReadSize> block{};
  int64_t first = 0;
  if (uint16_t code = seek_to(file, 0)) return code;
  for (;;) {
    uint32_t actual = 0;
    if (uint16_t code = read_block_retry(file, block.data(), kLastReadBlock, actual)) return code;
    actual = std::min(actual, kLastReadBlock);
    for (uint32_t i = 0; i < actual; ++i) {
      JamLastRead r;
      decode_last_read(block.data() + i * kLastReadSize, r);
      if (r.user_id == static_cast<uint32_t>(user)) {
        record = first + i;
        found = r;
      }
    }
    if (record >= 0 || actual == 0) return 0;
    first += actual;
  }
}

int32_t JamBase::last_read(int32_t user) {
  DosFile file;
  last_error_ = open_once(file, file_name(kLastReadExt), kLastReadSize);
  if (last_error_ != 0) return 0;
  int64_t record = -1;
  JamLastRead found;
  uint16_t code = find_last_read(file, user, record, found);
  int32_t result = code == 0 && record >= 0 ? static_cast<int32_t>(found.high_read_msg) : 0;
  uint16_t closed = close_file(file);
  last_error_ = code != 0 ? code : closed;
  return result;
}

void JamBase::set_last_read(int32_t user, int32_t value) {
  DosFile file;
  last_error_ = open_once(file, file_name(kLastReadExt), kLastReadSize);
  if (last_error_ != 0) return;
  int64_t record = -1;
  JamLastRead r;
  uint16_t code = find_last_read(file, user, record, r);
  if (code == 0 && record < 0) {
    // A new record goes after the last whole one; a size that is not known writes nothing.
    r.user_crc = static_cast<uint32_t>(user);
    r.user_id = static_cast<uint32_t>(user);
    int64_t bytes = 0;
    code = file_bytes(file, bytes);
    record = bytes / kLastReadSize;
  }
  if (code == 0) {
    r.last_read_msg = static_cast<uint32_t>(value);
    r.high_read_msg = static_cast<uint32_t>(value);
    std::array<uint8_t, kLastReadSize> raw{};
    encode_last_read(r, raw.data());
    code = seek_to(file, record * kLastReadSize);
    if (code == 0) code = write_all(file, raw.data(), 1);
  }
  uint16_t closed = close_file(file);
  last_error_ = code != 0 ? code : closed;
}

// ---- Search by recipient ----

uint16_t JamBase::find_addressed_first(const std::string& name, const std::string& alias) {
  state_.search_name = name.substr(0, kSearchWidth);
  state_.search_alias = alias.substr(0, kSearchWidth);
  state_.search_name_crc = name_crc(state_.search_name);
  state_.search_alias_crc = name_crc(state_.search_alias);
  state_.current_number = base_number() - 1;
  return find_addressed_next();
}

uint16_t JamBase::find_addressed_next() {
  walk_failed_ = false;
  if (state_.current_number < base_number() - 1) state_.current_number = base_number() - 1;
  ++state_.current_number;
  const std::string name = upper_text(state_.search_name);
  const std::string alias = upper_text(state_.search_alias);
  bool match = false;
  bool within = false;
  uint16_t code = within_index(state_.current_number, within);
  while (code == 0 && within && !match) {
    code = locate_index_entry();
    const JamIndexEntry* entry = code == 0 ? current_entry() : nullptr;
    // Only live entries are candidates: an empty name's CRC equals a deleted entry's.
    if (entry != nullptr && entry->live() &&
        (entry->name_crc == state_.search_name_crc || entry->name_crc == state_.search_alias_crc)) {
      // An entry that names no header of its own message is passed over.
      bool names = false;
      code = entry_names_current(names);
      if (code == 0 && names) {
        settle_fields();  // the fields of the header held stay as they are
        code = read_header_at(entry->header_offset);
      }
      if (code == 0 && names && !has_attribute(attr::kReceived)) {
        for_each_subfield([&](uint16_t kind, const uint8_t* data, size_t length) {
          if (kind != sf::kRecipient) return true;
          state_.to_name = bytes_text(data, length, kNameWidth);
          const std::string to = upper_text(state_.to_name);
          match = to == name || to == alias;
          return !match;
        });
      }
    }
    if (code != 0 || match) break;
    ++state_.current_number;
    code = within_index(state_.current_number, within);
  }
  if (code != 0) forget_header();
  return finish_walk(code);
}

bool JamBase::find_addressed_found() { return seek_found(); }

// ---- The scan's step ----

// Messages whose header the windows hold are passed over here; any other message goes through
// the operations, and the walk then goes on here.
void JamBase::scan_step(int32_t from, const SubjectKey& key, ScanStop& stop) {
  clear_own_code();
  take_held_scan_step(*this, from, key, stop);
}

// The walk of seek_next, seek_found, load_header and subject over the messages that need
// nothing read: the walk stays within the index window and the records known to exist, and the
// header of each message lies whole in the header window. It makes their checks, passes over
// the messages whose subject does not carry the key, and leaves the base on the last message it
// stood on, as the operations leave it (unchanged when it stood on none). true: stopped at a
// message whose subject carries the key; false: the next message needs the operations.
bool JamBase::held_scan(const SubjectKey& key, ScanStop& stop) {
  const int64_t base = base_number();
  int64_t number = state_.current_number;
  if (walk_failed_ || number < base - 1) return false;
  int64_t known = known_records_;
  int32_t offset = -1;  // the last message stood on: its header's offset, bytes and size
  const uint8_t* fixed = nullptr;
  uint32_t whole = 0;
  int64_t passed = -1;  // the number of the message before it, passed over
  bool matched = false;
  // The header block and the index window stay as they are along the walk: their bounds are
  // taken once.
  int64_t block_start = 0, block_end = 0;
  const uint8_t* const block = state_.header_window.block(block_start, block_end);
  if (block == nullptr) return false;
  const int64_t first = base + state_.window_start;  // the number of the window's first entry
  const uint64_t entries = state_.window_count;
  const SubjectKey::FirstCharacter refusal = key.first_character();
  for (int64_t next = number; !matched;) {
    if (next - base >= known) break;  // within_index would ask the files
    ++next;
    const auto slot = static_cast<uint64_t>(next - first);  // below the window: very large
    if (slot >= entries) break;                             // the window would move
    const JamIndexEntry& entry = window_[static_cast<size_t>(slot)];
    const int32_t at = entry.header_offset;
    if (!entry.live()) continue;
    if (at < block_start || at + int64_t{kMessageHeaderSize} > block_end) break;  // would read
    const uint8_t* const data = block + (at - block_start);
    if (!header_names(data, at, next)) continue;
    const uint32_t sublen = claimed_subfields(data);
    if (at + int64_t{kMessageHeaderSize} + sublen > block_end) break;  // the block would be read
    if (offset >= 0) passed = number;
    number = next;
    known = std::max(known, number - base + 1);
    offset = at;
    fixed = data;
    whole = kMessageHeaderSize + sublen;
    const std::string_view subject =
        subject_of(data + kMessageHeaderSize, sublen, get_u32(data + kOffAttribute));
    matched = !refusal.refuses(subject) && key.matches(subject);
  }
  if (offset < 0) return false;
  // Numbers rise along the walk: the one before is the highest passed over.
  if (passed >= 0) stop.passed = std::max(stop.passed, static_cast<int32_t>(passed));
  state_.current_number = number;
  note_whole(offset, fixed, whole);
  finish_walk(0);
  text_error_ = 0;
  last_line_wrapped_ = false;
  accept_header(fixed, whole, offset);
  return end_held_scan(stop, msg_number(), matched);
}
