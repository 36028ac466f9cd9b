// Runs that nobody watches, over an in-memory area that fails chosen operations: failed reads,
// walks and deletions leave their message and end with 4, the ledger keeps a failed deletion
// from being faxed twice, texts from messages reach no log line raw, fax files get the fax
// mode, and a read-only area is refused before anything is exported.
#include <sys/stat.h>

#include "app/app_test_fixture.h"
#include "queue/job_ledger.h"

namespace {

// A memory area whose operations fail for chosen message numbers.
class FailingBase : public MemoryBase {
 public:
  std::set<int32_t> bad_header, bad_body, bad_delete;
  int32_t bad_walk_after = 0;  // seek_next from this number fails once
  uint16_t close_code = 0;
  uint16_t close_base() override { return close_code; }
  uint16_t load_header() override {
    if (bad_header.count(msg_number())) return 100;
    return MemoryBase::load_header();
  }
  char read_char() override {
    if (bad_body.count(msg_number())) {
      text_error_ = 100;
      return 0;
    }
    return MemoryBase::read_char();
  }
  bool text_ended() override { return text_error_ != 0 || MemoryBase::text_ended(); }
  uint16_t rewind_text() override {
    text_error_ = 0;
    return MemoryBase::rewind_text();
  }
  uint16_t delete_message() override {
    if (bad_delete.count(msg_number())) return 33;
    return MemoryBase::delete_message();
  }
  uint16_t seek_next() override {
    if (bad_walk_after != 0 && position() == bad_walk_after) {
      bad_walk_after = 0;
      set_position(static_cast<int32_t>(messages.size()) + 1);  // nothing found
      return 100;
    }
    return MemoryBase::seek_next();
  }
};

class UnattendedRunTest : public RunTest {
 protected:
  UnattendedRunTest() {
    area = std::make_unique<FailingBase>();
    configure();
    write_text(dir.file("RELAYDOC.CVP"), "");  // no cover page, and no warning about one
  }
  FailingBase& failing() { return static_cast<FailingBase&>(*area); }
  void three_requests() {
    add("ZOZORUR: 555-0001", "one\r");
    add("ZOZORUR: 555-0002", "two\r");
    add("ZOZORUR: 555-0003", "three\r");
  }
  std::string batch() { return read_text(dir.file("SENDFAX.BAT")); }
  static std::string line(int n) { return "22103015.00" + std::to_string(n); }
};

struct ReadFault {
  const char* name;
  void (*arrange)(FailingBase&);
  bool second_left;  // message 2 stays in the area
};

TEST_F(UnattendedRunTest, FailedReadsLeaveTheirMessageAndTheRunGoesOn) {
  const ReadFault cases[] = {
      {"header", [](FailingBase& b) { b.bad_header = {2}; }, true},
      {"body", [](FailingBase& b) { b.bad_body = {2}; }, true},
      // A walk that fails once is taken up after the last message it stood on.
      {"walk", [](FailingBase& b) { b.bad_walk_after = 1; }, false},
  };
  for (const ReadFault& c : cases) {
    std::filesystem::remove_all(dir.file("out"));
    make_dir(dir.file("out"));
    std::filesystem::remove(dir.file("SENDFAX.BAT"));
    std::filesystem::remove(dir.file("RELAYDOC.LOG"));
    host.errors.clear();
    area = std::make_unique<FailingBase>();
    three_requests();
    c.arrange(failing());
    EXPECT_EQ(run(), 4) << c.name;
    const std::string wanted_line = "Unable to read message 2";
    EXPECT_NE(log().find(logline(wanted_line)), std::string::npos) << c.name;
    EXPECT_EQ(host.errors, std::vector<std::string>{said(wanted_line)}) << c.name;
    EXPECT_TRUE(area->messages[0].deleted && area->messages[2].deleted) << c.name;
    EXPECT_EQ(area->messages[1].deleted, !c.second_left) << c.name;
    // Exactly the jobs of the deleted messages are queued, each with its fax file.
    const std::string b = batch();
    const int queued = c.second_left ? 2 : 3;
    EXPECT_EQ(list_dir(dir.file("out")).size(), static_cast<size_t>(queued)) << c.name;
    EXPECT_EQ(std::count(b.begin(), b.end(), '\n'), queued) << c.name;
    EXPECT_EQ(b.find("555-0002") != std::string::npos, !c.second_left) << c.name;
  }
}

TEST_F(UnattendedRunTest, AFailedDeletionIsNeverFaxedTwice) {
  three_requests();
  failing().bad_delete = {2};
  EXPECT_EQ(run(), 4);
  EXPECT_EQ(host.errors, std::vector<std::string>{said("Unable to delete message 2")});
  EXPECT_NE(log().find(logline("Unable to delete message 2")), std::string::npos);
  const std::string first = batch();
  EXPECT_NE(first.find("555-0002"), std::string::npos);
  ASSERT_TRUE(path_exists(dir.file(kLedgerName)));

  for (int later = 0; later < 3; ++later) {
    host.errors.clear();
    EXPECT_EQ(run(), 4) << later;
    EXPECT_EQ(host.errors, std::vector<std::string>{said("Unable to delete message 2")});
    EXPECT_EQ(batch(), first) << later;
  }
  failing().bad_delete.clear();
  host.errors.clear();
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(host.errors.empty());
  EXPECT_TRUE(area->messages[1].deleted);
  EXPECT_EQ(batch(), first);
  EXPECT_NE(log().find(logline("Deleted message 2; its job was written before.")),
            std::string::npos);
  EXPECT_FALSE(path_exists(dir.file(kLedgerName)));
  EXPECT_EQ(list_dir(dir.file("out")).size(), 3u);

  // Two requests alike in every field are two jobs: each is faxed once and deleted once.
  area = std::make_unique<FailingBase>();
  add("ZOZORUR: 555-0009", "twin\r");
  add("ZOZORUR: 555-0009", "twin\r");
  failing().bad_delete = {1, 2};
  EXPECT_EQ(run(), 4);
  failing().bad_delete.clear();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(area->deletions, 2);
  EXPECT_EQ(list_dir(dir.file("out")).size(), 5u);
  EXPECT_FALSE(path_exists(dir.file(kLedgerName)));

  // A message that only looks alike (another body) is a request of its own.
  area = std::make_unique<FailingBase>();
  add("ZOZORUR: 555-0002", "two\r");
  failing().bad_delete = {1};
  EXPECT_EQ(run(), 4);
  area->messages[0].body = "changed\r";
  area->messages[0].deleted = false;
  failing().bad_delete.clear();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(list_dir(dir.file("out")).size(), 7u);
}

// A ledger that a DOS editor saved ends in a Ctrl-Z: an entry appended after it would be read
// by no run, and the request faxed again by every one. Five runs whose deletion fails queue
// it once.
TEST_F(UnattendedRunTest, ALedgerEndingInCtrlZKeepsAFailedDeletionFromBeingFaxedAgain) {
  const std::string earlier = "+ Fother|Ann|Bob|ZOZORUR: 555-0099|12-21-26|09:15|00000000\r\n";
  write_text(dir.file(kLedgerName), earlier + "\x1a");
  add("ZOZORUR: 555-0001", "one\r");
  failing().bad_delete = {1};
  for (int n = 0; n < 5; ++n) EXPECT_EQ(run(), 4) << n;
  const std::string b = batch();
  EXPECT_EQ(std::count(b.begin(), b.end(), '\n'), 1) << b;
  const std::string ledger = read_text(dir.file(kLedgerName));
  EXPECT_EQ(ledger.find('\x1a'), std::string::npos);
  EXPECT_EQ(ledger.rfind(earlier, 0), 0u);  // what was there stays
  EXPECT_EQ(std::count(ledger.begin(), ledger.end(), '\n'), 2) << ledger;
}

// A deletion that fails and whose ledger entry cannot be written either: the next run would
// fax the request again, so the run stops there with 3 and exports nothing more (one job per
// group, so that the next job is not already queued with it).
TEST_F(UnattendedRunTest, AFailedLedgerWriteAfterAFailedDeletionStopsTheRun) {
  configure("GROUPCOMMIT=1\r\n");
  add("ZOZORUR: 555-0001", "one\r");
  add("ZOZORUR: 555-0002", "two\r");
  failing().bad_delete = {1};
  host.add_fault({platform::Op::kWrite, 101, kLedgerName, 0, -1});
  EXPECT_EQ(run(), 3);
  host.clear_faults();
  EXPECT_EQ(host.errors, (std::vector<std::string>{
                             said("Unable to delete message 1"),
                             said("Unable to write ledger file " + dir.file(kLedgerName)),
                             said("end, RELAYDOC; fatal errors encountered.  ErrorLevel  3.")}));
  EXPECT_FALSE(area->messages[1].deleted);
  const std::string b = batch();
  EXPECT_EQ(std::count(b.begin(), b.end(), '\n'), 1) << b;
  EXPECT_EQ(b.find("555-0002"), std::string::npos);
  EXPECT_NE(log().find(logline("end, RELAYDOC; fatal errors encountered.  ErrorLevel  3.")),
            std::string::npos);
}

// Every failure a run meets is said on standard error and in the log (when the log is open)
// and ends the run non-zero; a search that fails is never taken for a file that is not there.
struct RunFault {
  const char* name;
  platform::FaultRule rule;
  int exit_code;
  std::string said;  // "{D}" stands for the scratch directory
  bool logged;       // the line reaches the log too
  size_t left;       // requests still in the area
};

TEST_F(UnattendedRunTest, EveryFailureMetIsSaidAndEndsTheRunNonZero) {
  using platform::Op;
  const RunFault faults[] = {
      {"configuration search",
       {Op::kFind, 100, "RELAYDOC.INI", 0, 1},
       1,
       "Unable to search {D}/ for RELAYDOC.INI.  Please correct and rerun.",
       false,
       3},
      {"cover page search",
       {Op::kFind, 100, "RELAYDOC.CVP", 0, 1},
       3,
       "Unable to read cover page {D}/RELAYDOC.CVP: Input/output error",
       true,
       3},
      {"prefix list search",
       {Op::kFind, 100, "PREFIX.LCL", 0, 1},
       3,
       "Unable to read prefix list {D}/PREFIX.LCL: Input/output error",
       true,
       3},
      {"prefix list read",
       {Op::kRead, 100, "PREFIX.LCL", 0, 1},
       3,
       "Unable to read prefix list {D}/PREFIX.LCL: Input/output error",
       true,
       3},
      {"fax name search",
       {Op::kFind, 100, "out/22103015.002", 0, 1},
       3,
       "Unable to create output file {D}/out/22103015.002",
       true,
       2},
      {"ledger search",
       {Op::kFind, 100, "RELAYDOC.LDG", 0, 1},
       3,
       "Unable to read ledger file {D}/RELAYDOC.LDG: Input/output error",
       true,
       3},
      // The jobs go on without the log; the run says once that it lost its lines.
      {"log write",
       {Op::kWrite, 101, "RELAYDOC.LOG", 2, -1},
       3,
       "Unable to write log file {D}/RELAYDOC.LOG: No space left on device",
       false,
       0},
  };
  for (const RunFault& f : faults) {
    SCOPED_TRACE(f.name);
    std::filesystem::remove_all(dir.file("out"));
    make_dir(dir.file("out"));
    for (const char* name : {"SENDFAX.BAT", "RELAYDOC.LOG"})
      std::filesystem::remove(dir.file(name));
    write_text(dir.file("PREFIX.LCL"), "555\r\n");
    area = std::make_unique<FailingBase>();
    three_requests();
    host.errors.clear();
    host.clear_faults();
    host.add_fault(f.rule);
    EXPECT_EQ(run(), f.exit_code);
    host.clear_faults();
    std::string line = f.said;
    line.replace(line.find("{D}"), 3, dir.path());
    EXPECT_NE(std::find(host.errors.begin(), host.errors.end(), said(line)), host.errors.end())
        << testing::PrintToString(host.errors);
    EXPECT_EQ(std::count(host.errors.begin(), host.errors.end(), said(line)), 1);
    if (f.logged) {
      EXPECT_NE(log().find(logline(line)), std::string::npos) << log();
    }
    size_t left = 0;
    for (const MemoryMessage& m : area->messages) left += m.deleted ? 0 : 1;
    EXPECT_EQ(left, f.left);
    // What is deleted went out: each deletion has its batch line.
    const std::string b = path_exists(dir.file("SENDFAX.BAT")) ? batch() : "";
    EXPECT_EQ(static_cast<size_t>(std::count(b.begin(), b.end(), '\n')), 3 - left);
  }
  std::filesystem::remove(dir.file("PREFIX.LCL"));
}

TEST_F(UnattendedRunTest, CleaningUpAtTheEndThatFailsIsSaid) {
  // The batch file this run created stays empty; the second size query of it is the one the
  // removal decides by.
  add("Hello", "no request\r");
  host.add_fault({platform::Op::kSize, 100, "SENDFAX.BAT", 1, 1});
  EXPECT_EQ(run(), 3);
  host.clear_faults();
  const std::string line = "Unable to remove empty batch file " + dir.file("SENDFAX.BAT");
  EXPECT_EQ(host.errors, std::vector<std::string>{said(line)});
  EXPECT_NE(log().find(logline(line)), std::string::npos);
  // For the next run it is a batch file that was there before: it stays, empty and harmless.
  host.errors.clear();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(batch(), "");

  // A close that fails may have lost the deletions: they are not taken for done.
  add("ZOZORUR: 555-0001", "one\r");
  failing().close_code = 101;
  host.errors.clear();
  EXPECT_EQ(run(), 4);
  EXPECT_EQ(host.errors, std::vector<std::string>{said("Unable to close message area Fmemory")});
  EXPECT_NE(log().find(logline("Unable to close message area Fmemory")), std::string::npos);
}

TEST_F(UnattendedRunTest, ControlCharactersInMessageTextsNeverReachALineRaw) {
  const std::string hostile[] = {"\r",      "\n",  "\r\n12-22-26 10:30:15  forged",
                                 "\x1b[2J", "\a",  std::string(1, '\0'),
                                 "\x1a",    "\x7f"};
  for (const std::string& bad : hostile) {
    const std::string before = path_exists(dir.file("RELAYDOC.LOG")) ? log() : "";
    area = std::make_unique<FailingBase>();
    add("ZOZORUR: 555-1234/Re" + bad + "x", "body\r", "Ann" + bad + "Sender", "Bob" + bad);
    add("ZOZORUR: 55/held" + bad, "held\r", "Ann" + bad, "Bob" + bad);
    host.lines.clear();
    EXPECT_EQ(run({"/Q", "/L"}), 0);
    const std::string after = log();
    ASSERT_EQ(after.substr(0, before.size()), before);  // the append cut nothing
    const std::string added = after.substr(before.size());
    // One event, one line: begin, 4 lines of the queued job, 6 of the held one, the end two,
    // and the empty line that opens the run.
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 14);
    for (char c : added)
      EXPECT_TRUE(c == '\r' || c == '\n' || static_cast<unsigned char>(c) >= 32) << int(c);
    for (const std::string& l : host.lines)
      for (char c : l) EXPECT_GE(static_cast<unsigned char>(c), 32) << l;
    for (const std::string& name : list_dir(dir.file("out"))) {
      const std::string fax = read_text(dir.file("out/" + name));
      const std::string head = fax.substr(0, fax.find("\r\n\r\nbody"));
      for (char c : head)
        EXPECT_TRUE(c == '\r' || c == '\n' || static_cast<unsigned char>(c) >= 32) << int(c);
      std::filesystem::remove(dir.file("out/" + name));
    }
  }
  EXPECT_NE(log().find("Fax From : Ann??12-22-26 10:30:15  forgedSender"), std::string::npos);
}

