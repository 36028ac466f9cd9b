// Address text: the parser's tolerance and the two written forms.
#include "msgbase/net_address.h"

#include "tests/support/test_support.h"

namespace {

// A failed parse still fills the result, so the fields are compared for failing cases too: "X:1/2"
// gives zone 0 but keeps net 1 and node 2.
TEST(ParseAddress, FillsMissingPartsFromTheDefaults) {
  // Four different values, so a part filled from the wrong default shows up.
  const NetAddress defaults{3, 634, 9, 5};
  struct Case {
    std::string text;
    NetAddress result;
    // False when a zone, net or node is present but unreadable; in "2:/1" the slash makes the
    // empty net count as present.
    bool ok;
  } cases[] = {
      {"  2:280/1.7@FidoNet  ", {2, 280, 1, 7}, true},
      {" 2 : 280 / 1 . 7 @fidonet.org", {2, 280, 1, 7}, true},
      {"280/1", {3, 280, 1, 0}, true},
      {"1", {3, 634, 1, 0}, true},
      {"", {3, 634, 9, 0}, true},
      {".3", {3, 634, 9, 3}, true},
      {"X:1/2", {0, 1, 2, 0}, false},
      {"2:280/1.X", {2, 280, 1, 0}, true},
      {"2:/1", {2, 0, 1, 0}, false},
      {"2:280/1", {2, 280, 1, 0}, true},  // the default point is never used
      {"2:280/$10", {2, 280, 16, 0}, true},
      {"70000:1/1", {4464, 1, 1, 0}, true},  // low 16 bits
      {"-1:1/1", {65535, 1, 1, 0}, true},
      {"2:280/abc", {2, 280, 0, 0}, false},
  };
  for (const auto& c : cases) {
    NetAddress r{};
    EXPECT_EQ(parse_address(c.text, defaults, r), c.ok) << c.text;
    EXPECT_EQ(r, c.result) << c.text;
  }
}

// Only a zero point is dropped: the zero net in the last case is still written.
TEST(FormatAddress, WritesThePointOnlyInTheFullForm) {
  EXPECT_EQ(format_address({2, 280, 1, 0}), "2:280/1");
  EXPECT_EQ(format_address({2, 280, 1, 7}), "2:280/1.7");
  EXPECT_EQ(format_address_short({2, 280, 1, 7}), "2:280/1");
  EXPECT_EQ(format_address({65535, 0, 65535, 65535}), "65535:0/65535.65535");
}

}  // namespace
