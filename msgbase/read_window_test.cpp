// ReadWindow: blocks that grow on a forward walk, requests past the block read anew, staleness
// until drop, and read failures.
#include "msgbase/read_window.h"

#include <string>

#include "tests/support/test_support.h"

using platform::FaultRule;
using platform::Op;

namespace {

class ReadWindowTest : public HostTest {
 protected:
  // A file whose byte i is i % 251, opened for reading.
  void make(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i % 251);
    write_bytes(dir.file("f"), b);
    ASSERT_EQ(bind_file_name(file, dir.file("f")), 0);
    ASSERT_EQ(open_existing_retry(file, 1, kModeReadDenyNone), 0);
  }
  bool same_as_file(const uint8_t* data, int64_t offset, uint32_t got) {
    for (uint32_t i = 0; i < got; ++i)
      if (data[i] != static_cast<uint8_t>((offset + i) % 251)) return false;
    return true;
  }
  DosFile file;
  ReadWindow window;
  const uint8_t* data = nullptr;
  uint32_t got = 0;
};

TEST_F(ReadWindowTest, ForwardWalkReadsGrowingBlocks) {
  make(200 * 1000);
  test_host.reset_calls();
  for (int64_t offset = 0; offset < 200 * 1000; offset += 200) {
    ASSERT_EQ(window.fetch(file, offset, 200, data, got), 0);
    ASSERT_EQ(got, 200u);
    ASSERT_TRUE(same_as_file(data, offset, got)) << offset;
  }
  // 1, 2, 4, 8, 16 KB, then blocks of 32 KB: 31 KB + 6 * 32 KB covers 200 000 bytes.
  EXPECT_LE(test_host.calls(Op::kRead), 12u);
  EXPECT_GE(test_host.calls(Op::kRead), 11u);

  // Scattered requests make one small read each, and are served right.
  test_host.reset_calls();
  const int64_t jumps[] = {150000, 3000, 90000, 120, 199990};
  for (int64_t offset : jumps) {
    ASSERT_EQ(window.fetch(file, offset, 300, data, got), 0);
    EXPECT_EQ(got, offset == 199990 ? 10u : 300u);
    EXPECT_TRUE(same_as_file(data, offset, got)) << offset;
  }
  EXPECT_EQ(test_host.calls(Op::kRead), 5u);
}

TEST_F(ReadWindowTest, RequestPastTheBlockSeesAppendedBytesAndDropSeesRewrites) {
  make(500);
  ASSERT_EQ(window.fetch(file, 400, 200, data, got), 0);
  EXPECT_EQ(got, 100u);
  ASSERT_EQ(window.fetch(file, 0, 1, data, got), 0);  // the block now holds the whole file
  // Another program rewrites a byte in place and appends.
  Bytes b = read_bytes(dir.file("f"));
  b[10] = 0xEE;
  b.resize(700, 0xAB);
  write_bytes(dir.file("f"), b);

  // Bytes the block holds are as they were read, also where it is asked without a fetch...
  test_host.reset_calls();
  ASSERT_EQ(window.fetch(file, 10, 1, data, got), 0);
  EXPECT_EQ(data[0], 10);
  EXPECT_EQ(window.held(10, 490), data);
  EXPECT_EQ(window.held(10, 491), nullptr);  // beyond the block
  EXPECT_EQ(test_host.calls(Op::kRead), 0u);
  // ...a request past the block reads anew and sees the appended bytes...
  ASSERT_EQ(window.fetch(file, 400, 200, data, got), 0);
  ASSERT_EQ(got, 200u);
  EXPECT_EQ(data[99], 400 % 251 + 99);
  EXPECT_EQ(data[100], 0xAB);
  EXPECT_EQ(data[199], 0xAB);
  // ...and after a drop everything comes from the file.
  ASSERT_EQ(window.fetch(file, 0, 1, data, got), 0);
  b[10] = 0x11;
  write_bytes(dir.file("f"), b);
  ASSERT_EQ(window.fetch(file, 10, 1, data, got), 0);
  EXPECT_EQ(data[0], 0xEE);
  window.drop();
  ASSERT_EQ(window.fetch(file, 10, 1, data, got), 0);
  EXPECT_EQ(data[0], 0x11);
}

TEST_F(ReadWindowTest, LimitsAndFailures) {
  make(100 * 1000);
  ASSERT_EQ(window.fetch(file, 0, 60000, data, got), 0);
  EXPECT_EQ(got, window.capacity());  // a request is cut to the capacity
  EXPECT_TRUE(same_as_file(data, 0, got));
  EXPECT_EQ(window.fetch(file, -1, 10, data, got), platform::dos::kSeekError);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(window.fetch(file, 100 * 1000, 10, data, got), 0);
  EXPECT_EQ(got, 0u);  // at the end of the file

  test_host.add_fault(FaultRule{Op::kRead, platform::dos::kReadFault, "f", 0, 1});
  EXPECT_EQ(window.fetch(file, 50000, 10, data, got), platform::dos::kReadFault);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(data, nullptr);
  // A failed read leaves nothing behind: the next request reads again.
  ASSERT_EQ(window.fetch(file, 50000, 10, data, got), 0);
  EXPECT_TRUE(same_as_file(data, 50000, got));

  DosFile closed;
  EXPECT_EQ(window.fetch(closed, 0, 10, data, got), platform::dos::kInvalidHandle);

  // A window of another capacity cuts requests and blocks at it.
  ReadWindow small(4096);
  ASSERT_EQ(small.fetch(file, 10, 10000, data, got), 0);
  EXPECT_EQ(got, 4096u);
  EXPECT_TRUE(same_as_file(data, 10, got));
  EXPECT_EQ(ReadWindow(10).capacity(), ReadWindow::kFirstRead);
}

}  // namespace
