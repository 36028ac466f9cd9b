// Tests of JAM header reading through the read-ahead window: a scan reads the header file in
// blocks, our own writes and what other programs append are seen, under the lock the headers
// come from the file, read failures keep their codes, and fields decoded on demand give what
// they gave when decoded at load time.
#include <gtest/gtest.h>

#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_test_fixture.h"

using namespace jamtest;
using platform::Op;

namespace {

class JamWindowTest : public AreaTest {
 protected:
  static std::vector<Message> numbered(int n) {
    std::vector<Message> msgs;
    for (int i = 1; i <= n; ++i) msgs.push_back(simple("To", "s" + std::to_string(i)));
    return msgs;
  }
  // Subjects of the live messages from number `from` on, as the scan of the export sees them.
  static std::vector<std::string> subjects(JamBase& base, int32_t from = 1) {
    std::vector<std::string> seen;
    EXPECT_EQ(base.seek_first(from), 0);
    while (base.seek_found()) {
      EXPECT_EQ(base.load_header(), 0);
      seen.push_back(base.subject());
      EXPECT_EQ(base.seek_next(), 0);
    }
    return seen;
  }
  static std::vector<std::string> expected_subjects(int from, int to) {
    std::vector<std::string> s;
    for (int i = from; i <= to; ++i) s.push_back("s" + std::to_string(i));
    return s;
  }
  // Writes bytes into a file through an open of its own, as another program would.
  void other_program_writes(const std::string& path, int64_t offset, const Bytes& bytes) {
    platform::Handle h = platform::kNoHandle;
    ASSERT_EQ(platform::host().open(path, platform::Access::kReadWrite, h), 0);
    EXPECT_EQ(platform::host().write_at(h, offset, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(platform::host().close(h), 0);
  }
  // Header file offset of message `number` (1-based) from the index file.
  uint32_t header_offset_of(int number) {
    Bytes jdx = read_bytes(prefix() + ".jdx");
    return u32_at(jdx, static_cast<size_t>(number - 1) * 8 + 4);
  }
};

TEST_F(JamWindowTest, ScanReadsTheHeaderFileInBlocks) {
  const int n = 3000;
  write_area(prefix(), numbered(n));
  const size_t header_file = read_bytes(prefix() + ".jhr").size();
  JamBase base;
  open(base);
  test_host.reset_calls();
  EXPECT_EQ(subjects(base), expected_subjects(1, n));
  // About one read per 32 KB of headers plus one per 500 index entries; one read per header
  // would be 3000.
  unsigned reads = test_host.calls(Op::kRead);
  EXPECT_LE(reads, header_file / (16 * 1024) + n / 470 + 8);
  EXPECT_LT(reads, static_cast<unsigned>(n) / 20);
  // Neither size queries nor anything else per message.
  EXPECT_LE(test_host.calls(Op::kSize), 4u);
}

TEST_F(JamWindowTest, ScanReadsTheIndexAheadInBlocksOfManyWindows) {
  const int n = 20000;
  write_area(prefix(), numbered(n));
  const size_t header_file = read_bytes(prefix() + ".jhr").size();
  const size_t index_file = read_bytes(prefix() + ".jdx").size();
  JamBase base;
  open(base);
  test_host.reset_calls();
  EXPECT_EQ(subjects(base), expected_subjects(1, n));
  // Headers in blocks that grow to 64 KB, the index in blocks that grow to 32 KB (seven and
  // six reads to get there): a read per index window of 500 entries would be 43 for the index
  // alone.
  const unsigned reads = test_host.calls(Op::kRead);
  EXPECT_LE(reads, header_file / (64 * 1024) + index_file / (32 * 1024) + 15);
}

TEST_F(JamWindowTest, RecipientSearchAsksTheFileSizeOnlyBeyondTheIndexWindow) {
  std::vector<Message> msgs = numbered(1200);
  msgs[1100] = simple("Bob", "found");
  write_area(prefix(), msgs);
  JamBase base;
  open(base);
  test_host.reset_calls();
  EXPECT_EQ(base.find_addressed_first("bob", ""), 0);
  ASSERT_TRUE(base.find_addressed_found());
  EXPECT_EQ(base.msg_number(), 1101);
  EXPECT_EQ(base.to_name(), "Bob");
  EXPECT_LE(test_host.calls(Op::kSize), 4u);
  EXPECT_LE(test_host.calls(Op::kRead), 8u);
  EXPECT_EQ(base.find_addressed_next(), 0);
  EXPECT_FALSE(base.find_addressed_found());
}

TEST_F(JamWindowTest, BackwardWalkAsksTheFileSizeOnlyAtItsStart) {
  write_area(prefix(), numbered(1200));
  JamBase base;
  open(base);
  test_host.reset_calls();
  std::vector<std::string> seen;
  base.set_position(base.highest_number() + 5);  // beyond the end: the walk starts at it
  for (ok(base.seek_prior()); base.seek_found(); ok(base.seek_prior())) {
    EXPECT_EQ(base.load_header(), 0);
    seen.push_back(base.subject());
  }
  std::vector<std::string> want = expected_subjects(1, 1200);
  EXPECT_EQ(seen, std::vector<std::string>(want.rbegin(), want.rend()));
  EXPECT_LE(test_host.calls(Op::kSize), 4u);
}

TEST_F(JamWindowTest, OwnRewriteDeleteAndStoreAreSeenByTheNextScan) {
  write_area(prefix(), numbered(300));
  JamBase base;
  open(base);
  ASSERT_EQ(subjects(base).size(), 300u);
  // Loading 149 reads a block that holds 150 as well.
  EXPECT_EQ(base.seek_first(149), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.seek_next(), 0);
  EXPECT_EQ(base.load_header(), 0);
  base.set_received(true);
  base.set_cost(77);
  EXPECT_EQ(base.rewrite_header(), 0);
  ASSERT_EQ(base.last_error(), 0);
  EXPECT_EQ(base.subject(), "s150");  // the getters still give the header as loaded
  EXPECT_EQ(base.seek_first(150), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.msg_number(), 150);
  EXPECT_TRUE(base.is_received());
  EXPECT_EQ(base.cost(), 77);
  EXPECT_EQ(base.subject(), "s150");

  EXPECT_EQ(base.seek_first(200), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.delete_message(), 0);
  base.begin_new_message();
  base.set_to_name("To");
  base.set_subject("s301");
  base.write_line("new");
  ASSERT_EQ(base.store_message(), 0);
  std::vector<std::string> want = expected_subjects(1, 301);
  want.erase(want.begin() + 199);
  EXPECT_EQ(subjects(base), want);

  // The header file holds the changes: the deleted bit and the rewritten fields.
  Bytes jhr = read_bytes(prefix() + ".jhr");
  Bytes jdx = read_bytes(prefix() + ".jdx");
  EXPECT_EQ(u32_at(jdx, 199 * 8 + 4), 0xFFFFFFFFu);
  uint32_t at150 = header_offset_of(150);
  EXPECT_EQ(u32_at(jhr, at150 + 52) & 0x08u, 0x08u);
}

TEST_F(JamWindowTest, MessagesAnotherProgramAppendsDuringTheScanAreSeen) {
  write_area(prefix(), numbered(100));
  JamBase base;
  open(base);
  EXPECT_EQ(subjects(base), expected_subjects(1, 100));
  // Another program stores a message through its own open of the area.
  JamBase other;
  open(other);
  other.begin_new_message();
  other.set_to_name("To");
  other.set_subject("s101");
  other.write_line("late");
  ASSERT_EQ(other.store_message(), 0);
  ASSERT_EQ(other.close_base(), 0);
  EXPECT_EQ(subjects(base, 100), expected_subjects(100, 101));

  // And one whose header and index entry are written straight into the files.
  Message m = simple("To", "s102");
  Bytes jhr = read_bytes(prefix() + ".jhr");
  Bytes jdt = read_bytes(prefix() + ".jdt");
  Bytes header = message_header_bytes(m, 102, static_cast<uint32_t>(jdt.size()));
  other_program_writes(prefix() + ".jdt", static_cast<int64_t>(jdt.size()),
                       Bytes(m.body.begin(), m.body.end()));
  other_program_writes(prefix() + ".jhr", static_cast<int64_t>(jhr.size()), header);
  RecordBuilder entry;
  entry.u32(ref_name_crc("To")).u32(static_cast<uint32_t>(jhr.size()));
  other_program_writes(prefix() + ".jdx", 101 * 8, entry.data());
  EXPECT_EQ(base.seek_first(101), 0);
  EXPECT_EQ(base.seek_next(), 0);
  ASSERT_TRUE(base.seek_found());
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.msg_number(), 102);
  EXPECT_EQ(base.subject(), "s102");
  EXPECT_EQ(read_all_lines(base), (std::vector<std::string>{"Body"}));
}

TEST_F(JamWindowTest, UnderTheLockHeadersComeFromTheFile) {
  write_area(prefix(), numbered(50));
  JamBase base;
  open(base);
  ASSERT_EQ(subjects(base).size(), 50u);
  // Loading 9 reads a block that holds 10 as well; then another program marks message 10
  // received and changes its subject in place.
  EXPECT_EQ(base.seek_first(9), 0);
  EXPECT_EQ(base.load_header(), 0);
  uint32_t at10 = header_offset_of(10);
  Bytes attribute = {0x08, 0, 0, 0};
  other_program_writes(prefix() + ".jhr", at10 + 52, attribute);
  Bytes jhr = read_bytes(prefix() + ".jhr");
  size_t subject_at = 0;
  for (size_t i = at10; i + 3 <= jhr.size(); ++i)
    if (jhr[i] == 's' && jhr[i + 1] == '1' && jhr[i + 2] == '0') {
      subject_at = i;
      break;
    }
  ASSERT_GT(subject_at, at10);
  other_program_writes(prefix() + ".jhr", static_cast<int64_t>(subject_at), Bytes{'x'});
  ASSERT_TRUE(base.lock_base());
  EXPECT_EQ(base.seek_first(10), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.subject(), "x10");
  EXPECT_TRUE(base.is_received());
  // Still under the lock: a rewrite writes what was read under it.
  base.set_private(true);
  EXPECT_EQ(base.rewrite_header(), 0);
  EXPECT_EQ(base.last_error(), 0);
  EXPECT_TRUE(base.unlock_base());
  jhr = read_bytes(prefix() + ".jhr");
  EXPECT_EQ(u32_at(jhr, at10 + 52), 0x08u | 0x04u);
}

TEST_F(JamWindowTest, ReadFailuresKeepTheirCodesAndLeaveNoStaleBlock) {
  write_area(prefix(), numbered(20));
  JamBase base;
  open(base);
  platform::FaultRule rule;
  rule.op = Op::kRead;
  rule.code = platform::dos::kAccessDenied;
  rule.name_part = ".jhr";
  test_host.add_fault(rule);
  // The walk checks the header an entry names, so it meets the failure first.
  EXPECT_EQ(base.seek_first(5), platform::dos::kAccessDenied);
  EXPECT_FALSE(base.seek_found());
  base.set_position(5);
  EXPECT_EQ(base.load_header(), platform::dos::kAccessDenied);
  EXPECT_EQ(base.subject(), "");
  EXPECT_EQ(base.msg_number(), 0);
  test_host.clear_faults();
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.subject(), "s5");
  EXPECT_EQ(base.msg_number(), 5);

