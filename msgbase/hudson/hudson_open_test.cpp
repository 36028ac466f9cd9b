// Tests of HudsonBase open, create, the consistency check, the location and the base lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "msgbase/area_factory.h"
#include "msgbase/hudson/hudson_base.h"
#include "msgbase/hudson/hudson_test_fixture.h"

namespace {

// Checks how HudsonBase turns a location into a board and five files, and how it opens, creates,
// locks and closes them. Most tests lay out a scratch directory byte by byte, call set_base_path
// and then open_base, and compare return codes, file contents and directory listings. Faults and
// call counts on test_host reach paths that plain files cannot, such as a failing read or the
// number of writes made by an unlock. A second handle on the info file plays the other program
// wherever the base lock matters. set_base_path has to come before open_base, because it binds the
// file names.
class HudsonOpenTest : public HostTest {
 protected:
  std::string location(const std::string& board = "001") { return board + dir.path(); }
};

TEST_F(HudsonOpenTest, EmptyDirectoryCreatesLowerCaseBase) {
  std::string sub = dir.file("new/base");
  HudsonBase base;
  base.set_base_path("001" + sub);
  // Survey finds none of the five names and gives 1, the only result that base_exists takes as
  // absent and the only one that makes open_base create files.
  EXPECT_FALSE(base.base_exists());
  ASSERT_EQ(base.open_base(), 0);
  EXPECT_TRUE(base.base_exists());
  EXPECT_EQ(list_dir(sub), (std::vector<std::string>{"msghdr.bbs", "msgidx.bbs", "msginfo.bbs",
                                                     "msgtoidx.bbs", "msgtxt.bbs"}));
  // A new info record carries the defaults of HudsonInfo: low_msg 1, high_msg 0 and zero counts.
  // create_base writes nothing else, so the other four files stay empty.
  EXPECT_EQ(read_bytes(sub + "/msginfo.bbs"), fixture_info(1, 0, 0));
  for (const char* name : {"msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs"})
    EXPECT_TRUE(read_bytes(sub + "/" + name).empty()) << name;
  EXPECT_EQ(base.lowest_number(), 1);
  EXPECT_EQ(base.highest_number(), 0);
  EXPECT_EQ(base.highest_active_number(), 0);
  EXPECT_EQ(base.close_base(), 0);
}

// Survey wants all five files and an info file of exactly 406 bytes. Anything between that and no
// file at all gives 2, so open_base must refuse it and not fill in the missing files, which could
// belong to a damaged base.
TEST_F(HudsonOpenTest, PartialOrMismatchedFilesGive5000AndCreateNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> present;
    size_t info_size;
  } cases[] = {
      {"info only", {"msginfo.bbs"}, 406},
      {"text missing", {"msginfo.bbs", "msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs"}, 406},
      {"info 405 bytes",
       {"msginfo.bbs", "msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs"},
       405},
      {"info 407 bytes",
       {"msginfo.bbs", "msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs", "msgtxt.bbs"},
       407},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    for (const std::string& name : c.present)
      write_bytes(d.file(name), name == "msginfo.bbs" ? Bytes(c.info_size, 0) : Bytes{});
    HudsonBase base;
    base.set_base_path("001" + d.path());
    EXPECT_TRUE(base.base_exists()) << c.what;
    EXPECT_EQ(base.check_files(), 2) << c.what;
    // open_base surveys a second time under the base lock before it reports 5000. Nobody holds the
    // lock here, so the second look comes straight away and finds the same state.
    EXPECT_EQ(base.open_base(), hudson::kErrInconsistent) << c.what;
    EXPECT_EQ(list_dir(d.path()).size(), c.present.size()) << c.what;
  }
}

