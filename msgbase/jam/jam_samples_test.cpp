// Tests over JAM areas written by other programs of this host (tests/testdata/, byte for byte):
// every message reads as written, and a deletion here leaves a base whose other messages
// still read.
#include <gtest/gtest.h>

#include <filesystem>

#include "msgbase/area_factory.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_test_fixture.h"

using namespace jamtest;

namespace {

// Copies of sample areas are read message by message and compared with tables of expected values,
// and one message is deleted in each of two copies. Each Expected entry holds what the getters
// must return after load_header, and expect_messages walks the area and the table in step, so the
// entries must stand in area order. The long body of the peer's message 2 is not typed into its
// table: its lines stay empty and are filled from the body file. The deletion test compares the
// files byte by byte before and after, then reads the copy again with the same tables, leaving out
// the deleted number.
struct Expected {
  int32_t number;
  std::string subject, from, to, date, time;
  uint32_t flags;  // local 1, private 2, received 4, sent 8, kill/sent 16
  NetAddress orig;
  std::vector<std::string> lines;  // read_line(80) until text_ended
};

// Packs the five attribute getters into the bits listed at Expected::flags, so that one comparison
// covers them all; a new bit has to be added in both places.
uint32_t flags_of(MessageBase& b) {
  return (b.is_local() ? 1 : 0) | (b.is_private() ? 2 : 0) | (b.is_received() ? 4 : 0) |
         (b.is_sent() ? 8 : 0) | (b.is_kill_sent() ? 16 : 0);
}

// Splits the stored bytes at each CR and drops the CR. The result equals what the reader returns
// only as long as no line of this body is long enough to be wrapped.
std::vector<std::string> peer_long_body() {
  // Message 2's body as the peer wrote it, taken from its body file.
  Bytes jdt = read_bytes(std::string(JAM_TESTDATA_DIR) + "/peer-jam/area.jdt");
  // Message 1's body comes first: "Hello 1" and "Second line of message 1" with their CRs take 8 +
  // 25 = 33 bytes, so message 2 starts at offset 33 and runs for 4940 bytes.
  std::string body(jdt.begin() + 33, jdt.begin() + 33 + 4940);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t cr; (cr = body.find('\r', start)) != std::string::npos; start = cr + 1)
    lines.push_back(body.substr(start, cr - start));
  // Text after the last CR still counts as a line; a body that ends in CR adds no empty one.
  if (start < body.size()) lines.push_back(body.substr(start));
  return lines;
}

// Returns a reference to a list built once, so callers may keep a pointer to it.
const std::vector<Expected>& peer_messages() {
  // Some control lines are written as two adjacent literals because a hex escape takes in every
  // hex digit that follows: "\x01FLAGS" would read the F as part of the escape. The subject of
  // message 2 is 35 + 36 = 71 characters long.
  static const std::vector<Expected> list = {
      {1,
       "ZOZORUR: 555-1201 / sample 1",
       "Sender 1",
       "Recipient 1",
       "05-17-23",
       " 9:15",
       1 | 2,
       {},
       {"\x01MSGID: 2:5020/100 00001001", "\x01PID: lsmsg 1", "Hello 1",
        "Second line of message 1"}},
      {2,
       "A subject of seventy-one characters" + std::string(36, '.'),
       "Alexander Maximilian Featherstoneha",
       "Recipient 2",
       "05-18-23",
       "10:16",
       1 | 4,
       {},
       {}},
      {3,
       "ZOZORUR: 555-1203 / sample 3",
       "Sender 3",
       "Recipient 3",
       "05-19-23",
       "11:17",
       1,
       {},
       {"\x01MSGID: 2:5020/100 00001003", "\x01PID: lsmsg 1", "\x01REPLY: 2:5020/200 00001002",
        "\x01"
        "FLAGS: DIR",
        "\x01SEEN-BY: 5020/100 200", "\x01PATH: 5020/100", "Hello 3", "Second line of message 3",
        "--- lsmsg", " * Origin: peer (2:5020/100)"}},
      {4,
       "Subject 4",
       "Sender 4",
       "Recipient 4",
       "03-05-96",
       "14:30",
       1,
       {},
       {"\x01MSGID: 2:5020/100 00001004", "\x01PID: lsmsg 1", "Hello 4",
        "Second line of message 4"}},
      {5,
       "ZOZORUR: 555-1205 / sample 5",
       "Sender 5",
       "Recipient 5",
       "05-21-23",
       "13:19",
       1 | 8 | 16,
       {},
       {"\x01MSGID: 2:5020/100 00001005", "\x01PID: lsmsg 1", "Hello 5",
        "Second line of message 5"}},
      {6,
       "Subject 6",
       "Sender 6",
       "Recipient 6",
       "05-22-23",
       "14:20",
       1,
       {},
       {"\x01MSGID: 2:5020/100 00001006", "\x01PID: lsmsg 1", "Hello 6",
        "Second line of message 6"}},
  };
  return list;
}

