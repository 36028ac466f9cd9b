// The fax queue on its own: the batch file's lines, its lock against a consumer and its clean-up,
// the run lock, the ledger's records read back by a later run, and the hold directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "queue/batch_file.h"
#include "queue/fax_names.h"
#include "queue/hold_directory.h"
#include "queue/job_ledger.h"
#include "tests/support/test_support.h"

namespace {

namespace dos = platform::dos;

class QueueTest : public ::testing::Test {
 protected:
  QueueTest() : host(platform::posix_host()) {
    install_test_host(host);  // lock waits pass without sleeping
    batch.path = dir.file("SENDFAX.BAT");
    batch.mode = queue_file_mode(0640);
  }
  ~QueueTest() override { platform::set_host(nullptr); }
  static unsigned mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }

  ScratchDir dir;
  platform::TestHost host;
  BatchFile batch;
};

TEST_F(QueueTest, LinesAreAppendedWholeAndAnEmptyFileOfOurOwnIsRemoved) {
  ASSERT_TRUE(prepare_batch_file(batch));
  EXPECT_TRUE(batch.created);
  EXPECT_EQ(mode_of(batch.path), 0640u);  // group-readable as FAXMODE 0640 lets it be
  EXPECT_EQ(append_batch_lines(batch, {"@Call SENDFAX a 1", "@Call SENDFAX b 2"}), 0);
  EXPECT_EQ(append_batch_line(batch, "@Call SENDFAX c 3"), 0);
  EXPECT_EQ(read_text(batch.path),
            "@Call SENDFAX a 1\r\n@Call SENDFAX b 2\r\n@Call SENDFAX c 3\r\n");
  EXPECT_TRUE(remove_empty_batch_file(batch));  // it holds lines: it stays
  EXPECT_TRUE(path_exists(batch.path));
  // A consumer took the lines away and left an empty file: ours, so it goes.
  write_text(batch.path, "");
  EXPECT_TRUE(remove_empty_batch_file(batch));
  EXPECT_FALSE(path_exists(batch.path));
  // An empty batch file that another program made is left alone.
  write_text(batch.path, "");
  BatchFile theirs;
  theirs.path = batch.path;
  ASSERT_TRUE(prepare_batch_file(theirs));
  EXPECT_FALSE(theirs.created);
  EXPECT_TRUE(remove_empty_batch_file(theirs));
  EXPECT_TRUE(path_exists(batch.path));
}

// A consumer that holds the batch file's lock keeps every line out until it lets go; the run
// lock excludes a second run the same way.
TEST_F(QueueTest, AHeldLockKeepsTheQueueOutForItsWholeWait) {
  write_text(batch.path, "");
  TextFile consumer;
  ASSERT_EQ(consumer.open_append(batch.path, false), 0);
  ASSERT_EQ(platform::posix_host().lock_whole(consumer.handle()), 0);
  EXPECT_EQ(append_batch_line(batch, "@Call SENDFAX a 1"), dos::kLockViolation);
  EXPECT_EQ(host.paused_ms(), (kBatchLockTries - 1) * 100u);  // 15 s of host time
  EXPECT_EQ(read_text(batch.path), "");
  (void)consumer.close();
  EXPECT_EQ(append_batch_line(batch, "@Call SENDFAX a 1"), 0);

  TextFile first, second;
  bool opened = false;
  const std::string fax_dir = dir.path() + "/";
  ASSERT_EQ(take_run_lock(first, fax_dir, 0600, opened), 0);
  EXPECT_EQ(take_run_lock(second, fax_dir, 0600, opened), dos::kLockViolation);
  EXPECT_TRUE(opened);
  TextFile nowhere;
  EXPECT_NE(take_run_lock(nowhere, dir.file("missing/"), 0600, opened), 0);
  EXPECT_FALSE(opened);
}

