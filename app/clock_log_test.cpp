// Clock snapshot texts, the log template expander, and the log written where its settings say.
#include "app/clock_log.h"

#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "tests/support/test_support.h"

namespace {

// Checks the clock texts, the template expander and the log writers by exact text. The first tests
// pin the host clock, take a snapshot and expand templates against it, with no log open. The later
// ones load settings into a RunLog with take_log_settings, open it, write lines, and compare the
// log file with what a recording host collected. The settings have to be loaded before the log or
// the system log is opened, since both opening calls work from the RunLog alone.
class ClockLogTest : public HostTest {
 protected:
  // The clock is fixed first because take_clock_snapshot reads the host clock, not an argument. A
  // text that does not parse fails the test here but does not stop it.
  ClockSnapshot at(const std::string& text) {
    platform::LocalTime t;
    EXPECT_TRUE(platform::TestHost::parse_clock(text, t));
    test_host.fix_clock(t);
    ClockSnapshot c;
    take_clock_snapshot(c);
    return c;
  }
};

// Single digits show the padding: the 24-hour text and the hundredths keep a leading zero, while
// the 12-hour text puts a blank before its hour and so stays eight characters wide.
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

// Hours 0 and 12 both show as 12 and differ only in AM or PM; 13:07 becomes 1:07 with a leading
// blank.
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
  // Applied on top of the FRONTDOOR templates, so it also shows that a style replaces the set
  // before it. Normal and error lines differ here only in their first character.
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
  // An unknown macro loses its dollar and keeps its letters ($XY gives XY), $$ gives one dollar,
  // and $DW gives no text. The $FN inside the message stays as written: inserted text is not
  // expanded again.
  EXPECT_EQ(expand_log_template("$FN>$TN>$PN $TT $$ $DW| $XY $LM", "a $FN b", c, fax),
            "Ann>Bob>555-1234 05 $ | XY a $FN b");
  // A dollar with fewer than two characters after it at the end of the template is copied as it
  // stands.
  EXPECT_EQ(expand_log_template("tail $", "", c, fax), "tail $");
  EXPECT_EQ(expand_log_template("tail $T", "", c, fax), "tail $T");
  // Date, time and blanks take 8 + 1 + 8 + 2 = 19 characters, so 61 of the 100 message characters
  // fit in the default width of 80.
  const std::string line = expand_log_template(kDefaultLine, std::string(100, 'm'), c, fax);
  EXPECT_EQ(line.size(), 80u);
  EXPECT_EQ(line, "03-07-26 09:05:03  " + std::string(61, 'm'));
}

// Keeps what the log sends to the console, standard error and the system log.
class LogHost : public platform::TestHost {
 public:
  using TestHost::TestHost;
  // The lines are kept and not passed on, so a test can compare them whole and in order.
  void console_line(const std::string& text) override { console.push_back(text); }
  void error_line(const std::string& text) override { errors.push_back(text); }
  void open_system_log(const std::string& ident, int facility) override {
    opened = ident + " " + std::to_string(facility);
  }
  // The level goes in front of the text, so one comparison checks both: 6 is LOG_INFO, 3 is
  // LOG_ERR.
  void system_log(int level, const std::string& text) override {
    system.push_back(std::to_string(level) + " " + text);
  }
  std::vector<std::string> console, errors, system;
  std::string opened;
};

class LogTest : public ::testing::Test {
 protected:
  // The host is installed before the snapshot, which would otherwise read another host's clock.
  // The settings are only prepared here: a test changes what it needs and then hands them to the
  // log itself.
  LogTest() {
    install_test_host(host);
    take_clock_snapshot(log.clock);
    log.program = "relaydoc-send";
    log.title = "RelayDoc Send";
    settings.log_file = dir.file("RELAYDOC.LOG");
    settings.normal_template = settings.error_template = kDefaultLine;
    settings.begin_template = kDefaultBegin;
  }
  // The host is a member of this fixture, so it is uninstalled before the members are destroyed
  // and no pointer to it is left behind.
  ~LogTest() override { platform::set_host(nullptr); }

  ScratchDir dir;
  LogHost host{platform::posix_host()};
  RunSettings settings;
  RunLog log;
};

