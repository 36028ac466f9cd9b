// The area factory: letters, locations and failures.
#include "msgbase/area_factory.h"

#include "tests/support/test_support.h"

namespace {

TEST(AreaFactory, UnknownLettersAndEmptyIdentifiersGiveNoObject) {
  for (const char* id : {"", "X/srv/bbs", "1", "?"}) {
    std::unique_ptr<MessageBase> area;
    EXPECT_FALSE(open_message_area(area, id)) << id;
    EXPECT_FALSE(area) << id;
    EXPECT_FALSE(make_message_base(id)) << id;
  }
}

TEST(AreaFactory, ClosingAnEmptyAreaDoesNothing) {
  std::unique_ptr<MessageBase> area;
  EXPECT_FALSE(close_message_area(area));
  EXPECT_FALSE(area);
}

}  // namespace