const std::vector<Expected>& tosser_messages() {
  // Every message of this area ends with these two lines, so they are spliced into each entry.
  const std::string tail = "--- CrashWrite II/Linux 1.7";
  const std::string origin = " * Origin: Another user of CrashMail II (2:280/2.0)";
  static const std::vector<Expected> list = {
      {1,
       "ZOZORUR: 555-0101 / Invoice 4711",
       "Alice Sender",
       "Fax Service",
       "12-22-26",
       " 4:07",
       8,
       {2, 280, 2, 0},
       {"\x01MSGID: 2:280/2.0 29f79900", "\x01PATH: 280/1", "Please fax this invoice.",
        "Total due: 42.00", tail, origin}},
      {2,
       "Weekly meeting",
       "Bob Member",
       "All",
       "12-22-26",
       " 4:07",
       8,
       {2, 280, 2, 0},
       {"\x01MSGID: 2:280/2.0 29f79a00", "\x01PATH: 280/1", "See you on Friday.", tail, origin}},
      {3,
       "zozorur: 555.0202",
       "Carol Caller",
       "Fax Service",
       "12-22-26",
       " 4:07",
       8,
       {2, 280, 2, 0},
       {"\x01MSGID: 2:280/2.0 29f79b00", "\x01PATH: 280/1", "No subject after the number.", tail,
        origin}},
      {4,
       "ZOZORUR: 0049 30 1234567 / abroad",
       "Dave Distant",
       "Fax Service",
       "12-22-26",
       " 4:07",
       8,
       {2, 280, 2, 0},
       {"\x01MSGID: 2:280/2.0 29f79c00", "\x01PATH: 280/1", "This number is too long.", tail,
        origin}},
  };
  return list;
}

class JamSamplesTest : public HostTest {
 protected:
  // A writable copy of a sample area in the scratch directory.
  std::string copy_sample(const std::string& name) {
    // Files are copied flat under their own names, so a second copy in the same test overwrites
    // the area files of the first. The returned path has no extension; callers add .jhr, .jdx or
    // .jdt.
    std::string from = std::string(JAM_TESTDATA_DIR) + "/" + name;
    for (const auto& e : std::filesystem::directory_iterator(from))
      write_bytes(dir.file(e.path().filename().string()), read_bytes(e.path().string()));
    return dir.file("area");
  }

