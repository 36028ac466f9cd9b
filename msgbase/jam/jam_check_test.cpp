// The JAM check over areas built field by field: index entries that name another message's
// header, and an index that the header file cannot account for, are reported without the
// check reading more than the headers justify.
#include <gtest/gtest.h>

#include "msgbase/area_check.h"
#include "msgbase/area_factory.h"
#include "msgbase/jam/jam_test_fixture.h"

using namespace jamtest;

namespace {

class CheckJamTest : public HostTest {
 protected:
  std::string prefix() const { return dir.file("area"); }
  std::string faults() const {
    CheckReport r = check_area("J" + prefix());
    EXPECT_TRUE(r.found);
    std::string out;
    for (const std::string& f : r.faults) out += f + "\n";
    return out;
  }
};

TEST_F(CheckJamTest, TwoEntriesNamingOneHeaderAreReportedOnce) {
  write_area(prefix(), {simple("A", "1"), simple("B", "2"), simple("C", "3")});
  Bytes jdx = read_bytes(prefix() + ".jdx");
  for (int i = 0; i < 4; ++i) jdx[2 * 8 + 4 + i] = jdx[8 + 4 + i];  // 3 names the header of 2
  write_bytes(prefix() + ".jdx", jdx);
  CheckReport r = check_area("J" + prefix());
  EXPECT_EQ(r.messages, 2);
  EXPECT_EQ(faults(),
            "message 3: header carries number 2; the index names that header for message 2 "
            "too\nactive_msgs is 3 but 2 messages are live\n");
}

// A deletion stopped between its header write and its index write: the header is marked
// deleted, the index still names it and active_msgs still counts it.
TEST_F(CheckJamTest, AStoppedDeletionIsReported) {
  Message stopped = simple("B", "2");
  stopped.attribute = 0x80000000u;
  write_area(prefix(), {simple("A", "1"), stopped, simple("C", "3")}, 1, 3);
  CheckReport r = check_area("J" + prefix());
  EXPECT_EQ(r.messages, 2);
  EXPECT_EQ(faults(),
            "message 2: index entry is live but the header is marked deleted\n"
            "active_msgs is 3 but 2 messages are live\n");
}

TEST_F(CheckJamTest, AnIndexLargerThanTheHeadersAccountForIsReportedNotRead) {
  write_area(prefix(), {simple("A", "1"), simple("B", "2")});
  platform::Handle h = platform::kNoHandle;
  ASSERT_EQ(platform::posix_host().open(prefix() + ".jdx", platform::Access::kReadWrite, h), 0);
  ASSERT_EQ(platform::posix_host().truncate(h, int64_t{1} << 30), 0);  // sparse: 1 GiB of zeros
  ASSERT_EQ(platform::posix_host().close(h), 0);
  test_host.reset_calls();
  std::string text = faults();
  // Two headers of about 100 bytes leave room for two fixed parts: the zero entry beyond
  // them is not read, and the messages are still counted.
  EXPECT_EQ(text,
            "index file holds 134217728 entries, more than the header file has room for (2); "
            "the rest are not read\n");
  EXPECT_LE(test_host.calls(platform::Op::kRead), 4u);
  CheckReport r = check_area("J" + prefix());
  EXPECT_EQ(r.messages, 2);
}

}  // namespace
