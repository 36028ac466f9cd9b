// Tests of HudsonBase composing and storing: the records appended, checked byte by byte
// against the layouts, the counts, the export lists and the lock.
#include <gtest/gtest.h>

#include <filesystem>

#include "msgbase/hudson/hudson_base.h"
#include "msgbase/hudson/hudson_test_fixture.h"

namespace {

// The helpers blocks and header read the files afresh on each call, so a check sees what is on
// disk at that moment and not what the HudsonBase object holds in memory.
class HudsonWriteTest : public HostTest {
 protected:
  // The board goes in front of the directory as three digits, so "007" selects board 7. A failed
  // ASSERT here ends only this helper, and the calling test carries on.
  void open(HudsonBase& base, const std::string& board) {
    base.set_base_path(board + dir.path());
    ASSERT_EQ(base.open_base(), 0);
  }
  // The stored blocks of MSGTXT.BBS as (length, characters).
  std::vector<std::pair<int, std::string>> blocks() {
    Bytes txt = read_bytes(dir.file("msgtxt.bbs"));
    std::vector<std::pair<int, std::string>> out;
    // Each block takes 256 bytes: a length byte, then up to 255 characters. Bytes beyond the
    // length are ignored, and so is a trailing piece shorter than a block.
    for (size_t at = 0; at + 256 <= txt.size(); at += 256)
      out.push_back({txt[at], std::string(txt.begin() + at + 1, txt.begin() + at + 1 + txt[at])});
    return out;
  }
  // Records are 187 bytes and counted from 0. The range is not checked, so the file must already
  // hold the record; record 1 covers bytes 187 to 373.
  Bytes header(size_t record) {
    Bytes hdr = read_bytes(dir.file("msghdr.bbs"));
    return Bytes(hdr.begin() + record * 187, hdr.begin() + (record + 1) * 187);
  }
};

TEST_F(HudsonWriteTest, StoredMessageLaidOutFieldByField) {
  write_fixture_base(dir.path(), {});
  HudsonBase base;
  open(base, "007");
  base.begin_new_message();
  base.set_from_name("Alice Sender");
  base.set_to_name("Bob Receiver");
  base.set_subject("Greetings");
  base.set_date_text("12-25-95");
  base.set_time_text("23:59");
  // The value is wider than its 16-bit field: 0x10003 keeps only its low word, so the record below
  // expects 3.
  base.set_reply_to(0x10003);
  base.set_first_reply(4);
  base.set_cost(9);
  base.set_orig_addr({1, 100, 3, 0});
  base.set_dest_addr({2, 250, 12, 0});
  base.set_private(true);
  base.set_local(true);
  base.set_crash(true);
  base.set_audit_req(true);
  base.write_line("Line one");
  base.write_text("two");
  ASSERT_EQ(base.store_message(), 0);
  RecordBuilder expected;
  // Words at offsets 0 to 11: number 1, reply link 3, first reply 4, a zero, start block 0 and
  // block count 1.
  expected.u16(1).u16(3).u16(4).u16(0).u16(0).u16(1);
  // Net and node of the destination come before those of the origin, and the zones follow in the
  // same order, one byte each.
  expected.u16(250).u16(12).u16(100).u16(3).u8(2).u8(1).u16(9);
  // The four flags set above are spread over two bytes, two bits in each, at offsets 24 and 25;
  // the board number follows at 26.
  expected.u8(0x08 | 0x40).u8(0x08 | 0x20).u8(7);
  // Each text is a length byte and a field of fixed size, so they start at 27, 33, 42, 78 and 114,
  // and 114 + 1 + 72 gives the record size of 187.
  expected.pascal("23:59", 5).pascal("12-25-95", 8).pascal("Bob Receiver", 35);
  expected.pascal("Alice Sender", 35).pascal("Greetings", 72);
  EXPECT_EQ(header(0), expected.data());
  // An index record is three bytes: the message number, low byte first, then the board.
  EXPECT_EQ(read_bytes(dir.file("msgidx.bbs")), (Bytes{1, 0, 7}));
  EXPECT_EQ(read_bytes(dir.file("msgtoidx.bbs")),
            RecordBuilder().pascal("Bob Receiver", 35).data());
  // "Line one" with the CR of write_line takes 9 characters, and "two" takes 4 because the store
  // adds the missing CR: 13 together.
  EXPECT_EQ(blocks(), (std::vector<std::pair<int, std::string>>{{13, "Line one\rtwo\r"}}));
  Bytes info = read_bytes(dir.file("msginfo.bbs"));
  EXPECT_EQ(info, fixture_info(1, 1, 1, {{7, 1}}));
  EXPECT_EQ(base.position(), 0);
  // The reader sees it as written.
  EXPECT_EQ(base.seek_first(1), 0);
  // A seek returns 0 even when it finds nothing, so the result has to be asked for separately
  // before the header is loaded.
  ASSERT_TRUE(base.seek_found());
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.from_name(), "Alice Sender");
  EXPECT_EQ(base.rewind_text(), 0);
  EXPECT_EQ(base.read_line(80), "Line one");
  EXPECT_EQ(base.read_line(80), "two");
  EXPECT_EQ(base.message_count(), 1);
}

