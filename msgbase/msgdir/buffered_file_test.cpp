// BufferedFile: window moves and write-backs, reads at and past the end, gaps, a file that
// shrinks under it, and failed write-backs.
#include "msgbase/msgdir/buffered_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace {

using platform::Op;

// Drives one BufferedFile over scratch files and compares what it returns with what is really on
// disk. The tests write or read through `file`, then look at the file by name with read_bytes,
// which goes round the window. Because written bytes may exist only in the window, that look comes
// after a close_file or after a seek that has moved the window. Counters in test_host show which
// steps cost a system call, and faults queued there make a chosen open, size or write call fail.
// GoogleTest builds a new fixture for each test, so `file` starts out closed.
class BufferedFileTest : public HostTest {
 protected:
  // The step of 7 is odd, so the values repeat only after 256 bytes. Data taken from the wrong
  // window therefore shows up: a slip of 4000 bytes is 160 modulo 256, which changes the value at
  // every position.
  static Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
  }
  // The offsets and lengths in the tests are chosen around this capacity: 3990 lies just before a
  // window's worth of bytes, and 8000 is exactly two.
  BufferedFile file{4000};
};

TEST_F(BufferedFileTest, OpeningAMissingNameCreatesAnEmptyFile) {
  std::string name = dir.file("new.bin");
  ASSERT_TRUE(file.open_file(name, kModeReadWriteDenyNone));
  EXPECT_TRUE(path_exists(name));
  EXPECT_EQ(file.file_size(), 0);
  uint8_t buf[10];
  // A non-zero start value proves that read_block sets `got` itself when there is nothing to read.
  uint16_t got = 99;
  EXPECT_TRUE(file.read_block(buf, 10, got));
  EXPECT_EQ(got, 0);
  EXPECT_TRUE(file.close_file());
  EXPECT_EQ(read_bytes(name).size(), 0u);
}

TEST_F(BufferedFileTest, NothingWorksWithoutAnOpenFile) {
  uint8_t b = 0;
  uint16_t got = 0;
  EXPECT_FALSE(file.close_file());
  EXPECT_FALSE(file.read_block(&b, 1, got));
  EXPECT_FALSE(file.write_block(&b, 1));
  EXPECT_FALSE(file.seek(0));
  EXPECT_FALSE(file.flush());
  EXPECT_FALSE(file.fill_window());
  // An open empty file reports 0, so -1 is what tells a closed file from an empty one.
  EXPECT_EQ(file.file_size(), -1);
}

TEST_F(BufferedFileTest, ByteByByteWritesMatchOneLargeWrite) {
  const Bytes data = pattern(10000);
  std::string one = dir.file("one.bin"), many = dir.file("many.bin");
  ASSERT_TRUE(file.open_file(many, kModeReadWriteDenyNone));
  // Counting starts after the open, so that calls made by opening are not mistaken for window
  // traffic.
  test_host.reset_calls();
  for (uint8_t b : data) ASSERT_TRUE(file.write_block(&b, 1));
  // A window filled that way is written back when a seek lands on its last byte: 3999 bytes
  // per write-back, and nothing is read.
  EXPECT_EQ(test_host.calls(Op::kWrite), 2u);
  EXPECT_EQ(test_host.calls(Op::kRead), 0u);
  EXPECT_EQ(file.file_position(), 10000);
  ASSERT_TRUE(file.close_file());
  // Two write-backs of 3999 bytes cover 7998, and closing writes the remaining 2002.
  EXPECT_EQ(test_host.calls(Op::kWrite), 3u);

  ASSERT_TRUE(file.open_file(one, kModeReadWriteDenyNone));
  ASSERT_TRUE(file.write_block(data.data(), static_cast<uint16_t>(data.size())));
  ASSERT_TRUE(file.close_file());
  EXPECT_EQ(read_bytes(many), data);
  EXPECT_EQ(read_bytes(one), data);
}

TEST_F(BufferedFileTest, SeekingBackWritesTheWindowAndReadsTheEarlierBytes) {
  const Bytes data = pattern(9000);
  std::string name = dir.file("f.bin");
  ASSERT_TRUE(file.open_file(name, kModeReadWriteDenyNone));
  ASSERT_TRUE(file.write_block(data.data(), 9000));
  ASSERT_TRUE(file.seek(100));  // the dirty last window goes to the file
  EXPECT_EQ(read_bytes(name), data);
  uint8_t buf[50];
  uint16_t got = 0;
  test_host.reset_calls();
  ASSERT_TRUE(file.read_block(buf, 50, got));
  EXPECT_EQ(got, 50);
  EXPECT_EQ(Bytes(buf, buf + 50), Bytes(data.begin() + 100, data.begin() + 150));
  // One read fills a window that reaches well beyond the 50 bytes asked for, which is why the
  // access at 3000 below is free.
  EXPECT_EQ(test_host.calls(Op::kRead), 1u);
  EXPECT_EQ(file.file_position(), 150);
  // Within the window: no further system call.
  ASSERT_TRUE(file.seek(3000));
  ASSERT_TRUE(file.read_block(buf, 50, got));
  EXPECT_EQ(buf[0], data[3000]);
  EXPECT_EQ(test_host.calls(Op::kRead), 1u);
}

