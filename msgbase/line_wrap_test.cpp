// LineWrap: the line rules over a plain reader of a text, the way a format feeds them.
#include "msgbase/line_wrap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Line {
  std::string text;
  bool wrapped;
};

// Reads every line of `body` as a format does: take while there is room and text, remember
// the position behind a break, cut a full line and resume at the break or at the character
// that did not fit. An empty line at the very end is the end of the text.
std::vector<Line> read_lines(const std::string& body, uint8_t max, bool nul_is_text = false) {
  std::vector<Line> out;
  bool wrapped = false;
  size_t pos = 0;
  for (int guard = 0; guard < 100; ++guard) {
    std::string line;
    LineWrap wrap(line, max, wrapped, nul_is_text);
    size_t break_at = 0;
    bool cr = false;
    while (!cr && wrap.room() && pos < body.size()) {
      const LineWrap::Step step = wrap.take(body[pos++]);
      cr = step == LineWrap::Step::kEnd;
      if (step == LineWrap::Step::kBreak) break_at = pos;
    }
    if (!cr && pos < body.size() && wrap.cut()) pos = break_at;
    if (!cr && line.empty() && pos >= body.size()) break;
    out.push_back({line, wrapped});
  }
  return out;
}

TEST(LineWrap, BuildsLinesByTheLineRules) {
  struct Case {
    const char* what;
    std::string body;
    uint8_t max;
    std::vector<Line> lines;
  } cases[] = {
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
      {"LF, NUL and 0x8D are skipped",
       std::string("a\nb\0c\x8d"
                   "d\r",
                   8),
       80,
       {{"abcd", false}}},
      {"skipped characters take no room", "ab\n\n\ncd\r", 4, {{"abcd", true}, {"", false}}},
      {"a last line without CR is wrapped", "one\rtwo", 80, {{"one", false}, {"two", true}}},
      {"full exactly where the text ends is kept whole", "ab cd", 5, {{"ab cd", true}}},
      {"a first line keeps its indent", " lead\r", 80, {{" lead", false}}},
      {"empty lines", "\r\r", 80, {{"", false}, {"", false}}},
  };
  for (const auto& c : cases) {
    const auto got = read_lines(c.body, c.max);
    ASSERT_EQ(got.size(), c.lines.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.lines[i].text) << c.what << ", line " << i;
      EXPECT_EQ(got[i].wrapped, c.lines[i].wrapped) << c.what << ", line " << i;
    }
  }
}

TEST(LineWrap, NulIsTextWhereTheFormatSaysSo) {
  const std::string body("a\0b\r", 4);
  const auto lines = read_lines(body, 80, /*nul_is_text=*/true);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, std::string("a\0b", 3));
}

TEST(LineWrap, TheFlagComesFromThePreviousLine) {
  // After a wrapped line the leading space goes; after a line ended by CR it stays.
  for (bool previous : {true, false}) {
    bool wrapped = previous;
    std::string line;
    LineWrap wrap(line, 80, wrapped);
    EXPECT_TRUE(wrapped);  // set while the line is built
    for (char c : std::string(" x")) (void)wrap.take(c);
    EXPECT_EQ(line, previous ? "x" : " x");
    EXPECT_EQ(wrap.take('\r'), LineWrap::Step::kEnd);
    EXPECT_FALSE(wrapped);
  }
}

}  // namespace
