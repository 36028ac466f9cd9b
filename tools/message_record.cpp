// Reading a whole message through the MessageBase interface, and composing one into an area.
#include "tools/message_record.h"

#include "msgbase/text_helpers.h"

namespace {

// Moves a message between a MessageBase area and a MessageRecord in both directions. Reading loads
// the header first, then collects the text character by character; composing splits the body into
// lines again and hands them to the area with the header fields. Flags cross through one table and
// a pair of switches, so the callers loop over them instead of naming each. Addresses travel in
// the record's own fields, and for that reason the control lines that carry them are recognised
// here and left out when a message is composed.
struct FlagInfo {
  Flag flag;
  const char* name;
};

// The order must be that of the Flag enum, because flag_name uses the flag's value as an index
// into this table.
constexpr FlagInfo kFlags[kFlagCount] = {
    {Flag::kLocal, "local"},
    {Flag::kPrivate, "private"},
    {Flag::kCrash, "crash"},
    {Flag::kKillSent, "kill-sent"},
    {Flag::kSent, "sent"},
    {Flag::kFileAttach, "file-attach"},
    {Flag::kReceiptReq, "receipt-req"},
    {Flag::kAuditReq, "audit-req"},
    {Flag::kIsReceipt, "is-receipt"},
    {Flag::kFileReq, "file-req"},
    {Flag::kReceived, "received"},
};

bool get_flag(MessageBase& area, Flag flag) {
  switch (flag) {
    case Flag::kLocal:
      return area.is_local();
    case Flag::kPrivate:
      return area.is_private();
    case Flag::kCrash:
      return area.is_crash();
    case Flag::kKillSent:
      return area.is_kill_sent();
    case Flag::kSent:
      return area.is_sent();
    case Flag::kFileAttach:
      return area.is_file_attach();
    case Flag::kReceiptReq:
      return area.is_receipt_req();
    case Flag::kAuditReq:
      return area.is_audit_req();
    case Flag::kIsReceipt:
      return area.is_receipt();
    case Flag::kFileReq:
      return area.is_file_req();
    case Flag::kReceived:
      return area.is_received();
  }
  // Reached only by a value that is no enumerator of Flag.
  return false;
}

void put_flag(MessageBase& area, Flag flag, bool on) {
  switch (flag) {
    case Flag::kLocal:
      return area.set_local(on);
    case Flag::kPrivate:
      return area.set_private(on);
    case Flag::kCrash:
      return area.set_crash(on);
    case Flag::kKillSent:
      return area.set_kill_sent(on);
    case Flag::kSent:
      return area.set_sent(on);
    case Flag::kFileAttach:
      return area.set_file_attach(on);
    case Flag::kReceiptReq:
      return area.set_receipt_req(on);
    case Flag::kAuditReq:
      return area.set_audit_req(on);
    case Flag::kIsReceipt:
      return area.set_is_receipt(on);
    case Flag::kFileReq:
      return area.set_file_req(on);
    case Flag::kReceived:
      return area.set_received(on);
  }
}

// The control word of a line (after char 1), upper-cased: "INTL", "MSGID:", ...
std::string control_word(const std::string& line) {
  // The line must not be empty, since substr(1) would throw; is_address_line makes sure of that
  // first. Without a space the whole rest is the word.
  std::string rest = line.substr(1);
  size_t end = rest.find(' ');
  return upper_text(rest.substr(0, end));
}

}  // namespace

const char* flag_name(Flag flag) { return kFlags[static_cast<int>(flag)].name; }

const std::vector<Flag>& all_flags() {
  // Built from the table on the first call and kept, so the returned reference stays valid.
  static const std::vector<Flag> flags = [] {
    std::vector<Flag> v;
    for (const FlagInfo& f : kFlags) v.push_back(f.flag);
    return v;
  }();
  return flags;
}

std::string normalise_time(const std::string& time) {
  // Cuts off seconds: "09:05:00" gives "09:05", and " 9:05" becomes "09:05" in the loop. A text
  // shorter than five characters is not padded.
  std::string t = time.substr(0, 5);
  for (char& c : t)
    if (c == ' ') c = '0';
  return t;
}