// Every destination from the settings alone: the file (its width and line end), the console
// with /L, standard error after the program's name, and the system log unless a dry run.
TEST_F(LogTest, LinesGoWhereTheSettingsSendThem) {
  // The 19 characters of date and time leave 11 for the message: "Fax sent to sender: ..." ends
  // after "Fax sent to".
  settings.log_width = 30;
  settings.log_lf = true;
  settings.syslog_facility = 16;  // LOCAL0
  take_log_settings(log, settings, /*dry_run=*/false, /*to_console=*/true);
  open_system_log(log);
  EXPECT_EQ(host.opened, "relaydoc-send 16");
  ASSERT_TRUE(open_log(log));
  write_begin_line(log);
  log.fax.phone = "555-1234";
  write_log_line(log, "Fax sent to sender: 555-1234 22103015.001");
  // The tab comes out as "?" in the file, on standard error and in the system log. The line is
  // absent from the console list, although /L is on.
  write_error_line(log, "Bad\tline");
  close_log(log);
  EXPECT_EQ(read_text(settings.log_file),
            "12-22-26 10:30:15  RelayDoc Se\n"
            "12-22-26 10:30:15  Fax sent to\n"
            "12-22-26 10:30:15  Bad?line\n");
  EXPECT_EQ(host.console, (std::vector<std::string>{"12-22-26 10:30:15  RelayDoc Se",
                                                    "12-22-26 10:30:15  Fax sent to"}));
  EXPECT_EQ(host.errors, (std::vector<std::string>{"relaydoc-send: Bad?line"}));
  // The system log gets the message without the date and time and without the cut to 30
  // characters.
  EXPECT_EQ(host.system, (std::vector<std::string>{"6 begin, RelayDoc Send, " RELAYDOC_VERSION_TEXT,
                                                   "6 Fax sent to sender: 555-1234 22103015.001",
                                                   "3 Bad?line"}));
  EXPECT_FALSE(log.failed);

  // A dry run, without /L: the system log and the console get nothing.
  RunLog dry;
  // The settings still name facility 16, so the dry run alone must keep the system log closed.
  take_log_settings(dry, settings, /*dry_run=*/true, /*to_console=*/false);
  // Emptied because the first half of the test filled it; the sizes 3 and 2 below are likewise the
  // counts reached there.
  host.opened.clear();
  open_system_log(dry);
  write_log_line(dry, "x");
  EXPECT_EQ(host.opened, "");
  EXPECT_EQ(host.system.size(), 3u);
  EXPECT_EQ(host.console.size(), 2u);
}

// LOGFILE=-: the log is standard error, where a problem is said once; held lines wait for
// their release, in order.
TEST_F(LogTest, StandardErrorAsTheLogAndHeldLines) {
  settings.log_file = "-";
  take_log_settings(log, settings, false, false);
  ASSERT_TRUE(open_log(log));
  log.holding = true;
  write_log_line(log, "one");
  // Held like the normal line, although a problem otherwise goes to standard error at once. As the
  // log is standard error itself, it later appears once, as a log line without the program's name.
  write_error_line(log, "two");
  EXPECT_TRUE(host.errors.empty());
  release_held_output(log, 1);
  EXPECT_EQ(host.errors, (std::vector<std::string>{"12-22-26 10:30:15  one"}));
  log.holding = false;
  // Only one line is still held; a count beyond that releases what there is.
  release_held_output(log, 5);
  EXPECT_EQ(host.errors,
            (std::vector<std::string>{"12-22-26 10:30:15  one", "12-22-26 10:30:15  two"}));
  EXPECT_TRUE(log.held.empty());
  EXPECT_FALSE(path_exists(dir.file("-")));
}

// A log that does not open, or loses a line, is failed, said once with its name.
TEST_F(LogTest, ALostLogIsSaidOnce) {
  settings.log_file = dir.file("no such dir/RELAYDOC.LOG");
  take_log_settings(log, settings, false, false);
  // Nothing is said by open_log itself: the single error counted at the end of this test belongs
  // to the second log.
  EXPECT_FALSE(open_log(log));
  EXPECT_TRUE(log.failed);
  settings.log_file = dir.file("RELAYDOC.LOG");
  // A fresh log, since the first is already marked failed. Its program name is not set, so the
  // message begins with the default "relaydoc".
  RunLog lost;
  take_log_settings(lost, settings, false, false);
  ASSERT_TRUE(open_log(lost));
  // Added after open_log, so that the opening succeeds and the loss happens while writing.
  host.add_fault({platform::Op::kWrite, platform::dos::kDiskFull, "RELAYDOC.LOG", 0, -1});
  write_log_line(lost, "one");
  write_log_line(lost, "two");
  EXPECT_TRUE(lost.failed);
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_EQ(host.errors[0], "relaydoc: Unable to write log file " + settings.log_file +
                                ": No space left on device");
  host.clear_faults();
  close_log(lost);
}

}  // namespace
