// Dates and times of the formats and the log (see dos_dates.h).
#include "msgbase/dos_dates.h"

#include "msgbase/text_helpers.h"
#include "platform/host.h"

// Converts between packed DOS stamps, calendar fields and text, with DateTimeParts as the common
// form: the unpacker and the text parser fill it, the packer and the mask formatter read it. A
// stamp holds the date in its high 16 bits and the time in its low 16. Fields are not checked
// against the calendar, so a zero month unpacks as zero.
DateTimeParts unpack_dos_time(uint32_t packed) {
  DateTimeParts p;
  uint16_t date = static_cast<uint16_t>(packed >> 16);
  uint16_t time = static_cast<uint16_t>(packed & 0xFFFF);
  // Seven bits of years since 1980, four of month, five of day: a date half of 0x5A21 gives 45, 1
  // and 1, which is 1 January 2025.
  p.year = static_cast<uint16_t>(1980 + (date >> 9));
  p.month = (date >> 5) & 0x0F;
  p.day = date & 0x1F;
  p.hour = time >> 11;
  p.minute = (time >> 5) & 0x3F;
  // Five bits count steps of two seconds, so a stored 29 means 58 and odd seconds cannot occur.
  p.second = static_cast<uint16_t>((time & 0x1F) * 2);
  return p;
}

// The packer keeps each field to its bits, which the low byte of every field here holds.
uint32_t pack_dos_time(const DateTimeParts& p) {
  platform::LocalTime t;
  t.year = p.year;
  t.month = static_cast<uint8_t>(p.month);
  t.day = static_cast<uint8_t>(p.day);
  t.hour = static_cast<uint8_t>(p.hour);
  t.minute = static_cast<uint8_t>(p.minute);
  t.second = static_cast<uint8_t>(p.second);
  return platform::pack_dos_time(t);
}

std::string packed_date_text(uint32_t packed) {
  DateTimeParts p = unpack_dos_time(packed);
  return two_digits(p.month) + "-" + two_digits(p.day) + "-" + two_digits(p.year % 100);
}

std::string packed_time_text(uint32_t packed) {
  DateTimeParts p = unpack_dos_time(packed);
  return two_digits(p.hour) + ":" + two_digits(p.minute) + ":" + two_digits(p.second);
}

std::string month_abbrev(int month) {
  static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (month < 1 || month > 12) return "???";
  return kNames[month - 1];
}

// Overwrites the codes in a copy of the mask, so the result keeps the mask's length. Only the
// first occurrence of each code is filled. The search runs on the unchanged upper-case mask, so
// letters already written for a month are not taken for a code.
std::string format_date_mask(const DateTimeParts& parts, const std::string& mask) {
  std::string out = mask;
  const std::string search = upper_text(mask);
  const unsigned y = parts.year % 10000u;
  std::string year = two_digits(y / 100) + two_digits(y);
  // The "YY" entry also finds the start of "YYYY", so one value serves both: 2025 stays whole for
  // four letters and is cut to "25" for two.
  if (search.find("YYYY") == std::string::npos) year = year.substr(2);
  const unsigned h = parts.hour % 100u;
  const std::string hour = h < 10 ? std::string{' ', static_cast<char>('0' + h)} : two_digits(h);
  const struct {
    const char* code;
    std::string value;
  } codes[] = {
      {"DD", two_digits(parts.day)},      {"YY", year},
      {"MM", two_digits(parts.month)},    {"HH", hour},
      {"SS", two_digits(parts.second)},   {"II", two_digits(parts.minute)},
      {"NNN", month_abbrev(parts.month)},
  };
  for (const auto& c : codes) {
    size_t p = search.find(c.code);
    if (p == std::string::npos) continue;
    for (size_t k = 0; k < c.value.size() && p + k < out.size(); ++k) out[p + k] = c.value[k];
  }
  return out;
}

std::string date_text_to_mask(const std::string& date_text, const std::string& mask) {
  return format_date_mask(date_time_parts(date_text), mask);
}

DateTimeParts date_time_parts(const std::string& date_text, const std::string& time_text) {
  auto part = [](const std::string& text, size_t at) {
    // The bound matters because substr throws when it starts past the end of a short text.
    return at < text.size() ? text_to_long(text.substr(at, 2)) : 0;
  };
  DateTimeParts p;
  const int32_t year = part(date_text, 6);
  // 79 becomes 2079 and 80 becomes 1980; a missing year counts as 0 and so gives 2000.
  p.year = static_cast<uint16_t>(year + (year < kCenturyPivot ? 2000 : 1900));
  p.month = static_cast<uint16_t>(part(date_text, 0));
  p.day = static_cast<uint16_t>(part(date_text, 3));
  p.hour = static_cast<uint16_t>(part(time_text, 0));
  p.minute = static_cast<uint16_t>(part(time_text, 3));
  return p;
}
