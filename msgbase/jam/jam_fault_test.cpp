// Tests of JAM under one failed file operation and over damaged links: every failure fails
// the operation with its code and writes nothing, no stale header can be changed, links read
// from the files are checked before they steer a write, and bodies are read and stored whole
// up to the limits of the record layout.
#include <gtest/gtest.h>

#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_test_fixture.h"

using namespace jamtest;
using platform::Op;

namespace {

class JamFaultTest : public AreaTest {
 protected:
  struct Files {
    Bytes jhr, jdt, jdx;
    bool operator==(const Files&) const = default;
  };
  Files files() const {
    return {read_bytes(prefix() + ".jhr"), read_bytes(prefix() + ".jdt"),
            read_bytes(prefix() + ".jdx")};
  }
  // Subjects of the messages a scan visits, and the code it ended with.
  static std::vector<std::string> scan(JamBase& base, uint16_t& code) {
    std::vector<std::string> seen;
    for (code = base.seek_first(1); code == 0 && base.seek_found(); code = base.seek_next()) {
      if ((code = base.load_header()) != 0) break;
      seen.push_back(base.subject());
    }
    return seen;
  }
  void store(JamBase& base, const std::string& subject, const std::string& body,
             uint16_t expected = 0) {
    base.begin_new_message();
    base.set_to_name("Fax");
    base.set_subject(subject);
    base.write_text(body);
    EXPECT_EQ(base.store_message(), expected);
  }
  // Makes the named file `size` bytes long without writing its data (a sparse file).
  void grow(const std::string& name, int64_t size) {
    platform::Handle h = platform::kNoHandle;
    ASSERT_EQ(platform::posix_host().open(name, platform::Access::kReadWrite, h), 0);
    EXPECT_EQ(platform::posix_host().truncate(h, size), 0);
    EXPECT_EQ(platform::posix_host().close(h), 0);
  }
  static int64_t file_size_of(const std::string& name) {
    platform::Handle h = platform::kNoHandle;
    int64_t size = -1;
    EXPECT_EQ(platform::posix_host().open(name, platform::Access::kRead, h), 0);
    EXPECT_EQ(platform::posix_host().size(h, size), 0);
    EXPECT_EQ(platform::posix_host().close(h), 0);
    return size;
  }
  void put_u32(const std::string& name, size_t offset, uint32_t value) {
    Bytes b = read_bytes(name);
    for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    write_bytes(name, b);
  }
};

// One failed read or size query at any of the walk's steps: the walk returns the code, the
// cursor stands on no message, and the changes that would follow write nothing.
TEST_F(JamFaultTest, AFailedReadOrSizeQueryFailsTheWalkAndWritesNothing) {
  struct Case {
    Op op;
    const char* file;
    int skip;  // matching calls that pass first
  };
  const Case cases[] = {
      {Op::kSize, ".jdx", 0},  // the index size at the start of the walk
      {Op::kRead, ".jdx", 0},  // the index window
      {Op::kRead, ".jhr", 1},  // the header an entry names (the first read is the open's)
      {Op::kSize, ".jhr", 0},  // the room the header file has for the index
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " op " + std::to_string(static_cast<int>(c.op)));
    write_area(prefix(), {simple("Fax", "one"), simple("Fax", "two")});
    const Files before = files();
    JamBase base;
    test_host.add_fault({c.op, platform::dos::kReadFault, c.file, c.skip, -1});
    base.set_base_path(prefix());
    ASSERT_EQ(base.open_base(), 0);
    // The walk may pass messages before it needs what failed; it never ends as if the area
    // ended there.
    uint16_t code = 0;
    EXPECT_LE(scan(base, code).size(), 2u);
    EXPECT_EQ(code, platform::dos::kReadFault);
    EXPECT_FALSE(base.seek_found());
    EXPECT_NE(base.load_header(), 0);
    EXPECT_NE(base.delete_message(), 0);
    store(base, "three", "body\r", platform::dos::kReadFault);
    test_host.clear_faults();
    EXPECT_EQ(files(), before);
    // The next walk, without the fault, sees every message.
    EXPECT_EQ(scan(base, code), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(code, 0);
  }
}

// Past the last message the cursor asks the index's size again, for messages appended
// meanwhile. When that fails the walk does not end as if the area ended: the cursor stands on
// a message whose load fails with the code, and the next walk goes on.
TEST_F(JamFaultTest, AFailedSizeQueryPastTheLastMessageIsNoEndOfTheArea) {
  write_area(prefix(), {simple("Fax", "one"), simple("Fax", "two")});
  JamBase base;
  base.set_base_path(prefix());
  ASSERT_EQ(base.open_base(), 0);
  ASSERT_EQ(base.seek_first(2), 0);
  ASSERT_EQ(base.seek_next(), 0);
  test_host.add_fault({Op::kSize, platform::dos::kReadFault, ".jdx", 0, 1});
  EXPECT_TRUE(base.seek_found());
  EXPECT_NE(base.load_header(), 0);
  EXPECT_NE(base.delete_message(), 0);
  EXPECT_EQ(base.last_error(), jam::kErrSeek);
  test_host.clear_faults();
  EXPECT_EQ(base.seek_next(), 0);
  EXPECT_FALSE(base.seek_found());
  uint16_t code = 0;
  EXPECT_EQ(scan(base, code), (std::vector<std::string>{"one", "two"}));
}

// A load that fails leaves no header loaded: the header of the message before it is neither
// reported nor deleted nor rewritten in its place.
TEST_F(JamFaultTest, AFailedLoadLeavesNoHeaderThatAChangeCouldActOn) {
  write_area(prefix(), {simple("Fax", "one"), simple("Fax", "two")});
  const Files before = files();
  JamBase base;
  open(base);
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.subject(), "one");
  EXPECT_EQ(base.seek_next(), 0);
  // Take and give back the lock: the header read-ahead is dropped, so the load reads the file.
  ASSERT_TRUE(base.lock_base());
  ASSERT_TRUE(base.unlock_base());
  const Files unlocked = files();
  test_host.add_fault({Op::kRead, platform::dos::kReadFault, ".jhr", 0, -1});
  EXPECT_EQ(base.load_header(), platform::dos::kReadFault);
  EXPECT_EQ(base.msg_number(), 0);
  EXPECT_EQ(base.subject(), "");
  EXPECT_EQ(base.rewind_text(), jam::kErrSeek);
  EXPECT_EQ(base.text_error(), jam::kErrSeek);
  EXPECT_TRUE(base.text_ended());
  test_host.clear_faults();
  EXPECT_EQ(base.delete_message(), jam::kErrSeek);
  base.set_sent(true);
  EXPECT_EQ(base.rewrite_header(), jam::kErrSeek);
  EXPECT_EQ(files(), unlocked);
  EXPECT_EQ(Bytes(unlocked.jhr.begin() + 24, unlocked.jhr.end()),
            Bytes(before.jhr.begin() + 24, before.jhr.end()));
}