  // A header cut by the end of the file did not load whole: subfields cut are a short read,
  // and an entry whose fixed part is cut names no header and is passed over.
  Bytes jhr = read_bytes(prefix() + ".jhr");
  uint32_t at20 = header_offset_of(20);
  Bytes cut(jhr.begin(), jhr.begin() + at20 + 76 + 8 + 3);  // the fixed part and "Sen"
  write_bytes(prefix() + ".jhr", cut);
  EXPECT_EQ(base.seek_first(20), 0);
  EXPECT_EQ(base.load_header(), jam::kErrShortRead);
  EXPECT_EQ(base.from_name(), "");
  cut.resize(at20 + 75);
  write_bytes(prefix() + ".jhr", cut);
  JamBase fresh;
  open(fresh);
  EXPECT_EQ(fresh.seek_first(20), 0);
  EXPECT_FALSE(fresh.seek_found());
  fresh.set_position(20);
  EXPECT_EQ(fresh.load_header(), jam::kErrShortRead);
  EXPECT_EQ(fresh.msg_number(), 0);
}

// The loaded header's bytes stay in the read-ahead block until the window reads another: a
// walk or a search that moves the window, or a lock that drops it, keeps them for the fields
// not decoded yet.
TEST_F(JamWindowTest, FieldsOfTheLoadedHeaderOutliveTheBlockTheyCameFrom) {
  std::vector<Message> msgs;
  for (int i = 1; i <= 400; ++i) {
    Message m = simple("To " + std::to_string(i), "s" + std::to_string(i));
    m.subfields.push_back({2000, std::string(200, 'k')});  // about 100 KB of headers in all
    m.subfields.push_back({0, "2:280/" + std::to_string(i)});
    msgs.push_back(m);
  }
  write_area(prefix(), msgs);
  JamBase base;
  open(base);
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.seek_first(400), 0);  // far beyond the block that holds message 1
  EXPECT_EQ(base.find_addressed_first("To 399", ""), 0);
  EXPECT_EQ(base.to_name(), "To 399");  // the search sets the recipient only
  EXPECT_EQ(base.subject(), "s1");
  NetAddress orig;
  base.orig_addr(orig);
  EXPECT_EQ(orig, (NetAddress{2, 280, 1, 0}));
  EXPECT_EQ(base.seek_first(2), 0);
  EXPECT_EQ(base.load_header(), 0);
  ASSERT_TRUE(base.lock_base());  // drops the window
  EXPECT_TRUE(base.unlock_base());
  EXPECT_EQ(base.seek_first(300), 0);
  EXPECT_EQ(base.from_name(), "Sender");
  EXPECT_EQ(base.to_name(), "To 2");
  EXPECT_EQ(read_all_lines(base),
            (std::vector<std::string>{"\x01" + std::string(79, 'k'), std::string(80, 'k'),
                                      std::string(41, 'k'), "Body"}));
}

