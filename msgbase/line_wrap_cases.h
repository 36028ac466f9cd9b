// The line rules as a table of bodies and the lines read_line makes of them, shared by the test
// of LineWrap itself and the test that reads the same bodies from an area of every format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wrap_cases {

struct Line {
  std::string text;
  bool wrapped;
};

struct Case {
  const char* what;
  std::string body;
  uint8_t max;
  std::vector<Line> lines;
};

inline std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Bodies without NUL, which some formats keep as text (see each format's reader).
inline const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"wrapped after each word's space",
       "abc def ghi\r",
       6,
       {{"abc ", true}, {"def ", true}, {"ghi", false}}},
      {"one leading space of a continuation goes",
       "abcd  efg\r",
       5,
       {{"abcd ", true}, {"efg", false}}},
      {"only one: the next stays", "abcd   efg\r", 5, {{"abcd ", true}, {" efg", false}}},
      {"max characters with a space, then CR", "ab cdef\r", 7, {{"ab ", true}, {"cdef", false}}},
      {"max characters without a space: the CR is a line of its own",
       "abcdefg\r",
       7,
       {{"abcdefg", true}, {"", false}}},
      {"no space: resumes at the character that did not fit",
       "abcdefghij\r",
       4,
       {{"abcd", true}, {"efgh", true}, {"ij", false}}},
      {"the space that fills the line is its break",
       "abc defg\r",
       4,
       {{"abc ", true}, {"defg", true}, {"", false}}},
      {"LF and 0x8D are skipped",
       "a\nb\x8d"
       "c\r",
       80,
       {{"abc", false}}},
      {"skipped characters take no room", "ab\n\n\ncd\r", 4, {{"abcd", true}, {"", false}}},
      {"a last line without CR is wrapped", "one\rtwo", 80, {{"one", false}, {"two", true}}},
      {"full exactly where the text ends is kept whole", "ab cd", 5, {{"ab cd", true}}},
      {"a first line keeps its indent", " lead\r", 80, {{" lead", false}}},
      {"empty lines", "\r\r", 80, {{"", false}, {"", false}}},
      // Longer than a text block of Hudson (255) and a line read of *.MSG.
      {"a body of several storage blocks",
       repeat("abcdefghi ", 30) + "\r",
       80,
       {{repeat("abcdefghi ", 8), true},
        {repeat("abcdefghi ", 8), true},
        {repeat("abcdefghi ", 8), true},
        {repeat("abcdefghi ", 6), false}}},
  };
  return table;
}

// UTF-8 bodies, read with the text marked UTF-8: max counts characters, and no line ends
// inside one.
inline const std::vector<Case>& utf8_cases() {
  static const std::vector<Case> table = {
      {"two-byte characters: max characters, not bytes",
       repeat("\xC3\xA9", 100) + "\r",
       80,
       {{repeat("\xC3\xA9", 80), true}, {repeat("\xC3\xA9", 20), false}}},
      {"the last character that fits is kept whole",
       std::string(79, 'a') + "\xC3\xA9" + "b\r",
       80,
       {{std::string(79, 'a') + "\xC3\xA9", true}, {"b", false}}},
      {"wrapped after a space, counting characters",
       "Gr\xC3\xBC\xC3\x9F"
       "e aus M\xC3\xBCnchen\r",
       8,
       {{"Gr\xC3\xBC\xC3\x9F"
         "e ",
         true},
        {"aus ", true},
        {"M\xC3\xBCnchen", false}}},
      {"four-byte characters",
       repeat("\xF0\x9F\x98\x80", 5) + "\r",
       2,
       {{repeat("\xF0\x9F\x98\x80", 2), true},
        {repeat("\xF0\x9F\x98\x80", 2), true},
        {"\xF0\x9F\x98\x80", false}}},
      {"a character broken off counts as one, and so does the byte after it",
       "\xC3"
       "ab\r",
       2,
       {{"\xC3"
         "a",
         true},
        {"b", false}}},
      {"a 0x8D that continues no character is the soft CR",
       "a\x8D"
       "b\r",
       80,
       {{"ab", false}}},
  };
  return table;
}

}  // namespace wrap_cases