// A body read that fails part way, or a body file that ends before the body does, is told to
// the reader through text_error; the next load starts clean.
TEST_F(JamFaultTest, ABodyNotReadWholeIsReported) {
  std::string body;
  for (int i = 0; i < 200; ++i) body += "Line " + std::to_string(i) + " of a long request\r";
  write_area(prefix(), {simple("Fax", "long", body), simple("Fax", "cut", "abc\r")});
  Bytes jhr = read_bytes(prefix() + ".jhr");
  // The second body claims 100 bytes where the file holds 4.
  size_t second = u32_at(read_bytes(prefix() + ".jdx"), 12);
  jhr[second + 64] = 100;
  write_bytes(prefix() + ".jhr", jhr);
  JamBase base;
  open(base);
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  test_host.add_fault({Op::kRead, platform::dos::kReadFault, ".jdt", 1, -1});
  std::vector<std::string> lines = read_all_lines(base);
  EXPECT_LT(lines.size(), 200u);
  EXPECT_EQ(base.text_error(), platform::dos::kReadFault);
  test_host.clear_faults();
  EXPECT_EQ(read_all_lines(base).size(), 200u);
  EXPECT_EQ(base.text_error(), 0);

  EXPECT_EQ(base.seek_next(), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(read_all_lines(base).front(), "abc");
  EXPECT_EQ(base.text_error(), jam::kErrShortRead);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.text_error(), 0);
}