// Counts are whole records, so a torn tail is ignored: 31 index bytes / 3 = 10, which matches the
// 10 headers. 33 bytes give 11 entries, more than the headers, and 24 give 8, two short. Neither
// has the shape of an interrupted store, which needs exactly one header more than index entries.
// 27 bytes would have that shape: check_files would still say 2, but open_base would succeed, so
// that length does not fit this table.
TEST_F(HudsonOpenTest, RecordCountsMustAgreeRoundingDown) {
  struct Case {
    size_t index_bytes;
    uint16_t check;
  } cases[] = {{30, 0}, {31, 0}, {33, 2}, {24, 2}};
  for (const Case& c : cases) {
    ScratchDir d;
    write_bytes(d.file("msghdr.bbs"), Bytes(10 * 187, 0));
    write_bytes(d.file("msgidx.bbs"), Bytes(c.index_bytes, 0));
    write_bytes(d.file("msgtoidx.bbs"), Bytes(360, 0));
    write_bytes(d.file("msgtxt.bbs"), Bytes{});
    write_bytes(d.file("msginfo.bbs"), fixture_info(1, 0, 0));
    HudsonBase base;
    base.set_base_path("001" + d.path());
    EXPECT_EQ(base.check_files(), c.check) << c.index_bytes;
    EXPECT_EQ(base.open_base(), c.check == 0 ? 0 : hudson::kErrInconsistent) << c.index_bytes;
    // Holds for the refused cases too: close_base returns 0 at once when the base is not open.
    EXPECT_EQ(base.close_base(), 0);
  }
  // The recipient index is held to the same count.
  ScratchDir d;
  write_bytes(d.file("msghdr.bbs"), Bytes(10 * 187, 0));
  write_bytes(d.file("msgidx.bbs"), Bytes(30, 0));
  // 359 / 36 = 9 whole recipient entries against 10 headers and 10 index entries. An interrupted
  // store never leaves the recipient file behind the index, so this is plain inconsistency.
  write_bytes(d.file("msgtoidx.bbs"), Bytes(359, 0));
  write_bytes(d.file("msgtxt.bbs"), Bytes{});
  write_bytes(d.file("msginfo.bbs"), fixture_info(1, 0, 0));
  HudsonBase base;
  base.set_base_path("001" + d.path());
  EXPECT_EQ(base.check_files(), 2);
}

TEST_F(HudsonOpenTest, LocationGivesBoardAndDirectory) {
  // Per-board counts that tell the boards apart: board b holds 100 + b.
  std::vector<std::pair<int, uint16_t>> counts;
  for (int b = 1; b <= 200; ++b) counts.push_back({b, static_cast<uint16_t>(100 + b)});
  // The total of 7 deliberately does not match the board counts, so a result shows which word of
  // the record it came from.
  Bytes info = fixture_info(1, 0, 7, counts);
  write_fixture_base(dir.path(), {}, &info);
  struct Case {
    std::string board;
    // The three board characters may be padded on either side. Text without a number expects the
    // base-wide total of 7, and 201, beyond the last board, expects 0.
    int32_t count;
  } cases[] = {{"001", 101}, {"  7", 107}, {"7  ", 107}, {"200", 300}, {"ABC", 7}, {"201", 0}};
  for (const Case& c : cases) {
    HudsonBase base;
    // No trailing separator: the directory gets one.
    base.set_base_path(c.board + dir.path());
    ASSERT_EQ(base.open_base(), 0) << c.board;
    EXPECT_EQ(base.message_count(), c.count) << "board text '" << c.board << "'";
    EXPECT_EQ(base.close_base(), 0);
  }
}

TEST_F(HudsonOpenTest, DosStyleDirectoryGetsBackslash) {
  // The variable maps drive Q: to the scratch directory, so the DOS path below reaches real files.
  setenv("RELAYDOC_DRIVE_Q", dir.path().c_str(), 1);
  make_dir(dir.file("MSGS"));
  Bytes info = fixture_info(1, 0, 3, {{4, 2}});
  write_fixture_base(dir.file("MSGS"), {}, &info);
  std::unique_ptr<MessageBase> area;
  ASSERT_TRUE(open_message_area(area, "h004Q:\\MSGS"));
  // Board 4 holds 2 messages while the total is 3, so a 2 proves that the board number survived
  // the factory's prefix letter.
  EXPECT_EQ(area->message_count(), 2);
  EXPECT_TRUE(close_message_area(area));
  unsetenv("RELAYDOC_DRIVE_Q");
}

