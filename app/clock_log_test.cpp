// Clock snapshot texts and the log template expander.
#include "app/clock_log.h"

#include "tests/support/test_support.h"

namespace {

// The tests pin the clock to a given moment, take a snapshot through the same function the run
// uses, and compare the texts and the expanded templates with literal strings. No log file is
// opened: expand_log_template is called directly with its own fax fields.
class ClockLogTest : public HostTest {
 protected:
  // Fixes the host clock before taking the snapshot, as the snapshot reads the host. A text that
  // does not parse is reported as a failure, but the test goes on.
  ClockSnapshot at(const std::string& text) {
    platform::LocalTime t;
    EXPECT_TRUE(platform::TestHost::parse_clock(text, t));
    test_host.fix_clock(t);
    ClockSnapshot c;
    take_clock_snapshot(c);
    return c;
  }
};

TEST_F(ClockLogTest, SnapshotTexts) {
  ClockSnapshot c = at("2026-03-07 09:05:03.05");
  EXPECT_EQ(c.short_date, "03-07-26");
  EXPECT_EQ(c.long_date, "03-07-2026");
  EXPECT_EQ(c.time_24, "09:05:03");
  EXPECT_EQ(c.time_12, " 9:05 AM");
  EXPECT_EQ(c.hundredths, "05");
  EXPECT_EQ(c.month_name, "Mar");
  EXPECT_EQ(c.day_name, "Sat");
}

// The cases sit on both sides of each change in the 12-hour rule: midnight, the last minute before
// noon, noon itself, and the first hour that needs 12 taken off.
TEST_F(ClockLogTest, TwelveHourTime) {
  const std::pair<const char*, const char*> cases[] = {
      {"2026-01-01 00:10:00.00", "12:10 AM"}, {"2026-01-01 11:59:00.00", "11:59 AM"},
      {"2026-01-01 12:00:00.00", "12:00 PM"}, {"2026-01-01 13:07:00.00", " 1:07 PM"},
      {"2026-01-01 23:30:00.00", "11:30 PM"},
  };
  for (const auto& [when, want] : cases) EXPECT_EQ(at(when).time_12, want) << when;
}

TEST_F(ClockLogTest, TemplatesOfTheThreeStyles) {
  ClockSnapshot c = at("2026-03-07 09:05:03.05");
  FaxFields fax;
  RunSettings s;
  // The defaults are set by hand because apply_log_style does not supply them; the "ORVID2" step
  // relies on them still being there.
  s.normal_template = s.error_template = kDefaultLine;
  s.begin_template = kDefaultBegin;
  EXPECT_EQ(expand_log_template(s.normal_template, "end, RelayDoc", c, fax),
            "03-07-26 09:05:03  end, RelayDoc");
  apply_log_style(s, "ORVID2");  // any other style keeps the templates
  EXPECT_EQ(s.begin_template, kDefaultBegin);
  apply_log_style(s, "FRONTDOOR");
  EXPECT_EQ(expand_log_template(s.begin_template, "", c, fax),
            "---------- Sat 07 Mar 26, RelayDoc, Ver. 1.00, beta");
  EXPECT_EQ(expand_log_template(s.error_template, "x", c, fax), "! 09:05:03  x");
  apply_log_style(s, "BINKLEY");
  EXPECT_EQ(expand_log_template(s.normal_template, "x", c, fax), "+ 07 Mar 09:05:03 RLDC x");
  EXPECT_EQ(expand_log_template(s.error_template, "x", c, fax), "! 07 Mar 09:05:03 RLDC x");
}

TEST_F(ClockLogTest, MacrosDollarsAndCut) {
  ClockSnapshot c = at("2026-03-07 09:05:03.05");
  FaxFields fax;
  fax.sender = "Ann";
  fax.recipient = "Bob";
  fax.phone = "555-1234";
  // One template covers the macros with values, "$$", the empty "$DW" and the unknown "$XY". The
  // message carries "$FN" to show that inserted text is not expanded again.
  EXPECT_EQ(expand_log_template("$FN>$TN>$PN $TT $$ $DW| $XY $LM", "a $FN b", c, fax),
            "Ann>Bob>555-1234 05 $ | XY a $FN b");
  EXPECT_EQ(expand_log_template("tail $", "", c, fax), "tail $");
  EXPECT_EQ(expand_log_template("tail $T", "", c, fax), "tail $T");
  const std::string line = expand_log_template(kDefaultLine, std::string(100, 'm'), c, fax);
  EXPECT_EQ(line.size(), 80u);
  // Date, time and blanks take 19 characters, which leaves 61 of the 100 letters within the limit
  // of 80.
  EXPECT_EQ(line, "03-07-26 09:05:03  " + std::string(61, 'm'));
}

}  // namespace
