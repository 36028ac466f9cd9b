// Text helpers: case, trims, padding, numbers, path separators and fixed zero-terminated fields.
// Texts are std::string of single-byte characters. Dates are in dos_dates.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Longest text: a length-prefixed string holds at most 255 characters.
constexpr size_t kMaxText = 255;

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
std::string word_at(const std::string& text, int n);
std::string fixed_to_text(const uint8_t* bytes, size_t n);
void text_to_fixed(const std::string& text, size_t n, uint8_t* out);
