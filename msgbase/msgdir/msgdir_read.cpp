// MsgDirBase reading: header fields straight from the open message file's window, the date
// field forms, the zone and point control lines, and the body reader (one read per line).
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

#include "msgbase/file_helpers.h"
#include "msgbase/line_wrap.h"
#include "msgbase/msgdir/msgdir_base.h"
#include "msgbase/text_helpers.h"

using namespace msgdir;

namespace {

// The two digits of the month whose English abbreviation `name` is (any case); "00" for none.
void month_digits(std::string_view name, char* out) {
  static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  int month = 0;
  for (int m = 0; m < 12 && month == 0; ++m) {
    bool same = true;
    for (size_t i = 0; i < 3 && same; ++i)
      same = std::toupper(static_cast<unsigned char>(name[i])) == kMonths[m][i];
    if (same) month = m + 1;
  }
  out[0] = static_cast<char>('0' + month / 10);
  out[1] = static_cast<char>('0' + month % 10);
}

}  // namespace

bool MsgDirBase::writable() const { return state_.file_open || state_.temp_exists; }

// Header fields are read and written through a window that starts at offset 0, so that the
// whole header stays in it: moving the window to each field would cost a read per field.
bool MsgDirBase::seek_field(int32_t position) {
  if (!writable() && open_message_file(false) != 0) return false;
  BufferedFile& file = state_.file;
  if (position < kHeaderSize && !file.holds(position) && file.seek(0) && !file.fill_window())
    return false;
  return file.seek(position);
}

uint8_t MsgDirBase::byte_at(int32_t position) {
  if (!seek_field(position)) return 0;
  uint8_t b = 0;
  uint16_t got = 0;
  // A byte that cannot be read reads as 0; load_header made sure the header is there whole.
  return state_.file.read_block(&b, 1, got) && got == 1 ? b : 0;
}

uint8_t MsgDirBase::read_header_byte(uint16_t offset) {
  // A loaded header is in memory; a message being composed is read from its file.
  if (state_.loaded != 0 && offset < kHeaderSize) return state_.header[offset];
  return byte_at(offset);
}

uint16_t MsgDirBase::read_header_word(uint16_t offset) {
  return static_cast<uint16_t>(read_header_byte(offset) +
                               256 * read_header_byte(static_cast<uint16_t>(offset + 1)));
}

std::string MsgDirBase::read_header_string(uint16_t offset, uint16_t max) {
  std::string text;
  header_text(offset, max, text);
  return text;
}

void MsgDirBase::header_text(uint16_t offset, uint16_t max, std::string& text) {
  // A loaded header is in memory: the text is taken in one piece, into storage the getters
  // keep from message to message.
  if (state_.loaded != 0 && offset + max <= kHeaderSize) {
    const char* field = reinterpret_cast<const char*>(state_.header.data() + offset);
    const void* nul = std::memchr(field, 0, max);
    text.assign(field, nul ? static_cast<const char*>(nul) - field : max);
    return;
  }
  text.clear();
  for (uint16_t i = 0; i < max; ++i) {
    uint8_t b = read_header_byte(static_cast<uint16_t>(offset + i));
    if (b == 0) break;  // whatever follows the terminating NUL is not part of the text
    text.push_back(static_cast<char>(b));
  }
}

const std::string& MsgDirBase::from_name() {
  header_text(kFromUser, kNameChars, texts_.from);
  return texts_.from;
}
const std::string& MsgDirBase::to_name() {
  header_text(kToUser, kNameChars, texts_.to);
  return texts_.to;
}
const std::string& MsgDirBase::subject() {
  header_text(kSubject, kSubjectChars, texts_.subject);
  return texts_.subject;
}
uint16_t MsgDirBase::cost() { return read_header_word(kCost); }
const std::string& MsgDirBase::date_text() { return state_.date_text; }
const std::string& MsgDirBase::time_text() { return state_.time_text; }
int32_t MsgDirBase::reply_to() { return read_header_word(kReplyTo); }
int32_t MsgDirBase::first_reply() { return read_header_word(kFirstReply); }
void MsgDirBase::orig_addr(NetAddress& address) {
  ensure_addresses();
  address = state_.origin;
}
void MsgDirBase::dest_addr(NetAddress& address) {
  ensure_addresses();
  address = state_.destination;
}

