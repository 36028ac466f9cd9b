// Errors with their domain: the same number means different things in different domains, and
// a format's code that is a DOS code too is the format's only where its operation says so.
#include "msgbase/status.h"

#include <gtest/gtest.h>

#include "msgbase/area_factory.h"
#include "msgbase/hudson/hudson_format.h"
#include "msgbase/jam/jam_format.h"
#include "msgbase/squish/squish_format.h"
#include "tests/support/test_support.h"

namespace {

TEST(Status, EachDomainSaysItsCodesInWords) {
  struct Case {
    Status status;
    const char* text;
  } cases[] = {
      {Status(), "ok"},
      {Status::dos(101), "DOS: disk full (101)"},
      {Status(jam::kCodes, 101), "JAM: body or header too long (101)"},
      {Status::dos(100), "DOS: read fault (100)"},
      {Status(squish::kCodes, 100), "Squish: the index file does not open (100)"},
      {Status::dos(1), "DOS: invalid function or no lock support (1)"},
      {Status(hudson::kCodes, 5000), "Hudson: the files of the base disagree (5000)"},
      {Status(hudson::kCodes, 7), "Hudson: code 7"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status.describe(), c.text);
  const char* names[] = {"DOS", "JAM", "Squish", "Hudson", "Ezycom", "*.MSG", "queue"};
  for (uint8_t d = 0; d <= static_cast<uint8_t>(ErrorDomain::kQueue); ++d)
    EXPECT_STREQ(domain_name(static_cast<ErrorDomain>(d)), names[d]);
  EXPECT_NE(Status(jam::kCodes, 101), Status::dos(101));
  EXPECT_EQ(Status(jam::kCodes, 0), Status());
}

// A code only the format uses is the format's; one the host uses too is the host's unless the
// operation that returned it marked it: a Squish area without its index file opens with
// Squish's 100, not DOS's read fault.
TEST(Status, AnAreaTellsItsOwnCodesFromTheHosts) {
  ScratchDir dir;
  write_bytes(dir.file("area.sqd"), Bytes(256, 0));
  std::unique_ptr<MessageBase> area = make_message_base("S" + dir.file("area"));
  ASSERT_TRUE(area);
  area->set_base_path(dir.file("area"));
  const uint16_t code = area->open_base();
  ASSERT_EQ(code, squish::kErrNoIndexFile);
  EXPECT_EQ(area->status(code).domain(), ErrorDomain::kSquish);
  std::unique_ptr<MessageBase> jam = make_message_base("J" + dir.file("area"));
  EXPECT_EQ(jam->status(jam::kErrBadLink).domain(), ErrorDomain::kJam);  // no DOS code
  EXPECT_EQ(jam->status(101).domain(), ErrorDomain::kDos);               // not marked
  EXPECT_EQ(jam->status(platform::dos::kAccessDenied).describe(), "DOS: access denied (5)");
}

}  // namespace
