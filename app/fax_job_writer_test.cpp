// Fax jobs over an in-memory area: the file layout, names, queueing, holding, and the fatal
// paths that keep the message in the area.
#include "app/fax_job_writer.h"

#include <algorithm>

#include "app/app_test_fixture.h"
#include "tests/support/fax_text.h"

namespace {

// Runs whole exports over an in-memory area and judges each by its exit code, the files left in
// the output and hold directories, the batch file, the log and the journal. A test sets the
// configuration, adds messages, arms faults where it needs them, and calls run(). The clock stands
// at 10:30:15 on day 22, so the fax names expected here begin with 22103015 until a pause moves
// it. The rule checked throughout is that a message is deleted once its job is queued or held, and
// stays in the area when the run fails.
class FaxJobTest : public RunTest {};

// Cover lines get the two blanks of COVERMARGIN, the header block and body the four of LEFTMARGIN.
// The two body lines that start with byte 1 do not reach the fax, and the last body line gets a
// line end though the message has none.
TEST_F(FaxJobTest, FileLayoutWithMarginsCoverAndControlLines) {
  configure("LEFTMARGIN=4\r\nCOVERMARGIN=2\r\n");
  // A field is as wide as its name plus the blanks after it: $TN and ten blanks make 13, so "Bob
  // Dest" is padded with five and the bar keeps its column. $PAGE becomes a form feed and the rest
  // of its line is dropped.
  write_text(dir.file("RELAYDOC.CVP"), "To: $TN          |\r\n$PAGE ignored\r\nRe $SB\r\n");
  add("ZOZORUR: 555-1234/Hello", "\x01MSGID: 1:2/3 4\rFirst line\r\rLast without end\r\x01PATH: x",
      "Ann Sender", "Bob Dest");
  EXPECT_EQ(run(), 0);
  const std::string want =
      "  To: Bob Dest     |\r\n"
      "\f\r\n"
      "  Re Hello\r\n" +
      fax_header_block("    ", "12/22/26 10:30", "Ann Sender", "Bob Dest", "555-1234", "Hello") +
      "    First line\r\n"
      "    \r\n"
      "    Last without end\r\n";
  EXPECT_EQ(read_text(dir.file("out/22103015.001")), want);
  EXPECT_EQ(read_text(dir.file("SENDFAX.BAT")),
            "@Call SENDFAX " + dir.file("out/22103015.001") + " 555-1234\r\n");
  EXPECT_EQ(area->deletions, 1);
}

// A subject without "/" parses to three blanks, and the header block then leaves out its "Re: "
// line, so the phone line is followed by the empty line and the body. The key is matched in lower
// case too.
TEST_F(FaxJobTest, NoSlashMeansNoReLine) {
  configure();
  add("zozorur: 5551234", "Body");
  EXPECT_EQ(run(), 0);
  const std::string fax = read_text(dir.file("out/22103015.001"));
  EXPECT_EQ(fax.find("Re: "), std::string::npos);
  EXPECT_NE(fax.find("Phone: 5551234\r\n\r\nBody\r\n"), std::string::npos);
}

// A name is free only when neither directory has it: .001 is taken in the output directory and
// .002 in the hold directory, so the two jobs get .003 and .004.
TEST_F(FaxJobTest, NamesAdvancePastTakenFilesAndWrap) {
  configure();
  write_text(dir.file("out/22103015.001"), "earlier job");
  write_text(dir.file("hold/22103015.002"), "held earlier");
  add("ZOZORUR: 555-1234", "one");
  add("ZOZORUR: 555-1235", "two");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(read_text(dir.file("out/22103015.001")), "earlier job");
  EXPECT_EQ(read_text(dir.file("hold/22103015.002")), "held earlier");
  EXPECT_NE(read_text(dir.file("out/22103015.003")).find("one"), std::string::npos);
  EXPECT_NE(read_text(dir.file("out/22103015.004")).find("two"), std::string::npos);

  // Calls the name maker directly, without a run, to start the counter just below its limit. The
  // second call goes on from the 999 that the first one left.
  ExportRun r;
  r.loaded.fax_out_dir = dir.file("out") + "/";
  r.loaded.hold_dir = dir.file("hold") + "/";
  r.job.counter = 998;
  ASSERT_TRUE(make_fax_file_name(r));
  EXPECT_EQ(r.job.name, "22103015.999");
  ASSERT_TRUE(make_fax_file_name(r));
  EXPECT_EQ(r.job.name, "22103015.005");  // after 999 comes 1, then past the taken names
}

// The test clock stands at 10:30:15 and each pause moves it on by the pause's length.
void take_second(const ScratchDir& dir, const char* second) {
  // Empty files take every name of the second, so that a test can tell from a file's size that no
  // job wrote over it. For "15" the names run from out/22103015.001 to out/22103015.999.
  for (int i = 1; i <= 999; ++i) {
    char name[32];
    snprintf(name, sizeof name, "out/221030%s.%03d", second, i);
    write_text(dir.file(name), "");
  }
}

// With all of second 15 taken, the first job pauses into second 16 and starts there at .001; the
// second job follows with .002.
TEST_F(FaxJobTest, SecondWithAllNamesTakenWaitsForTheNext) {
  configure();
  take_second(dir, "15");
  add("ZOZORUR: 555-1234", "one");
  add("ZOZORUR: 555-1235", "two");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(area->deletions, 2);
  EXPECT_NE(read_text(dir.file("out/22103016.001")).find("one"), std::string::npos);
  EXPECT_NE(read_text(dir.file("out/22103016.002")).find("two"), std::string::npos);
  EXPECT_EQ(read_text(dir.file("out/22103015.999")), "");
}

// The writer moves on by one second and no further: when that one is full as well, the run stops
// with 3 and names the last file it tried.
TEST_F(FaxJobTest, AllNamesTakenAlsoInTheNextSecondIsFatal) {
  configure();
  take_second(dir, "15");
  take_second(dir, "16");
  add("ZOZORUR: 555-1234", "one");
  EXPECT_EQ(run(), 3);
  EXPECT_EQ(area->deletions, 0);
  EXPECT_EQ(read_text(dir.file("out/22103016.999")), "");
  // The log cuts this line to 80 characters, so the expected text is cut the same way and holds
  // for a long scratch path. The time stamp and its blanks take 19, which leaves 61 for the
  // message.
  const std::string line =
      ("12-22-26 10:30:16  Unable to create output file " + dir.file("out/22103016.999"))
          .substr(0, 80) +
      "\r\n";
  EXPECT_NE(log().find(line), std::string::npos);
}

// "55-1234" has six digits where the default rules want seven, so the job is held. It leaves the
// output directory for the hold directory, its message is deleted, and the statistics count it
// under Error.
TEST_F(FaxJobTest, HeldJobMovesToHoldAndAFailedCopyKeepsTheMessage) {
  configure();
  add("ZOZORUR: 55-1234/short", "held body");
  EXPECT_EQ(run(), 0);
  EXPECT_FALSE(path_exists(dir.file("out/22103015.001")));
  EXPECT_NE(read_text(dir.file("hold/22103015.001")).find("held body"), std::string::npos);
  EXPECT_FALSE(path_exists(dir.file("SENDFAX.BAT")));  // created, no job queued
  EXPECT_EQ(area->deletions, 1);
  const std::string l = log();
  EXPECT_NE(
      l.find(logline("Fax From : Ann Sender") + logline("Fax To   : Bob Dest") +
             logline("Fax Phone: 55-1234") + logline("Phone number has wrong number of digits.") +
             logline("Copying file to " + dir.file("hold") + "/.") +
             logline("Fax held: 55-1234 22103015.001, message 1") +
             logline("Processed: Msgs Read: 1  Good: 0  Error: 1")),
      std::string::npos);

  // Now the hold directory is gone: the request stays in the area and no fax file is left.
  std::filesystem::remove_all(dir.file("hold"));
  // A new area starts with no deletions, so the zero expected below speaks for the second run
  // alone.
  area = std::make_unique<MemoryBase>();
  add("ZOZORUR: 55-1234/short", "held again");
  // A failed hold copy ends the run with 4, not the 3 of a fatal error, and the message counts as
  // neither Good nor Error.
  EXPECT_EQ(run(), 4);
  EXPECT_FALSE(path_exists(dir.file("out/22103015.001")));
  const std::string error =
      "Error copying file " + dir.file("hold") + "/22103015.001: No such file or directory.";
  EXPECT_NE(log().find(logline(error) + logline("Processed: Msgs Read: 1  Good: 0  Error: 0")),
            std::string::npos);
  EXPECT_EQ(host.errors.back(), said(error));
  EXPECT_EQ(area->deletions, 0);
}

// A HOLDDIR that is FAXOUT (however spelled), lies inside it or holds it is a configuration
// error: held jobs would be taken for queued ones and the other way round.
TEST_F(FaxJobTest, HoldDirectoryOverlappingTheOutputDirectoryIsAConfigurationError) {
  make_dir(dir.file("out/held"));
  // In order: the output directory spelled with "/./", a directory inside it, the same directory
  // reached through "..", and the parent that holds it. Comparing the plain strings would miss the
  // first and third.
  for (const std::string& hold : {dir.file("out") + "/./", dir.file("out/held/"),
                                  dir.file("hold/../out"), dir.path() + "/"}) {
    SCOPED_TRACE(hold);
    configure("HOLDDIR=" + hold + "\r\n");
    area = std::make_unique<MemoryBase>();
    add("ZOZORUR: 55-1234/short", "held body");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(area->deletions, 0);
    // The run refuses the configuration before it makes a fax file, so the directory still holds
    // nothing but the one created above.
    EXPECT_EQ(list_dir(dir.file("out")), std::vector<std::string>{"held"});
    EXPECT_NE(
        std::find(host.errors.begin(), host.errors.end(),
                  said("HOLDDIR and FAXOUT must be two directories, neither inside the other.")),
        host.errors.end());
  }
}

// One fault to inject, with the start of the error line it must log and whether the fax file may
// remain afterwards.
struct FatalCase {
  const char* name;
  platform::FaultRule fault;
  std::string line;
  bool fax_stays;
};

TEST_F(FaxJobTest, FatalPathsKeepTheMessage) {
  const FatalCase cases[] = {
      {"create",
       {platform::Op::kCreateNew, 5, "22103015", 0, -1},
       "Unable to create output file ",
       false},
      // A fax file not written whole is removed before the run stops.
      {"write",
       {platform::Op::kWrite, 101, "22103015", 0, -1},
       "Error closing output file ",
       false},
      // A queued fax that could not be committed is named by no batch line: it goes.
      {"commit",
       {platform::Op::kCommit, 101, "22103015", 0, -1},
       "Error closing output file ",
       false},
  };
  for (const auto& c : cases) {
    // Each case needs an empty output directory, or a leftover file would push the name past the
    // .001 that the checks expect. The log goes too, because its end is compared.
    std::filesystem::remove_all(dir.file("out"));
    make_dir(dir.file("out"));
    std::filesystem::remove(dir.file("RELAYDOC.LOG"));
    configure();
    area = std::make_unique<MemoryBase>();
    add("ZOZORUR: 555-1234", "body");
    // Faults stay with the host between runs, so the rule of the case before must go first.
    host.clear_faults();
    host.add_fault(c.fault);
    EXPECT_EQ(run(), 3) << c.name;
    EXPECT_EQ(area->deletions, 0) << c.name;
    EXPECT_EQ(path_exists(dir.file("out/22103015.001")), c.fax_stays) << c.name;
    // The error line must come directly before the closing line and the final empty line, with
    // nothing logged after them.
    const std::string tail = logline(c.line + dir.file("out/22103015.001")) +
                             logline("end, RELAYDOC; fatal errors encountered.  ErrorLevel  3.") +
                             "\r\n";
    const std::string l = log();
    // Stops the test on a short log, where the unsigned subtraction below would wrap and substr
    // would throw.
    ASSERT_GE(l.size(), tail.size()) << c.name;
    EXPECT_EQ(l.substr(l.size() - tail.size()), tail) << c.name;
  }
}

// The batch line is appended after the fax file is complete, so its failure must undo both: the
// fax file goes and the batch file returns to its earlier content.
TEST_F(FaxJobTest, BatchLineThatCannotBeWrittenIsFatal) {
  configure();
  write_text(dir.file("SENDFAX.BAT"), "@Call SENDFAX earlier 5550000\r\n");
  add("ZOZORUR: 555-1234", "body");
  host.add_fault({platform::Op::kCommit, 101, "SENDFAX.BAT", 0, -1});
  EXPECT_EQ(run(), 3);
  EXPECT_EQ(area->deletions, 0);
  EXPECT_FALSE(path_exists(dir.file("out/22103015.001")));  // no batch line names it
  EXPECT_EQ(read_text(dir.file("SENDFAX.BAT")), "@Call SENDFAX earlier 5550000\r\n");
  EXPECT_NE(log().find(logline("Error writing batch file " + dir.file("SENDFAX.BAT"))),
            std::string::npos);
}

// The journal's first entry of each job: what the requester asked, before its batch line or
// hold copy; a journal that cannot be written stops the run with the message in the area.
TEST_F(FaxJobTest, EachJobIsOnRecordInTheJournalBeforeItsBatchLineOrHoldCopy) {
  configure();
  MemoryMessage& queued = add("ZOZORUR: 555-1234/Price list", "\x01MSGID: 2:280/1 1a2b3c4d\rHi",
                              "Ann Sender", "Bob Dest");
  queued.orig = NetAddress{2, 280, 1, 5};
  // The line break and the text after it imitate a journal record, and the sender's name holds a
  // tab. Both must come back as data of this one job.
  add("ZOZORUR: call me/Forged\r\njob x state=sent", "Body", "Eve\tEvil");
  EXPECT_EQ(run(), 0);
  JobJournal journal(dir.path() + "/", 0600);
  ASSERT_EQ(journal.load(), 0);
  // Two records for two messages: the line break in the second subject did not start a third.
  ASSERT_EQ(journal.jobs().size(), 2u);
  ASSERT_NE(journal.latest("22103015.001"), nullptr);
  ASSERT_NE(journal.latest("22103015.002"), nullptr);
  const JobRecord& q = *journal.latest("22103015.001");
  EXPECT_EQ(q.state, JobState::kQueued);
  EXPECT_EQ(q.number, "555-1234");
  EXPECT_EQ(q.from, "Ann Sender");
  EXPECT_EQ(q.address, "2:280/1.5");
  EXPECT_EQ(q.msgid, "2:280/1 1a2b3c4d");
  EXPECT_EQ(q.area, "Fmemory");
  EXPECT_EQ(q.subject, "Price list");
  EXPECT_EQ(q.tries, 0);
  EXPECT_EQ(q.queued, "2026-12-22 10:30:15");
  const JobRecord& h = *journal.latest("22103015.002");
  EXPECT_EQ(h.state, JobState::kHeld);
  // "call me" has no digits and begins with a letter, so both reasons are recorded, joined by a
  // comma.
  EXPECT_EQ(h.reason, "wrong number of digits, does not begin with a digit");
  EXPECT_EQ(h.from, "Eve\tEvil");
  EXPECT_TRUE(path_exists(dir.file("hold/22103015.002")));

  // Without its entry no job goes on: no batch line, no fax file, the message stays.
  std::filesystem::remove(dir.file("RELAYDOC.JNL"));
  std::filesystem::remove(dir.file("SENDFAX.BAT"));
  add("ZOZORUR: 555-9999", "later");
  host.add_fault({platform::Op::kCommit, 101, "RELAYDOC.JNL", 0, -1});
  EXPECT_EQ(run(), 3);
  // Both deletions come from the first run, since the area is the same; the third message adds
  // none.
  EXPECT_EQ(area->deletions, 2);
  const std::string batch =
      path_exists(dir.file("SENDFAX.BAT")) ? read_text(dir.file("SENDFAX.BAT")) : "";
  EXPECT_EQ(batch.find("555-9999"), std::string::npos);
  // The first job's fax is still there, the second was held, and the third one's file was removed
  // when its journal entry failed.
  EXPECT_EQ(list_dir(dir.file("out")), std::vector<std::string>{"22103015.001"});
  EXPECT_NE(log().find(logline("Error writing journal file " + dir.file("RELAYDOC.JNL"))),
            std::string::npos);
}

}  // namespace
