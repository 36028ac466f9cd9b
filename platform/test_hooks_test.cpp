// The test host: fixed clock, pauses without sleeping, chosen faults.
#include "platform/test_hooks.h"

#include "tests/support/test_support.h"

using namespace platform;

namespace {

TEST(TestClock, ParsesAndAdvancesAcrossDays) {
  LocalTime t;
  ASSERT_TRUE(TestHost::parse_clock("2026-12-31 23:59:59.95", t));
  EXPECT_EQ(t.day_of_week, 4);  // a Thursday
  TestHost h(posix_host());
  h.fix_clock(t);
  // 59.95 s plus 100 ms is 60.05 s, so the carry runs through minute, hour, day, month and year
  // and leaves 5 hundredths.
  h.pause_ms(100);
  LocalTime n = h.now();
  EXPECT_EQ(n.year, 2027);
  EXPECT_EQ(n.month, 1);
  EXPECT_EQ(n.day, 1);
  EXPECT_EQ(n.day_of_week, 5);
  EXPECT_EQ(n.hour, 0);
  EXPECT_EQ(n.second, 0);
  EXPECT_EQ(n.hundredths, 5);
  EXPECT_EQ(h.paused_ms(), 100u);
  EXPECT_FALSE(TestHost::parse_clock("2026-13-01", t));
  EXPECT_FALSE(TestHost::parse_clock("noon", t));
}

TEST(TestFaults, FailChosenOperationsByNameSkipAndTimes) {
  std::vector<FaultRule> rules;
  // The second rule gives only operation and code, so its name part, skip and times keep their
  // defaults: it would fail every create. It is parsed here but not installed.
  ASSERT_TRUE(TestHost::parse_faults("write:101:FAX:1:1;create:5", rules));
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].op, Op::kWrite);
  EXPECT_EQ(rules[0].code, 101);
  EXPECT_EQ(rules[0].name_part, "FAX");
  EXPECT_EQ(rules[0].skip, 1);
  EXPECT_EQ(rules[0].times, 1);
  EXPECT_FALSE(TestHost::parse_faults("scribble:5", rules));

  ScratchDir dir;
  TestHost h(posix_host());
  // This relies on the rejected parse above leaving rules[0] as it was.
  h.add_fault(rules[0]);
  Handle f, g;
  ASSERT_EQ(h.create(dir.file("FAX001.TXT"), f), 0);
  ASSERT_EQ(h.create(dir.file("other"), g), 0);
  // The name lacks FAX, so this write does not use up the rule's one skip.
  EXPECT_EQ(h.write_at(g, 0, "x", 1), 0);
  EXPECT_EQ(h.write_at(f, 0, "x", 1), 0);    // skipped
  EXPECT_EQ(h.write_at(f, 1, "x", 1), 101);  // failed once
  EXPECT_EQ(h.write_at(f, 1, "x", 1), 0);
  // Unmatched, skipped and failed calls all count. With two creates and two closes they make the 8
  // in the report.
  EXPECT_EQ(h.calls(Op::kWrite), 4u);
  EXPECT_EQ(h.close(f), 0);
  EXPECT_EQ(h.close(g), 0);
  // What RELAYDOC_TEST_OPS_FILE receives: file operations, calls per operation, failures.
  EXPECT_EQ(h.operations_report(),
            "8\ncreate 2\nclose 2\nwrite 4\nfired 1\nfile " + dir.file("FAX001.TXT") + "\n");

  // Seeks fail like any operation but are no crash point: they move nothing on disk.
  ASSERT_TRUE(TestHost::parse_faults("seek:25::1:1", rules));
  TestHost s(posix_host());
  // back() is the seek rule whether parse_faults appends to the list or replaces it.
  s.add_fault(rules.back());
  EXPECT_EQ(s.seek(g, 10), 0);
  EXPECT_EQ(s.seek(g, 10), 25);
  // The rule's single failure is spent, so this error comes from the negative offset itself.
  EXPECT_EQ(s.seek(g, -1), platform::dos::kSeekError);
  EXPECT_EQ(s.file_operations(), 0u);
}

}  // namespace

namespace {

TEST(TestCrashPoints, EndTheProcessBeforeTheKthFileOperation) {
  ScratchDir dir;
  // Each run must end its process, because EXPECT_EXIT executes it in a child and checks the exit
  // code. The files it leaves in dir are then read by the parent.
  auto run = [&](uint64_t k) {
    TestHost h(posix_host());
    h.crash_at(k);
    Handle f;
    h.create(dir.file("a"), f);  // operation 1
    h.write_at(f, 0, "abc", 3);  // operation 2
    std::vector<DirEntry> e;
    h.find(dir.file("*"), 0, e);  // not a file operation
    h.close(f);                   // operation 3
    std::exit(0);
  };
  EXPECT_EXIT(run(2), ::testing::ExitedWithCode(TestHost::kCrashExitCode), "");
  EXPECT_EQ(read_bytes(dir.file("a")).size(), 0u);  // the write never happened
  // Only three operations count, so the fourth is never reached. If find counted, close would be
  // the fourth and the code 86.
  EXPECT_EXIT(run(4), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_bytes(dir.file("a")).size(), 3u);
}

}  // namespace
