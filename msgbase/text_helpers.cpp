// Text helpers: case, trims, padding, numbers, fixed fields and date texts.
#include "msgbase/text_helpers.h"

#include <cstdio>

#include "platform/host.h"

// Digits by hand rather than by snprintf: every header a scan loads formats its date this way.
std::string two_digits(unsigned v) {
  v %= 100;
  return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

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

std::string pad_left(const std::string& text, char c, size_t width) {
  if (text.size() < width) return std::string(width - text.size(), c) + text;
  return text.substr(0, width);
}

std::string pad_right(const std::string& text, char c, size_t width) {
  std::string out = text.substr(0, width);
  out.append(width - out.size(), c);
  return out;
}

void add_backslash(std::string& text) {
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
  flush();
  return parts;
}

std::string long_to_text(int32_t value) { return std::to_string(value); }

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
      if (v > 0xFFFFFFFFLL) return false;
    }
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
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t text_to_long(const std::string& text) {
  int32_t v = 0;
  return parse_long(text, v) ? v : 0;
}

DateTimeParts unpack_dos_time(uint32_t packed) {
  DateTimeParts p;
  uint16_t date = static_cast<uint16_t>(packed >> 16);
  uint16_t time = static_cast<uint16_t>(packed & 0xFFFF);
  p.year = static_cast<uint16_t>(1980 + (date >> 9));
  p.month = (date >> 5) & 0x0F;
  p.day = date & 0x1F;
  p.hour = time >> 11;
  p.minute = (time >> 5) & 0x3F;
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

std::string month_abbrev(int month) {
  static const char* const kNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (month < 1 || month > 12) return "???";
  return kNames[month - 1];
}

std::string format_date_mask(const DateTimeParts& parts, const std::string& mask) {
  std::string out = mask;
  const std::string search = upper_text(mask);
  const unsigned y = parts.year % 10000u;
  std::string year = two_digits(y / 100) + two_digits(y);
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
    return at < text.size() ? text_to_long(text.substr(at, 2)) : 0;
  };
  DateTimeParts p;
  const int32_t year = part(date_text, 6);
  p.year = static_cast<uint16_t>(year + (year < kCenturyPivot ? 2000 : 1900));
  p.month = static_cast<uint16_t>(part(date_text, 0));
  p.day = static_cast<uint16_t>(part(date_text, 3));
  p.hour = static_cast<uint16_t>(part(time_text, 0));
  p.minute = static_cast<uint16_t>(part(time_text, 3));
  return p;
}

std::string fixed_to_text(const uint8_t* bytes, size_t n) {
  size_t len = 0;
  while (len < n && bytes[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(bytes), len);
}

void text_to_fixed(const std::string& text, size_t n, uint8_t* out) {
  if (n == 0) return;
  size_t len = text.size() < n ? text.size() : n - 1;
  for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(text[i]);
  out[len] = 0;
}
