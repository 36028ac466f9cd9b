// Tests of HudsonBase reading: board-filtered seeks over the index cache, headers, bodies,
// deletion and counts, last-read pointers and the search by recipient, over bases built byte
// by byte.
#include <gtest/gtest.h>

#include "msgbase/hudson/hudson_base.h"
#include "msgbase/hudson/hudson_test_fixture.h"

namespace {

// The defaults give a live message with a one-line body. Tests that need a deleted one set
// index_number to 0xFFFF themselves, because left alone it stays negative and the index entry
// carries the message's own number.
FixtureMessage msg(uint16_t number, uint8_t board, std::vector<std::string> blocks = {"x\r"}) {
  FixtureMessage m;
  m.number = number;
  m.board = board;
  m.blocks = std::move(blocks);
  return m;
}

// dir and test_host are inherited, so a test writes its files first and opens a base on them
// afterwards.
class HudsonReadTest : public HostTest {
 protected:
  // The board goes in front of the path as three digits. ASSERT_EQ needs a void function and
  // leaves only this helper, so a test goes on after a failed open.
  void open(HudsonBase& base, const std::string& board) {
    base.set_base_path(board + dir.path());
    ASSERT_EQ(base.open_base(), 0);
  }
  // Numbers found by seek_first(1) and seek_next.
  static std::vector<int32_t> walk_forward(HudsonBase& base) {
    std::vector<int32_t> found;
    // A seek moves only the record index. msg_number reports the header last loaded, so
    // load_header has to come between the seek and the question.
    for (expect_done(base.seek_first(1)); base.seek_found(); expect_done(base.seek_next())) {
      EXPECT_EQ(base.load_header(), 0);
      found.push_back(base.msg_number());
    }
    return found;
  }
  // Reads the body with read_line(max) the way the export run does: until text_ended. Whether
  // it was read whole the caller asks text_error().
  static std::vector<std::string> lines(HudsonBase& base, uint8_t max) {
    std::vector<std::string> out;
    const uint16_t rewound = base.rewind_text();
    EXPECT_EQ(rewound, base.text_error());
    // text_ended is asked after the read and before the push. A blank line in the body is
    // therefore kept, while the empty string of the call that finds nothing left is dropped.
    for (std::string line = base.read_line(max); !base.text_ended(); line = base.read_line(max))
      out.push_back(line);
    return out;
  }
};

TEST_F(HudsonReadTest, SeeksAreFilteredByBoard) {
  // The records are 0 (number 5), 1 (number 6, board 2) and 2 (number 7), so position() gives a
  // record index that counts the other boards' messages too.
  write_fixture_base(dir.path(), {msg(5, 1), msg(6, 2), msg(7, 1)});
  HudsonBase one, two, three;
  open(one, "001");
  open(two, "002");
  open(three, "003");
  EXPECT_EQ(walk_forward(one), (std::vector<int32_t>{5, 7}));
  EXPECT_EQ(walk_forward(two), (std::vector<int32_t>{6}));
  // A board without messages is no failure: the seek returns 0 and only seek_found tells that
  // nothing was there.
  EXPECT_TRUE(walk_forward(three).empty());
  // The start number counts: seek_first(6) on board 1 finds 7 at record 2.
  EXPECT_EQ(one.seek_first(6), 0);
  ASSERT_TRUE(one.seek_found());
  EXPECT_EQ(one.position(), 2);
  // Starting at 8 sets current_number to 7, and no entry of board 1 lies above that.
  EXPECT_EQ(one.seek_first(8), 0);
  EXPECT_FALSE(one.seek_found());
  // Start 0 acts as start 1.
  EXPECT_EQ(one.seek_first(0), 0);
  ASSERT_TRUE(one.seek_found());
  EXPECT_EQ(one.load_header(), 0);
  EXPECT_EQ(one.msg_number(), 5);
}

TEST_F(HudsonReadTest, HeaderFieldsAndAttributes) {
  FixtureMessage m = msg(42, 3, {"Body\r"});
  m.to = "Jane Receiver";
  m.from = "John Sender";
  m.subject = "ZOZORUR:5551234/Quotes";
  m.date = "01-02-95";
  m.time = "9:05";  // stored texts come back as they are
  m.reply_to = 40;
  m.first_reply = 44;
  m.cost = 7;
  m.dest_zone = 2;
  m.dest_net = 250;
  m.dest_node = 12;
  m.orig_zone = 1;
  m.orig_net = 100;
  m.orig_node = 3;
  m.msg_attr = 0x08 | 0x40;         // private, local
  m.net_attr = 0x01 | 0x08 | 0x80;  // kill/sent, crash, file request
  write_fixture_base(dir.path(), {m});
  HudsonBase base;
  open(base, "003");
  EXPECT_EQ(base.seek_first(1), 0);
  ASSERT_TRUE(base.seek_found());
  EXPECT_EQ(base.load_header(), 0);
  // Asked first after the load, the number is read straight from the raw record, before the other
  // numeric fields are decoded.
  EXPECT_EQ(base.msg_number(), 42);
  EXPECT_EQ(base.to_name(), "Jane Receiver");
  EXPECT_EQ(base.from_name(), "John Sender");
  EXPECT_EQ(base.subject(), "ZOZORUR:5551234/Quotes");
  EXPECT_EQ(base.date_text(), "01-02-95");
  EXPECT_EQ(base.time_text(), "9:05");
  EXPECT_EQ(base.reply_to(), 40);
  EXPECT_EQ(base.first_reply(), 44);
  EXPECT_EQ(base.cost(), 7);
  EXPECT_EQ(base.board_number(), 3);
  NetAddress orig, dest;
  base.orig_addr(orig);
  base.dest_addr(dest);
  // The members are zone, net, node and point. The point is not taken from the header record's
  // fields but from the base's own state, and it is 0 here.
  EXPECT_EQ(orig, (NetAddress{1, 100, 3, 0}));
  EXPECT_EQ(dest, (NetAddress{2, 250, 12, 0}));
  EXPECT_TRUE(base.is_private());
  EXPECT_TRUE(base.is_local());
  EXPECT_FALSE(base.is_received());
  EXPECT_FALSE(base.is_deleted());
  EXPECT_TRUE(base.is_kill_sent());
  EXPECT_TRUE(base.is_crash());
  EXPECT_TRUE(base.is_file_req());
  EXPECT_FALSE(base.is_sent());
  EXPECT_FALSE(base.is_file_attach());
  EXPECT_FALSE(base.is_receipt_req());
  EXPECT_FALSE(base.is_audit_req());
  EXPECT_FALSE(base.is_receipt());
  EXPECT_EQ(lines(base, 80), (std::vector<std::string>{"Body"}));
}

// The twelve flags in the order of the cases below.
std::vector<bool> flags(HudsonBase& b) {
  // The order must match the bits table and the indexes used on the expected vectors below: 0 is
  // deleted, 2 is received and 11 is file request. The echo-pending flag is left out because it
  // does not come from the attribute bytes.
  return {b.is_deleted(),     b.is_private(),   b.is_received(),    b.is_local(),
          b.is_kill_sent(),   b.is_sent(),      b.is_file_attach(), b.is_crash(),
          b.is_receipt_req(), b.is_audit_req(), b.is_receipt(),     b.is_file_req()};
}

TEST_F(HudsonReadTest, EveryAttributeBitMapsToItsFlag) {
  // In each pair the first byte is msg_attr and the second net_attr. Case i becomes record i and
  // must raise flag i alone.
  const std::pair<uint8_t, uint8_t> bits[] = {
      {0x01, 0}, {0x08, 0}, {0x10, 0}, {0x40, 0}, {0, 0x01}, {0, 0x02},
      {0, 0x04}, {0, 0x08}, {0, 0x10}, {0, 0x20}, {0, 0x40}, {0, 0x80},
  };
  std::vector<FixtureMessage> messages;
  for (size_t i = 0; i < std::size(bits); ++i) {
    FixtureMessage m = msg(static_cast<uint16_t>(i + 1), 1);
    m.msg_attr = bits[i].first;
    m.net_attr = bits[i].second;
    messages.push_back(m);
  }
  // Bits 1, 2, 5 and 7 of msg_attr are no flag of their own.
  FixtureMessage other = msg(13, 1);
  other.msg_attr = 0x02 | 0x04 | 0x20 | 0x80;
  messages.push_back(other);
  write_fixture_base(dir.path(), messages);
  HudsonBase base;
  open(base, "001");
  // The bound is inclusive on purpose: record 12, one past the table, is the extra message whose
  // bits must raise no flag.
  for (size_t i = 0; i <= std::size(bits); ++i) {
    // Setting the position goes round the seeks, so the header is loaded by record index alone,
    // with no filter by board or number.
    base.set_position(static_cast<int32_t>(i));
    EXPECT_EQ(base.load_header(), 0);
    std::vector<bool> expected(std::size(bits), false);
    if (i < std::size(bits)) expected[i] = true;
    EXPECT_EQ(flags(base), expected) << "record " << i;
  }
  // The setters change the same bits.
  base.begin_new_message();
  base.set_private(true);
  base.set_received(true);
  base.set_local(true);
  base.set_kill_sent(true);
  base.set_sent(true);
  base.set_file_attach(true);
  base.set_crash(true);
  base.set_receipt_req(true);
  base.set_audit_req(true);
  base.set_is_receipt(true);
  base.set_file_req(true);
  std::vector<bool> all(std::size(bits), true);
  // No setter is called for the deleted flag, so it stays false while the other eleven are true.
  all[0] = false;
  EXPECT_EQ(flags(base), all);
  // Clearing two flags, one in each attribute byte, must leave their neighbours set.
  base.set_received(false);
  base.set_file_req(false);
  all[2] = all[11] = false;
  EXPECT_EQ(flags(base), all);
}

TEST_F(HudsonReadTest, SixHundredEntriesCrossChunkBordersBothWays) {
  std::vector<FixtureMessage> messages;
  std::vector<int32_t> expected;
  for (int i = 0; i < 600; ++i) {
    uint16_t number = static_cast<uint16_t>(i + 1);
    // Every seventh message belongs to board 2 and every eleventh has a deleted index entry, so a
    // walk must skip both kinds in the middle of a chunk as well as near its ends.
    FixtureMessage m = msg(number, i % 7 == 6 ? 2 : 1);
    if (i % 11 == 9) m.index_number = 0xFFFF;
    // A negative index_number means that the fixture was given no override, so the entry is live.
    if (m.board == 1 && m.index_number < 0) expected.push_back(number);
    messages.push_back(m);
  }
  // Entries right at the borders are live messages of the board.
  for (int border : {249, 250, 499, 500})
    ASSERT_NE(std::find(expected.begin(), expected.end(), border + 1), expected.end());
  write_fixture_base(dir.path(), messages);
  HudsonBase base;
  open(base, "001");
  std::vector<int32_t> forward;
  for (expect_done(base.seek_first(1)); base.seek_found(); expect_done(base.seek_next())) {
    EXPECT_EQ(base.load_header(), 0);
    forward.push_back(base.msg_number());
    // Message n sits in record n - 1. The check shows that record_index is still counted from the
    // start of the file after the cache has been refilled.
    EXPECT_EQ(base.position(), base.msg_number() - 1);
  }
  EXPECT_EQ(forward, expected);
  // Back from the last one.
  EXPECT_EQ(base.seek_first(expected.back()), 0);
  ASSERT_TRUE(base.seek_found());
  std::vector<int32_t> backward;
  // The message found by seek_first is recorded before the first seek_prior, so the backward list
  // starts with 600 and can be compared with the whole reversed list.
  for (; base.seek_found(); expect_done(base.seek_prior())) {
    EXPECT_EQ(base.load_header(), 0);
    backward.push_back(base.msg_number());
    EXPECT_EQ(base.position(), base.msg_number() - 1);
  }
  std::vector<int32_t> reversed(expected.rbegin(), expected.rend());
  EXPECT_EQ(backward, reversed);
}

TEST_F(HudsonReadTest, SeekPriorPastTheFirstThenSeekNext) {
  // Board 1 holds 5, 7 and 8. The message of board 2 lies between them so that the step after the
  // turn also has to skip a foreign entry.
  write_fixture_base(dir.path(), {msg(5, 1), msg(6, 2), msg(7, 1), msg(8, 1)});
  HudsonBase base;
  open(base, "001");
  EXPECT_EQ(base.seek_first(1), 0);
  ASSERT_TRUE(base.seek_found());
  // At the first record the cache position drops to 0 with cache_base 0, so nothing is found and
  // the cache is left empty. current_number stays 5.
  EXPECT_EQ(base.seek_prior(), 0);
  EXPECT_FALSE(base.seek_found());
  // The empty cache is filled again from record 0, but the walk takes only numbers above
  // current_number. It passes 5 again, skips 6 of board 2 and stops at 7.
  EXPECT_EQ(base.seek_next(), 0);
  ASSERT_TRUE(base.seek_found());
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.msg_number(), 7);
}