// Index entries that name no header of their own message are passed over by the walks and
// refused by a load: into the base header, into another header's middle, past the file, and
// a second entry naming one header (which would otherwise export that message twice).
TEST_F(JamFaultTest, EntriesThatNameNoHeaderOfTheirOwnArePassedOver) {
  struct Case {
    const char* what;
    int32_t offset;  // -1: the header offset of message 2
  };
  const Case cases[] = {{"the base header", 0},
                        {"a header's middle", 1024 + 20},
                        {"past the file", 0x7FFF0000},
                        {"the header of message 2", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_area(prefix(), {simple("Fax", "one"), simple("Fax", "two"), simple("Fax", "three")});
    uint32_t offset =
        c.offset >= 0 ? static_cast<uint32_t>(c.offset) : u32_at(read_bytes(prefix() + ".jdx"), 12);
    put_u32(prefix() + ".jdx", 2 * 8 + 4, offset);  // the entry of message 3
    const Files before = files();
    JamBase base;
    open(base);
    uint16_t code = 0;
    EXPECT_EQ(scan(base, code), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(code, 0);
    std::vector<int32_t> backward;
    base.set_position(10);
    for (ok(base.seek_prior()); base.seek_found(); ok(base.seek_prior()))
      backward.push_back(base.load_header() == 0 ? base.msg_number() : -1);
    EXPECT_EQ(backward, (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(base.find_addressed_first("Fax", ""), 0);
    ASSERT_TRUE(base.find_addressed_found());
    EXPECT_EQ(base.find_addressed_next(), 0);
    ASSERT_TRUE(base.find_addressed_found());
    EXPECT_EQ(base.find_addressed_next(), 0);
    EXPECT_FALSE(base.find_addressed_found());
    base.set_position(3);
    EXPECT_NE(base.load_header(), 0);
    EXPECT_NE(base.delete_message(), 0);
    EXPECT_EQ(files(), before);
    // Message 2 itself is deleted through its own entry only.
    EXPECT_EQ(base.seek_first(2), 0);
    EXPECT_EQ(base.load_header(), 0);
    EXPECT_EQ(base.delete_message(), 0);
    Bytes jdx = read_bytes(prefix() + ".jdx");
    EXPECT_EQ(u32_at(jdx, 12), 0xFFFFFFFFu);
    EXPECT_EQ(u32_at(jdx, 20), offset);
  }
}

// Between the load and the deletion another program changed the files: the index entry now
// names another header, or the header at the loaded place is another message (the area was
// packed). The deletion is refused and writes nothing.
TEST_F(JamFaultTest, AChangeIsRefusedWhenTheFilesNoLongerHoldTheLoadedMessage) {
  struct Case {
    const char* what;
    bool header;  // true: the header at the loaded place changes; false: the index entry
  };
  for (const Case& c : {Case{"entry moved", false}, Case{"header replaced", true}}) {
    SCOPED_TRACE(c.what);
    write_area(prefix(), {simple("Fax", "one"), simple("Fax", "two")});
    JamBase base;
    open(base);
    base.set_position(2);
    EXPECT_EQ(base.load_header(), 0);
    Bytes jdx = read_bytes(prefix() + ".jdx");
    uint32_t first = u32_at(jdx, 4), second = u32_at(jdx, 12);
    if (c.header)
      put_u32(prefix() + ".jhr", second + 60, 12345);  // text_offset of another body
    else
      put_u32(prefix() + ".jdx", 12, first);
    const Files before = files();
    EXPECT_EQ(base.delete_message(), jam::kErrBadLink);
    base.set_sent(true);
    EXPECT_EQ(base.rewrite_header(), jam::kErrBadLink);
    Files after = files();
    // The lock writes back the base header it read; nothing else changes.
    EXPECT_EQ(after, before);
  }
}

// An index file far larger than the header file can account for (sparse, or grown by a
// damaged write) is walked only as far as the headers go; nothing is stored behind it.
TEST_F(JamFaultTest, AnOvergrownIndexIsWalkedOnlyAsFarAsTheHeaders) {
  write_area(prefix(), {simple("Fax", "one"), simple("Fax", "two"), simple("Fax", "three")});
  grow(prefix() + ".jdx", int64_t{1} << 30);  // a gigabyte of zero entries
  JamBase base;
  open(base);
  // The header file has room for four fixed parts: the walk goes no further than that.
  EXPECT_EQ(base.highest_number(), 4);
  test_host.reset_calls();
  uint16_t code = 0;
  EXPECT_EQ(scan(base, code), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(code, 0);
  EXPECT_LE(test_host.calls(Op::kRead), 4u);
  EXPECT_EQ(base.seek_first(4), 0);
  EXPECT_FALSE(base.seek_found());
  base.set_position(4);
  EXPECT_EQ(base.load_header(), jam::kErrBadLink);  // a zero entry names the base header
  base.set_position(5);
  EXPECT_EQ(base.load_header(), 0);  // beyond the messages: nothing to load
  EXPECT_EQ(base.msg_number(), 0);
  Bytes jhr = read_bytes(prefix() + ".jhr");
  store(base, "four", "body\r", jam::kErrBadLink);
  EXPECT_EQ(read_bytes(prefix() + ".jhr"), jhr);
  EXPECT_EQ(read_bytes(prefix() + ".jdt").size(), 3 * 5u);
}

// JAM's body fields are unsigned 32-bit: a body lies within the first 4 GiB of the body file.
// Beyond 2 GiB bodies are stored and read at their true offsets; one that would end past
// 4 GiB is refused and nothing is written.
TEST_F(JamFaultTest, BodiesBeyondTwoGigabytesAreKeptWholeAndPastFourRefused) {
  write_area(prefix(), {simple("Fax", "one")});
  const int64_t three_gb = int64_t{3} << 30;
  grow(prefix() + ".jdt", three_gb);
  std::string body;
  for (int i = 0; i < 300; ++i) body += "Line " + std::to_string(i) + " beyond two gigabytes\r";
  JamBase base;
  open(base);
  store(base, "far", body);
  Bytes jhr = read_bytes(prefix() + ".jhr");
  uint32_t at = u32_at(read_bytes(prefix() + ".jdx"), 12);
  EXPECT_EQ(u32_at(jhr, at + 60), static_cast<uint32_t>(three_gb));
  EXPECT_EQ(u32_at(jhr, at + 64), body.size());
  JamBase reader;
  open(reader);
  EXPECT_EQ(reader.seek_first(2), 0);
  EXPECT_EQ(reader.load_header(), 0);
  std::vector<std::string> lines = read_all_lines(reader);
  ASSERT_EQ(lines.size(), 300u);
  EXPECT_EQ(lines.back(), "Line 299 beyond two gigabytes");
  EXPECT_EQ(reader.text_error(), 0);

  // Eleven bytes short of 4 GiB: ten bytes and the CR LF that ends them do not fit.
  const int64_t limit = int64_t{1} << 32;
  grow(prefix() + ".jdt", limit - 11);
  const Bytes jhr_before = read_bytes(prefix() + ".jhr"),
              jdx_before = read_bytes(prefix() + ".jdx");
  store(base, "too far", "0123456789", jam::kErrTooLong);
  // 101 is DOS's disk full too: the area says which it is.
  EXPECT_EQ(base.status(jam::kErrTooLong).describe(), "JAM: body or header too long (101)");
  test_host.add_fault({Op::kWrite, platform::dos::kDiskFull, ".jdt", 0, 1});
  store(base, "disk full", "0123", platform::dos::kDiskFull);
  EXPECT_EQ(base.status(platform::dos::kDiskFull).describe(), "DOS: disk full (101)");
  test_host.clear_faults();
  EXPECT_EQ(read_bytes(prefix() + ".jhr"), jhr_before);
  EXPECT_EQ(read_bytes(prefix() + ".jdx"), jdx_before);
  EXPECT_EQ(file_size_of(prefix() + ".jdt"), limit - 11);
  store(base, "fits", "01234567\r\n");
  EXPECT_EQ(file_size_of(prefix() + ".jdt"), limit - 1);
  EXPECT_EQ(u32_at(read_bytes(prefix() + ".jdx"), 20), jhr_before.size());
}

// A size query of the last-read file that fails does not make a new user's record overwrite
// the first one.
TEST_F(JamFaultTest, AFailedSizeQueryWritesNoLastReadRecord) {
  write_area(prefix(), {simple("Fax", "one")});
  RecordBuilder r;
  r.u32(7).u32(7).u32(1).u32(1);
  write_bytes(prefix() + ".jlr", r.data());
  JamBase base;
  open(base);
  test_host.add_fault({Op::kSize, platform::dos::kReadFault, ".jlr", 0, -1});
  base.set_last_read(9, 5);
  EXPECT_EQ(base.last_error(), platform::dos::kReadFault);
  test_host.clear_faults();
  EXPECT_EQ(read_bytes(prefix() + ".jlr"), r.data());
  base.set_last_read(9, 5);
  EXPECT_EQ(base.last_read(9), 5);
  EXPECT_EQ(base.last_read(7), 1);
}

}  // namespace