TEST_F(HudsonWriteTest, AppendsAfterExistingRecordsAndBlocks) {
  FixtureMessage m;
  m.number = 20;
  m.board = 1;
  m.blocks = {"a", "b", "c\r"};
  write_fixture_base(dir.path(), {m});
  HudsonBase base;
  open(base, "002");
  base.begin_new_message();
  base.write_line("new");
  ASSERT_EQ(base.store_message(), 0);
  Bytes h = header(1);
  // The new number follows the highest one, 20, and not the count of records, which would give 2.
  EXPECT_EQ(word_at(h, 0), 21);  // high_msg + 1
  // The existing message owns blocks 0 to 2, so the new body starts at block 3.
  EXPECT_EQ(word_at(h, 8), 3);   // start_block
  EXPECT_EQ(word_at(h, 10), 1);  // block_count
  EXPECT_EQ(h[26], 2);
  EXPECT_EQ(base.position(), 1);
  Bytes info = read_bytes(dir.file("msginfo.bbs"));
  EXPECT_EQ(word_at(info, 2), 21);
  EXPECT_EQ(word_at(info, 4), 2);
  // The counts per board start at offset 6 with board 1, which keeps its 1; the new message is
  // counted at offset 8, for board 2.
  EXPECT_EQ(word_at(info, 6), 1);
  EXPECT_EQ(word_at(info, 8), 1);
}

TEST_F(HudsonWriteTest, BodyBlocksAndTheFinalCr) {
  // A body that does not end its last line gets a CR. In the first case 255 characters fill a
  // block, so that CR needs a second one; 254 characters and their own CR just fit in one.
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::pair<int, std::string>> blocks;
  } cases[] = {
      {"255 characters without CR",
       std::string(255, 'a'),
       {{255, std::string(255, 'a')}, {1, "\r"}}},
      {"ends in CR", "x\r", {{2, "x\r"}}},
      {"LF after CR adds no CR", "x\r\n", {{3, "x\r\n"}}},
      {"254 and CR", std::string(254, 'b') + "\r", {{255, std::string(254, 'b') + "\r"}}},
  };
  for (const Case& c : cases) {
    // Each case gets a directory of its own, so its records start at 0 and its blocks are the only
    // ones in the file.
    ScratchDir d;
    write_fixture_base(d.path(), {});
    HudsonBase base;
    base.set_base_path("001" + d.path());
    ASSERT_EQ(base.open_base(), 0);
    base.begin_new_message();
    base.write_text(c.body);
    ASSERT_EQ(base.store_message(), 0) << c.what;
    Bytes txt = read_bytes(d.file("msgtxt.bbs"));
    std::vector<std::pair<int, std::string>> got;
    for (size_t at = 0; at + 256 <= txt.size(); at += 256)
      got.push_back({txt[at], std::string(txt.begin() + at + 1, txt.begin() + at + 1 + txt[at])});
    EXPECT_EQ(got, c.blocks) << c.what;
    EXPECT_EQ(word_at(read_bytes(d.file("msghdr.bbs")), 10), c.blocks.size()) << c.what;
  }
}

