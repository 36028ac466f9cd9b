// Text helpers: case, trims, padding, numbers, fixed fields and date texts.
#include "msgbase/text_helpers.h"

#include <cstdio>

// Digits by hand rather than by snprintf: every header a scan loads formats its date this way.
std::string two_digits(unsigned v) {
  // Without the remainder, 1996 / 10 = 199 would be added to '0' and give no digit; with it 1996
  // becomes "96".
  v %= 100;
  return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

// The cast matters where char is signed: bytes from 128 up would be negative there, count as below
// 32 and turn into "?".
std::string printable_text(const std::string& text) {
  std::string shown = text;
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return shown;
}

std::string cut(const std::string& text, size_t n) {
  return text.size() > n ? text.substr(0, n) : text;
}

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Goes by the ASCII range and not by toupper, so the result does not depend on the locale and
// bytes from 128 up stay as they are.
std::string upper_text(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string lower_text(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = lower_char(c);
  return out;
}

std::string trim_left(const std::string& text, char c) {
  size_t i = 0;
  while (i < text.size() && text[i] == c) ++i;
  return text.substr(i);
}

std::string trim_right(const std::string& text, char c) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == c) --n;
  return text.substr(0, n);
}

std::string trim(const std::string& text, char c) { return trim_right(trim_left(text, c), c); }

// A text that is too long keeps its first characters, so a number loses its low digits: "12345" at
// width 3 gives "123".
std::string pad_left(const std::string& text, char c, size_t width) {
  if (text.size() < width) return std::string(width - text.size(), c) + text;
  return text.substr(0, width);
}

std::string pad_right(const std::string& text, char c, size_t width) {
  // The cut comes first so that out.size() is at most width; otherwise the unsigned subtraction
  // below could wrap round to a huge count.
  std::string out = text.substr(0, width);
  out.append(width - out.size(), c);
  return out;
}

void add_backslash(std::string& text) {
  // A separator added to an empty text would turn "no directory" into the root.
  if (text.empty()) return;
  char last = text.back();
  if (last == '\\' || last == '/') return;
  bool host_style = text.find('/') != std::string::npos && text.find('\\') == std::string::npos;
  text.push_back(host_style ? '/' : '\\');
}

std::string with_backslash(const std::string& text) {
  std::string out = text;
  add_backslash(out);
  return out;
}

std::vector<std::string> resolved_path_parts(const std::string& path, size_t start,
                                             bool backslash_too) {
  std::vector<std::string> parts;
  std::string part;
  auto flush = [&] {
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  };
  for (size_t i = start; i < path.size(); ++i) {
    if (path[i] == '/' || (backslash_too && path[i] == '\\'))
      flush();
    else
      part.push_back(path[i]);
  }
  // The last part has no separator after it and is still waiting in `part`. After a closing
  // separator `part` is empty and nothing is added.
  flush();
  return parts;
}

std::string long_to_text(int32_t value) { return std::to_string(value); }

// Takes decimal with an optional sign, or hex after "$". Only blanks are trimmed, so a tab makes
// the text invalid. `value` is 0 whenever the result is false, because it is set only once the
// whole text has passed.
bool parse_long(const std::string& text, int32_t& value) {
  std::string s = trim(text, ' ');
  value = 0;
  if (s.empty()) return false;
  size_t i = 0;
  int64_t v = 0;
  if (s[0] == '$') {
    if (s.size() == 1) return false;
    for (i = 1; i < s.size(); ++i) {
      int h = hex_value(s[i]);
      if (h < 0) return false;
      v = v * 16 + h;
      // Tested after each digit, so v stays far below the 64-bit limit however long the text is.
      if (v > 0xFFFFFFFFLL) return false;
    }
    // Hex fills all 32 bits, sign bit included: "$FFFFFFFF" comes out as -1.
    value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return false;
    v = v * 10 + (s[i] - '0');
    // 2147483648 may pass here because with a minus sign it is INT32_MIN; without one, the
    // INT32_MAX test below rejects it.
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// A result of 0 can mean "0" or a bad text; call parse_long where the difference matters.
int32_t text_to_long(const std::string& text) {
  int32_t v = 0;
  return parse_long(text, v) ? v : 0;
}

// Words count from 1 and a run of separators counts as one. A ";" directly before the word is
// kept, so word 3 of "one two;three" is ";three". With too few words, or n below 1, the result is
// empty.
std::string word_at(const std::string& text, int n) {
  auto is_sep = [](char c) { return c == ' ' || c == '\t' || c == ';'; };
  int count = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_sep(text[i])) ++i;
    if (i >= text.size()) break;
    size_t start = i;
    while (i < text.size() && !is_sep(text[i])) ++i;
    if (++count == n) {
      std::string word = text.substr(start, i - start);
      if (start > 0 && text[start - 1] == ';') return ";" + word;
      return word;
    }
  }
  return "";
}

// The field needs no closing zero: a full one gives all n bytes.
std::string fixed_to_text(const uint8_t* bytes, size_t n) {
  size_t len = 0;
  while (len < n && bytes[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(bytes), len);
}

// `out` must have room for n bytes. At most n - 1 characters are stored, 35 for a field of 36, so
// the zero always fits. Bytes behind the zero keep their old contents; clear the field first if
// they matter.
void text_to_fixed(const std::string& text, size_t n, uint8_t* out) {
  if (n == 0) return;
  size_t len = text.size() < n ? text.size() : n - 1;
  for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(text[i]);
  out[len] = 0;
}