// The end of the file is not an error: read_block returns true and `got` tells how much there was.
// Seeking beyond the end is allowed too, and a read there gives 0 bytes.
TEST_F(BufferedFileTest, ReadingPastTheEndStopsThere) {
  std::string name = dir.file("f.bin");
  write_bytes(name, pattern(100));
  ASSERT_TRUE(file.open_file(name, kModeReadWriteDenyNone));
  uint8_t buf[200];
  uint16_t got = 0;
  ASSERT_TRUE(file.read_block(buf, 200, got));
  EXPECT_EQ(got, 100);
  EXPECT_EQ(Bytes(buf, buf + 100), pattern(100));
  ASSERT_TRUE(file.read_block(buf, 200, got));
  EXPECT_EQ(got, 0);
  ASSERT_TRUE(file.seek(5000));
  ASSERT_TRUE(file.read_block(buf, 10, got));
  EXPECT_EQ(got, 0);
}

TEST_F(BufferedFileTest, ReadsAcrossWindows) {
  std::string name = dir.file("f.bin");
  const Bytes data = pattern(12000);
  write_bytes(name, data);
  ASSERT_TRUE(file.open_file(name, kModeReadWriteDenyNone));
  // The read covers 3990 to 8989, more than one window can hold, so the result has to be joined
  // from several fills without a lost or doubled byte at the seams.
  ASSERT_TRUE(file.seek(3990));
  Bytes buf(5000);
  uint16_t got = 0;
  ASSERT_TRUE(file.read_block(buf.data(), 5000, got));
  EXPECT_EQ(got, 5000);
  EXPECT_EQ(buf, Bytes(data.begin() + 3990, data.begin() + 8990));
}

TEST_F(BufferedFileTest, OverwritingAndExtendingAnExistingFile) {
  std::string name = dir.file("f.bin");
  Bytes data = pattern(5000);
  write_bytes(name, data);
  ASSERT_TRUE(file.open_file(name, kModeReadWriteDenyNone));
  const Bytes patch(300, 0xEE);
  // Of the 300 bytes, 100 replace the old tail and 200 lengthen the file to 5200.
  ASSERT_TRUE(file.seek(4900));  // across the end of the file
  ASSERT_TRUE(file.write_block(patch.data(), 300));
  ASSERT_TRUE(file.seek(10));
  // A patch of 5 bytes must leave its neighbours in the same window as they were; the comparison
  // of the whole file below checks that.
  ASSERT_TRUE(file.write_block(patch.data(), 5));
  ASSERT_TRUE(file.close_file());
  data.resize(5200);
  std::fill(data.begin() + 4900, data.end(), 0xEE);
  std::fill(data.begin() + 10, data.begin() + 15, 0xEE);
  EXPECT_EQ(read_bytes(name), data);
}

TEST_F(BufferedFileTest, AWriteOfAWholeBufferReadsNothing) {
  std::string name = dir.file("f.bin");
  write_bytes(name, pattern(10000));
  ASSERT_TRUE(file.open_file(name, kModeReadWriteDenyNone));
  // Two full windows are replaced entirely, so their old contents are never needed. The last 2000
  // bytes of the file must still survive.
  const Bytes big(8000, 0x55);
  test_host.reset_calls();
  ASSERT_TRUE(file.write_block(big.data(), 8000));
  EXPECT_EQ(test_host.calls(Op::kRead), 0u);
  ASSERT_TRUE(file.close_file());
  Bytes expect = pattern(10000);
  std::fill(expect.begin(), expect.begin() + 8000, 0x55);
  EXPECT_EQ(read_bytes(name), expect);
}

