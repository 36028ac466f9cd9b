// Dates and times as the formats store them and the log shows them: packed DOS stamps, the
// "MM-DD-YY" and "HH:MM" texts, calendar fields and date masks.
#pragma once

#include <cstdint>
#include <string>

struct DateTimeParts {
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

std::string packed_date_text(uint32_t packed);
std::string packed_time_text(uint32_t packed);
std::string month_abbrev(int month);
std::string format_date_mask(const DateTimeParts& parts, const std::string& mask);
std::string date_text_to_mask(const std::string& date_text, const std::string& mask);
// A two-digit year below the pivot is of the 2000s, any other of the 1900s.
constexpr int32_t kCenturyPivot = 80;
// The calendar fields of a date text "MM-DD-YY" and a time text "HH:MM": each part is the
// number in its two characters (text_to_long rules: a part that is missing or no number is 0),
// the year put in its century by the pivot, the second 0.
DateTimeParts date_time_parts(const std::string& date_text, const std::string& time_text = "");
// Packed DOS stamp <-> parts.
DateTimeParts unpack_dos_time(uint32_t packed);
uint32_t pack_dos_time(const DateTimeParts& parts);