// With /L the console's copy of a line shows the message's names in the locale's charset,
// from the message's (its CHRS line, else TEXTCHARSET); the log keeps the bytes.
TEST_F(UnattendedRunTest, ConsoleCopyOfTheLogInTheLocalesCharset) {
  struct Row {
    const char* name;
    std::string ini, body, from, logged;
  };
  const Row rows[] = {
      {"no CHRS line: CP437", "", "body\r", "J\x81rgen", "J\x81rgen"},
      {"CHRS line", "",
       "\x01"
       "CHRS: LATIN-1 2\rbody\r",
       "J\xfcrgen", "J\xfcrgen"},
      {"TEXTCHARSET", "TEXTCHARSET=LATIN-1\r\n", "body\r", "J\xfcrgen", "J\xfcrgen"},
      {"FAXCHARSET: the log holds the fax file's text", "FAXCHARSET=UTF-8\r\n", "body\r",
       "J\x81rgen", "J\xc3\xbcrgen"},
  };
  host.charset = "UTF-8";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    configure(row.ini);
    std::filesystem::remove(dir.file("RELAYDOC.LOG"));
    area = std::make_unique<FailingBase>();
    add("ZOZORUR: 555-1234/Re", row.body, row.from);
    host.lines.clear();
    EXPECT_EQ(run({"/Q", "/L"}), 0);
    EXPECT_NE(log().find(logline("Fax From : " + row.logged)), std::string::npos) << log();
    const std::string shown = "12-22-26 10:30:15  Fax From : J\xc3\xbcrgen";
    EXPECT_NE(std::find(host.lines.begin(), host.lines.end(), shown), host.lines.end())
        << testing::PrintToString(host.lines);
  }
}

