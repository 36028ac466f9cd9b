// Text helpers: case, trims, padding, numbers, fixed zero-terminated fields, and date texts
// from packed stamps and masks. Texts are std::string of single-byte characters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Longest text: a length-prefixed string holds at most 255 characters.
constexpr size_t kMaxText = 255;

struct DateTimeParts {
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

std::string upper_text(const std::string& text);
char lower_char(char c);
std::string lower_text(const std::string& text);
std::string trim_left(const std::string& text, char c);
std::string trim_right(const std::string& text, char c);
std::string trim(const std::string& text, char c);
std::string pad_left(const std::string& text, char c, size_t width);
std::string pad_right(const std::string& text, char c, size_t width);
// The text cut to its first n characters.
std::string cut(const std::string& text, size_t n);
// The text with each control character (0 to 31, 127) as "?", for a log line, the console and
// standard error, where a message's text could otherwise forge lines or steer the terminal.
std::string printable_text(const std::string& text);
// The last two decimal digits of v, with a leading zero.
std::string two_digits(unsigned v);
// Appends the separator that the text already uses: "/" when it has "/" and no "\", else "\".
void add_backslash(std::string& text);
std::string with_backslash(const std::string& text);
// The parts of a path from `start` on, split at "/" (and at "\" too when `backslash_too`):
// empty and "." parts are left out and each ".." takes out the part before it, never more
// than the parts there are.
std::vector<std::string> resolved_path_parts(const std::string& path, size_t start,
                                             bool backslash_too);
std::string long_to_text(int32_t value);
int32_t text_to_long(const std::string& text);
// Strict form of text_to_long: false for an empty text or any text that is not a number
// (or does not fit in 32 bits).
bool parse_long(const std::string& text, int32_t& value);
std::string packed_date_text(uint32_t packed);
std::string packed_time_text(uint32_t packed);
std::string word_at(const std::string& text, int n);
std::string month_abbrev(int month);
std::string format_date_mask(const DateTimeParts& parts, const std::string& mask);
std::string date_text_to_mask(const std::string& date_text, const std::string& mask);
// A two-digit year below the pivot is of the 2000s, any other of the 1900s.
constexpr int32_t kCenturyPivot = 80;
// The calendar fields of a date text "MM-DD-YY" and a time text "HH:MM": each part is the
// number in its two characters (text_to_long rules: a part that is missing or no number is 0),
// the year put in its century by the pivot, the second 0.
DateTimeParts date_time_parts(const std::string& date_text, const std::string& time_text = "");
std::string fixed_to_text(const uint8_t* bytes, size_t n);
void text_to_fixed(const std::string& text, size_t n, uint8_t* out);
// Packed DOS stamp <-> parts.
DateTimeParts unpack_dos_time(uint32_t packed);
uint32_t pack_dos_time(const DateTimeParts& parts);