// What one run records, the next reads: an entry per job (two alike stay two), a cleared one
// is gone, and a ledger left without entries is removed.
TEST_F(QueueTest, TheLedgerKeepsEachJobForTheNextRun) {
  const std::string fax_dir = dir.path() + "/";
  JobLedger first;
  ASSERT_EQ(load_ledger(first, fax_dir, 0600), 0);
  EXPECT_TRUE(first.entries.empty());
  EXPECT_TRUE(ledger_add(first, "J|a|b"));
  EXPECT_TRUE(ledger_add(first, "J|a|b"));
  EXPECT_TRUE(ledger_add(first, "J|c|d"));
  EXPECT_FALSE(in_ledger(first, "J|a|b"));  // recorded in this run: due only in later ones
  EXPECT_EQ(read_text(dir.file(kLedgerName)), "+ J|a|b\r\n+ J|a|b\r\n+ J|c|d\r\n");

  JobLedger second;
  ASSERT_EQ(load_ledger(second, fax_dir, 0600), 0);
  EXPECT_EQ(second.due.count("J|a|b"), 2u);
  EXPECT_TRUE(in_ledger(second, "J|c|d"));
  for (const char* f : {"J|a|b", "J|a|b", "J|c|d"}) EXPECT_TRUE(ledger_clear(second, f));
  EXPECT_FALSE(in_ledger(second, "J|c|d"));
  EXPECT_TRUE(close_ledger(second));
  EXPECT_FALSE(path_exists(dir.file(kLedgerName)));

  // A ledger that cannot be read stops the run (it might hold entries), with the host's code
  // of the step that failed, so that the run can say why.
  write_text(dir.file(kLedgerName), "+ J|a|b\r\n");
  for (const platform::Op op : {platform::Op::kFind, platform::Op::kOpen, platform::Op::kRead}) {
    SCOPED_TRACE(static_cast<int>(op));
    host.add_fault({op, dos::kReadFault, kLedgerName, 0, -1});
    JobLedger unread;
    EXPECT_EQ(load_ledger(unread, fax_dir, 0600), dos::kReadFault);
    EXPECT_FALSE(unread.loaded);
    host.clear_faults();
  }
  JobLedger unread;
  EXPECT_EQ(load_ledger(unread, fax_dir, 0600), 0);
  EXPECT_TRUE(in_ledger(unread, "J|a|b"));
}

// The consumer's side: the batch file is taken whole under its lock, or not at all.
TEST_F(QueueTest, TheSenderTakesTheBatchFileAsideUnderItsLock) {
  const std::string work = dir.file(kSendWorkName);
  EXPECT_EQ(take_batch_file(batch.path, work), dos::kFileNotFound);
  ASSERT_EQ(append_batch_line(batch, "@Call SENDFAX out/22103015.001 555-1234"), 0);
  TextFile relaydoc;
  ASSERT_EQ(relaydoc.open_append(batch.path, false), 0);
  ASSERT_EQ(platform::posix_host().lock_whole(relaydoc.handle()), 0);
  EXPECT_EQ(take_batch_file(batch.path, work), dos::kLockViolation);
  EXPECT_FALSE(path_exists(work));
  (void)relaydoc.close();
  EXPECT_EQ(take_batch_file(batch.path, work), 0);
  EXPECT_FALSE(path_exists(batch.path));
  EXPECT_EQ(read_text(work), "@Call SENDFAX out/22103015.001 555-1234\r\n");
}

// A held fax goes in by a copy or a move and never over a file held already; a fax file whose
// own directory is the hold directory stays as it is.
TEST_F(QueueTest, FaxFilesAreHeldUnderTheirNamesAndReplaceNothing) {
  make_dir(dir.file("out"));
  make_dir(dir.file("hold"));
  const std::string out = dir.file("out") + "/", hold = dir.file("hold") + "/";
  write_text(out + "22103015.001", "job one");
  std::string held;
  ASSERT_EQ(hold_fax_copy(out + "22103015.001", hold, "22103015.001", 0640, held), 0);
  EXPECT_EQ(held, hold + "22103015.001");
  EXPECT_EQ(read_text(held), "job one");
  EXPECT_EQ(mode_of(held), 0640u);
  EXPECT_FALSE(path_exists(out + "22103015.001"));

  // The name is held already: nothing is copied or moved over it, and the fax file stays.
  write_text(out + "22103015.001", "job two");
  EXPECT_EQ(hold_fax_copy(out + "22103015.001", hold, "22103015.001", 0640, held),
            dos::kFileExists);
  EXPECT_EQ(hold_fax_move(out + "22103015.001", hold, "22103015.001", 0640), dos::kFileExists);
  EXPECT_EQ(read_text(hold + "22103015.001"), "job one");
  EXPECT_EQ(read_text(out + "22103015.001"), "job two");

  EXPECT_EQ(hold_fax_move(out + "22103015.001", hold, "22103015.002", 0600), 0);
  EXPECT_EQ(read_text(hold + "22103015.002"), "job two");
  EXPECT_FALSE(path_exists(out + "22103015.001"));

  // Spelt another way, the hold directory is the fax file's own: a copy would empty it.
  write_text(out + "22103015.003", "job three");
  ASSERT_EQ(
      hold_fax_copy(out + "22103015.003", dir.file("hold/../out/"), "22103015.003", 0640, held), 0);
  EXPECT_EQ(held, out + "22103015.003");
  EXPECT_EQ(read_text(held), "job three");
}