TEST_F(HudsonReadTest, HighestActiveNumberOfTheBoard) {
  // The highest number given is 3; board 1's last live message is 2, just below it.
  {
    ScratchDir d;
    // For board 1, seek_first(3) looks for numbers above 2 and finds none. It then sets
    // current_number to 3 so that seek_prior can take 2; had it stayed at 2, the answer would be
    // 1. Board 2 finds 3 at once, and board 3 has nothing in either direction.
    write_fixture_base(d.path(), {msg(1, 1), msg(2, 1), msg(3, 2)});
    for (auto [board, highest] : {std::pair{"001", 2}, {"002", 3}, {"003", 0}}) {
      HudsonBase base;
      base.set_base_path(board + d.path());
      ASSERT_EQ(base.open_base(), 0);
      EXPECT_EQ(base.highest_active_number(), highest) << board;
    }
  }
  // The highest number belongs to a deleted message of the board.
  FixtureMessage gone = msg(3, 1);
  gone.index_number = 0xFFFF;
  gone.msg_attr = 1;
  // The info record is supplied by hand so that 3 stays the highest number although its message is
  // deleted. The walk starts there and has to step back to 2.
  Bytes info = fixture_info(1, 3, 2, {{1, 2}});
  write_fixture_base(dir.path(), {msg(1, 1), msg(2, 1), gone}, &info);
  HudsonBase base;
  open(base, "001");
  EXPECT_EQ(base.highest_active_number(), 2);
}

