// The defaults of MessageBase: the generic line reader, the visible-line reader, the search
// for the last existing message, and the operations most formats leave alone.
#include "msgbase/message_base.h"

bool MessageBase::lock_base() { return true; }
bool MessageBase::unlock_base() { return true; }
void MessageBase::set_cost(uint16_t) {}
void MessageBase::write_control_line(const std::string& text) { write_line(text); }
uint16_t MessageBase::cost() { return 0; }
int32_t MessageBase::next_reply() { return 0; }
void MessageBase::set_next_reply(int32_t) {}
void MessageBase::set_echo_pending(bool) {}
int32_t MessageBase::display_number() { return msg_number(); }

std::string MessageBase::read_line(uint8_t max) {
  std::string line;
  if (text_ended()) return line;
  bool previous = last_line_wrapped_;
  last_line_wrapped_ = true;
  size_t wrap_length = 0;
  int32_t wrap_position = text_position();
  int32_t last_position = text_position();
  bool cr_seen = false;
  char ch = read_char();
  while (!cr_seen) {
    if (line.size() >= max) break;
    if (text_ended()) break;
    switch (static_cast<uint8_t>(ch)) {
      case 0:
      case 10:
      case 0x8D:
        break;
      case 13:
        cr_seen = true;
        last_line_wrapped_ = false;
        break;
      case ' ':
        if (line.empty() && previous) {
          previous = false;
        } else {
          line.push_back(ch);
          wrap_length = line.size();
          wrap_position = text_position();
        }
        break;
      default:
        line.push_back(ch);
    }
    if (!cr_seen) {
      last_position = text_position();
      ch = read_char();
    }
  }
  if (cr_seen || text_ended()) return line;
  if (wrap_length == 0) {
    set_text_position(last_position);
    return line;
  }
  line.resize(wrap_length);
  set_text_position(wrap_position);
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
