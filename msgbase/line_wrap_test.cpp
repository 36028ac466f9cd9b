// LineWrap: the line rules over a plain reader of a text, the way a format feeds them.
#include "msgbase/line_wrap.h"

#include <gtest/gtest.h>

#include <vector>

#include "msgbase/line_wrap_cases.h"

namespace {

using wrap_cases::Line;

// Reads every line of `body` as a format does: take while there is room and text, remember
// the position behind a break, cut a full line and resume at the break or at the character
// that did not fit. An empty line at the very end is the end of the text.
std::vector<Line> read_lines(const std::string& body, uint8_t max, bool nul_is_text = false,
                             bool utf8 = false) {
  std::vector<Line> out;
  bool wrapped = false;
  size_t pos = 0;
  for (int guard = 0; guard < 100; ++guard) {
    std::string line;
    LineWrap wrap(line, max, wrapped, nul_is_text, utf8);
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
  for (const wrap_cases::Case& c : wrap_cases::cases()) {
    const auto got = read_lines(c.body, c.max);
    ASSERT_EQ(got.size(), c.lines.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.lines[i].text) << c.what << ", line " << i;
      EXPECT_EQ(got[i].wrapped, c.lines[i].wrapped) << c.what << ", line " << i;
    }
  }
}

TEST(LineWrap, Utf8TextIsCutBetweenCharacters) {
  for (const wrap_cases::Case& c : wrap_cases::utf8_cases()) {
    const auto got = read_lines(c.body, c.max, false, /*utf8=*/true);
    ASSERT_EQ(got.size(), c.lines.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.lines[i].text) << c.what << ", line " << i;
      EXPECT_EQ(got[i].wrapped, c.lines[i].wrapped) << c.what << ", line " << i;
    }
  }
  // Not marked UTF-8, the same text is cut by bytes as before.
  const auto bytes = read_lines(wrap_cases::repeat("\xC3\xA9", 3) + "\r", 5);
  ASSERT_EQ(bytes.size(), 2u);
  EXPECT_EQ(bytes[0].text, "\xC3\xA9\xC3\xA9\xC3");
}

TEST(LineWrap, NulIsSkippedUnlessTheFormatKeepsItAsText) {
  const std::string body("a\0b\0\0c\r", 7);
  for (bool nul_is_text : {false, true}) {
    const auto lines = read_lines(body, 3, nul_is_text);
    // Skipped, a NUL takes no room; as text it counts like any other character.
    const std::vector<std::string> expected =
        nul_is_text ? std::vector<std::string>{std::string("a\0b", 3), std::string("\0\0c", 3), ""}
                    : std::vector<std::string>{"abc", ""};
    ASSERT_EQ(lines.size(), expected.size()) << nul_is_text;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].text, expected[i]) << i;
  }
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