TEST_F(HudsonReadTest, DeletingKeepsTheWalkAndCountsOnce) {
  FixtureMessage dead = msg(6, 1);
  dead.index_number = 0xFFFF;
  dead.msg_attr = 1;
  write_fixture_base(dir.path(), {msg(5, 1), dead, msg(7, 2), msg(8, 1), msg(9, 1)});
  Bytes info_before = read_bytes(dir.file("msginfo.bbs"));
  // The word at offset 4 is the total of active messages, and board b has its own count at 4 + 2 *
  // b, which is 6 for board 1.
  ASSERT_EQ(word_at(info_before, 4), 4);
  ASSERT_EQ(word_at(info_before, 6), 3);
  HudsonBase base;
  open(base, "001");
  EXPECT_EQ(walk_forward(base), (std::vector<int32_t>{5, 8, 9}));
  // Delete 8 in the walk; seek_next goes on with 9.
  EXPECT_EQ(base.seek_first(6), 0);
  ASSERT_TRUE(base.seek_found());
  EXPECT_EQ(base.load_header(), 0);
  ASSERT_EQ(base.msg_number(), 8);
  EXPECT_EQ(base.delete_message(), 0);
  EXPECT_TRUE(base.is_deleted());
  // Deleting leaves current_number at 8, so the walk goes on from there even though the entry no
  // longer carries that number.
  EXPECT_EQ(base.seek_next(), 0);
  ASSERT_TRUE(base.seek_found());
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.msg_number(), 9);
  // Records of the deleted message: header bit, recipient text, index number; board kept.
  Bytes hdr = read_bytes(dir.file("msghdr.bbs"));
  // Header records are 187 bytes long with the message attributes at byte 24. The number at the
  // start of the record survives the deletion.
  EXPECT_EQ(hdr[3 * 187 + 24] & 1, 1);
  EXPECT_EQ(word_at(hdr, 3 * 187), 8);
  Bytes to = read_bytes(dir.file("msgtoidx.bbs"));
  // A recipient entry is one length byte and 35 characters, 36 bytes in all.
  EXPECT_EQ(Bytes(to.begin() + 3 * 36, to.begin() + 4 * 36),
            RecordBuilder().pascal("* Deleted *", 35).data());
  Bytes idx = read_bytes(dir.file("msgidx.bbs"));
  // Index entries take three bytes, a number word and a board byte, so record 3 starts at byte 9
  // and has its board at byte 11.
  EXPECT_EQ(word_at(idx, 9), 0xFFFF);
  EXPECT_EQ(idx[11], 1);
  Bytes info = read_bytes(dir.file("msginfo.bbs"));
  EXPECT_EQ(word_at(info, 4), 3);
  EXPECT_EQ(word_at(info, 6), 2);
  EXPECT_EQ(word_at(info, 8), 1);  // board 2 untouched
  EXPECT_EQ(word_at(info, 0), 1);  // low and high never change
  EXPECT_EQ(word_at(info, 2), 9);
  // The second deletion rewrites the same records, the counts stay.
  base.set_position(3);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.delete_message(), 0);
  EXPECT_EQ(read_bytes(dir.file("msghdr.bbs")), hdr);
  EXPECT_EQ(read_bytes(dir.file("msgidx.bbs")), idx);
  EXPECT_EQ(read_bytes(dir.file("msginfo.bbs")), info);
  EXPECT_EQ(walk_forward(base), (std::vector<int32_t>{5, 9}));
  EXPECT_EQ(base.message_count(), 2);
}