TEST_F(UnattendedRunTest, ANumberWithBlanksIsOneArgument) {
  add("ZOZORUR: 555 12 34", "x\r");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(batch(), "@Call SENDFAX " + dir.file("out/22103015.001") + " 5551234\r\n");
  EXPECT_NE(read_text(dir.file("out/22103015.001")).find("Phone: 555 12 34\r\n"),
            std::string::npos);
}

TEST_F(UnattendedRunTest, FaxFilesQueuedOrHeldGetTheFaxMode) {
  struct stat st;
  for (const char* mode : {"", "0640"}) {
    std::filesystem::remove_all(dir.file("out"));
    std::filesystem::remove_all(dir.file("hold"));
    make_dir(dir.file("out"));
    make_dir(dir.file("hold"));
    configure(*mode ? std::string("FAXMODE=") + mode + "\r\n" : "");
    area = std::make_unique<FailingBase>();
    add("ZOZORUR: 555-1234", "queued\r");
    add("ZOZORUR: 12", "held\r");
    EXPECT_EQ(run(), 0);
    const unsigned want = *mode ? 0640u : 0600u;
    ASSERT_EQ(stat(dir.file("out/22103015.001").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, want) << mode;
    ASSERT_EQ(stat(dir.file("hold/22103015.002").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, want) << mode;
  }
  for (const char* bad : {"640x", "0777", "0400", "99"}) {
    configure(std::string("FAXMODE=") + bad + "\r\n");
    host.errors.clear();
    EXPECT_EQ(run(), 1) << bad;
    EXPECT_EQ(host.errors,
              std::vector<std::string>{
                  said("FAXMODE must be an octal mode such as 0640 (owner read and write).")});
  }
}

TEST_F(UnattendedRunTest, AReadOnlyAreaIsRefusedBeforeAnythingIsExported) {
  three_requests();
  host.add_fault({platform::Op::kAccess, 5, "memory", 0, -1});
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(host.errors, std::vector<std::string>{
                             said("Message area is read-only: Fmemory: Permission denied")});
  EXPECT_EQ(area->deletions, 0);
  EXPECT_TRUE(list_dir(dir.file("out")).empty());
  EXPECT_FALSE(path_exists(dir.file("SENDFAX.BAT")));
  EXPECT_NE(log().find(logline("Message area is read-only: Fmemory: Permission denied")),
            std::string::npos);
}

TEST_F(UnattendedRunTest, EmptySearchKeyIsAConfigurationError) {
  for (const char* key : {"SEARCHKEY= \r\n", "SEARCHKEY=,3\r\n"}) {
    configure(key);
    three_requests();
    host.errors.clear();
    EXPECT_EQ(run(), 1) << key;
    EXPECT_EQ(host.errors, std::vector<std::string>{said("SEARCHKEY must not be empty.")});
    EXPECT_EQ(area->deletions, 0);
    EXPECT_FALSE(path_exists(dir.file("RELAYDOC.LOG")));
    area = std::make_unique<FailingBase>();
  }
}

TEST_F(UnattendedRunTest, AnExternalProgramLineIsKeptWholeOrRefused) {
  const std::string args(3000, 'a');
  configure("EXTEXPORT=/bin/true " + args + "\r\n");
  EXPECT_EQ(run({}), 0);
  EXPECT_NE(std::find(host.lines.begin(), host.lines.end(), "Ext Export  : /bin/true " + args),
            host.lines.end());
  configure("EXTEXPORT=/bin/true " + std::string(131072, 'a') + "\r\n");
  host.errors.clear();
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(host.errors,
            std::vector<std::string>{said("EXTEXPORT is longer than 131071 characters.")});
}

}  // namespace