TEST_F(HudsonOpenTest, FactoryOpensHudsonArea) {
  FixtureMessage m;
  m.number = 3;
  m.board = 12;
  m.blocks = {"Body\r"};
  write_fixture_base(dir.path(), {m});
  std::unique_ptr<MessageBase> area;
  ASSERT_TRUE(open_message_area(area, "H012" + dir.path()));
  ASSERT_NE(dynamic_cast<HudsonBase*>(area.get()), nullptr);
  ASSERT_EQ(area->seek_first(1), 0);
  ASSERT_TRUE(area->seek_found());
  ASSERT_EQ(area->load_header(), 0);
  EXPECT_EQ(area->msg_number(), 3);
  EXPECT_EQ(area->board_number(), 12);
  EXPECT_TRUE(close_message_area(area));
  // A partial base does not open, and the area stays empty.
  write_bytes(dir.file("msgtxt.bbs"), Bytes{});
  // Four of the five files remain, so survey gives 2 and the open fails with 5000.
  std::remove(dir.file("msgtoidx.bbs").c_str());
  EXPECT_FALSE(open_message_area(area, "H012" + dir.path()));
  EXPECT_EQ(area, nullptr);
}

TEST_F(HudsonOpenTest, FilesAreFoundInAnyCase) {
  FixtureMessage m;
  m.number = 9;
  m.blocks = {"Hi\r"};
  FixtureNames upper{"MSGINFO.BBS", "MsgIdx.Bbs", "MSGTOIDX.BBS", "MsgHdr.Bbs", "MSGTXT.BBS"};
  write_fixture_base(dir.path(), {m}, nullptr, upper);
  // One user record of 400 bytes: the word 8 for board 1, then 398 zero bytes for the other 199
  // boards.
  write_bytes(dir.file("LastRead.Bbs"), RecordBuilder().u16(8).zeros(398).data());
  HudsonBase base;
  base.set_base_path("001" + dir.path());
  ASSERT_EQ(base.open_base(), 0);
  EXPECT_EQ(base.seek_first(1), 0);
  ASSERT_TRUE(base.seek_found());
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.msg_number(), 9);
  EXPECT_EQ(base.message_count(), 1);
  EXPECT_EQ(base.last_read(0), 8);
  std::array<uint16_t, hudson::kBoards> highest{};
  base.highest_per_board(highest);
  EXPECT_EQ(highest[0], 9);
  EXPECT_EQ(base.close_base(), 0);
  // No lower-case twin was made of any of them.
  EXPECT_EQ(list_dir(dir.path()).size(), 6u);
}

TEST_F(HudsonOpenTest, OpenFailuresReportTheirCodes) {
  write_fixture_base(dir.path(), {});
  {
    test_host.add_fault({platform::Op::kOpen, platform::dos::kTooManyOpenFiles, "msghdr", 0, -1});
    HudsonBase base;
    base.set_base_path("001" + dir.path());
    // open_base tries all five files even after a failure and returns the first code it met.
    EXPECT_EQ(base.open_base(), platform::dos::kTooManyOpenFiles);
    // Without this the open fault would still be active and hide the read fault of the next block.
    test_host.clear_faults();
  }
  {
    test_host.add_fault({platform::Op::kRead, platform::dos::kReadFault, "msginfo", 0, -1});
    HudsonBase base;
    base.set_base_path("001" + dir.path());
    // A failed read of the info record is reported as kErrInfoRead, not as the host's own code.
    EXPECT_EQ(base.open_base(), hudson::kErrInfoRead);
    test_host.clear_faults();
  }
  // A directory that cannot be made.
  test_host.add_fault({platform::Op::kMakeDir, platform::dos::kAccessDenied, "", 0, -1});
  HudsonBase base;
  base.set_base_path("001" + dir.file("missing"));
  // The missing directory counts as an absent base, so open_base goes on to create_base, which
  // stops at make_path before it makes any file. kErrNoDirectory and kErrInfoRead are both 1, so
  // only the setup tells the two failures apart.
  EXPECT_EQ(base.open_base(), hudson::kErrNoDirectory);
}

TEST_F(HudsonOpenTest, CloseClearsOpenAndTheBaseReopens) {
  write_fixture_base(dir.path(), {});
  HudsonBase base;
  base.set_base_path("001" + dir.path());
  ASSERT_EQ(base.open_base(), 0);
  EXPECT_EQ(base.close_base(), 0);
  EXPECT_EQ(base.close_base(), 0);
  // Closed: no file is open, so no lock can be taken.
  EXPECT_FALSE(base.lock_base());
  // The file names bound by set_base_path outlive the close, so the location need not be set
  // again.
  ASSERT_EQ(base.open_base(), 0);
  EXPECT_TRUE(base.lock_base());
  EXPECT_TRUE(base.unlock_base());
  EXPECT_EQ(base.close_base(), 0);
}

