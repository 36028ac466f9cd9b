// The defaults of MessageBase: the generic line reader, the visible-line reader, the search
// for the last existing message, and the operations most formats leave alone.
#include "msgbase/message_base.h"

#include "msgbase/line_wrap.h"
#include "msgbase/scan_step.h"

bool MessageBase::lock_base() { return true; }
bool MessageBase::unlock_base() { return true; }
void MessageBase::set_cost(uint16_t) {}
void MessageBase::write_control_line(const std::string& text) { write_line(text); }
uint16_t MessageBase::cost() { return 0; }
int32_t MessageBase::next_reply() { return 0; }
void MessageBase::set_next_reply(int32_t) {}
void MessageBase::set_echo_pending(bool) {}
int32_t MessageBase::display_number() { return msg_number(); }

// Over read_char, which reports the end of the text only by returning it: one character is
// read ahead, and given back when the line stops full.
std::string MessageBase::read_line(uint8_t max) {
  std::string line;
  if (text_ended()) return line;
  LineWrap wrap(line, max, last_line_wrapped_, false, utf8_text_);
  int32_t break_position = text_position();
  int32_t last_position = text_position();
  char ch = read_char();
  while (wrap.room() && !text_ended()) {
    const LineWrap::Step step = wrap.take(ch);
    if (step == LineWrap::Step::kEnd) return line;
    if (step == LineWrap::Step::kBreak) break_position = text_position();
    last_position = text_position();
    ch = read_char();
  }
  if (text_ended()) return line;
  set_text_position(wrap.cut() ? break_position : last_position);
  return line;
}

std::string MessageBase::read_visible_line(uint8_t max) {
  std::string line = read_line(max);
  while (!line.empty() && line[0] == kControlChar && !text_ended()) line = read_line(max);
  return line;
}

// Some formats report the number of the header last loaded as msg_number, so the header of
// the message found is loaded before its number is read. The result has no room for a code:
// a walk or load that fails gives 0, no message, which nobody can act on.
int32_t MessageBase::highest_active_number() {
  if (seek_first(highest_number()) != 0) return 0;
  if (!seek_found() && seek_prior() != 0) return 0;
  if (!seek_found() || load_header() != 0) return 0;
  return msg_number();
}

void MessageBase::scan_step(int32_t from, const SubjectKey& key, ScanStop& stop) {
  take_scan_step(*this, from, key, stop);
}

const CodeTable& MessageBase::own_codes() const {
  static const CodeTable none = {ErrorDomain::kDos, nullptr, 0};
  return none;
}

Status MessageBase::status(uint16_t code) const {
  const CodeTable& own = own_codes();
  if (code != 0 && own.text_of(code) && (code == own_code_ || !kDosCodes.text_of(code)))
    return Status(own, code);
  return Status::dos(code);
}