bool MsgDirBase::attribute(uint16_t bit) {
  uint8_t byte = bit <= 0xFF ? read_header_byte(kAttribute) : read_header_byte(kAttribute + 1);
  uint8_t mask = static_cast<uint8_t>(bit <= 0xFF ? bit : bit >> 8);
  return (byte & mask) != 0;
}

bool MsgDirBase::is_local() { return attribute(kAttrLocal); }
bool MsgDirBase::is_crash() { return attribute(kAttrCrash); }
bool MsgDirBase::is_kill_sent() { return attribute(kAttrKillSent); }
bool MsgDirBase::is_sent() { return attribute(kAttrSent); }
bool MsgDirBase::is_file_attach() { return attribute(kAttrFileAttach); }
bool MsgDirBase::is_receipt_req() { return attribute(kAttrReceiptReq); }
bool MsgDirBase::is_audit_req() { return attribute(kAttrAuditReq); }
bool MsgDirBase::is_receipt() { return attribute(kAttrIsReceipt); }
bool MsgDirBase::is_file_req() { return attribute(kAttrFileReq); }
bool MsgDirBase::is_received() { return attribute(kAttrReceived); }
bool MsgDirBase::is_private() { return attribute(kAttrPrivate); }

bool MsgDirBase::text_ended() { return state_.text_ended; }
bool MsgDirBase::last_line_wrapped() { return last_line_wrapped_; }
int32_t MsgDirBase::text_position() { return state_.cursor; }
void MsgDirBase::set_text_position(int32_t position) { state_.cursor = position; }

uint16_t MsgDirBase::load_header() {
  close_message_file();
  discard_temp_file();
  last_line_wrapped_ = false;
  text_error_ = 0;
  state_.body_error = 0;
  state_.write_error = 0;
  state_.loaded = 0;
  state_.body_ready = state_.addresses_ready = false;
  state_.text_ended = false;
  state_.destination = NetAddress{};
  state_.origin = NetAddress{};
  state_.destination.zone = state_.origin.zone = state_.default_zone;
  state_.body_start = state_.cursor = state_.text_limit = kHeaderSize;

  // The header record only, read-only: the body is read when a body operation asks, and the
  // file is opened for writing when a setter needs it. A file that is not there was deleted
  // by another program since the map was built, and reads as an empty message; the directory
  // is asked before that is believed, since an open that fails for another reason must not
  // pass a request over in silence. Any other failure is one.
  uint16_t code = 0;
  state_.status = kStatusOk;
  DosFile file;
  bool gone = false;
  code = open_for_reading(state_.current, file, gone);
  if (code != 0) {
    if (gone) {
      state_.status = kStatusNoFile;
      return 0;
    }
    state_.status = kStatusOpenFailed;
    return code;
  }
  size_t got = 0;
  code = read_bytes_retry(file, state_.header.data(), kHeaderSize, got);
  if (code == 0 && got != kHeaderSize)
    code = kErrShortHeader;  // no whole header: nothing of it is believed
  (void)close_file(file);    // opened read-only: nothing to lose
  if (code != 0) {
    state_.status = kStatusOpenFailed;
    return code;
  }

  state_.loaded = state_.current;
  state_.origin.net = read_header_word(kOrigNet);
  state_.origin.node = read_header_word(kOrigNode);
  state_.destination.net = read_header_word(kDestNet);
  state_.destination.node = read_header_word(kDestNode);
  if (!parse_date_field()) {
    state_.date_text = "09-06-89";
    state_.time_text = "19:76";
  }
  return 0;
}

uint16_t MsgDirBase::ensure_body() {
  if (state_.body_ready) return state_.body_error;
  state_.body_ready = true;
  state_.text_limit = kHeaderSize;
  if (state_.loaded == 0) return 0;  // no message: an empty body
  if (uint16_t code = open_message_file(false)) return state_.body_error = code;
  // The body ends at its first NUL, or where the file ends.
  std::array<uint8_t, kLineBytes> chunk{};
  int32_t at = kHeaderSize;
  if (!state_.file.seek(at)) return state_.body_error = state_.file.last_error();
  for (;;) {
    uint16_t got = 0;
    const bool ok = state_.file.read_block(chunk.data(), kLineBytes, got);
    size_t i = 0;
    while (i < got && chunk[i] != 0) ++i;
    at += static_cast<int32_t>(i);
    if (!ok) state_.body_error = state_.file.last_error();
    if (i < got || !ok || got == 0) break;
  }
  state_.text_limit = at;
  return state_.body_error;
}

