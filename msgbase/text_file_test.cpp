// DOS text files: line ends, Ctrl-Z, long lines, appending and read errors.
#include "msgbase/text_file.h"

#include "tests/support/test_support.h"

namespace {

// Drives TextFile on files in the fixture's directory and compares the lines or raw bytes that
// come out. The reading tests write exact bytes first and then pull lines; the writing tests close
// the file before they look at its contents. Faults are added to test_host before the file is
// opened, so the operation under test meets them. Opening, creating and closing give a DOS code,
// with 0 for success.
class TextFileTest : public HostTest {};

// Any result but kLine ends the loop, so an error looks like the end here; the read error test
// calls read_line itself for that reason.
std::vector<std::string> all_lines(TextFile& f, size_t max) {
  std::vector<std::string> lines;
  std::string line;
  while (f.read_line(max, line) == TextFile::ReadResult::kLine) lines.push_back(line);
  return lines;
}

TEST_F(TextFileTest, ReadsLfAndCrLfAndStopsAtCtrlZ) {
  write_text(dir.file("a.txt"), "one\r\ntwo\nthree\r\n\r\nlast");
  TextFile f;
  ASSERT_EQ(f.open_read(dir.file("a.txt")), 0);
  EXPECT_EQ(all_lines(f, 255), (std::vector<std::string>{"one", "two", "three", "", "last"}));

  // The literal is in two pieces because a hex escape takes in every hex digit that follows:
  // "\x1a" and the "d" of "dropped" would become one escape.
  write_text(dir.file("z.txt"),
             "kept\r\n\x1a"
             "dropped\r\n");
  ASSERT_EQ(f.open_read(dir.file("z.txt")), 0);
  EXPECT_EQ(all_lines(f, 255), (std::vector<std::string>{"kept"}));
}

TEST_F(TextFileTest, LongLineLosesItsRest) {
  write_text(dir.file("a.txt"), std::string(300, 'x') + "\r\nnext\r\n");
  TextFile f;
  ASSERT_EQ(f.open_read(dir.file("a.txt")), 0);
  EXPECT_EQ(all_lines(f, 100), (std::vector<std::string>{std::string(100, 'x'), "next"}));
}

TEST_F(TextFileTest, WritesCrLfAndAppendsOverCtrlZ) {
  write_text(dir.file("log"), "old\r\n\x1a");
  TextFile f;
  ASSERT_EQ(f.open_append(dir.file("log")), 0);
  EXPECT_FALSE(f.created());
  // Without this step "new" would land behind the Ctrl-Z, where a reader no longer gets to it.
  ASSERT_EQ(f.drop_end_marker(), 0);
  f.write_line("new");
  EXPECT_EQ(f.close(), 0);
  EXPECT_EQ(read_text(dir.file("log")), "old\r\nnew\r\n");
  // A Ctrl-Z further back than the last 128 bytes is text of the file, not its end.
  write_text(dir.file("far"), std::string("a\x1a") + std::string(200, 'b'));
  ASSERT_EQ(f.open_append(dir.file("far")), 0);
  ASSERT_EQ(f.drop_end_marker(), 0);
  EXPECT_EQ(f.close(), 0);
  // 1 + 1 + 200 bytes, so nothing was cut. The Ctrl-Z is at offset 1 and the last 128 bytes begin
  // at offset 74.
  EXPECT_EQ(read_text(dir.file("far")).size(), 202u);
  ASSERT_EQ(f.open_append(dir.file("missing"), true), 0);
  EXPECT_TRUE(f.created());
  EXPECT_EQ(f.close(), 0);

  ASSERT_EQ(f.create_new(dir.file("log")), platform::dos::kFileExists);
  ASSERT_EQ(f.create(dir.file("fresh")), 0);
  f.write_line("a");
  f.write_line("");
  EXPECT_EQ(f.close(), 0);
  EXPECT_EQ(read_text(dir.file("fresh")), "a\r\n\r\n");
}

TEST_F(TextFileTest, WriteFailureIsKeptUntilClose) {
  test_host.add_fault({platform::Op::kWrite, platform::dos::kDiskFull, "full", 0, -1});
  TextFile f;
  ASSERT_EQ(f.create(dir.file("full")), 0);
  f.write_line("lost");
  EXPECT_EQ(f.close(), platform::dos::kDiskFull);
}

TEST_F(TextFileTest, ReadErrorIsReportedAndReadingStillEnds) {
  write_text(dir.file("bad"), "a\r\nb\r\n");
  test_host.add_fault({platform::Op::kRead, platform::dos::kReadFault, "bad", 0, -1});
  TextFile f;
  ASSERT_EQ(f.open_read(dir.file("bad")), 0);
  std::string line;
  EXPECT_EQ(f.read_line(255, line), TextFile::ReadResult::kError);
  EXPECT_EQ(f.read_error(), platform::dos::kReadFault);
  // The error comes once and then the end, so a loop that waits for kEnd still finishes.
  EXPECT_EQ(f.read_line(255, line), TextFile::ReadResult::kEnd);
}

}  // namespace