// A second open of MSGINFO.BBS, as another program would hold it.
bool other_can_lock(const std::string& info) {
  DosFile other;
  if (bind_file_name(other, info) != 0 || open_existing_retry(other, 1) != 0) return false;
  // Asks the host directly instead of using lock_region_retry, so a held byte is reported without
  // the long series of retries.
  if (platform::host().lock(other.handle, 406, 1) != 0) return false;
  EXPECT_EQ(platform::host().unlock(other.handle, 406, 1), 0);
  return true;
}

TEST_F(HudsonOpenTest, LockNestsAndRewritesInfoOnce) {
  write_fixture_base(dir.path(), {});
  HudsonBase base;
  base.set_base_path("001" + dir.path());
  ASSERT_EQ(base.open_base(), 0);
  // Another program changed the counts: taking the lock reads them afresh.
  write_bytes(dir.file("msginfo.bbs"), fixture_info(1, 40, 12));
  ASSERT_TRUE(base.lock_base());
  EXPECT_EQ(base.active_total_count(), 12);
  EXPECT_EQ(base.highest_number(), 40);
  EXPECT_TRUE(base.lock_base());
  EXPECT_FALSE(other_can_lock(dir.file("msginfo.bbs")));
  // The inner unlock keeps the lock and writes nothing; the outer one writes the info once.
  test_host.reset_calls();
  EXPECT_TRUE(base.unlock_base());
  EXPECT_EQ(test_host.calls(platform::Op::kWrite), 0u);
  EXPECT_FALSE(other_can_lock(dir.file("msginfo.bbs")));
  EXPECT_TRUE(base.unlock_base());
  EXPECT_EQ(test_host.calls(platform::Op::kWrite), 1u);
  EXPECT_EQ(test_host.calls(platform::Op::kUnlock), 1u);
  EXPECT_TRUE(other_can_lock(dir.file("msginfo.bbs")));
  // Not held: nothing to write, and nothing to give back.
  test_host.reset_calls();
  EXPECT_FALSE(base.unlock_base());
  EXPECT_EQ(test_host.calls(platform::Op::kWrite), 0u);
  EXPECT_EQ(base.close_base(), 0);
}

TEST_F(HudsonOpenTest, LockHeldElsewhereFailsAfterWaiting) {
  write_fixture_base(dir.path(), {});
  HudsonBase base;
  base.set_base_path("001" + dir.path());
  ASSERT_EQ(base.open_base(), 0);
  DosFile other;
  ASSERT_EQ(bind_file_name(other, dir.file("msginfo.bbs")), 0);
  ASSERT_EQ(open_existing_retry(other, 1), 0);
  // Both holders live in one process, so this test relies on the host treating locks of separate
  // opens as conflicting.
  ASSERT_EQ(platform::host().lock(other.handle, 406, 1), 0);
  EXPECT_FALSE(base.lock_base());
  EXPECT_GE(test_host.paused_ms(), 14900u);
  // The lock was never held: unlock writes nothing.
  test_host.reset_calls();
  EXPECT_FALSE(base.unlock_base());
  EXPECT_EQ(test_host.calls(platform::Op::kWrite), 0u);
  ASSERT_EQ(platform::host().unlock(other.handle, 406, 1), 0);
  // The failed attempt must leave no trace: is_locked is set only once the lock and the info
  // record are both in hand.
  EXPECT_TRUE(base.lock_base());
  EXPECT_TRUE(base.unlock_base());
  EXPECT_EQ(base.close_base(), 0);
}

TEST_F(HudsonOpenTest, FailedInfoReadGivesTheLockBack) {
  write_fixture_base(dir.path(), {});
  HudsonBase base;
  base.set_base_path("001" + dir.path());
  ASSERT_EQ(base.open_base(), 0);
  // Added after open_base, which reads the info record as well and would otherwise meet the fault
  // first.
  test_host.add_fault({platform::Op::kRead, platform::dos::kReadFault, "msginfo", 0, 1});
  EXPECT_FALSE(base.lock_base());
  // lock_base already holds the byte when its read fails. If it did not release it, other programs
  // would stay locked out until the file was closed.
  EXPECT_TRUE(other_can_lock(dir.file("msginfo.bbs")));
  EXPECT_EQ(base.close_base(), 0);
}