TEST_F(QueueTest, TheHoldListHoldsFaxFilesAloneAndNothingWhenTheSearchFails) {
  make_dir(dir.file("hold"));
  const std::string hold = dir.file("hold") + "/";
  std::vector<std::string> names{"left over"};
  EXPECT_EQ(list_held_faxes(hold, names), 0);
  EXPECT_TRUE(names.empty());
  for (const char* name : {"22103015.002", "notes.txt", "22103015.001", "RELAYSND.JNL"})
    write_text(hold + name, "x");
  make_dir(hold + "22103015.009.d");
  EXPECT_EQ(list_held_faxes(hold, names), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"22103015.001", "22103015.002"}));
  EXPECT_NE(list_held_faxes(dir.file("missing") + "/", names), 0);
  EXPECT_TRUE(names.empty());
  host.add_fault({platform::Op::kFind, dos::kAccessDenied, "hold", 0, -1});
  EXPECT_EQ(list_held_faxes(hold, names), dos::kAccessDenied);
  EXPECT_TRUE(names.empty());
}

// A release moves the held file to FAXOUT as it is or with a new text, and on any failure
// leaves it held with nothing at its FAXOUT name.
TEST_F(QueueTest, AReleaseIsWholeOrLeavesTheFaxHeld) {
  make_dir(dir.file("out"));
  make_dir(dir.file("hold"));
  const std::string held = dir.file("hold/22103015.001"), target = dir.file("out/22103015.001");
  write_text(held, "Phone: 555-1234");
  ASSERT_EQ(release_held_fax(held, target, nullptr, 0600), 0);
  EXPECT_EQ(read_text(target), "Phone: 555-1234");
  EXPECT_FALSE(path_exists(held));
  ASSERT_EQ(return_held_fax(target, held), 0);
  EXPECT_EQ(read_text(held), "Phone: 555-1234");

  const std::string text = "Phone: 555-9876";
  host.add_fault({platform::Op::kCommit, dos::kDiskFull, "out/22103015.001", 0, 1});
  EXPECT_EQ(release_held_fax(held, target, &text, 0640), dos::kDiskFull);
  EXPECT_EQ(read_text(held), "Phone: 555-1234");
  EXPECT_FALSE(path_exists(target));
  ASSERT_EQ(release_held_fax(held, target, &text, 0640), 0);
  EXPECT_EQ(read_text(target), text);
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_FALSE(path_exists(held));

  // A file waiting at the FAXOUT name is never replaced.
  write_text(held, "second");
  EXPECT_EQ(release_held_fax(held, target, nullptr, 0600), dos::kFileExists);
  EXPECT_EQ(release_held_fax(held, target, &text, 0600), dos::kFileExists);
  EXPECT_EQ(read_text(target), text);
  EXPECT_EQ(read_text(held), "second");
  EXPECT_EQ(drop_held_fax(held), 0);
  EXPECT_FALSE(path_exists(held));
}

TEST(FaxNames, FaxFilesAreNamedByTheSecondAndACounter) {
  EXPECT_EQ(fax_file_name("22103015", 1), "22103015.001");
  EXPECT_EQ(fax_file_name("01000000", kMaxFaxCounter), "01000000.999");
  for (const char* name : {"22103015.001", "00000000.000"}) EXPECT_TRUE(is_fax_name(name)) << name;
  for (const char* name : {"", "22103015.01", "2210301a.001", "22103015_001", "22103015.0011",
                           "../22103015.001", "NUL"})
    EXPECT_FALSE(is_fax_name(name)) << name;
}

}  // namespace
