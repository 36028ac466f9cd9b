// FidoNet-style node addresses as numbers and their text forms (zone:net/node.point).
#pragma once

#include <cstdint>
#include <string>

struct NetAddress {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
  bool operator==(const NetAddress&) const = default;
};

// zone:net/node, then .point when the point is not 0.
std::string format_address(const NetAddress& address);
// zone:net/node; the point is never written.
std::string format_address_short(const NetAddress& address);
// Tolerant parser: parts missing from the text come from `defaults` (never the point), a
// domain after "@" is dropped. True if every number that was present could be read.
bool parse_address(const std::string& text, const NetAddress& defaults, NetAddress& result);
// Fills the zones and points that a control line INTL, FMPT or TOPT gives (char 1 first) into
// the origin and destination where they lack them; any other line changes nothing. Formats that
// keep no zone or point in their headers carry them so.
void complete_addresses_from(const std::string& control_line, NetAddress& orig, NetAddress& dest);