// The fixed part too is decoded only when asked for: after the block that held it is gone, the
// getters give what the header held, and a rewrite writes it back with only the change made.
TEST_F(JamWindowTest, FixedPartOfTheLoadedHeaderOutlivesItsBlock) {
  std::vector<Message> msgs;
  for (int i = 1; i <= 400; ++i) {
    Message m = simple("To " + std::to_string(i), "s" + std::to_string(i));
    m.subfields.push_back({2000, std::string(200, 'k')});  // about 100 KB of headers in all
    msgs.push_back(m);
  }
  msgs[0].reply_to = 7;
  msgs[0].reply_first = 8;
  msgs[0].reply_next = 9;
  msgs[0].cost = 12;
  msgs[0].attribute = jam::attr::kPrivate | jam::attr::kFileAttach;
  msgs[0].subfields.push_back({9, "att.zip"});
  write_area(prefix(), msgs);
  const Bytes before = read_bytes(prefix() + ".jhr");
  JamBase base;
  open(base);
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.seek_first(400), 0);  // the walk reads far beyond the block of message 1
  base.set_position(1);
  EXPECT_EQ(base.msg_number(), 1);
  EXPECT_EQ(base.cost(), 12);
  EXPECT_EQ(base.reply_to(), 7);
  EXPECT_EQ(base.first_reply(), 8);
  EXPECT_EQ(base.next_reply(), 9);
  EXPECT_TRUE(base.is_private());
  EXPECT_FALSE(base.is_crash());
  EXPECT_EQ(base.subject(), "att.zip");
  EXPECT_EQ(read_all_lines(base).back(), "Body");

  base.set_next_reply(33);
  EXPECT_EQ(base.rewrite_header(), 0);
  Bytes expected = before;
  expected[1024 + 32] = 33;  // reply_next of the first header
  EXPECT_EQ(read_bytes(prefix() + ".jhr"), expected);
}