TEST_F(HudsonWriteTest, EmptyMessageIsBlank) {
  write_fixture_base(dir.path(), {});
  HudsonBase base;
  open(base, "001");
  base.begin_new_message();
  ASSERT_EQ(base.store_message(), 0);
  // An empty body still takes one block, of length 0, and gets no CR.
  EXPECT_EQ(blocks(), (std::vector<std::pair<int, std::string>>{{0, ""}}));
  EXPECT_EQ(read_bytes(dir.file("msgtoidx.bbs")), RecordBuilder().pascal("* Blank *", 35).data());
  RecordBuilder expected;
  // The zeros cover offsets 2 to 9 and 12 to 25, which leaves the block count at 10 and the board
  // at 26.
  expected.u16(1).zeros(8).u16(1).zeros(14).u8(1);  // number, block_count, board
  expected.pascal("00:00", 5).pascal("00-00-00", 8).pascal("* Blank *", 35);
  expected.pascal("* Blank *", 35).pascal("* Blank *", 72);
  EXPECT_EQ(header(0), expected.data());
}

TEST_F(HudsonWriteTest, BodyBeyondSixtyFourBlocksIsStoredWhole) {
  write_fixture_base(dir.path(), {});
  HudsonBase base;
  open(base, "001");
  base.begin_new_message();
  std::string body;
  for (int i = 0; i < 16400; ++i) body.push_back(static_cast<char>('a' + i % 26));
  base.write_text(body);
  ASSERT_EQ(base.store_message(), 0);
  auto stored = blocks();
  ASSERT_EQ(stored.size(), 65u);
  std::string text;
  for (size_t k = 0; k < stored.size(); ++k) {
    // With the added CR there are 16401 characters: 64 full blocks hold 16320, and the last one
    // holds the other 81.
    EXPECT_EQ(stored[k].first, k + 1 < stored.size() ? 255 : 81) << k;
    text += stored[k].second;
  }
  EXPECT_EQ(text, body + "\r");
  EXPECT_EQ(word_at(header(0), 10), 65);
}