TEST_F(HudsonReadTest, DeleteChangesNothingWithoutTheLockOrOnAFailedWrite) {
  write_fixture_base(dir.path(), {msg(1, 1), msg(2, 1)});
  Bytes hdr = read_bytes(dir.file("msghdr.bbs"));
  Bytes info = read_bytes(dir.file("msginfo.bbs"));
  HudsonBase base;
  open(base, "001");
  EXPECT_EQ(base.seek_first(1), 0);
  // Found but not loaded: there is no header to delete by.
  EXPECT_EQ(base.delete_message(), hudson::kErrNoHeader);
  EXPECT_EQ(base.load_header(), 0);
  DosFile other;
  ASSERT_EQ(bind_file_name(other, dir.file("msginfo.bbs")), 0);
  ASSERT_EQ(open_existing_retry(other, 1), 0);
  // The last board's count ends at 4 + 2 * 200 + 2 = 406, so the locked byte lies just behind the
  // info data. Holding it from a second handle makes the base's own lock attempt fail.
  ASSERT_EQ(platform::host().lock(other.handle, 406, 1), 0);
  EXPECT_EQ(base.delete_message(), hudson::kErrLock);
  EXPECT_EQ(read_bytes(dir.file("msghdr.bbs")), hdr);
  EXPECT_EQ(read_bytes(dir.file("msginfo.bbs")), info);
  // The lock is given back first so that the next deletion gets as far as its write.
  ASSERT_EQ(platform::host().unlock(other.handle, 406, 1), 0);
  // The header write fails: the counts stay and the lock is given back.
  test_host.add_fault({platform::Op::kWrite, platform::dos::kDiskFull, "msghdr", 0, -1});
  // The host's own code comes back from the failed write, unlike the lock failure, which has a
  // code of the base.
  EXPECT_EQ(base.delete_message(), platform::dos::kDiskFull);
  test_host.clear_faults();
  EXPECT_EQ(read_bytes(dir.file("msginfo.bbs")), info);
  // The second handle can take the byte again only if the base released it on its failure path.
  EXPECT_EQ(platform::host().lock(other.handle, 406, 1), 0);
}