uint16_t read_header(MessageBase& area, MessageRecord& m) {
  // Clears what an earlier message left in the record, the body included, so that read_message can
  // append to an empty one. After a failed load the record holds defaults only.
  m = MessageRecord{};
  if (uint16_t code = area.load_header()) return code;
  m.number = area.msg_number();
  m.from = area.from_name();
  m.to = area.to_name();
  m.subject = area.subject();
  m.date = area.date_text();
  m.time = normalise_time(area.time_text());
  area.orig_addr(m.orig);
  area.dest_addr(m.dest);
  for (Flag f : all_flags()) m.set_flag(f, get_flag(area, f));
  m.reply_to = area.reply_to();
  m.first_reply = area.first_reply();
  m.next_reply = area.next_reply();
  m.cost = area.cost();
  return 0;
}

uint16_t read_message(MessageBase& area, MessageRecord& m) {
  if (uint16_t code = read_header(area, m)) return code;
  if (uint16_t code = area.rewind_text()) return code;
  // Formats differ in when text_ended turns true: some before the call that would read past
  // the end, some on that call (which then returns char 0).
  while (!area.text_ended()) {
    // Tested before each read, so a body of exactly kMaxBodyBytes (8388608) passes if the text
    // ends there. On this return the record still holds the part read so far.
    if (m.body.size() >= kMaxBodyBytes) return kErrBodyTooLong;
    char c = area.read_char();
    // A NUL counts as the end only when the area says so too; one inside the text is kept here and
    // dropped later by body_lines.
    if (c == 0 && area.text_ended()) break;
    m.body.push_back(c);
  }
  // A body whose read failed ended early: what was read is not the message.
  return area.text_error();
}

std::vector<std::string> body_lines(const std::string& body) {
  std::vector<std::string> lines;
  std::string line;
  // Tells an unended last line from the empty tail after a CR: "A\r\rB" gives "A", "" and "B",
  // while "A\r" gives "A" alone.
  bool open = false;
  for (char c : body) {
    if (c == '\n' || c == '\0') continue;
    if (c == '\r') {
      lines.push_back(line);
      line.clear();
      open = false;
      continue;
    }
    line.push_back(c);
    open = true;
  }
  if (open) lines.push_back(line);
  return lines;
}

bool is_control_line(const std::string& line) { return !line.empty() && line[0] == kControlChar; }

bool is_address_line(const std::string& line) {
  if (!is_control_line(line)) return false;
  std::string word = control_word(line);
  // The whole word must match, so a word with a colon, such as "INTL:", is not an address line.
  return word == "INTL" || word == "TOPT" || word == "FMPT";
}

void complete_addresses(MessageRecord& message) {
  // The lines are applied in body order, and the body itself keeps them.
  for (const std::string& line : body_lines(message.body))
    if (is_address_line(line)) complete_addresses_from(line, message.orig, message.dest);
}

uint16_t compose_message(MessageBase& area, const MessageRecord& message, bool pending) {
  // Starts the message before any field is set; the store at the end must come after all fields
  // and text.
  area.begin_new_message();
  area.set_from_name(message.from);
  area.set_to_name(message.to);
  area.set_subject(message.subject);
  area.set_date_text(message.date);
  area.set_time_text(message.time);
  area.set_cost(message.cost);
  area.set_reply_to(message.reply_to);
  area.set_first_reply(message.first_reply);
  area.set_next_reply(message.next_reply);
  for (Flag f : all_flags()) put_flag(area, f, message.flag(f));
  // Formats that carry zones and points in control lines write them here, ahead of the text.
  area.set_orig_addr(message.orig);
  area.set_dest_addr(message.dest);
  // Address lines are skipped because the area writes its own from the addresses set above;
  // copying them would give them twice. Zones or points found only in such lines are therefore
  // lost unless the caller has run complete_addresses on the record.
  for (const std::string& line : body_lines(message.body)) {
    if (is_address_line(line)) continue;
    if (is_control_line(line))
      area.write_control_line(line);
    else
      area.write_line(line);
  }
  area.set_echo_pending(pending);
  return area.store_message();
}