TEST_F(HudsonWriteTest, MailKindsSetAttributesAndExportLists) {
  FixtureMessage old;
  old.number = 1;
  old.blocks = {"x\r"};
  write_fixture_base(dir.path(), {old});
  HudsonBase base;
  open(base, "003");
  // Net message with echo pending and a destination point set before the text.
  base.set_mail_kind(kMailNet);
  base.begin_new_message();
  base.set_echo_pending(true);
  base.set_dest_addr({1, 2, 3, 3});
  base.set_orig_addr({1, 2, 4, 0});
  base.write_line("Hello");
  EXPECT_TRUE(base.is_echo_pending());
  ASSERT_EQ(base.store_message(), 0);
  EXPECT_EQ(header(1)[24], 0x04 | 0x02);
  // The point line precedes the text and counts toward the length: 8 characters for the control
  // byte, "TOPT 3" and CR, then 6 for "Hello" and CR. The origin has point 0, so it adds no line.
  EXPECT_EQ(blocks()[1], (std::pair<int, std::string>{14, "\x01TOPT 3\rHello\r"}));
  // Export lists hold 16-bit record positions counted from 0, not message numbers: this message is
  // record 1 but has number 2.
  EXPECT_EQ(read_bytes(dir.file("netmail.bbs")), (Bytes{1, 0}));
  EXPECT_FALSE(path_exists(dir.file("echomail.bbs")));
  // Echo message, pending; a second one appends to the list.
  base.set_mail_kind(kMailEcho);
  for (int i = 0; i < 2; ++i) {
    base.begin_new_message();
    // The pending mark does not carry over from the message before; it must be set again after
    // each begin_new_message.
    EXPECT_FALSE(base.is_echo_pending());
    base.set_echo_pending(true);
    base.set_orig_addr({1, 2, 4, 5});  // no point line outside net mail
    ASSERT_EQ(base.store_message(), 0);
  }
  EXPECT_EQ(header(2)[24], 0x20);
  EXPECT_EQ(blocks()[2], (std::pair<int, std::string>{0, ""}));
  EXPECT_EQ(read_bytes(dir.file("echomail.bbs")), (Bytes{2, 0, 3, 0}));
  // Local: the export bits set by hand are cleared, nothing is listed.
  base.set_mail_kind(kMailLocal);
  base.begin_new_message();
  base.set_echo_pending(true);
  ASSERT_EQ(base.store_message(), 0);
  EXPECT_EQ(header(4)[24], 0);
  // Echo without echo pending: not listed, bit clear.
  base.set_mail_kind(kMailEcho);
  base.begin_new_message();
  ASSERT_EQ(base.store_message(), 0);
  EXPECT_EQ(header(5)[24], 0);
  EXPECT_EQ(read_bytes(dir.file("echomail.bbs")).size(), 4u);
  EXPECT_EQ(read_bytes(dir.file("netmail.bbs")).size(), 2u);
  Bytes info = read_bytes(dir.file("msginfo.bbs"));
  EXPECT_EQ(word_at(info, 2), 6);
  EXPECT_EQ(word_at(info, 4), 6);
  // Board 3 has the five messages stored here; the sixth in the total is the fixture's, which is
  // on another board.
  EXPECT_EQ(word_at(info, 4 + 2 * 3), 5);
}

TEST_F(HudsonWriteTest, OriginPointLineInNetMail) {
  write_fixture_base(dir.path(), {});
  HudsonBase base;
  open(base, "001");
  base.set_mail_kind(kMailNet);
  base.begin_new_message();
  base.set_orig_addr({2, 5, 6, 17});
  base.write_text("hi");
  ASSERT_EQ(base.store_message(), 0);
  // The literal is split because a hex escape takes in every hex digit after it: joined, "\x01F"
  // would be read as one character.
  EXPECT_EQ(blocks()[0].second,
            "\x01"
            "FMPT 17\rhi\r");
  NetAddress orig;
  base.orig_addr(orig);
  // The composed address still has its point after the store; only loading the header replaces it
  // with what the record holds.
  EXPECT_EQ(orig, (NetAddress{2, 5, 6, 17}));
  // Points are not stored: a loaded header has none.
  EXPECT_EQ(base.load_header(), 0);
  base.orig_addr(orig);
  EXPECT_EQ(orig, (NetAddress{2, 5, 6, 0}));
}

TEST_F(HudsonWriteTest, DateAndTimeTexts) {
  // An empty date or time means that the half is not checked for that input. The last case, an
  // empty input, expects both as zeros. A year of four digits is cut to the field of eight
  // characters, which leaves "19".
  struct Case {
    std::string in, date, time;
  } cases[] = {
      {"12/25/95", "12-25-95", ""}, {"1-25-95", "01-25-95", ""}, {"12-25-1995", "12-25-19", ""},
      {"9.05", "", "09:05"},        {"23:59:30", "", "23:59"},   {"", "00-00-00", "00:00"},
  };
  write_fixture_base(dir.path(), {});
  HudsonBase base;
  open(base, "001");
  for (const Case& c : cases) {
    base.begin_new_message();
    if (!c.date.empty()) {
      base.set_date_text(c.in);
      EXPECT_EQ(base.date_text(), c.date) << c.in;
    }
    if (!c.time.empty()) {
      base.set_time_text(c.in);
      EXPECT_EQ(base.time_text(), c.time) << c.in;
    }
    if (c.date.size() && c.time.size()) {
      base.set_date_text(c.in);
      base.set_time_text(c.in);
      EXPECT_EQ(base.date_text(), c.date);
      EXPECT_EQ(base.time_text(), c.time);
    }
  }
}