  // Reads the area the way the export run does and compares every message.
  void expect_messages(MessageBase& base, const std::vector<Expected>& expected,
                       int32_t skipped = 0) {
    // Index into the expected list; it moves on once per message read, and once more over the
    // skipped entry.
    size_t i = 0;
    ASSERT_EQ(base.seek_first(1), 0);
    while (base.seek_found()) {
      ASSERT_EQ(base.load_header(), 0);
      // The deleted message is in the table but not in the walk. With skipped = 3, i is 2 after
      // two messages, entry 3 is passed over, and message 4 is compared with entry 4. The default
      // 0 matches no entry.
      if (i < expected.size() && expected[i].number == skipped) ++i;
      // Guards the indexing below when the area yields more messages than the table has.
      ASSERT_LT(i, expected.size());
      const Expected& e = expected[i++];
      SCOPED_TRACE(e.number);
      EXPECT_EQ(base.msg_number(), e.number);
      EXPECT_EQ(base.subject(), e.subject);
      EXPECT_EQ(base.from_name(), e.from);
      EXPECT_EQ(base.to_name(), e.to);
      EXPECT_EQ(base.date_text(), e.date);
      EXPECT_EQ(base.time_text(), e.time);
      EXPECT_EQ(flags_of(base), e.flags);
      EXPECT_FALSE(base.is_deleted());
      NetAddress orig;
      base.orig_addr(orig);
      EXPECT_EQ(orig, e.orig);
      std::vector<std::string> want = e.lines;
      // The number alone is not enough: the tosser table also has a message 2, but with its lines
      // given. Only the empty entry is filled in, the control lines first, as the reader delivers
      // them.
      if (e.number == 2 && want.empty()) {
        want = {"\x01MSGID: 2:5020/100 00001002", "\x01PID: lsmsg 1"};
        for (const auto& l : peer_long_body()) want.push_back(l);
      }
      EXPECT_EQ(read_all_lines(base), want);
      ASSERT_EQ(base.seek_next(), 0);
    }
    // A skipped entry at the end of the table is never reached inside the loop, so it is passed
    // over here before the count is checked.
    if (i < expected.size() && expected[i].number == skipped) ++i;
    EXPECT_EQ(i, expected.size());
  }
};

TEST_F(JamSamplesTest, PeerAreaReadsEveryMessage) {
  std::unique_ptr<MessageBase> area;
  ASSERT_TRUE(open_message_area(area, "J" + copy_sample("peer-jam")));
  EXPECT_EQ(area->message_count(), 6);
  EXPECT_EQ(area->highest_number(), 6);
  expect_messages(*area, peer_messages());
  // The long body, character for character through the text buffer.
  EXPECT_EQ(area->seek_first(2), 0);
  EXPECT_EQ(area->load_header(), 0);
  EXPECT_EQ(area->rewind_text(), 0);
  std::string text;
  while (!area->text_ended()) text.push_back(area->read_char());
  Bytes jdt = read_bytes(dir.file("area.jdt"));
  // Read by character, each control line ends in a CR of its own, and the body follows with its
  // CRs kept.
  EXPECT_EQ(text, "\x01MSGID: 2:5020/100 00001002\r\x01PID: lsmsg 1\r" +
                      std::string(jdt.begin() + 33, jdt.begin() + 33 + 4940));
  // No last-read file there.
  EXPECT_EQ(area->last_read(1), 0);
  EXPECT_TRUE(close_message_area(area));
}

// A request of 37 200 bytes written by another program: all 600 lines come back, whole.
TEST_F(JamSamplesTest, LongRequestOfAnotherProgramReadsWhole) {
  std::unique_ptr<MessageBase> area;
  ASSERT_TRUE(open_message_area(area, "J" + copy_sample("peer-long/jam")));
  ASSERT_EQ(area->seek_first(1), 0);
  ASSERT_TRUE(area->seek_found());
  ASSERT_EQ(area->load_header(), 0);
  EXPECT_EQ(area->subject(), "ZOZORUR: 555-1301 / long body");
  std::vector<std::string> lines = read_all_lines(*area);
  EXPECT_EQ(area->text_error(), 0);
  std::vector<std::string> body;
  // The test for an empty line comes first, so blank body lines are kept and l[0] is read only
  // where there is a character.
  for (const std::string& l : lines)
    if (l.empty() || l[0] != kControlChar) body.push_back(l);
  ASSERT_EQ(body.size(), 600u);
  Bytes jdt = read_bytes(dir.file("area.jdt"));
  std::string want;
  for (const std::string& l : body) want += l + "\r";
  // The rebuilt text must equal the whole body file, which catches a lost, cut or wrapped line: a
  // wrap would put in a CR that the file does not have.
  EXPECT_EQ(want, std::string(jdt.begin(), jdt.end()));
  EXPECT_TRUE(close_message_area(area));
}

