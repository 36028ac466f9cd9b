// The JAM name CRC and the conversions between date stamps and calendar fields.
#include "msgbase/jam/jam_format.h"

#include "msgbase/dos_dates.h"
#include "msgbase/file_helpers.h"

namespace jam {

namespace {
constexpr int64_t kUnixEpochDay = 2440588;  // Julian day number of 1970-01-01
constexpr int64_t kSecondsPerDay = 86400;

// Julian day number of a Gregorian date (any integers; no overflow in 64 bits).
int64_t julian_day(int64_t year, int64_t month, int64_t day) {
  int64_t a = (14 - month) / 12;
  int64_t y = year + 4800 - a;
  int64_t m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}
}  // namespace

uint32_t name_crc(const std::string& text) {
  uint32_t crc = kNoCrc;
  for (char c : text) crc = crc32_update(crc, static_cast<uint8_t>(lower_char(c)));
  return crc;
}

DateTimeParts stamp_to_parts(uint32_t stamp) {
  int64_t jdn = stamp / kSecondsPerDay + kUnixEpochDay;
  int64_t rest = stamp % kSecondsPerDay;
  // Gregorian date of a Julian day number through the 400-, 100- and 4-year cycles.
  int64_t a = jdn + 32044;
  int64_t b = (4 * a + 3) / 146097;
  int64_t c = a - 146097 * b / 4;
  int64_t d = (4 * c + 3) / 1461;
  int64_t e = c - 1461 * d / 4;
  int64_t m = (5 * e + 2) / 153;
  DateTimeParts p;
  p.day = static_cast<uint16_t>(e - (153 * m + 2) / 5 + 1);
  p.month = static_cast<uint16_t>(m + 3 - 12 * (m / 10));
  p.year = static_cast<uint16_t>(100 * b + d - 4800 + m / 10);
  p.hour = static_cast<uint16_t>(rest / 3600);
  p.minute = static_cast<uint16_t>(rest % 3600 / 60);
  p.second = static_cast<uint16_t>(rest % 60);
  return p;
}

uint32_t parts_to_stamp(const DateTimeParts& parts) {
  int64_t seconds =
      (julian_day(parts.year, parts.month, parts.day) - kUnixEpochDay) * kSecondsPerDay +
      int64_t{parts.hour} * 3600 + int64_t{parts.minute} * 60 + parts.second;
  if (seconds < 0) return 0;
  if (seconds > int64_t{UINT32_MAX}) return UINT32_MAX;
  return static_cast<uint32_t>(seconds);
}

uint32_t now_stamp() { return parts_to_stamp(unpack_dos_time(now_packed())); }

}  // namespace jam
