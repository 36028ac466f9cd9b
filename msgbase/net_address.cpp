// Network address text: the full and short forms and the tolerant parser.
#include "msgbase/net_address.h"

#include "msgbase/text_helpers.h"

namespace {
// A number in one of the forms text_to_long reads; empty or other text is not a number.
bool read_number(const std::string& text, uint16_t& value) {
  int32_t v = 0;
  bool ok = parse_long(text, v);
  // On success only the low 16 bits are kept, so 70000 becomes 4464 and still counts as read. On
  // failure the field becomes 0, not the caller's default.
  value = ok ? static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFF) : 0;
  return ok;
}

// The number before the first ":" of an address word, or -1.
int32_t zone_of(const std::string& word) {
  size_t colon = word.find(':');
  int32_t value = 0;
  // "2:280/1" gives 2. The caller accepts only zones above 0, so -1 and 0 both count as no zone.
  if (colon == std::string::npos || !parse_long(word.substr(0, colon), value)) return -1;
  return value;
}
}  // namespace

std::string format_address_short(const NetAddress& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
}

std::string format_address(const NetAddress& a) {
  std::string s = format_address_short(a);
  if (a.point != 0) s += "." + std::to_string(a.point);
  return s;
}

// Takes the text apart from the left, cutting off each part once it is read: "2:280/1.7" gives
// zone 2, net 280, point 7, and what remains, "1", is the node. A bare "5" is therefore a node in
// the default zone and net.
bool parse_address(const std::string& text, const NetAddress& defaults, NetAddress& result) {
  std::string s = trim(upper_text(text), ' ');
  // Errors are only noted, so `result` is filled in completely even when the answer is false.
  bool error = false;
  // The domain goes first, as a dot in it would otherwise be taken for the start of a point.
  size_t at = s.find('@');
  if (at != std::string::npos) s = s.substr(0, at);
  size_t p = s.find(':');
  if (p != std::string::npos) {
    if (!read_number(s.substr(0, p), result.zone)) error = true;
    s = s.substr(p + 1);
  } else {
    result.zone = defaults.zone;
  }
  p = s.find('/');
  if (p != std::string::npos) {
    if (!read_number(s.substr(0, p), result.net)) error = true;
    s = s.substr(p + 1);
  } else {
    result.net = defaults.net;
  }
  p = s.find('.');
  if (p != std::string::npos) {
    read_number(s.substr(p + 1), result.point);  // a bad point is 0 and no error
    s = s.substr(0, p);
  } else {
    result.point = 0;
  }
  s = trim(s, ' ');
  if (!s.empty()) {
    if (!read_number(s, result.node)) error = true;
  } else {
    result.node = defaults.node;
  }
  return !error;
}

void complete_addresses_from(const std::string& line, NetAddress& orig, NetAddress& dest) {
  if (line.empty() || line[0] != '\x01') return;
  const std::string text = line.substr(1);
  // With no space in the line, find gives npos and the whole text is the keyword.
  const std::string word = upper_text(text.substr(0, text.find(' ')));
  if (word == "INTL") {
    // INTL names the destination first, then the origin.
    const int32_t dest_zone = zone_of(trim(word_at(text, 2), ' '));
    const int32_t orig_zone = zone_of(trim(word_at(text, 3), ' '));
    // A zone already known is kept; one outside 1 to 65535 is ignored rather than cut to 16 bits.
    if (dest.zone == 0 && dest_zone > 0 && dest_zone <= 0xFFFF)
      dest.zone = static_cast<uint16_t>(dest_zone);
    if (orig.zone == 0 && orig_zone > 0 && orig_zone <= 0xFFFF)
      orig.zone = static_cast<uint16_t>(orig_zone);
    return;
  }
  if (word != "TOPT" && word != "FMPT") return;
  int32_t point = 0;
  if (!parse_long(trim(word_at(text, 2), ' '), point) || point <= 0 || point > 0xFFFF) return;
  NetAddress& address = word == "TOPT" ? dest : orig;
  // The first point found stays; a later line of the same kind does not replace it.
  if (address.point == 0) address.point = static_cast<uint16_t>(point);
}