TEST_F(JamSamplesTest, TosserAreaReadsEveryMessage) {
  std::unique_ptr<MessageBase> area;
  ASSERT_TRUE(open_message_area(area, "J" + copy_sample("tosser-jam")));
  EXPECT_EQ(area->message_count(), 4);
  expect_messages(*area, tosser_messages());
  EXPECT_TRUE(close_message_area(area));
}

TEST_F(JamSamplesTest, DeletingInTheSamplesLeavesBasesThatStillRead) {
  struct Case {
    std::string sample;
    int32_t victim;
    const std::vector<Expected>* messages;
  } cases[] = {{"peer-jam", 3, &peer_messages()}, {"tosser-jam", 1, &tosser_messages()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    std::string prefix = copy_sample(c.sample);
    // Taken before the deletion, as the reference for every comparison below.
    Bytes jhr = read_bytes(prefix + ".jhr"), jdx = read_bytes(prefix + ".jdx"),
          jdt = read_bytes(prefix + ".jdt");
    {
      // This base is closed and gone before the files are read again. Unlike the area factory,
      // set_base_path gets the path without the leading J.
      JamBase base;
      base.set_base_path(prefix);
      ASSERT_EQ(base.open_base(), 0);
      for (ok(base.seek_first(1)); base.seek_found(); ok(base.seek_next())) {
        EXPECT_EQ(base.load_header(), 0);
        // The deletion happens in mid-walk, right after the load, while the cursor still stands on
        // the loaded message; seek_next then goes on from there.
        if (base.msg_number() == c.victim) {
          EXPECT_EQ(base.delete_message(), 0);
        }
      }
      EXPECT_EQ(base.close_base(), 0);
    }
    // Exactly the counters, the one attribute and the one index entry changed.
    Bytes jhr2 = read_bytes(prefix + ".jhr"), jdx2 = read_bytes(prefix + ".jdx");
    EXPECT_EQ(read_bytes(prefix + ".jdt"), jdt);
    // Equal sizes also keep the byte loops below within the second buffers.
    ASSERT_EQ(jhr2.size(), jhr.size());
    ASSERT_EQ(jdx2.size(), jdx.size());
    // Index entries are 8 bytes and numbering starts at 1 in both samples: victim 3 has its entry
    // at byte 16 and its header offset at byte 20.
    uint32_t record = static_cast<uint32_t>(c.victim - 1) * 8;
    // Read from the old index, because the deletion overwrites this offset.
    uint32_t header = u32_at(jdx, record + 4);
    EXPECT_EQ(u32_at(jhr2, 8), u32_at(jhr, 8) + 1);
    EXPECT_EQ(u32_at(jhr2, 12), u32_at(jhr, 12) - 1);
    EXPECT_EQ(u32_at(jhr2, header + 52), u32_at(jhr, header + 52) | 0x80000000u);
    // Bytes 8 to 15 are the two counters checked above. The attribute is stored low byte first at
    // header + 52, so its top bit lies in byte header + 55, the only other byte that may differ.
    for (size_t i = 0; i < jhr.size(); ++i)
      if ((i < 8 || i >= 16) && i != header + 55) {
        EXPECT_EQ(jhr2[i], jhr[i]) << i;
      }
    for (size_t i = 0; i < jdx.size(); ++i)
      if (i < record || i >= record + 8) {
        EXPECT_EQ(jdx2[i], jdx[i]) << i;
      }
    EXPECT_EQ(u32_at(jdx2, record), 0xFFFFFFFFu);
    EXPECT_EQ(u32_at(jdx2, record + 4), 0xFFFFFFFFu);

    std::unique_ptr<MessageBase> area;
    ASSERT_TRUE(open_message_area(area, "J" + prefix));
    EXPECT_EQ(area->message_count(), static_cast<int32_t>(c.messages->size()) - 1);
    // Reopened from disk, the area must give all other messages unchanged, with the victim's table
    // entry passed over.
    expect_messages(*area, *c.messages, c.victim);
    close_message_area(area);
  }
}

}  // namespace
