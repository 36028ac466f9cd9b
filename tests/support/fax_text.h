// The header block of a fax file as the tests expect it, written out from the layout.
#pragma once

#include <string>

// Two empty lines, then the date, the sender (in a field of 52 characters), the recipient and
// the number, an empty line, and the fax subject with an empty line after it when there is
// one; each line that holds text starts with the left margin.
inline std::string fax_header_block(const std::string& margin, const std::string& date_time,
                                    const std::string& from, const std::string& to,
                                    const std::string& phone, const std::string& re) {
  const std::string from_field =
      from.size() < 52 ? from + std::string(52 - from.size(), ' ') : from;
  std::string block = "\r\n\r\n" + margin + "Date : " + date_time + "\r\n" + margin +
                      "From : " + from_field + "\r\n" + margin + "To   : " + to + "\r\n" + margin +
                      "Phone: " + phone + "\r\n\r\n";
  if (!re.empty()) block += margin + "Re: " + re + "\r\n\r\n";
  return block;
}