TEST_F(BufferedFileTest, AGapBeyondTheEndIsZeros) {
  // Leave other bytes in the buffer first: the gap must not show them.
  std::string old = dir.file("old.bin"), name = dir.file("f.bin");
  write_bytes(old, Bytes(50, 'Q'));
  uint8_t buf[50];
  uint16_t got = 0;
  ASSERT_TRUE(file.open_file(old, kModeReadWriteDenyNone));
  ASSERT_TRUE(file.read_block(buf, 50, got));
  ASSERT_TRUE(file.open_file(name, kModeReadWriteDenyNone));  // closes old.bin first
  ASSERT_TRUE(file.write_block("abc", 3));
  ASSERT_TRUE(file.seek(10));
  // The file ends at 3 and writing resumes at 10, so positions 3 to 9 are the gap: seven zeros.
  ASSERT_TRUE(file.write_block("xyz", 3));
  ASSERT_TRUE(file.close_file());
  EXPECT_EQ(read_bytes(name), (Bytes{'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 'x', 'y', 'z'}));
  EXPECT_EQ(read_bytes(old), Bytes(50, 'Q'));
}

TEST_F(BufferedFileTest, AFileShortenedUnderneathEndsReadsAndWrites) {
  std::string name = dir.file("f.bin");
  write_bytes(name, pattern(10000));
  ASSERT_TRUE(file.open_file(name, kModeReadWriteDenyNone));
  // The object still goes by the 10000 bytes found at opening. Missing bytes below that size count
  // as a failure, unlike a read past a true end, which succeeds with 0.
  std::filesystem::resize_file(name, 100);
  uint8_t buf[64];
  uint16_t got = 0;
  ASSERT_TRUE(file.seek(5000));
  EXPECT_FALSE(file.read_block(buf, 64, got));
  EXPECT_EQ(got, 0);
  ASSERT_TRUE(file.seek(90));
  EXPECT_FALSE(file.read_block(buf, 64, got));  // 10 bytes, then nothing where more should be
  EXPECT_EQ(got, 10);
  ASSERT_TRUE(file.seek(7000));
  EXPECT_FALSE(file.write_block("abc", 3));
}

TEST_F(BufferedFileTest, AFailedWriteBackKeepsTheFileOpenAndDirty) {
  std::string name = dir.file("f.bin");
  ASSERT_TRUE(file.open_file(name, kModeReadWriteDenyNone));
  ASSERT_TRUE(file.write_block("hello", 5));
  // The fault is used up by one write, so the first close fails and the second can save the same
  // bytes. A caller may thus retry close_file without writing again.
  test_host.add_fault({Op::kWrite, platform::dos::kDiskFull, "f.bin", 0, 1});
  EXPECT_FALSE(file.close_file());
  EXPECT_TRUE(file.is_open());
  EXPECT_EQ(read_bytes(name).size(), 0u);
  EXPECT_TRUE(file.close_file());
  EXPECT_EQ(read_bytes(name), (Bytes{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(file.file_size(), -1);
}

TEST_F(BufferedFileTest, AWindowThatCannotBeWrittenBackIsNotDropped) {
  std::string name = dir.file("f.bin");
  ASSERT_TRUE(file.open_file(name, kModeReadWriteDenyNone));
  ASSERT_TRUE(file.write_block("hello", 5));
  // Two failures are queued: the seek uses the first and fill_window the second. The later seek to
  // 10000 then succeeds in writing "hello" back.
  test_host.add_fault({Op::kWrite, platform::dos::kDiskFull, "f.bin", 0, 2});
  EXPECT_FALSE(file.seek(10000));
  uint8_t b = 0;
  uint16_t got = 0;
  EXPECT_FALSE(file.fill_window());
  ASSERT_TRUE(file.seek(1));  // the window is still there
  ASSERT_TRUE(file.read_block(&b, 1, got));
  EXPECT_EQ(b, 'e');
  ASSERT_TRUE(file.seek(10000));
  // Standing at 10000 without writing there does not lengthen the file, which stays at 5 bytes.
  ASSERT_TRUE(file.close_file());
  EXPECT_EQ(read_bytes(name), (Bytes{'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(BufferedFileTest, OpenRetriesAccessDeniedAndReportsOtherFailures) {
  std::string name = dir.file("f.bin");
  write_bytes(name, pattern(10));
  // Three refusals are absorbed within a single open_file call; the caller sees only the success.
  test_host.add_fault({Op::kOpen, platform::dos::kAccessDenied, "f.bin", 0, 3});
  ASSERT_TRUE(file.open_file(name, kModeReadWriteDenyNone));
  EXPECT_EQ(file.file_size(), 10);
  ASSERT_TRUE(file.close_file());
  test_host.clear_faults();
  test_host.add_fault({Op::kOpen, platform::dos::kFileNotFound, "f.bin", 0, -1});
  EXPECT_FALSE(file.open_file(name, kModeReadWriteDenyNone));
  EXPECT_FALSE(file.is_open());
  test_host.clear_faults();
  EXPECT_FALSE(file.open_file(dir.file("no/such/dir.bin"), kModeReadWriteDenyNone));
}

TEST_F(BufferedFileTest, ASizeThatCannotBeAskedFailsTheOpen) {
  // Reads end at the size known at opening: without it, a whole file would read as empty.
  std::string name = dir.file("f.bin");
  write_bytes(name, pattern(300));
  // Both ways of opening are tried, each with its own single fault.
  for (bool create_missing : {false, true}) {
    test_host.clear_faults();
    test_host.add_fault({Op::kSize, platform::dos::kReadFault, "f.bin", 0, 1});
    const bool opened = create_missing ? file.open_file(name, kModeReadDenyNone)
                                       : file.open_existing(name, kModeReadDenyNone);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(file.last_error(), platform::dos::kReadFault);
    uint8_t buf[10];
    uint16_t got = 0;
    EXPECT_FALSE(file.read_block(buf, 10, got));
    // open_file may create files, so this also checks that the failed open did not replace the
    // existing one with an empty one.
    EXPECT_EQ(read_bytes(name), pattern(300));
  }
  // The next open asks again and reads the file whole.
  ASSERT_TRUE(file.open_existing(name, kModeReadDenyNone));
  Bytes all(300);
  uint16_t got = 0;
  ASSERT_TRUE(file.read_block(all.data(), 300, got));
  EXPECT_EQ(got, 300);
  EXPECT_EQ(all, pattern(300));
}

}  // namespace