void MsgDirBase::ensure_addresses() {
  if (state_.addresses_ready || state_.loaded == 0) return;
  state_.addresses_ready = true;
  // Every line is looked at for the zone and point lines, wherever it stands in the body; the
  // reading position stays where it was.
  const int32_t cursor = state_.cursor;
  const bool ended = state_.text_ended, wrapped = last_line_wrapped_;
  state_.cursor = kHeaderSize;
  state_.text_ended = false;
  last_line_wrapped_ = false;
  while (!state_.text_ended) process_control_line(read_line(128));
  state_.cursor = cursor;
  state_.text_ended = ended;
  last_line_wrapped_ = wrapped;
}

uint16_t MsgDirBase::rewind_text() {
  state_.body_start = state_.cursor = kHeaderSize;
  state_.text_ended = false;
  last_line_wrapped_ = false;
  // A body that could not be read whole stays an error of this message's text.
  text_error_ = ensure_body();
  if (text_error_ != 0) state_.text_ended = true;
  return text_error_;
}

bool MsgDirBase::parse_date_field() {
  // The field up to its NUL, padded with blanks to its width (kept off the heap: every message
  // of a scan comes here).
  std::array<char, kDateTimeBytes> field;
  field.fill(' ');
  for (uint16_t i = 0; i < kDateTimeBytes; ++i) {
    const uint8_t b = read_header_byte(static_cast<uint16_t>(kDateTime + i));
    if (b == 0) break;
    field[i] = static_cast<char>(b);
  }
  const std::string_view s(field.data(), field.size());
  // Positions below count from 1, as the forms are usually written down.
  std::array<char, 5> time;
  std::array<char, 8> date;
  auto copy = [&s](char* out, size_t from, size_t count) { s.copy(out, count, from - 1); };
  // Month name, day and year into "MM-DD-YY".
  auto named_month = [&](size_t month, size_t day, size_t year) {
    month_digits(s.substr(month - 1, 3), date.data());
    date[2] = date[5] = '-';
    copy(date.data() + 3, day, 2);
    copy(date.data() + 6, year, 2);
  };
  if (s[2] == ' ' && s[10] == ' ') {  // "01 Jan 95  14:30:00"
    copy(time.data(), 12, 5);
    named_month(4, 1, 8);
  } else if (s[2] == ' ') {  // one space before the time
    copy(time.data(), 11, 5);
    named_month(4, 1, 8);
  } else if (s[3] == ' ') {  // "Tue  1 Jan 95 14:30"
    copy(time.data(), 15, 5);
    named_month(8, 5, 12);
  } else if (s[2] == '-') {  // "01-02-1995 14:30"
    copy(time.data(), 12, 5);
    copy(date.data(), 4, 3);
    copy(date.data() + 3, 1, 3);
    copy(date.data() + 6, 9, 2);
  } else {
    return false;
  }
  for (char& c : time)
    if (c == ' ') c = '0';
  for (char& c : date)
    if (c == ' ') c = '0';
  state_.time_text.assign(time.data(), time.size());
  state_.date_text.assign(date.data(), date.size());
  return true;
}

void MsgDirBase::skip_line_marks() {
  if (byte_at(state_.cursor) == 10) ++state_.cursor;
  if (byte_at(state_.cursor) == kControlChar) ++state_.cursor;
}

void MsgDirBase::process_control_line(const std::string& line) {
  std::string text = line;
  if (!text.empty() && text[0] == '\n') text.erase(0, 1);
  if (!text.empty() && text[0] == kControlChar) text.erase(0, 1);
  parse_intl(text);
  parse_point_lines(text);
}

void MsgDirBase::parse_intl(const std::string& line) {
  if (upper_text(line.substr(0, 4)) != "INTL") return;
  auto zone_of = [](const std::string& word) -> uint16_t {
    std::string w = trim(word, ' ');
    size_t colon = w.find(':');
    if (colon == std::string::npos) return 0;
    return static_cast<uint16_t>(text_to_long(w.substr(0, colon)));
  };
  state_.destination.zone = zone_of(word_at(line, 2));
  state_.origin.zone = zone_of(word_at(line, 3));
}

