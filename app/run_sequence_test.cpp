// The run sequence over an in-memory area: options, the configuration display, the scan's
// key comparison, the batch file's fate and the ends of a run.
#include "app/run_sequence.h"

#include "app/app_test_fixture.h"

namespace {

// Each test writes an INI file, runs the whole sequence against the fixture's host and in-memory
// area, then compares console lines, standard error, log text and the files left on disk.
class RunSequenceTest : public RunTest {
 protected:
  // The banner takes the first three console lines. The bound by the list's size keeps a run that
  // printed fewer from giving an iterator past the end; the result is then empty.
  std::vector<std::string> after_banner() {
    return std::vector<std::string>(host.lines.begin() + std::min<size_t>(3, host.lines.size()),
                                    host.lines.end());
  }
};

// /C names a file that is not there, so exit code 0 instead of 1 shows that the usage text ended
// the run before the configuration was read.
TEST_F(RunSequenceTest, UsageEndsTheRunBeforeTheConfiguration) {
  for (const char* option : {"/?", "-?", "/?extra"}) {
    host.lines.clear();
    EXPECT_EQ(run({"/Q", option, "/Cmissing.ini"}), 0);
    ASSERT_EQ(host.lines.size(), 24u) << option;
    EXPECT_EQ(host.lines[1], "RelayDoc -- FAX Message Base Export Utility, Ver. 1.00, beta");
    EXPECT_EQ(host.lines[3], "Command Line:");
    EXPECT_EQ(host.lines[5], "  RELAYDOC [/C<filename>] [/Q] [/?]");
    EXPECT_EQ(host.lines[23], "");
  }
  EXPECT_EQ(host.errors, std::vector<std::string>{});
  EXPECT_FALSE(path_exists(dir.file("RELAYDOC.LOG")));
}

// Shown on the console also with /Q (which drops the banner), and on standard error.
TEST_F(RunSequenceTest, MissingFileOrSectionEndsWithOne) {
  // Once, on standard error only, with the system's reason.
  auto once = [this](const std::string& line) {
    EXPECT_EQ(host.lines, std::vector<std::string>{});
    EXPECT_EQ(host.errors, std::vector<std::string>{said(line)});
    // Both lists are emptied so that the next call sees the output of its own run only.
    host.lines.clear();
    host.errors.clear();
  };
  EXPECT_EQ(run({"/Q"}), 1);
  once(dir.file("RELAYDOC.INI") +
       " not found: No such file or directory.  Please correct and rerun.");
  // The blank before the bracket keeps this line from counting as the section header.
  write_text(dir.file("RELAYDOC.INI"), " [FAXDIRS]\r\nFAXOUT=x\r\n");
  EXPECT_EQ(run({"/Q"}), 1);
  once("INI Section name [FAXDIRS] was not found in " + dir.file("RELAYDOC.INI") + ".");
  // A valid section now, which leaves the injected read fault as the only cause of the failure.
  write_text(dir.file("RELAYDOC.INI"), "[FAXDIRS]\r\n");
  host.add_fault({platform::Op::kRead, 100, "RELAYDOC.INI", 0, -1});
  EXPECT_EQ(run({"/Q"}), 1);
  once("Unable to read " + dir.file("RELAYDOC.INI") +
       ": Input/output error.  Please correct and rerun.");
  host.clear_faults();
  // A file that is there but does not open is not "not found"; its reason says why.
  host.add_fault({platform::Op::kOpen, 5, "RELAYDOC.INI", 0, -1});
  EXPECT_EQ(run({"/Q"}), 1);
  once("Unable to read " + dir.file("RELAYDOC.INI") +
       ": Permission denied.  Please correct and rerun.");
  EXPECT_FALSE(path_exists(dir.file("RELAYDOC.LOG")));
}

// Keys before the section, indented keys and "faxdir " with its blank show nothing, while FAXDIR
// under the later [OTHER] still counts. Values are clamped or converted: a left margin of 33 gives
// 20, a cover margin of -2 gives 0 and $A gives 10. A key's length is that of its text, so " FAX:"
// has 5 and the further numbers after the start are ignored.
TEST_F(RunSequenceTest, ConfigurationDisplay) {
  write_text(dir.file("RELAYDOC.INI"),
             "faxout=Should/Not/Show\r\n"
             "[faxdirs]\r\n"
             "; a comment=with equals\r\n"
             " indented=ignored\r\n"
             "faxout=" +
                 dir.file("Out") +
                 "\r\n"
                 "faxdir =ignored because of the blank\r\n"
                 "msgareaid=Fmsgs/Area\r\n"
                 "holddir=   \r\n"
                 "logfile=" +
                 dir.file("My.Log") +
                 "\r\n"
                 "logstyle=frontdoor\r\n"
                 "extexport=Tool.Sh a B\r\n"
                 "batchfile=Send.Bat\r\n"
                 "searchkey=fax:,10\r\n"
                 "searchkey=,x\r\n"
                 "searchkey= Fax: ,3,4,5,6\r\n"
                 "leftmargin=33\r\n"
                 "covermargin=-2\r\n"
                 "covermargin=$A\r\n"
                 "unknown=1\r\n"
                 "emptyvalue=\r\n"
                 "[OTHER]\r\n"
                 "FAXDIR=" +
                 dir.file("fd") + "\r\n");
  // The run lock is opened in this directory, and a lock file that does not open would end the run
  // with 3.
  make_dir(dir.file("fd"));
  EXPECT_EQ(run({}), 0);
  const std::vector<std::string> want = {
      "Fax Out     : " + dir.file("Out") + "/",
      "Msg Area ID : Fmsgs/Area",
      "Hold Dir    : \\",
      "Log File    : " + dir.file("My.Log"),
      "Log Style   : FRONTDOOR",
      "Ext Export  : Tool.Sh a B",
      "Batch File  : Send.Bat",
      "Search Key  : FAX:  Start: 10  Length: 4",
      "Search Key  :   Start: 0  Length: 0",
      "Search Key  :  FAX:  Start: 3  Length: 5",
      "Left Margin : 20",
      "Cover Margin: 0",
      "Cover Margin: 10",
      "Fax Dir     : " + dir.file("fd") + "/",
      "",
  };
  EXPECT_EQ(after_banner(), want);
  EXPECT_EQ(opened_with, "Fmsgs/Area");
  EXPECT_TRUE(path_exists(dir.file("My.Log")));
  // The begin line comes from the template that LOGSTYLE selects.
  EXPECT_NE(read_text(dir.file("My.Log")).find("---------- Tue 22 Dec 26, RelayDoc"),
            std::string::npos);
}

TEST_F(RunSequenceTest, ReadErrorOnAKeyLineEndsWithOneBeforeAnythingIsOpened) {
  // The file is read in blocks of 4096 bytes; the second block fails once. Going on would run
  // with the default of the key line lost there.
  std::string text = "[FAXDIRS]\r\n";
  while (text.size() < 4096) text += ";\r\n";
  // The header's 11 bytes and 1362 lines of 3 bytes make 4097, so this line starts just inside the
  // second block.
  text += "FAXOUT=lost/\r\n";
  while (text.size() < 8192) text += ";\r\n";
  // Lies in the third block, which reads well: a reader that skipped the bad block would go on
  // with this area.
  text += "MSGAREAID=Xkept\r\n";
  write_text(dir.file("RELAYDOC.INI"), text);
  host.add_fault({platform::Op::kRead, 100, "RELAYDOC.INI", 1, 1});
  EXPECT_EQ(run({}), 1);
  const std::string line = "Unable to read " + dir.file("RELAYDOC.INI") +
                           ": Input/output error.  Please correct and rerun.";
  EXPECT_EQ(after_banner(), (std::vector<std::string>{}));
  EXPECT_EQ(host.errors, (std::vector<std::string>{said(line)}));
  EXPECT_TRUE(opened_with.empty());
  EXPECT_FALSE(path_exists(dir.file("RELAYDOC.LOG")));
  EXPECT_FALSE(path_exists(dir.file("SENDFAX.BAT")));
}

// Start 4 is offset 3, and 4 characters are compared from there: "RE:fax: 555-1235" gives "fax:"
// and matches, "FAX: 555-1236" gives ": 55" and "RE:F" only "F", so both stay.
TEST_F(RunSequenceTest, KeyComparisonIsPositionalAndCaseInsensitive) {
  configure("SEARCHKEY=fax:,4\r\n");
  add("RE:FAX: 555-1234", "a");
  add("RE:fax: 555-1235", "b");
  add("FAX: 555-1236", "c");
  add("RE:F", "d");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(area->deletions, 2);
  EXPECT_TRUE(area->messages[2].subject == "FAX: 555-1236" && !area->messages[2].deleted);
  // Only messages whose key matched are counted as read, hence 2 of the 4.
  EXPECT_NE(log().find("Processed: Msgs Read: 2  Good: 2  Error: 0"), std::string::npos);
}

TEST_F(RunSequenceTest, BatchFileSurvivesOnlyWithJobsOrWhenItExisted) {
  configure();
  add("Hello", "no key");
  EXPECT_EQ(run(), 0);
  EXPECT_FALSE(path_exists(dir.file("SENDFAX.BAT")));
  // Empty as well, but there before the run: close_run must keep it, as emptiness alone is no
  // reason to remove it.
  write_text(dir.file("SENDFAX.BAT"), "");
  area = std::make_unique<MemoryBase>();
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(path_exists(dir.file("SENDFAX.BAT")));
}

TEST_F(RunSequenceTest, BatchFileThatCannotBeOpenedStopsBeforeTheArea) {
  // The external program would leave an "Executing:" line, so the exact log below also proves that
  // it was not started.
  configure("BATCHFILE=missing/SENDFAX.BAT\r\nEXTEXPORT=/bin/true\r\n");
  add("ZOZORUR: 555-1234", "a");
  EXPECT_EQ(run(), 3);
  EXPECT_TRUE(opened_with.empty());
  // The cover page warning arises before the log's begin line but is held and written after it;
  // the batch file error follows, then the fatal line with its code padded to three places.
  EXPECT_EQ(log(), "\r\n" + logline("RelayDoc, Ver. 1.00, beta") +
                       logline("Warning: Cover page " + dir.file("RELAYDOC.CVP") +
                               " not found, fax files get none") +
                       logline("Unable to open batch file " + dir.path() + "/missing/SENDFAX.BAT") +
                       logline("end, RELAYDOC; fatal errors encountered.  ErrorLevel  3.") +
                       "\r\n");
}

}  // namespace
