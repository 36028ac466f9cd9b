// File helpers: block operations, retries, region locks against a second open, and the
// directory helpers, all through the test host.
#include "msgbase/file_helpers.h"

#include <sys/stat.h>

#include "msgbase/file_copies.h"
#include "msgbase/program_search.h"
#include "msgbase/text_helpers.h"
#include "tests/support/test_support.h"

using platform::FaultRule;
using platform::Op;

namespace {

class FileHelpersTest : public HostTest {};

TEST_F(FileHelpersTest, ReadFileBlock) {
  uint8_t buf[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // A missing file gives the helper's own code, while a file that merely ends early is a success
  // with fewer bytes.
  EXPECT_EQ(read_file_block(dir.file("missing"), buf, 8), kErrNoSuchFile);
  write_text(dir.file("short"), "abcdef");
  // Offset 4 in a file of six bytes leaves two to read, and the upper-case name must still find
  // the lower-case file.
  EXPECT_EQ(read_file_block(dir.file("SHORT"), buf, 8, 4), 0);
  EXPECT_EQ(buf[0], 'e');
  EXPECT_EQ(buf[1], 'f');
  EXPECT_EQ(buf[2], 9);  // only the bytes that exist are filled
}

TEST_F(FileHelpersTest, WriteFileBlockAndExtendFile) {
  // A count of 0 touches no buffer, so null is allowed, yet the file must still be created.
  EXPECT_EQ(write_file_block(dir.file("empty"), nullptr, 0), 0);
  EXPECT_TRUE(path_exists(dir.file("empty")));
  EXPECT_EQ(read_bytes(dir.file("empty")).size(), 0u);
  // Writing two bytes at offset 3 of an empty file stretches it to 3 + 2 = 5 bytes.
  EXPECT_EQ(write_file_block(dir.file("empty"), "xy", 2, 3), 0);
  Bytes b = read_bytes(dir.file("empty"));
  ASSERT_EQ(b.size(), 5u);
  EXPECT_EQ(b[3], 'x');

  write_bytes(dir.file("grow"), Bytes(100, 7));
  // Zeroes the counts so that the writes counted below belong to extend_file alone: 20000 - 100 =
  // 19900 bytes, in blocks of at most 8000.
  test_host.reset_calls();
  EXPECT_EQ(extend_file(dir.file("grow"), 20000), 0);
  b = read_bytes(dir.file("grow"));
  ASSERT_EQ(b.size(), 20000u);
  EXPECT_EQ(b[99], 7);
  EXPECT_EQ(b[100], 0);
  EXPECT_EQ(b[19999], 0);
  EXPECT_EQ(test_host.calls(Op::kWrite), 3u);  // 8000 + 8000 + 3900
  // A target below the present size is a success that changes nothing; extend_file never cuts
  // here.
  EXPECT_EQ(extend_file(dir.file("grow"), 50), 0);
  EXPECT_EQ(read_bytes(dir.file("grow")).size(), 20000u);
}

TEST_F(FileHelpersTest, AccessDeniedIsRetriedUpToTheLimit) {
  write_text(dir.file("busy"), "abc");
  // The last number is how often the rule strikes; one refusal fewer than kRetryLimit leaves
  // exactly one attempt to succeed.
  test_host.add_fault(FaultRule{Op::kOpen, 5, "busy", 0, 149});
  DosFile f;
  ASSERT_EQ(bind_file_name(f, dir.file("busy")), 0);
  // 149 refusals, then the 150th attempt works
  EXPECT_EQ(open_existing_retry(f, 1, kModeReadDenyNone), 0);
  EXPECT_EQ(close_file(f), 0);
  // One refusal more uses up every attempt, so the last code comes back and the object stays
  // closed.
  test_host.add_fault(FaultRule{Op::kOpen, 5, "busy", 0, 150});
  EXPECT_EQ(open_existing_retry(f, 1, kModeReadDenyNone), 5);
  EXPECT_FALSE(f.is_open());
  test_host.clear_faults();
  // The fault strikes once, so a second attempt would succeed; getting 2 back proves that only
  // access denied is retried.
  test_host.add_fault(FaultRule{Op::kOpen, 2, "busy", 0, 1});
  test_host.reset_calls();
  EXPECT_EQ(open_existing_retry(f, 1, kModeReadDenyNone), 2);  // other codes return at once
  EXPECT_EQ(test_host.calls(Op::kOpen), 1u);
}

TEST_F(FileHelpersTest, TheOpenModeDecidesWriteAccess) {
  write_text(dir.file("m"), "abc");
  DosFile f;
  ASSERT_EQ(bind_file_name(f, dir.file("m")), 0);
  ASSERT_EQ(open_existing_retry(f, 1, kModeReadDenyNone), 0);
  EXPECT_NE(write_block_retry(f, "x", 1), 0);
  // Deny-write reads and writes: this host has no deny modes. The default mode writes too.
  ASSERT_EQ(open_existing_retry(f, 1, kModeReadWriteDenyWrite), 0);
  EXPECT_EQ(write_block_retry(f, "x", 1), 0);
  ASSERT_EQ(open_existing_retry(f, 1), 0);
  ASSERT_EQ(seek_file(f, 1), 0);
  EXPECT_EQ(write_block_retry(f, "y", 1), 0);
  EXPECT_EQ(close_file(f), 0);
  // The 'x' landed at position 0, where a fresh open starts, and the 'y' at record 1 after the
  // seek; 'c' survives because opening never empties the file.
  EXPECT_EQ(read_text(dir.file("m")), "xyc");
}

TEST_F(FileHelpersTest, NoFileOrARefusedNameGivesItsCode) {
  DosFile f;
  EXPECT_EQ(bind_file_name(f, dir.file(std::string(300, 'n'))), platform::dos::kPathNotFound);
  uint8_t buf[4];
  // The results start at 7 so that the zeros expected below prove that the helpers set them even
  // when they fail.
  uint32_t got = 7;
  size_t bytes = 7;
  int32_t records = 7;
  // Nothing open: every operation on the handle says so and reports nothing read.
  EXPECT_EQ(read_block_retry(f, buf, 1, got), platform::dos::kInvalidHandle);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(read_bytes_retry(f, buf, 1, bytes), platform::dos::kInvalidHandle);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(write_block_retry(f, buf, 1), platform::dos::kInvalidHandle);
  EXPECT_EQ(seek_file(f, 0), platform::dos::kInvalidHandle);
  EXPECT_EQ(file_size(f, records), platform::dos::kInvalidHandle);
  EXPECT_EQ(records, 0);
}

TEST_F(FileHelpersTest, WriteFailuresAreReportedAndCloseTheFile) {
  // A count of -1 keeps the rule striking, so both helpers below meet the same write failure.
  test_host.add_fault(FaultRule{Op::kWrite, 101, "full", 0, -1});
  EXPECT_EQ(write_file_block(dir.file("full"), "abc", 3), 101);
  test_host.reset_calls();
  EXPECT_EQ(extend_file(dir.file("full"), 10), 101);
  // Exactly one close: the failing path gives its handle back, and nothing closes it a second
  // time.
  EXPECT_EQ(test_host.calls(Op::kClose), 1u);
}

TEST_F(FileHelpersTest, RecordsAndPositions) {
  write_bytes(dir.file("recs"), Bytes(30, 1));
  DosFile f;
  ASSERT_EQ(bind_file_name(f, dir.file("recs")), 0);
  // With records of 10 bytes the 30-byte file holds 3, and every position and count below is in
  // records, not bytes.
  ASSERT_EQ(open_existing_retry(f, 10), 0);
  int32_t records = 0;
  ASSERT_EQ(file_size(f, records), 0);
  EXPECT_EQ(records, 3);
  ASSERT_EQ(seek_file(f, 1), 0);
  uint8_t buf[40];
  uint32_t got = 0;
  // From record 1 only two records remain, so asking for 4 gives 2 with code 0 and moves the
  // position to 1 + 2 = 3.
  ASSERT_EQ(read_block_retry(f, buf, 4, got), 0);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(file_position(f), 3);
  ASSERT_EQ(seek_file(f, 2), 0);
  // The cut falls at the current position, record 2, which leaves 20 bytes.
  EXPECT_EQ(truncate_file(f), 0);
  ASSERT_EQ(file_size(f, records), 0);
  EXPECT_EQ(records, 2);
  // A size the system cannot tell is its code, never a size.
  test_host.add_fault(FaultRule{Op::kSize, 5, "recs", 0, 1});
  EXPECT_EQ(file_size(f, records), 5);
  EXPECT_EQ(records, 0);
}

// Two opens of one file within one process, the first holding byte 0. The lock has to belong to
// the open and not to the process, since a process-wide lock would be granted to both and nothing
// would wait.
class LockTest : public FileHelpersTest {
 protected:
  void SetUp() override {
    write_text(dir.file("area.jhr"), "JAM");
    ASSERT_EQ(bind_file_name(holder, dir.file("area.jhr")), 0);
    ASSERT_EQ(bind_file_name(waiter, dir.file("AREA.JHR")), 0);
    ASSERT_EQ(open_existing_retry(holder, 1), 0);
    ASSERT_EQ(open_existing_retry(waiter, 1), 0);
    ASSERT_EQ(lock_region_retry(holder, 0, 1), 0);
  }
  DosFile holder, waiter;
};

// A host whose pause releases the holder's lock once two seconds of host time have passed.
class ReleasingHost : public platform::TestHost {
 public:
  // Keeps only a reference, so the holder must outlive this host.
  ReleasingHost(Host& base, DosFile& holder) : TestHost(base), holder_(holder) {}
  void pause_ms(unsigned ms) override {
    // Counts the pause first, so that the release comes in the very pause that reaches 2000 ms and
    // not one attempt later.
    TestHost::pause_ms(ms);
    if (paused_ms() >= 2000 && holder_.is_open()) {
      EXPECT_EQ(unlock_region(holder_, 0, 1), 0);
    }
  }

 private:
  DosFile& holder_;
};

TEST_F(LockTest, HeldThroughoutGives33After150Attempts) {
  test_host.reset_calls();
  EXPECT_EQ(lock_region_retry(waiter, 0, 1), 33);
  EXPECT_EQ(test_host.calls(Op::kLock), 150u);
  // 150 attempts at 100 ms each: the last refused attempt is followed by a pause as well.
  EXPECT_EQ(test_host.paused_ms(), 15000u);       // fifteen seconds of host time, no real waiting
  EXPECT_EQ(lock_region_retry(waiter, 1, 1), 0);  // another region is free
}

TEST_F(LockTest, ReleasedAfterTwoSecondsIsGrantedAfterAbout20Attempts) {
  ReleasingHost releasing(platform::posix_host(), holder);
  platform::LocalTime t;
  platform::TestHost::parse_clock("2026-12-22 10:30:00", t);
  releasing.fix_clock(t);
  // The helpers ask platform::host() at each use, so swapping the host is enough to bring the
  // releasing pause into the wait.
  platform::set_host(&releasing);
  EXPECT_EQ(lock_region_retry(waiter, 0, 1), 0);
  // Attempts 1 to 20 are refused and each pauses 100 ms; the 20th pause reaches 2000 ms and frees
  // the region, so attempt 21 is granted.
  EXPECT_EQ(releasing.calls(Op::kLock), 21u);
  EXPECT_EQ(releasing.paused_ms(), 2000u);
  EXPECT_EQ(unlock_region(waiter, 0, 1), 0);
  // Must run before the local host goes out of scope, or closing the two files would go through a
  // dead object. The checks above are EXPECT, which carry on after a failure and so cannot skip
  // it.
  platform::set_host(&test_host);
}

TEST_F(FileHelpersTest, NoLockSupportCountsAsGranted) {
  write_text(dir.file("f"), "x");
  DosFile f;
  ASSERT_EQ(bind_file_name(f, dir.file("f")), 0);
  ASSERT_EQ(open_existing_retry(f, 1), 0);
  // Code 1 is the answer of a system without region locks. Lock and unlock both turn it into
  // success, unlike 33, which is waited for and then returned.
  test_host.add_fault(FaultRule{Op::kLock, 1, "", 0, -1});
  test_host.add_fault(FaultRule{Op::kUnlock, 1, "", 0, -1});
  EXPECT_EQ(lock_region_retry(f, 0, 1), 0);
  EXPECT_EQ(unlock_region(f, 0, 1), 0);
}

TEST_F(FileHelpersTest, ExistenceSizeAndMakePath) {
  write_text(dir.file("Data.Bin"), "12345");
  make_dir(dir.file("sub"));
  EXPECT_TRUE(file_exists(dir.file("DATA.BIN")));
  EXPECT_TRUE(file_exists(dir.file("*.bin")));
  EXPECT_FALSE(file_exists(dir.file("sub")));  // directories do not count
  EXPECT_FALSE(file_exists(dir.file("nothing")));
  // In the DOS manner the device NUL is found in an existing directory, which makes this name a
  // test for the directory itself.
  EXPECT_TRUE(file_exists(dir.file("sub/NUL")));
  EXPECT_EQ(file_size_by_name(dir.file("data.bin")), 5);
  EXPECT_EQ(file_size_by_name(dir.file("nothing")), -1);

  // Maps drive D: to the test directory, so that the DOS path below lands there; sub exists
  // already and only the two levels under it are made.
  setenv("RELAYDOC_DRIVE_D", dir.path().c_str(), 1);
  EXPECT_TRUE(make_path("D:\\sub\\two\\three"));
  EXPECT_TRUE(path_exists(dir.file("sub/two/three")));
  EXPECT_TRUE(make_path(dir.file("host/style/dirs")));
  EXPECT_TRUE(path_exists(dir.file("host/style/dirs")));
  // A plain file stands where a directory is needed, so the path cannot be made.
  write_text(dir.file("blocker"), "");
  EXPECT_FALSE(make_path(dir.file("blocker/x")));
}

TEST_F(FileHelpersTest, TempFileNameIsAFreshFileOfTheCaller) {
  std::string a = temp_file_name(dir.path());
  std::string b = temp_file_name(dir.path());
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_TRUE(path_exists(a));
  struct stat st;
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(temp_file_name(dir.file("none")), "");
}

TEST_F(FileHelpersTest, CopyFileAndFindProgram) {
  Bytes big(20000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  write_bytes(dir.file("src"), big);
  write_text(dir.file("dst"), "old content that is longer");
  EXPECT_TRUE(copy_file(dir.file("src"), dir.file("dst")));
  EXPECT_EQ(read_bytes(dir.file("dst")), big);
  // A failed copy must not leave an empty target behind.
  EXPECT_FALSE(copy_file(dir.file("none"), dir.file("dst2")));
  EXPECT_FALSE(path_exists(dir.file("dst2")));

  std::string full;
  EXPECT_TRUE(find_program(dir.file("SRC"), full));
  EXPECT_EQ(full, dir.file("src"));
  make_dir(dir.file("bin"));
  write_text(dir.file("bin/tool.exe"), "");
  // Copied into a string before the change, because setenv may invalidate the pointer that getenv
  // gave.
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  // The list is split at semicolons, as in DOS, and a directory that does not exist is passed
  // over.
  setenv("PATH", ("/nonexistent;" + dir.file("bin")).c_str(), 1);
  EXPECT_TRUE(find_program("TOOL.EXE", full));
  EXPECT_EQ(full, dir.file("bin/tool.exe"));
  EXPECT_FALSE(find_program("nothing.exe", full));
  // When nothing is found, the name comes back as it was given.
  EXPECT_EQ(full, "nothing.exe");
  setenv("PATH", old_path.c_str(), 1);
}

TEST(Crc32, TableAndStep) {
  // From a crc of 0, byte 1 picks entry 1 and the shifted crc adds nothing, so the result is the
  // bare table entry.
  EXPECT_EQ(crc32_update(0, 1), 0x77073096u);  // entry 1 of the table
  // The step inverts nothing itself: the caller starts with all ones and inverts the final value.
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : std::string("abc")) crc = crc32_update(crc, static_cast<uint8_t>(c));
  EXPECT_EQ(crc, 0xCADBBE3Du);
  EXPECT_EQ(~crc, 0x352441C2u);  // the standard CRC-32 of "abc"
}

}  // namespace

// A failed search, seek or commit is a failure with its code, never "no such file" or done:
// a writing helper that took a failed search for a missing file would empty the file.
TEST_F(FileHelpersTest, FailedSearchSeekAndCommitReportTheirCodes) {
  write_text(dir.file("keep"), "precious");
  bool exists = true;
  EXPECT_EQ(find_file(dir.file("absent"), exists), 0);
  EXPECT_FALSE(exists);
  EXPECT_EQ(find_file(dir.file("keep"), exists), 0);
  EXPECT_TRUE(exists);

  // The rule stays in force for all three block helpers below, each of which must pass on 31
  // rather than kErrNoSuchFile.
  test_host.add_fault(FaultRule{Op::kFind, 31, "keep", 0, -1});
  EXPECT_EQ(find_file(dir.file("keep"), exists), 31);
  EXPECT_FALSE(exists);
  EXPECT_EQ(write_file_block(dir.file("keep"), "x", 1), 31);
  EXPECT_EQ(extend_file(dir.file("keep"), 100), 31);
  char buf[8] = {};
  EXPECT_EQ(read_file_block(dir.file("keep"), buf, 8), 31);
  // Unchanged contents prove that neither writing helper went on to create the file over the
  // existing one.
  EXPECT_EQ(read_text(dir.file("keep")), "precious");
  test_host.clear_faults();

  // Only a read at an offset other than 0 is tried here; the refused position must end it instead
  // of reading from the wrong place.
  test_host.add_fault(FaultRule{Op::kSeek, 25, "keep", 0, 1});
  EXPECT_EQ(read_file_block(dir.file("keep"), buf, 8, 2), 25);
  DosFile f;
  ASSERT_EQ(bind_file_name(f, dir.file("keep")), 0);
  EXPECT_EQ(commit_file(f), platform::dos::kInvalidHandle);  // not open
  ASSERT_EQ(open_existing_retry(f, 1), 0);
  // The single seek fault is already spent, so a negative position is refused on its own account.
  EXPECT_EQ(seek_file(f, -1), platform::dos::kSeekError);
  test_host.add_fault(FaultRule{Op::kCommit, 101, "keep", 0, 1});
  // A commit is not retried: the fault strikes once, its code comes straight back, and the file
  // stays open for the next call.
  EXPECT_EQ(commit_file(f), 101);
  EXPECT_EQ(commit_file(f), 0);
}
