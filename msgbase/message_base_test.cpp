// The defaults of MessageBase over an in-memory base: the generic line reader, visible lines
// and the last existing message.
#include "msgbase/message_base.h"

#include "tests/support/memory_base.h"
#include "tests/support/test_support.h"

namespace {

struct Read {
  std::string line;
  bool wrapped;
};

std::vector<Read> read_all(const std::string& body, uint8_t max) {
  MemoryBase base;
  base.add("s", body);
  base.seek_first(1);
  base.load_header();
  std::vector<Read> out;
  for (int guard = 0; guard < 100; ++guard) {
    std::string line = base.read_line(max);
    if (base.text_ended() && line.empty()) break;
    out.push_back({line, base.last_line_wrapped()});
  }
  return out;
}

TEST(DefaultReadLine, WrapsAtTheLastSpaceAndDropsOneLeadingSpace) {
  struct Case {
    std::string body;
    uint8_t max;
    std::vector<Read> lines;
  } cases[] = {
      {"abc def ghi\r", 6, {{"abc ", true}, {"def ", true}, {"ghi", false}}},
      {"abcd  efg\r", 5, {{"abcd ", true}, {"efg", false}}},
      {"ab cdef\r", 7, {{"ab ", true}, {"cdef", false}}},  // max chars with a space
      {"abcdefg\r", 7, {{"abcdefg", true}, {"", false}}},  // max chars, no space
      {std::string("a\nb\0c\x8d"
                   "d\r",
                   8),
       80,
       {{"abcd", false}}},                                // LF, NUL, 141 skipped
      {"one\rtwo", 80, {{"one", false}, {"two", true}}},  // last line without CR
      {" lead\r", 80, {{" lead", false}}},                // a first space is kept
      {"\r\r", 80, {{"", false}, {"", false}}},
  };
  for (const auto& c : cases) {
    auto got = read_all(c.body, c.max);
    ASSERT_EQ(got.size(), c.lines.size()) << c.body;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].line, c.lines[i].line) << c.body << " line " << i;
      EXPECT_EQ(got[i].wrapped, c.lines[i].wrapped) << c.body << " line " << i;
    }
  }
}

TEST(DefaultReadLine, MaxZeroConsumesNothing) {
  MemoryBase base;
  base.add("s", "abc\r");
  base.seek_first(1);
  base.load_header();
  EXPECT_EQ(base.read_line(0), "");
  EXPECT_EQ(base.text_position(), 0);
  EXPECT_EQ(base.read_line(80), "abc");
}

TEST(DefaultReadVisibleLine, SkipsControlLinesButReturnsATrailingOne) {
  MemoryBase base;
  base.add("s", "\x01MSGID: 1\rtext\r\x01PATH: 2");
  base.seek_first(1);
  base.load_header();
  EXPECT_EQ(base.read_visible_line(80), "text");
  std::string last = base.read_visible_line(80);
  EXPECT_EQ(last, "\x01PATH: 2");
}

TEST(DefaultHighestActiveNumber, FindsTheLastExistingMessage) {
  MemoryBase empty;
  EXPECT_EQ(empty.highest_active_number(), 0);
  MemoryBase base;
  base.add("a", "");
  base.add("b", "");
  base.add("c", "").deleted = true;
  EXPECT_EQ(base.highest_active_number(), 2);
}

// A base whose msg_number reports the header last loaded, as JAM's does.
class LoadedNumberBase : public MemoryBase {
 public:
  uint16_t load_header() override {
    MemoryBase::load_header();
    loaded_ = MemoryBase::msg_number();
    return 0;
  }
  int32_t msg_number() override { return loaded_; }

 private:
  int32_t loaded_ = 0;
};

TEST(DefaultHighestActiveNumber, LoadsTheHeaderItStandsOn) {
  LoadedNumberBase base;
  base.add("a", "");
  base.add("b", "");
  base.add("c", "").deleted = true;
  EXPECT_EQ(base.highest_active_number(), 2);
}

TEST(DefaultOperations, AreTheAbstractObjectsOwn) {
  MemoryBase base;
  base.set_cost(5);
  EXPECT_EQ(base.cost(), 0);
  EXPECT_EQ(base.next_reply(), 0);
  EXPECT_TRUE(base.lock_base());
  EXPECT_TRUE(base.unlock_base());
  base.begin_new_message();
  base.write_control_line(
      "\x01"
      "FLAGS");
  base.store_message();
  EXPECT_EQ(base.messages.back().body,
            "\x01"
            "FLAGS\r");
}

}  // namespace