TEST_F(HudsonWriteTest, NamesAreCutToTheirFields) {
  write_fixture_base(dir.path(), {});
  HudsonBase base;
  open(base, "001");
  base.begin_new_message();
  base.set_to_name(std::string(40, 't'));
  base.set_from_name(std::string(36, 'f'));
  base.set_subject(std::string(80, 's'));
  EXPECT_EQ(base.to_name(), std::string(35, 't'));
  EXPECT_EQ(base.subject(), std::string(72, 's'));
  ASSERT_EQ(base.store_message(), 0);
  Bytes h = header(0);
  // Offsets 42, 78 and 114 are the length bytes of the to name, from name and subject; they must
  // give the cut length, not that of the text passed in.
  EXPECT_EQ(h[42], 35);
  EXPECT_EQ(h[78], 35);
  EXPECT_EQ(h[114], 72);
}

TEST_F(HudsonWriteTest, TwoStoresUnderOneCallerHeldLock) {
  write_fixture_base(dir.path(), {});
  HudsonBase base;
  open(base, "001");
  ASSERT_TRUE(base.lock_base());
  for (int i = 0; i < 2; ++i) {
    base.begin_new_message();
    base.write_line("m");
    ASSERT_EQ(base.store_message(), 0);
  }
  // The stores left the lock and the info record to the caller.
  EXPECT_EQ(read_bytes(dir.file("msginfo.bbs")), fixture_info(1, 0, 0));
  // The object already counts both messages while the file still shows none, so the second store
  // gets number 2.
  EXPECT_EQ(base.highest_number(), 2);
  // Resetting the call counts here makes the check below cover the unlock alone: a single write
  // brings the info record up to date for both messages.
  test_host.reset_calls();
  ASSERT_TRUE(base.unlock_base());
  EXPECT_EQ(test_host.calls(platform::Op::kWrite), 1u);
  EXPECT_EQ(read_bytes(dir.file("msginfo.bbs")), fixture_info(1, 2, 2, {{1, 2}}));
  EXPECT_EQ(read_bytes(dir.file("msgidx.bbs")), (Bytes{1, 0, 1, 2, 0, 1}));
}

TEST_F(HudsonWriteTest, StoreFailuresKeepCountsAndReleaseTheLock) {
  write_fixture_base(dir.path(), {});
  HudsonBase base;
  open(base, "001");
  // The fault hits the index write only, so the store fails partway, and neither the info record
  // nor the highest number may count the message.
  test_host.add_fault({platform::Op::kWrite, platform::dos::kDiskFull, "msgidx", 0, -1});
  base.begin_new_message();
  EXPECT_EQ(base.store_message(), platform::dos::kDiskFull);
  test_host.clear_faults();
  EXPECT_EQ(read_bytes(dir.file("msginfo.bbs")), fixture_info(1, 0, 0));
  EXPECT_EQ(base.highest_number(), 0);
  // The lock is free again; another program can take it.
  DosFile other;
  ASSERT_EQ(bind_file_name(other, dir.file("msginfo.bbs")), 0);
  ASSERT_EQ(open_existing_retry(other, 1), 0);
  // This is the byte the store itself needs to lock, taken through a second handle to stand in for
  // another program.
  ASSERT_EQ(platform::host().lock(other.handle, 406, 1), 0);
  // While it holds the lock, a store fails with 5 and writes nothing.
  Bytes hdr = read_bytes(dir.file("msghdr.bbs"));
  base.begin_new_message();
  EXPECT_EQ(base.store_message(), hudson::kErrLock);
  EXPECT_EQ(read_bytes(dir.file("msghdr.bbs")), hdr);
  EXPECT_EQ(platform::host().unlock(other.handle, 406, 1), 0);
}