TEST_F(JamWindowTest, FieldsDecodedOnDemandGiveWhatTheyGaveAtLoadTime) {
  Message first = simple("Bob", "one");
  first.subfields.push_back({9, "file.txt"});  // an attached file, but no attach bit
  first.subfields.push_back({4, "2:280/1 1234"});
  first.subfields.push_back({0, "2:280/7"});
  first.date_written = 1614834360;  // 2021-03-04 05:06
  Message attach = simple("Carol", "two");
  attach.attribute = jam::attr::kFileAttach;
  attach.subfields.push_back({9, "att.zip"});
  Message third = simple("Bob", "three");
  third.date_written = 1684314910;  // 2023-05-17 09:15:10
  Message blank = simple("X", "blank");
  blank.blank_entry = true;
  write_area(prefix(), {first, attach, third, blank});
  JamBase base;
  open(base);

  // A flag set after loading does not change the subject that the load gave.
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  base.set_file_attach(true);
  EXPECT_EQ(base.subject(), "one");
  EXPECT_EQ(base.seek_first(2), 0);
  EXPECT_EQ(base.load_header(), 0);
  base.set_file_attach(false);
  EXPECT_EQ(base.subject(), "att.zip");

  // Control lines added after loading are not among the loaded message's lines; a setter
  // replaces only its own field.
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  base.write_control_line("\x01PID: later");
  base.set_subject("changed");
  EXPECT_EQ(read_all_lines(base), (std::vector<std::string>{"\x01MSGID: 2:280/1 1234", "Body"}));
  EXPECT_EQ(base.subject(), "changed");
  EXPECT_EQ(base.from_name(), "Sender");
  NetAddress orig;
  base.orig_addr(orig);
  EXPECT_EQ(orig, (NetAddress{2, 280, 7, 0}));

  // A load that finds no header clears the names but keeps the last date and time texts.
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  base.set_position(4);
  EXPECT_EQ(base.load_header(), jam::kErrSeek);
  EXPECT_EQ(base.subject(), "");
  EXPECT_EQ(base.date_text(), "03-04-21");
  EXPECT_EQ(base.time_text(), " 5:06");

  // The recipient search replaces the recipient only; the rest stays the loaded message's.
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.find_addressed_first("Carol", ""), 0);
  ASSERT_TRUE(base.find_addressed_found());
  EXPECT_EQ(base.msg_number(), 2);
  EXPECT_EQ(base.to_name(), "Carol");
  EXPECT_EQ(base.subject(), "one");
  EXPECT_EQ(base.date_text(), "03-04-21");
  EXPECT_EQ(read_all_lines(base).front(), "\x01MSGID: 2:280/1 1234");

  // Deleting a message whose header is not the loaded one is refused; the getters stay.
  EXPECT_EQ(base.seek_first(3), 0);
  EXPECT_EQ(base.load_header(), 0);
  base.set_position(1);
  EXPECT_EQ(base.delete_message(), jam::kErrSeek);
  EXPECT_EQ(base.subject(), "three");
  EXPECT_EQ(base.time_text(), " 9:15");
  EXPECT_EQ(base.to_name(), "Bob");
}

}  // namespace