void MsgDirBase::parse_point_lines(const std::string& line) {
  std::string key = upper_text(line.substr(0, 4));
  int32_t point = 0;
  if (key == "TOPT" && parse_long(trim(word_at(line, 2), ' '), point))
    state_.destination.point = static_cast<uint16_t>(point);
  if (key == "FMPT" && parse_long(trim(word_at(line, 2), ' '), point))
    state_.origin.point = static_cast<uint16_t>(point);
}

char MsgDirBase::read_char() {
  text_error_ = ensure_body();
  if (state_.cursor < state_.text_limit && seek_field(state_.cursor)) {
    uint8_t b = 0;
    uint16_t got = 0;
    if (!state_.file.read_block(&b, 1, got) || got != 1) {
      state_.body_error =
          state_.file.last_error() != 0 ? state_.file.last_error() : platform::dos::kReadFault;
      text_error_ = state_.body_error;
    } else if (b != 0) {
      ++state_.cursor;
      return static_cast<char>(b);
    }
  }
  state_.text_ended = true;
  return 0;
}

// The line rules of the generic reader, over one block of at most 255 bytes: a line never
// spans more of the file than that, and reading it costs one read_block.
std::string MsgDirBase::read_line(uint8_t max) {
  std::string line;
  if (max > kMaxLineChars) max = kMaxLineChars;
  if (uint16_t code = ensure_body()) text_error_ = code;
  LineWrap wrap(line, max, last_line_wrapped_, false, utf8_text_);
  const int32_t start = state_.cursor;
  if (start >= state_.text_limit) {
    state_.text_ended = true;
    return line;
  }

  // A line of UTF-8 text may take up to four bytes per character.
  std::array<uint8_t, 4 * kLineBytes> bytes{};
  const int32_t chunk = utf8_text_ ? 4 * kLineBytes : kLineBytes;
  int32_t want = std::min<int32_t>(chunk, state_.text_limit - start);
  uint16_t got = 0;
  bool ok = writable() && state_.file.seek(start) &&
            state_.file.read_block(bytes.data(), static_cast<uint16_t>(want), got);
  if (!ok || got == 0) {
    // A failed read, or a file that holds less than it did when loaded: the text ends here,
    // and says that it did not come whole.
    state_.text_ended = true;
    if (state_.body_error == 0)
      state_.body_error = writable() && state_.file.last_error() != 0 ? state_.file.last_error()
                                                                      : platform::dos::kReadFault;
    text_error_ = state_.body_error;
    return line;
  }

  size_t i = 0;
  int32_t break_position = start;
  while (wrap.room() && i < got) {
    const LineWrap::Step step = wrap.take(static_cast<char>(bytes[i++]));
    if (step == LineWrap::Step::kBreak) break_position = start + static_cast<int32_t>(i);
    if (step == LineWrap::Step::kEnd) {
      state_.cursor = start + static_cast<int32_t>(i);
      return line;
    }
  }
  state_.cursor = start + static_cast<int32_t>(i);
  // Full exactly where the text ends counts as the text having ended.
  if (wrap.room() || state_.cursor >= state_.text_limit) return line;
  if (wrap.cut()) state_.cursor = break_position;
  return line;
}

uint16_t MsgDirBase::find_addressed_first(const std::string& name, const std::string& alias) {
  state_.find_name = upper_text(name.substr(0, kNameChars));
  state_.find_alias = upper_text(alias.substr(0, kNameChars));
  state_.current = 0;
  return find_addressed_next();
}

uint16_t MsgDirBase::find_addressed_next() {
  if (uint16_t code =
          seek_first(state_.current >= kMaxNumber ? kMaxNumber + 1 : state_.current + 1))
    return code;
  bool found = false;
  while (state_.current != 0 && !found) {
    if (uint16_t code = load_header()) {
      state_.current = 0;  // the search stands on no match
      return code;
    }
    std::string to = upper_text(to_name());
    // A message whose file is gone matches nothing.
    found = state_.status == kStatusOk && (to == state_.find_name || to == state_.find_alias);
    if (is_received()) found = false;
    if (!found) {
      if (uint16_t code = seek_next()) return code;
      if (!seek_found()) break;
    }
  }
  return 0;
}

bool MsgDirBase::find_addressed_found() { return seek_found(); }