// One body and what read_line must make of it: blocks holds the text of the stored blocks, max is
// the limit passed to each call, and what labels a failed case.
struct BodyCase {
  const char* what;
  std::vector<std::string> blocks;
  uint8_t max;
  std::vector<std::string> lines;
};

TEST_F(HudsonReadTest, BodyLines) {
  // Eighty characters fill the line exactly before its CR is reached. The CR is left for the next
  // call, which returns an empty line.
  const std::string a80(80, 'a');
  // The limit is hit inside the c's, so the line is cut back to the space at 70, which it keeps,
  // and the 15 c's start the next line.
  std::string s85 = std::string(69, 'b') + " " + std::string(15, 'c');  // space at 70
  // The space at 80 is the last character that fits and stays on the line. The one at 81 would
  // lead the next line and is dropped because that line follows a wrap.
  std::string s80 = std::string(79, 'd') + "  e";                       // spaces at 80 and 81
  // With max 6, "abc def ghi" fills up as "abc de", is cut after the space at offset 4, and
  // reading resumes at offset 5 with the d. In the NUL cases, "hi\r\0" has its length byte cut
  // from 4 to 3, but only in the last block. Strings holding a NUL are given an explicit length,
  // since a plain literal would stop at it.
  const BodyCase cases[] = {
      {"empty first block", {"", "one\rtwo\r"}, 80, {"one", "two"}},
      {"80 without a space", {a80 + "\rnext\r"}, 80, {a80, "", "next"}},
      {"85 with a space at 70", {s85 + "\r"}, 80, {s85.substr(0, 70), std::string(15, 'c')}},
      {"space at 80 then a space", {s80 + "\r"}, 80, {s80.substr(0, 80), "e"}},
      {"no final CR", {"first\rlast"}, 80, {"first", "last"}},
      {"line across blocks, LF and soft CR skipped",
       {std::string(250, 'f') + "gh", std::string("ij\n\r\x8Dk\r", 7)},
       255,
       {std::string(250, 'f') + "ghij", "k"}},
      {"three words, max 6", {"abc def ghi\r"}, 6, {"abc ", "def ", "ghi"}},
      {"one leading space dropped after a wrap", {"abcd  xyz\r"}, 5, {"abcd ", "xyz"}},
      {"only one leading space dropped", {"abcd   xyz\r"}, 5, {"abcd ", " xyz"}},
      {"leading space of a first line kept", {" a\r b\r"}, 80, {" a", " b"}},
      {"empty body", {}, 80, {}},
      {"NUL is a character", {std::string("a\0b\r", 4)}, 80, {std::string("a\0b", 3)}},
      // Other writers end the text with a NUL in the last block: it ends the text.
      {"NUL ending the last block", {std::string("hi\r\0", 4)}, 80, {"hi"}},
      {"NULs ending an open last line", {std::string("hi\0\0", 4)}, 80, {"hi"}},
      {"a block of one NUL last", {"hi\r", std::string("\0", 1)}, 80, {"hi"}},
      {"NUL ending a block before the last is text",
       {std::string("a\0", 2), "b\r"},
       80,
       {std::string("a\0b", 3)}},
  };
  for (const BodyCase& c : cases) {
    // A fresh directory for each case keeps one case's files out of the next.
    ScratchDir d;
    write_fixture_base(d.path(), {msg(1, 1, c.blocks)});
    HudsonBase base;
    base.set_base_path("001" + d.path());
    ASSERT_EQ(base.open_base(), 0);
    EXPECT_EQ(base.seek_first(1), 0);
    EXPECT_EQ(base.load_header(), 0);
    EXPECT_EQ(lines(base, c.max), c.lines) << c.what;
    // Cutting trailing NULs and reading an empty body are normal ends of the text and must not be
    // reported as errors.
    EXPECT_EQ(base.text_error(), 0) << c.what;
  }
}

