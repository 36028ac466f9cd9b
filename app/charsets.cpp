// Charsets (see charsets.h). The text goes through UTF-32 so that a byte that is no character of
// the source and a character that the target lacks each become exactly one "?".
#include "app/charsets.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "msgbase/text_helpers.h"

namespace {

// Changes only the bytes a to z, whatever the locale, and keeps the length, so an offset found in
// the result also fits the original text.
std::string upper(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// Takes the target first, as iconv_open does; the CharsetConverter constructor takes the source
// first.
iconv_t open_iconv(const std::string& to, const std::string& from) {
  return iconv_open(to.c_str(), from.c_str());
}

constexpr uint32_t kQuestion = '?';

}  // namespace

// Blanks ahead of the name are skipped before the level is cut off: "  KOI8-R 2" becomes "KOI8-R
// 2", then "KOI8-R". A name that is empty or all blanks ends at the first return.
std::string iconv_charset(const std::string& name) {
  std::string id = upper(name);
  const size_t start = id.find_first_not_of(' ');
  if (start == std::string::npos) return "";
  id = id.substr(start);
  const size_t blank = id.find(' ');
  if (blank != std::string::npos) id = id.substr(0, blank);
  struct Alias {
    const char* name;
    const char* iconv;
  };
  // The left names must be in upper case, because they are compared whole with the upper-cased
  // name.
  static const Alias aliases[] = {
      {"IBMPC", "CP437"},           {"CP437", "CP437"},         {"CP850", "CP850"},
      {"CP852", "CP852"},           {"CP857", "CP857"},         {"CP858", "CP858"},
      {"CP860", "CP860"},           {"CP861", "CP861"},         {"CP862", "CP862"},
      {"CP863", "CP863"},           {"CP865", "CP865"},         {"CP866", "CP866"},
      {"CP1125", "CP1125"},         {"CP1250", "CP1250"},       {"CP1251", "CP1251"},
      {"CP1252", "CP1252"},         {"LATIN-1", "ISO-8859-1"},  {"LATIN1", "ISO-8859-1"},
      {"ISO-8859-1", "ISO-8859-1"}, {"LATIN-2", "ISO-8859-2"},  {"ISO-8859-2", "ISO-8859-2"},
      {"LATIN-5", "ISO-8859-9"},    {"LATIN-9", "ISO-8859-15"}, {"ISO-8859-15", "ISO-8859-15"},
      {"KOI8-R", "KOI8-R"},         {"KOI8-U", "KOI8-U"},       {"MAC", "MACINTOSH"},
      {"ASCII", "ASCII"},           {"UTF-8", "UTF-8"},         {"UTF8", "UTF-8"},
  };
  for (const Alias& a : aliases)
    if (id == a.name) return a.iconv;
  return "";
}

std::string chrs_charset(const std::string& control_line) {
  const std::string line = upper(control_line);
  for (const char* tag : {"CHRS:", "CHARSET:"}) {
    const std::string t = tag;
    // The tag must stand at the very start of the line. What follows it still has its leading
    // blanks and its level, which iconv_charset removes.
    if (line.compare(0, t.size(), t) == 0) return iconv_charset(control_line.substr(t.size()));
  }
  return "";
}

std::string cut_characters(const std::string& text, size_t n, bool utf8) {
  if (!utf8) return text.substr(0, std::min(n, text.size()));
  size_t characters = 0, end = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    // A byte 10xxxxxx continues the character before it.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The count is tested on a character's first byte, so the cut falls after the last byte of the
    // character before it. In "a€b" with n = 2 the "b" at offset 4 ends the loop, and the four
    // bytes of "a€" stay.
    if (characters++ == n) {
      end = i;
      break;
    }
  }
  // A last character that an earlier cut broke off short of its end goes whole.
  size_t start = end;
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  if (start > 0) {
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Compares the bytes present with the length the lead byte promises. "ab" plus E2 82 has two
    // bytes of three, so end goes back from 4 to 2.
    if (end - (start - 1) < length) end = start - 1;
  }
  return text.substr(0, end);
}

// With passes_ set no descriptor is opened, and convert returns its input.
CharsetConverter::CharsetConverter(const std::string& from, const std::string& to) {
  passes_ = from.empty() || to.empty() || from == to;
  if (passes_) return;
  iconv_t in = open_iconv("UTF-32LE", from);
  iconv_t out = open_iconv(to, "UTF-32LE");
  // iconv_open reports failure as -1, which is kept as null here: usable() and the destructor test
  // for null only, so one side may fail and the other is still closed.
  if (in != reinterpret_cast<iconv_t>(-1)) in_ = in;
  if (out != reinterpret_cast<iconv_t>(-1)) out_ = out;
}

CharsetConverter::~CharsetConverter() {
  if (in_ != kNone) iconv_close(static_cast<iconv_t>(in_));
  if (out_ != kNone) iconv_close(static_cast<iconv_t>(out_));
}