TEST_F(HudsonOpenTest, CloseWhileLockedWritesTheCounts) {
  write_fixture_base(dir.path(), {});
  HudsonBase base;
  base.set_base_path("002" + dir.path());
  ASSERT_EQ(base.open_base(), 0);
  ASSERT_TRUE(base.lock_base());
  base.begin_new_message();
  ASSERT_EQ(base.store_message(), 0);
  // The store ran inside the outer lock, so the new high_msg, the word at offset 2, is still only
  // in memory.
  EXPECT_EQ(word_at(read_bytes(dir.file("msginfo.bbs")), 2), 0);
  EXPECT_EQ(base.close_base(), 0);
  Bytes info = read_bytes(dir.file("msginfo.bbs"));
  EXPECT_EQ(word_at(info, 2), 1);
  // Board b sits at 4 + 2b, so board 2 is the word at offset 8.
  EXPECT_EQ(word_at(info, 4 + 2 * 2), 1);
  EXPECT_TRUE(other_can_lock(dir.file("msginfo.bbs")));
}

TEST_F(HudsonOpenTest, BaseInTheCurrentDirectory) {
  std::string previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    HudsonBase base;
    base.set_base_path("005");
    // EXPECT rather than ASSERT in this block: an ASSERT would leave the test before the
    // process-wide current directory is put back.
    EXPECT_EQ(base.open_base(), 0);
    base.begin_new_message();
    EXPECT_EQ(base.store_message(), 0);
    EXPECT_EQ(base.index_entry_count(), 1);
    EXPECT_EQ(base.message_count(), 1);
    EXPECT_EQ(base.close_base(), 0);
  }
  std::filesystem::current_path(previous);
  // Message number 1 as a little-endian word, then board 5.
  EXPECT_EQ(read_bytes(dir.file("msgidx.bbs")), (Bytes{1, 0, 5}));
}

// Another writer is half-way through an append: it holds the base lock and has written the
// header but not yet the index and recipient entries. The open waits for it (real time, the
// lock being held by another open description) instead of calling the base inconsistent.
TEST(HudsonOpenWhileAppending, WaitsForTheWriterInsteadOfReporting5000) {
  ScratchDir d;
  FixtureMessage first;
  write_fixture_base(d.path(), {first});
  const int fd = ::open(d.file("msginfo.bbs").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Zeroed because the open-file-description lock commands require l_pid to be 0.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 406;
  lock.l_len = 1;
  // The lock belongs to this open description, not to the process. An ordinary F_SETLK lock would
  // be dropped as soon as the process closed any other descriptor of the file.
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
  FixtureMessage second;
  second.number = 2;
  Bytes header = read_bytes(d.file("msghdr.bbs"));
  Bytes more = fixture_header(second, 0, 0);
  header.insert(header.end(), more.begin(), more.end());
  write_bytes(d.file("msghdr.bbs"), header);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Both appends finish before the lock is freed, so the survey under the lock finds two records
    // in each of the three files.
    Bytes index = read_bytes(d.file("msgidx.bbs"));
    Bytes entry = RecordBuilder().u16(2).u8(1).data();
    index.insert(index.end(), entry.begin(), entry.end());
    write_bytes(d.file("msgidx.bbs"), index);
    Bytes recipients = read_bytes(d.file("msgtoidx.bbs"));
    Bytes name = RecordBuilder().pascal("Sysop", 35).data();
    recipients.insert(recipients.end(), name.begin(), name.end());
    write_bytes(d.file("msgtoidx.bbs"), recipients);
    lock.l_type = F_UNLCK;
    fcntl(fd, F_OFD_SETLK, &lock);
  });
  HudsonBase base;
  base.set_base_path("001" + d.path());
  // check_files takes no lock and does not wait, so it sees 2 headers against 1 index and 1
  // recipient entry.
  EXPECT_EQ(base.check_files(), 2);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(base.open_base(), 0);
  // The real proof of waiting, since files in the shape of an interrupted store would open with 0
  // anyway. The bound is below the writer's 300 ms because its sleep may begin before the clock is
  // read.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
  // Joined before the descriptor is closed, as the thread unlocks through it. No ASSERT may stand
  // between the start of the thread and this line: returning with the thread unjoined would
  // terminate the program.
  writer.join();
  ::close(fd);
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.seek_next(), 0);
  ASSERT_TRUE(base.seek_found());
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.msg_number(), 2);
  EXPECT_EQ(base.close_base(), 0);
}

}  // namespace