TEST_F(HudsonReadTest, WrapFlagsAndTextEnd) {
  write_fixture_base(dir.path(), {msg(1, 1, {std::string(80, 'a') + "\rend"})});
  HudsonBase base;
  open(base, "001");
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.rewind_text(), 0);
  EXPECT_EQ(base.read_line(80), std::string(80, 'a'));
  // The flag tells that no CR ended the line. It also makes the next call drop one leading space,
  // if there is one.
  EXPECT_TRUE(base.last_line_wrapped());
  // This call consumes only the CR left behind by the full line, which clears the flag.
  EXPECT_EQ(base.read_line(80), "");
  EXPECT_FALSE(base.last_line_wrapped());
  EXPECT_EQ(base.read_line(80), "end");
  // "end" was not cut at the limit, but no CR ended it either, so the flag is set here too.
  EXPECT_TRUE(base.last_line_wrapped());
  // The last line was not empty, so the end is reported only by the next call, which finds
  // nothing.
  EXPECT_FALSE(base.text_ended());
  EXPECT_EQ(base.read_line(80), "");
  EXPECT_TRUE(base.text_ended());
  // rewind_text starts over with the flag cleared, so a leading space stays.
  EXPECT_EQ(base.rewind_text(), 0);
  EXPECT_FALSE(base.text_ended());
  EXPECT_FALSE(base.last_line_wrapped());
}

TEST_F(HudsonReadTest, ReadCharAndTextPositions) {
  // The empty middle block makes the cursor step over a block with no characters to get from b to
  // c.
  write_fixture_base(dir.path(), {msg(1, 1, {"ab", "", "c"})});
  HudsonBase base;
  open(base, "001");
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.rewind_text(), 0);
  EXPECT_EQ(base.read_char(), 'a');
  // The cursor already stands on the b, in block 1 at offset 2, so the mark is 65536 + 2 = 65538.
  int32_t mark = base.text_position();
  EXPECT_EQ(base.read_char(), 'b');
  EXPECT_EQ(base.read_char(), 'c');
  EXPECT_FALSE(base.text_ended());
  // Past the end the character is 0. Since a NUL can also be text, text_ended is what tells the
  // two apart.
  EXPECT_EQ(base.read_char(), 0);
  EXPECT_TRUE(base.text_ended());
  base.set_text_position(mark);
  EXPECT_EQ(base.read_char(), 'b');
  // Positions no cursor can reach read as the end, never out of the buffer.
  for (int32_t bad : {0, 65536 * 70 + 1, 65536 + 300, -1}) {
    // 0 means block 0 and is moved to the start of the text. Offset 300 in block 1 lies past its
    // two characters, so the cursor moves on to the c in block 3. Block 70, and the block 65535
    // that -1 unpacks to, are beyond the body and give the end.
    base.set_text_position(bad);
    base.read_char();
    base.read_line(80);
  }
}

TEST_F(HudsonReadTest, DamagedRecordsStayInsideTheirFields) {
  // A length byte of 200 in the 36-byte recipient field, and in the header's name fields.
  Bytes field = RecordBuilder().u8(200).raw(std::string(35, 'N')).data();
  ASSERT_EQ(field.size(), 36u);
  EXPECT_EQ(hudson::decode_recipient(field.data()), std::string(35, 'N'));
  FixtureMessage m = msg(1, 1);
  // The names and the subject fill their fields completely, so a length limited to the field gives
  // back exactly these texts.
  m.to = std::string(35, 'T');
  m.from = std::string(35, 'F');
  m.subject = std::string(72, 'S');
  write_fixture_base(dir.path(), {m});
  Bytes hdr = read_bytes(dir.file("msghdr.bbs"));
  // These are the length bytes of the five texts, lying back to back: 27 + 6 = 33, 33 + 9 = 42, 42
  // + 36 = 78, 78 + 36 = 114, and 114 + 73 = 187, the end of the record.
  for (size_t off : {27u, 33u, 42u, 78u, 114u}) hdr[off] = 200;
  write_bytes(dir.file("msghdr.bbs"), hdr);
  Bytes to = read_bytes(dir.file("msgtoidx.bbs"));
  to[0] = 200;
  write_bytes(dir.file("msgtoidx.bbs"), to);
  HudsonBase base;
  open(base, "001");
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.to_name(), std::string(35, 'T'));
  EXPECT_EQ(base.from_name(), std::string(35, 'F'));
  EXPECT_EQ(base.subject(), std::string(72, 'S'));
  EXPECT_EQ(base.time_text().size(), 5u);
  EXPECT_EQ(base.date_text().size(), 8u);
  // The comparison is made in upper case on both sides, so the lower-case name matches the 35
  // capitals.
  EXPECT_EQ(base.find_addressed_first(std::string(35, 't'), ""), 0);
  EXPECT_TRUE(base.find_addressed_found());
}

