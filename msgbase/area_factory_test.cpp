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

TEST(AreaFactory, TheFirstLetterPicksTheFormatInAnyCase) {
  struct Case {
    const char* identifier;
    AreaFormat format;
    const char* name;
  } cases[] = {
      {"e0001/x", AreaFormat::kEzycom, "Ezycom"},
      {"F/x", AreaFormat::kMsgDir, "*.MSG"},
      {"h001/x", AreaFormat::kHudson, "Hudson"},
      {"J/x/area", AreaFormat::kJam, "JAM"},
      {"s/x/area", AreaFormat::kSquish, "Squish"},
      {"X/x", AreaFormat::kNone, ""},
      {"", AreaFormat::kNone, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(area_format(c.identifier), c.format) << c.identifier;
    EXPECT_STREQ(area_format_name(area_format(c.identifier)), c.name) << c.identifier;
  }
}

}  // namespace