TEST_F(HudsonWriteTest, FailedBodyWriteLeavesNoMessageForReaders) {
  write_fixture_base(dir.path(), {});
  HudsonBase base;
  open(base, "001");
  test_host.add_fault({platform::Op::kWrite, platform::dos::kDiskFull, "msgtxt", 0, -1});
  base.begin_new_message();
  base.write_line("Body");
  EXPECT_EQ(base.store_message(), platform::dos::kDiskFull);
  test_host.clear_faults();
  // No header or index record may exist for a body that failed to be written, or readers would
  // find a message whose blocks are missing.
  for (const char* name : {"msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs"})
    EXPECT_TRUE(read_bytes(dir.file(name)).empty()) << name;
  // A fresh object sees only what the files say, without the writer's state.
  HudsonBase reader;
  reader.set_base_path("001" + dir.path());
  ASSERT_EQ(reader.open_base(), 0);
  EXPECT_EQ(reader.seek_first(1), 0);
  EXPECT_FALSE(reader.seek_found());
}

TEST_F(HudsonWriteTest, FullTextFileRefusesTheStore) {
  write_fixture_base(dir.path(), {});
  // Only the size matters here: a text file of 65281 blocks is over the limit before the store
  // adds anything.
  std::filesystem::resize_file(dir.file("msgtxt.bbs"), 65281ull * 256);
  HudsonBase base;
  open(base, "001");
  base.begin_new_message();
  EXPECT_EQ(base.store_message(), hudson::kErrBaseFull);
  EXPECT_TRUE(read_bytes(dir.file("msghdr.bbs")).empty());
  // Exactly 65280 blocks still takes one more message.
  std::filesystem::resize_file(dir.file("msgtxt.bbs"), 65280ull * 256);
  // No new begin_new_message is needed, as the refused message can be stored again. Its start
  // block, 65280, still fits the 16-bit field.
  EXPECT_EQ(base.store_message(), 0);
}

TEST_F(HudsonWriteTest, NumbersStopBeforeTheDeletedMark) {
  // The next number comes from the highest one in the info record, even with no messages present;
  // here it would be 65535, which is refused.
  Bytes info = fixture_info(1, 65534, 0);
  write_fixture_base(dir.path(), {}, &info);
  HudsonBase base;
  open(base, "001");
  base.begin_new_message();
  EXPECT_EQ(base.store_message(), hudson::kErrBaseFull);
  EXPECT_TRUE(read_bytes(dir.file("msgidx.bbs")).empty());
}

TEST_F(HudsonWriteTest, StoreWithoutBeginStaysInBounds) {
  FixtureMessage m;
  m.number = 1;
  m.blocks = {"abc\r"};
  write_fixture_base(dir.path(), {m});
  HudsonBase base;
  open(base, "001");
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.rewind_text(), 0);
  // The cursors are out of range in different ways: 90 in the upper half, 400 in the lower half
  // where a block holds 255 characters, and a negative value.
  for (int32_t cursor : {65536 * 90 + 7, 65536 * 2 + 400, -5}) {
    base.set_text_position(cursor);
    base.write_char('z');
    EXPECT_EQ(base.store_message(), 0);
  }
  for (const auto& [length, chars] : blocks()) EXPECT_LE(length, 255);
  // Each store appends a message of its own even without begin_new_message: the fixture's one and
  // three more give 4.
  EXPECT_EQ(base.highest_number(), 4);
}

TEST_F(HudsonWriteTest, ExistingExportListInAnyCaseIsAppendedTo) {
  write_fixture_base(dir.path(), {});
  write_bytes(dir.file("ECHOMAIL.BBS"), Bytes{7, 0});
  HudsonBase base;
  open(base, "001");
  base.set_mail_kind(kMailEcho);
  base.begin_new_message();
  base.set_echo_pending(true);
  ASSERT_EQ(base.store_message(), 0);
  // The old entry 7 stays in front, and the new message is added as record 0.
  EXPECT_EQ(read_bytes(dir.file("ECHOMAIL.BBS")), (Bytes{7, 0, 0, 0}));
  EXPECT_FALSE(path_exists(dir.file("echomail.bbs")));
}

}  // namespace
