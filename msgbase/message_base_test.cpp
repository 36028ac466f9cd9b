// The defaults of MessageBase over an in-memory base: visible lines and the last existing
// message (the generic line reader runs with the formats in read_line_test.cpp).
#include "msgbase/message_base.h"

#include "tests/support/memory_base.h"
#include "tests/support/test_support.h"

namespace {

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