// A body that the text file does not hold whole is read as far as it goes and reported as not
// read whole; a header record beyond the file loads nothing.
TEST_F(HudsonReadTest, BodyPointersBeyondTheFileReadShort) {
  FixtureMessage full = msg(1, 1, {"first body\r"});
  FixtureMessage wild = msg(2, 1, {});
  // The body claims blocks 60000 to 60999, none of which is in the file. The first fill gets
  // nothing, sets the body's length to 0 blocks and reports a short body.
  wild.start_block = 60000;
  wild.block_count = 1000;
  FixtureMessage tail = msg(3, 1, {});
  tail.start_block = 0;
  tail.block_count = 5;  // one block on disk
  write_fixture_base(dir.path(), {full, wild, tail});
  HudsonBase base;
  open(base, "001");
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(lines(base, 80), (std::vector<std::string>{"first body"}));
  EXPECT_EQ(base.text_error(), 0);
  EXPECT_EQ(base.seek_next(), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_TRUE(lines(base, 80).empty());
  EXPECT_EQ(base.text_error(), hudson::kErrShortBody);
  EXPECT_EQ(base.seek_next(), 0);
  EXPECT_EQ(base.load_header(), 0);
  // The error belonged to the previous message's body and is gone once another header is loaded.
  EXPECT_EQ(base.text_error(), 0);
  // One of the five claimed blocks is read, so its line is still returned, and text_error is what
  // shows that the rest is absent.
  EXPECT_EQ(lines(base, 80), (std::vector<std::string>{"first body"}));
  EXPECT_EQ(base.text_error(), hudson::kErrShortBody);
  base.set_position(10);
  EXPECT_EQ(base.load_header(), hudson::kErrShortHeader);
  // A failed load replaces the header with that of an all-zero record, so the number of message 3
  // does not linger.
  EXPECT_EQ(base.msg_number(), 0);
  // rewind_text hands on the code of the failed load and leaves the body at 0 blocks.
  EXPECT_EQ(base.rewind_text(), hudson::kErrShortHeader);
  EXPECT_EQ(base.text_error(), hudson::kErrShortHeader);
}

TEST_F(HudsonReadTest, LastReadPointers) {
  write_fixture_base(dir.path(), {});
  // A user's record is one word for each of the 200 boards, 400 bytes, so 11 belongs to board 1
  // and 12 to board 2 of user 0.
  write_bytes(dir.file("lastread.bbs"), RecordBuilder().u16(11).u16(12).zeros(396).data());
  HudsonBase two;
  open(two, "002");
  EXPECT_EQ(two.last_read(0), 12);
  EXPECT_EQ(two.last_read(3), 0);  // beyond the file
  two.set_last_read(3, 0x10077);   // low 16 bits
  Bytes file = read_bytes(dir.file("lastread.bbs"));
  // Storing for user 3 extends the file to four whole records, and the two users in between read
  // as zero.
  ASSERT_EQ(file.size(), 4u * 400);
  Bytes expected = RecordBuilder().u16(11).u16(12).zeros(396).zeros(800).u16(0).u16(0x77).data();
  expected.resize(1600, 0);
  EXPECT_EQ(file, expected);
  EXPECT_EQ(two.last_read(3), 0x77);
  std::array<uint8_t, hudson::kLastReadSize> record{};
  two.read_last_read_record(0, record);
  EXPECT_EQ(record[0], 11);
  // The array still holds user 0's record, so this also checks that a user beyond the file gets it
  // cleared.
  two.read_last_read_record(9, record);
  EXPECT_EQ(record, (std::array<uint8_t, hudson::kLastReadSize>{}));
  // Boards outside 1..200 neither read nor write.
  HudsonBase none;
  open(none, "000");
  EXPECT_EQ(none.last_read(0), 0);
  none.set_last_read(0, 5);
  EXPECT_EQ(read_bytes(dir.file("lastread.bbs")), expected);
  // An absent file is created by the first pointer stored.
  ScratchDir other;
  write_fixture_base(other.path(), {});
  HudsonBase fresh;
  fresh.set_base_path("001" + other.path());
  ASSERT_EQ(fresh.open_base(), 0);
  EXPECT_EQ(fresh.last_read(0), 0);
  fresh.set_last_read(0, 9);
  EXPECT_EQ(read_bytes(other.file("lastread.bbs")), RecordBuilder().u16(9).zeros(398).data());
}

TEST_F(HudsonReadTest, CountsAndHighestPerBoard) {
  FixtureMessage gone = msg(9, 2);
  gone.index_number = 0xFFFF;
  gone.msg_attr = 1;
  // Board 200 is the last one allowed and checks the upper end of the per-board array.
  write_fixture_base(dir.path(), {msg(3, 1), msg(4, 2), msg(5, 1), gone, msg(6, 200)});
  HudsonBase base;
  open(base, "002");
  EXPECT_EQ(base.message_count(), 1);
  EXPECT_EQ(base.active_total_count(), 4);
  EXPECT_EQ(base.highest_number(), 6);
  // The deleted message still occupies its index entry, so the count of entries is one above the
  // active total.
  EXPECT_EQ(base.index_entry_count(), 5);
  std::array<uint16_t, hudson::kBoards> highest{};
  // The whole index is scanned whatever board is open. The slot is the board number less one, and
  // the deleted entry must not raise board 2 above 4.
  base.highest_per_board(highest);
  std::array<uint16_t, hudson::kBoards> expected{};
  expected[0] = 5;
  expected[1] = 4;
  expected[199] = 6;
  EXPECT_EQ(highest, expected);
}

TEST_F(HudsonReadTest, SearchByRecipientOverAllBoards) {
  std::vector<FixtureMessage> messages;
  for (int i = 0; i < 230; ++i) {
    // The boards go round 1, 2, 3, so records 10 and 229 are on board 2 and record 150 is on board
    // 1.
    FixtureMessage m = msg(static_cast<uint16_t>(i + 1), static_cast<uint8_t>(1 + i % 3));
    m.to = "Somebody";
    messages.push_back(m);
  }
  messages[10].to = "sysop";
  messages[20].to = "SysOp";
  messages[20].msg_attr = 0x10;  // received: passed over
  messages[150].to = "The Boss";
  messages[229].to = "SYSOP";
  write_fixture_base(dir.path(), messages);
  HudsonBase base;
  open(base, "001");
  std::vector<std::pair<int32_t, uint16_t>> found;
  // Both names are trimmed and put in upper case once, and an entry matching either of them
  // counts. The base is open on board 1, but the search does not filter by board.
  for (expect_done(base.find_addressed_first("  Sysop ", "the boss")); base.find_addressed_found();
       expect_done(base.find_addressed_next()))
    found.push_back({base.msg_number(), base.board_number()});
  EXPECT_EQ(found, (std::vector<std::pair<int32_t, uint16_t>>{{11, 2}, {151, 1}, {230, 2}}));
  // Running out of entries is a normal end: the code is 0 and only the found flag is false.
  EXPECT_EQ(base.find_addressed_first("Nobody", ""), 0);
  EXPECT_FALSE(base.find_addressed_found());
}

TEST_F(HudsonReadTest, RewriteHeaderWritesRecipientAndIndex) {
  write_fixture_base(dir.path(), {msg(1, 1), msg(2, 1)});
  HudsonBase base;
  open(base, "001");
  EXPECT_EQ(base.seek_first(2), 0);
  EXPECT_EQ(base.load_header(), 0);
  base.set_received(true);
  base.set_crash(true);
  EXPECT_EQ(base.rewrite_header(), 0);
  Bytes hdr = read_bytes(dir.file("msghdr.bbs"));
  // Record 1 starts at 187. Its two attribute bytes hold exactly the received bit and the crash
  // bit that were set above.
  EXPECT_EQ(hdr[187 + 24], 0x10);
  EXPECT_EQ(hdr[187 + 25], 0x08);
  Bytes to = read_bytes(dir.file("msgtoidx.bbs"));
  EXPECT_EQ(Bytes(to.begin() + 36, to.end()), RecordBuilder().pascal("* Received *", 35).data());
  Bytes idx = read_bytes(dir.file("msgidx.bbs"));
  // The entry keeps the number 2, low byte first, and board 1: marking a message received changes
  // its recipient text but not its index entry.
  EXPECT_EQ(Bytes(idx.begin() + 3, idx.end()), (Bytes{2, 0, 1}));
  // The first message is untouched.
  EXPECT_EQ(Bytes(to.begin(), to.begin() + 36), RecordBuilder().pascal("Sysop", 35).data());
  // The header keeps the real name while the recipient entry shows the marker, so clearing the
  // flag and writing again brings "Sysop" back.
  base.set_received(false);
  EXPECT_EQ(base.rewrite_header(), 0);
  to = read_bytes(dir.file("msgtoidx.bbs"));
  EXPECT_EQ(Bytes(to.begin() + 36, to.end()), RecordBuilder().pascal("Sysop", 35).data());
}

}  // namespace