// The descriptors carry conversion state even though the method is const, so one converter must
// not run in two threads at once.
std::string CharsetConverter::convert(const std::string& text) const {
  if (passes_ || !usable() || text.empty()) return text;
  // Source to UTF-32: a byte that starts no character is taken as "?".
  std::vector<uint32_t> wide;
  wide.reserve(text.size());
  {
    iconv_t cd = static_cast<iconv_t>(in_);
    // Puts the descriptor back in its initial state, so that nothing from an earlier text affects
    // this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(text.data());
    size_t src_left = text.size();
    while (src_left > 0) {
      uint32_t buffer[256];
      char* dst = reinterpret_cast<char*>(buffer);
      size_t dst_left = sizeof buffer;
      const size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
      const size_t got = (sizeof buffer - dst_left) / 4;
      // What was converted ahead of a bad byte is stored before the error is looked at, which
      // keeps the "?" in its place.
      for (size_t i = 0; i < got; ++i) wide.push_back(le32toh(buffer[i]));
      if (rc != static_cast<size_t>(-1)) break;
      // Only the buffer is full: src and src_left have already moved on, and the next round
      // continues from there.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (a character cut off at the end): one byte becomes "?".
      wide.push_back(kQuestion);
      // Skips a single byte, so a character cut off after two of its three bytes gives two "?".
      ++src;
      --src_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  // UTF-32 to the target: a character it lacks is "?".
  std::string out;
  out.reserve(text.size());
  iconv_t cd = static_cast<iconv_t>(out_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::vector<uint32_t> le(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) le[i] = htole32(wide[i]);
  char* src = reinterpret_cast<char*>(le.data());
  size_t src_left = le.size() * 4;
  while (src_left > 0) {
    char buffer[1024];
    char* dst = buffer;
    size_t dst_left = sizeof buffer;
    const size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(buffer, sizeof buffer - dst_left);
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    out += '?';
    // One UTF-32 character is four bytes, so the next round starts exactly at the character after
    // the one refused.
    src += 4;
    src_left = src_left >= 4 ? src_left - 4 : 0;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // A stateful target ends in its initial state.
  char tail[16];
  char* dst = tail;
  size_t dst_left = sizeof tail;
  if (iconv(cd, nullptr, nullptr, &dst, &dst_left) != static_cast<size_t>(-1))
    out.append(tail, sizeof tail - dst_left);
  return out;
}

uint16_t body_charset(MessageBase& area, std::string& charset) {
  // Lines as the job writer reads them.
  constexpr uint8_t kLineLength = 80;
  charset.clear();
  if (uint16_t code = area.rewind_text()) return code;
  // Control lines come ahead of the text; one longer than a line goes on in the lines after it.
  bool continued = false;
  // A continuation line need not start with the control character, so continued is tested first;
  // otherwise a long control line would end the search before a CHRS line below it.
  for (std::string line = area.read_line(kLineLength);
       continued || (!line.empty() && line[0] == kControlChar);
       line = area.read_line(kLineLength)) {
    if (!continued) {
      charset = chrs_charset(line.substr(1));
      // A CHRS line with an unknown name leaves charset empty, and the search goes on to the next
      // control line.
      if (!charset.empty()) break;
    }
    continued = area.last_line_wrapped();
    if (area.text_ended()) break;
  }
  return area.text_error();
}

// The members are initialized in the order of their declaration, and the later ones read known_.
// When it is false, from_utf8_ gets empty names and passes text unchanged.
ConsoleText::ConsoleText(const std::string& console_charset)
    : known_(!console_charset.empty() && CharsetConverter("UTF-8", console_charset).usable()),
      utf8_(known_ && iconv_charset(upper(console_charset)) == "UTF-8"),
      from_utf8_(known_ ? "UTF-8" : "", known_ ? console_charset : "") {}

// The cut comes after the conversion, because the width is that of the shown text. "Jürgen Müller"
// takes 15 bytes in UTF-8 but counts as 13 characters, so a width of 15 adds two blanks.
std::string ConsoleText::column(const std::string& text, const std::string& from, size_t width) {
  const std::string shown = cut_characters(show(text, from), width, utf8_);
  size_t characters = 0;
  for (char c : shown)
    if (!utf8_ || (static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  return shown + std::string(width - std::min(width, characters), ' ');
}

std::string ConsoleText::show(const std::string& text, const std::string& from) {
  if (!known_) return printable_text(text);
  const std::string source = from.empty() ? "UTF-8" : from;
  // One converter is kept for each source charset and used again for later texts.
  std::unique_ptr<CharsetConverter>& to_utf8 = to_utf8_[source];
  if (!to_utf8) to_utf8 = std::make_unique<CharsetConverter>(source, "UTF-8");
  std::string utf8 = printable_text(to_utf8->convert(text));
  // C1 controls, U+0080 to U+009F: C2 80 to C2 9F in UTF-8.
  std::string shown;
  shown.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
    // Tested in UTF-8, where a control differs from a graphic of the source: byte 9B of Latin-1
    // arrives as C2 9B and becomes "?", while 9B of CP437 arrives as C2 A2 and stays.
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      shown += '?';
      ++i;
    } else {
      shown += utf8[i];
    }
  }
  return from_utf8_.convert(shown);
}
