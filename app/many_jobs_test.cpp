// One run over more requests than 16 bits can count: every counter and the statistics line
// show the true numbers, and the batch file that the run created keeps every line.
#include "app/app_test_fixture.h"

namespace {

// Durability is not what this test is about: commits return at once, so 70 000 jobs take
// seconds instead of minutes of fsync.
class NoSyncHost : public ConsoleHost {
 public:
  using ConsoleHost::ConsoleHost;
  uint16_t commit(platform::Handle) override { return 0; }
  uint16_t commit_directory(const std::string&) override { return 0; }
};

class ManyJobsTest : public RunTest {
 protected:
  ManyJobsTest() { platform::set_host(&quick); }
  NoSyncHost quick{platform::posix_host()};
};

TEST_F(ManyJobsTest, SeventyThousandRequestsInOneRun) {
  constexpr int kRequests = 70000;
  platform::LocalTime t;
  platform::TestHost::parse_clock("2026-12-22 10:30:15.25", t);
  quick.fix_clock(t);
  configure();
  for (int i = 0; i < kRequests; ++i) add("ZOZORUR: 555-" + std::to_string(1000 + i % 9000), "x\r");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(area->deletions, kRequests);
  const std::string statistics = "Processed: Msgs Read: 70000  Good: 70000  Error: 0";
  EXPECT_NE(log().find("  " + statistics + "\r\n"), std::string::npos);
  const std::string batch = read_text(dir.file("SENDFAX.BAT"));
  EXPECT_EQ(std::count(batch.begin(), batch.end(), '\n'), kRequests);
  EXPECT_EQ(list_dir(dir.file("out")).size(), static_cast<size_t>(kRequests));
}

}  // namespace
