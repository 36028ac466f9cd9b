// Tests of composing and storing JAM messages: the bytes written, checked against the record
// layouts, and messages read back field for field.
#include <gtest/gtest.h>

#include <filesystem>

#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_test_fixture.h"

using namespace jamtest;
using platform::Op;

namespace {

// Gives every test an empty scratch directory, in which create_and_open makes an area named
// "area". The tests then compare the raw bytes of .jhr, .jdt and .jdx with expected offsets, so a
// matching mistake in writer and reader would still show. Spill files land in the same directory,
// which lets a test detect them by counting files.
class JamWriteTest : public HostTest {
 protected:
  std::string prefix() const { return dir.file("area"); }
  // Returns void because the ASSERT macros can only be used in a void function. After it the area
  // is open and holds no messages.
  void create_and_open(JamBase& base) {
    base.set_base_path(prefix());
    ASSERT_EQ(base.create_base(0, 0), 0);
    ASSERT_EQ(base.open_base(), 0);
  }
  // Subfields of the stored header at `offset`, as (kind, data) pairs.
  std::vector<Subfield> subfields_at(const Bytes& jhr, uint32_t offset) {
    std::vector<Subfield> out;
    // The subfield length is at offset 8 of the header, and the subfields start after its 76 fixed
    // bytes. Each one is an 8-byte head (kind in the first two bytes, data length at offset 4)
    // followed by its data, so "Fax Service" takes 8 + 11 = 19 bytes.
    uint32_t len = u32_at(jhr, offset + 8);
    size_t p = offset + 76, end = p + len;
    while (p + 8 <= end) {
      uint16_t kind = static_cast<uint16_t>(jhr[p] | (jhr[p + 1] << 8));
      uint32_t n = u32_at(jhr, p + 4);
      out.push_back({kind, std::string(jhr.begin() + p + 8, jhr.begin() + p + 8 + n)});
      p += 8 + n;
    }
    return out;
  }
  // Files live in the scratch directory; the spill file goes to the current directory.
  void SetUp() override {
    // The old directory must be read before the switch, or TearDown would have nothing to return
    // to.
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
  }
  // The working directory belongs to the whole process, so without this step later tests would
  // start inside this test's scratch directory.
  void TearDown() override { std::filesystem::current_path(saved_); }
  std::filesystem::path saved_;
};

// Sets nearly every field once, stores, checks each record at its byte offset and then reads the
// message back through a second JamBase.
TEST_F(JamWriteTest, FirstMessageOfANewBaseLaidOutFieldByField) {
  JamBase base;
  create_and_open(base);
  // The mail kind belongs to the area, not to the message: begin_new_message leaves it alone, and
  // store_message turns it into a type bit of the attribute.
  base.set_mail_kind(kMailNet);
  base.begin_new_message();
  base.set_from_name("Alice Sender");
  base.set_to_name("Fax Service");
  base.set_subject("ZOZORUR: 555-0101 / Invoice");
  base.set_orig_addr(NetAddress{2, 280, 2, 0});
  base.set_dest_addr(NetAddress{2, 280, 1, 7});
  base.set_date_text("03-05-96");
  base.set_time_text("14:30");
  base.set_private(true);
  base.set_crash(true);
  base.set_cost(12);
  base.set_reply_to(3);
  // write_control_line removes byte 1, the keyword, the colon after it and the blanks around the
  // value. The colon inside "2:280/2" stays, and the CRC is taken from the same trimmed value.
  base.write_control_line("\x01MSGID: 2:280/2 0badf00d");
  // INTL adds no subfield; the addresses stored come from set_orig_addr and set_dest_addr.
  base.write_control_line("\x01INTL 2:280/1 2:280/2");
  base.write_control_line("\x01PID: Editor 2");
  base.write_control_line("\x01REPLY: 2:280/1 12345678");
  base.write_control_line("\x01PATH: 280/2");
  base.write_control_line("\x01TZUTC: 0100");
  base.write_line("Hello");
  // This line has no CR, so store_message appends CR LF. The body is then 6 + 6 + 2 = 14 bytes,
  // the text_length expected below.
  base.write_text("no end");
  ASSERT_EQ(base.store_message(), 0);

  Bytes jhr = read_bytes(prefix() + ".jhr");
  Bytes jdt = read_bytes(prefix() + ".jdt");
  Bytes jdx = read_bytes(prefix() + ".jdx");
  EXPECT_EQ(std::string(jdt.begin(), jdt.end()), "Hello\rno end\r\n");
  ASSERT_EQ(jdx.size(), 8u);
  // The index CRC equals that of the name in lower case, although the name was set with capitals.
  EXPECT_EQ(u32_at(jdx, 0), ref_name_crc("fax service"));
  // An area without messages has a .jhr of just its 1024-byte base header, so the first message
  // header starts there.
  EXPECT_EQ(u32_at(jdx, 4), 1024u);
  EXPECT_EQ(u32_at(jhr, 8), 1u);   // mod_counter
  EXPECT_EQ(u32_at(jhr, 12), 1u);  // active_msgs

  const uint32_t h = 1024;
  EXPECT_EQ(Bytes(jhr.begin() + h, jhr.begin() + h + 4), (Bytes{'J', 'A', 'M', 0}));
  EXPECT_EQ(jhr[h + 4], 1);            // revision
  EXPECT_EQ(u32_at(jhr, h + 12), 0u);  // times_read
  EXPECT_EQ(u32_at(jhr, h + 16), ref_name_crc("2:280/2 0badf00d"));
  EXPECT_EQ(u32_at(jhr, h + 20), ref_name_crc("2:280/1 12345678"));
  EXPECT_EQ(u32_at(jhr, h + 24), 3u);          // reply_to
  EXPECT_EQ(u32_at(jhr, h + 36), 826036200u);  // 1996-03-05 14:30:00
  EXPECT_EQ(u32_at(jhr, h + 40), 0u);          // date_received
  // date_processed: the fixed clock, 2026-12-22 10:30:14 (DOS stamps keep even seconds).
  EXPECT_EQ(u32_at(jhr, h + 44), 1797935414u);
  // The number is the count of index records before the store plus the base number, here 0 + 1.
  EXPECT_EQ(u32_at(jhr, h + 48), 1u);  // message_number
  // The type bit of a netmail area, added by store_message, together with the bits from
  // set_private and set_crash.
  EXPECT_EQ(u32_at(jhr, h + 52), 0x02000000u | 0x4 | 0x100);
  EXPECT_EQ(u32_at(jhr, h + 60), 0u);           // text_offset
  EXPECT_EQ(u32_at(jhr, h + 64), 14u);          // text_length
  EXPECT_EQ(u32_at(jhr, h + 68), 0xFFFFFFFFu);  // password_crc
  EXPECT_EQ(jhr[h + 72], 12);                   // cost
  std::vector<Subfield> subs = subfields_at(jhr, h);
  std::vector<std::pair<uint16_t, std::string>> got;
  for (const auto& s : subs) got.emplace_back(s.kind, s.data);
  // Control lines keep the order in which they were written. store_locked then appends recipient,
  // sender, subject, destination and origin, whatever the order of the setter calls. A point of 0
  // is left out of the address text, while 7 gives ".7".
  EXPECT_EQ(got, (std::vector<std::pair<uint16_t, std::string>>{{4, "2:280/2 0badf00d"},
                                                                {7, "Editor 2"},
                                                                {5, "2:280/1 12345678"},
                                                                {2002, "280/2"},
                                                                {2000, "TZUTC: 0100"},
                                                                {3, "Fax Service"},
                                                                {2, "Alice Sender"},
                                                                {6, "ZOZORUR: 555-0101 / Invoice"},
                                                                {1, "2:280/1.7"},
                                                                {0, "2:280/2"}}));
  // Nothing follows the last subfield: the file ends at the header's start plus 76 plus the
  // subfield length.
  EXPECT_EQ(jhr.size(), h + 76 + u32_at(jhr, h + 8));

  // And back through the reader.
  JamBase reader;
  // A fresh object has none of the composed fields in memory, so the values below can only come
  // from the files.
  reader.set_base_path(prefix());
  ASSERT_EQ(reader.open_base(), 0);
  EXPECT_EQ(reader.seek_first(1), 0);
  // seek_first reports errors through its result and a missing message through seek_found, so both
  // need checking.
  ASSERT_TRUE(reader.seek_found());
  EXPECT_EQ(reader.load_header(), 0);
  EXPECT_EQ(reader.msg_number(), 1);
  EXPECT_EQ(reader.from_name(), "Alice Sender");
  EXPECT_EQ(reader.to_name(), "Fax Service");
  EXPECT_EQ(reader.subject(), "ZOZORUR: 555-0101 / Invoice");
  EXPECT_EQ(reader.date_text(), "03-05-96");
  EXPECT_EQ(reader.time_text(), "14:30");
  EXPECT_TRUE(reader.is_private());
  EXPECT_TRUE(reader.is_crash());
  EXPECT_EQ(reader.cost(), 12);
  EXPECT_EQ(reader.reply_to(), 3);
  NetAddress a;
  reader.orig_addr(a);
  EXPECT_EQ(a, (NetAddress{2, 280, 2, 0}));
  reader.dest_addr(a);
  EXPECT_EQ(a, (NetAddress{2, 280, 1, 7}));
  // The subfields come back as control lines with byte 1 and keyword restored, ahead of the body.
  // The final empty string comes from the LF after the last CR; a body that ends in a CR alone
  // gives no such line.
  EXPECT_EQ(read_all_lines(reader),
            (std::vector<std::string>{"\x01MSGID: 2:280/2 0badf00d", "\x01PID: Editor 2",
                                      "\x01REPLY: 2:280/1 12345678", "\x01PATH: 280/2",
                                      "\x01TZUTC: 0100", "Hello", "no end", ""}));
  EXPECT_EQ(reader.message_count(), 1);
}

// Stores straight after begin_new_message, so the values checked are those that function and
// store_message supply themselves.
TEST_F(JamWriteTest, DefaultsOfAMessageWithNothingSet) {
  JamBase base;
  create_and_open(base);
  base.begin_new_message();
  EXPECT_EQ(base.date_text(), "12-22-26");
  EXPECT_EQ(base.time_text(), "10:30");
  ASSERT_EQ(base.store_message(), 0);
  Bytes jhr = read_bytes(prefix() + ".jhr");
  // store_locked skips empty names, an empty subject and addresses equal to a default NetAddress.
  EXPECT_EQ(u32_at(jhr, 1024 + 8), 0u);  // no subfields
  // Without MSGID and REPLY lines both CRCs keep the kNoCrc value set by begin_new_message.
  EXPECT_EQ(u32_at(jhr, 1024 + 16), 0xFFFFFFFFu);
  EXPECT_EQ(u32_at(jhr, 1024 + 20), 0xFFFFFFFFu);
  EXPECT_EQ(u32_at(jhr, 1024 + 52), 0x00800000u);  // a local area by default
  EXPECT_EQ(u32_at(jhr, 1024 + 64), 0u);           // an empty body gets no CR LF
  // An empty recipient: the entry's CRC is 0xFFFFFFFF and the seeks never find it.
  Bytes jdx = read_bytes(prefix() + ".jdx");
  EXPECT_EQ(u32_at(jdx, 0), 0xFFFFFFFFu);
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_FALSE(base.seek_found());
  // The message cannot be found by seeking, yet it still occupies number 1.
  EXPECT_EQ(base.highest_number(), 1);
}

// Pins the century rule for two-digit years at its boundary: 79 is read as 2079 and 80 as 1980.
TEST_F(JamWriteTest, TwoDigitYearsSeventyNineAndEighty) {
  JamBase base;
  create_and_open(base);
  for (const char* date : {"01-01-79", "01-01-80"}) {
    base.begin_new_message();
    base.set_to_name("X");
    base.set_date_text(date);
    base.set_time_text("00:00");
    ASSERT_EQ(base.store_message(), 0);
  }
  Bytes jhr = read_bytes(prefix() + ".jhr");
  Bytes jdx = read_bytes(prefix() + ".jdx");
  // An index entry is 8 bytes with the header offset in its second half, so the two offsets are at
  // 4 and 12. The written date is at offset 36 of each header.
  EXPECT_EQ(u32_at(jhr, u32_at(jdx, 4) + 36), 3439756800u);  // 2079-01-01
  EXPECT_EQ(u32_at(jhr, u32_at(jdx, 12) + 36), 315532800u);  // 1980-01-01
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.date_text(), "01-01-79");
  EXPECT_EQ(base.seek_next(), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.date_text(), "01-01-80");
  EXPECT_EQ(base.msg_number(), 2);
}

// write_char spills only when a byte arrives and 4000 are already held. Exactly 4000 bytes
// therefore stay in memory, and one more takes the path through the spill file.
TEST_F(JamWriteTest, BodiesOfFourThousandAndFourThousandOneBytes) {
  JamBase base;
  create_and_open(base);
  // The CR is the 4000th byte and closes the line, so store_message adds nothing and the stored
  // length stays 4000.
  std::string four(3999, 'a');
  four += '\r';
  base.begin_new_message();
  base.set_to_name("X");
  base.write_text(four);
  // The four files are the area's own; a fifth would be the spill file.
  EXPECT_EQ(list_dir(dir.path()).size(), 4u);  // no spill file yet
  ASSERT_EQ(base.store_message(), 0);

  // The "b" leaves the last line open, so CR LF is added on storing: 4001 + 2 = 4003 bytes.
  std::string more = four + "b";
  base.begin_new_message();
  base.set_to_name("Y");
  base.write_text(more);
  EXPECT_EQ(list_dir(dir.path()).size(), 5u);  // the 4001st byte spilled the first 4000
  ASSERT_EQ(base.store_message(), 0);
  EXPECT_EQ(list_dir(dir.path()).size(), 4u);  // and the spill file is gone again

  // A long body over several spills.
  std::string big;
  // Just over 13000 bytes spill at 4000, 8000 and 12000 while composing, and store_locked spills
  // the rest before copying. The text ends in CR, so it is stored unchanged.
  for (int i = 0; big.size() < 13000; ++i) big += "line " + std::to_string(i) + "\r";
  base.begin_new_message();
  base.set_to_name("Z");
  base.write_text(big);
  ASSERT_EQ(base.store_message(), 0);

  Bytes jdt = read_bytes(prefix() + ".jdt");
  EXPECT_EQ(std::string(jdt.begin(), jdt.end()), four + more + "\r\n" + big);
  std::vector<size_t> lengths;
  for (ok(base.seek_first(1)); base.seek_found(); ok(base.seek_next())) {
    EXPECT_EQ(base.load_header(), 0);
    EXPECT_EQ(base.rewind_text(), 0);
    std::string text;
    while (!base.text_ended()) text.push_back(base.read_char());
    lengths.push_back(text.size());
    // The length was pushed just before, so size() - 1 is the position of the current message.
    EXPECT_EQ(text, std::vector<std::string>({four, more + "\r\n", big})[lengths.size() - 1]);
  }
  EXPECT_EQ(lengths, (std::vector<size_t>{4000, 4003, big.size()}));
}

// Covers two ways in which a spilled composition ends without being stored: a new
// begin_new_message and the end of the object's life.
TEST_F(JamWriteTest, UnfinishedCompositionLeavesNoSpillFile) {
  {
    JamBase base;
    create_and_open(base);
    base.begin_new_message();
    base.write_text(std::string(5000, 'x'));
    EXPECT_EQ(list_dir(dir.path()).size(), 5u);
    base.begin_new_message();  // a new start drops the old spill file
    EXPECT_EQ(list_dir(dir.path()).size(), 4u);
    base.write_text(std::string(5000, 'y'));
    EXPECT_EQ(list_dir(dir.path()).size(), 5u);
    EXPECT_EQ(base.close_base(), 0);
  }
  EXPECT_EQ(list_dir(dir.path()).size(), 4u);  // destroy removes it
}

// A failed spill shows only at store_message, because write_char returns nothing. The refusal
// comes before the lock is taken, so all three files must stay as they were.
TEST_F(JamWriteTest, BodyThatCouldNotBeSpilledIsNotStored) {
  JamBase base;
  create_and_open(base);
  Bytes jhr = read_bytes(prefix() + ".jhr");
  test_host.add_fault({Op::kCreateNew, platform::dos::kAccessDenied, "", 0, -1});
  base.begin_new_message();
  base.set_to_name("X");
  base.write_text(std::string(6000, 'x'));
  // The code need not be the injected one, since spill_text_buffer reports kErrShortWrite when it
  // gets no temporary name.
  EXPECT_NE(base.store_message(), 0);
  test_host.clear_faults();
  EXPECT_EQ(read_bytes(prefix() + ".jhr"), jhr);
  EXPECT_TRUE(read_bytes(prefix() + ".jdt").empty());
  EXPECT_TRUE(read_bytes(prefix() + ".jdx").empty());

  // A write to the spill file that fails: the same.
  test_host.add_fault({Op::kWrite, platform::dos::kDiskFull, "", 0, 1});
  // begin_new_message clears the failure kept from the first composition; otherwise store_message
  // would return that old error here.
  base.begin_new_message();
  base.set_to_name("X");
  base.write_text(std::string(6000, 'x'));
  // The code of the first failed spill is kept while the remaining bytes arrive, and store_message
  // returns it.
  EXPECT_EQ(base.store_message(), platform::dos::kDiskFull);
  EXPECT_TRUE(read_bytes(prefix() + ".jdt").empty());
  EXPECT_TRUE(read_bytes(prefix() + ".jdx").empty());
}

TEST_F(JamWriteTest, StoreWhileTheLockIsHeldElsewhereWritesNothing) {
  JamBase base;
  create_and_open(base);
  platform::Handle other = platform::kNoHandle;
  ASSERT_EQ(platform::host().open(prefix() + ".jhr", platform::Access::kReadWrite, other), 0);
  // A second handle holds the first byte of .jhr, which makes the area lock of store_message fail.
  ASSERT_EQ(platform::host().lock(other, 0, 1), 0);
  Bytes jhr = read_bytes(prefix() + ".jhr");
  base.begin_new_message();
  base.set_to_name("X");
  base.write_line("body");
  // DOS error 5 is access denied.
  EXPECT_EQ(base.store_message(), 5);
  EXPECT_EQ(read_bytes(prefix() + ".jhr"), jhr);
  EXPECT_TRUE(read_bytes(prefix() + ".jdt").empty());
  EXPECT_TRUE(read_bytes(prefix() + ".jdx").empty());
  ASSERT_EQ(platform::host().close(other), 0);
  // With the lock free the same composition stores.
  EXPECT_EQ(base.store_message(), 0);
  // The refusal came before store_locked added subfields or wrote anything, and the short body is
  // still in the text buffer. "body" and its CR make 5 bytes.
  EXPECT_EQ(read_bytes(prefix() + ".jdt").size(), 5u);
}

TEST_F(JamWriteTest, ControlLineKeywordsAndWidths) {
  JamBase base;
  create_and_open(base);
  base.begin_new_message();
  base.set_to_name("X");
  // Blanks are trimmed before the value is cut to 40 characters, so the leading ones do not use up
  // any of the width.
  base.write_control_line("\x01PID:   " + std::string(50, 'p') + "  ");
  // The letter after "REPLY" is "T", not a colon or blank, so the whole line is kept as a general
  // control line of kind 2000.
  base.write_control_line("\x01REPLYTO 2:280/9 UUCP");  // not a REPLY line
  base.write_control_line("REPLY:2:280/1 abc");         // without byte 1 and blank
  base.write_control_line("\x01TOPT 7");
  // The literal is split because a hex escape takes in every hex digit that follows, and "F" is
  // one.
  base.write_control_line(
      "\x01"
      "FMPT 3");
  base.write_control_line("\x01 SEEN-BY: 280/1 ");
  ASSERT_EQ(base.store_message(), 0);
  Bytes jhr = read_bytes(prefix() + ".jhr");
  std::vector<Subfield> subs = subfields_at(jhr, 1024);
  // Of the six control lines TOPT and FMPT store nothing; the recipient makes the fifth subfield.
  ASSERT_EQ(subs.size(), 5u);
  EXPECT_EQ(subs[0].kind, 7);
  EXPECT_EQ(subs[0].data, std::string(40, 'p'));
  EXPECT_EQ(subs[1].kind, 2000);
  EXPECT_EQ(subs[1].data, "REPLYTO 2:280/9 UUCP");
  EXPECT_EQ(subs[2].kind, 5);
  EXPECT_EQ(subs[2].data, "2:280/1 abc");
  EXPECT_EQ(subs[3].kind, 2000);
  EXPECT_EQ(subs[3].data, "SEEN-BY: 280/1");
  EXPECT_EQ(subs[4].kind, 3);
}

TEST_F(JamWriteTest, SubfieldsThatDoNotFitAreDropped) {
  JamBase base;
  create_and_open(base);
  base.begin_new_message();
  // Each line is stored as 1 + 250 characters plus an 8-byte head, 259 bytes. Fifteen take 3885; a
  // sixteenth would make 4144 and is refused.
  for (int i = 0; i < 20; ++i) base.write_control_line("\x01X" + std::string(250, 'a' + i));
  base.set_to_name("Fax Service");
  // Dropping a subfield is not an error. It leaves the length unchanged, so the shorter name,
  // added during storing, still fits: 3885 + 19 = 3904.
  ASSERT_EQ(base.store_message(), 0);
  Bytes jhr = read_bytes(prefix() + ".jhr");
  uint32_t len = u32_at(jhr, 1024 + 8);
  EXPECT_LT(len, 4000u);
  std::vector<Subfield> subs = subfields_at(jhr, 1024);
  EXPECT_EQ(subs.size(), 16u);  // 15 lines of 259 bytes, then the name's 8 + 11 bytes
  EXPECT_EQ(subs.back().kind, 3);
}

TEST_F(JamWriteTest, SecondMessageAppendsAtTheEnds) {
  JamBase base;
  create_and_open(base);
  for (const char* to : {"A", "B"}) {
    base.begin_new_message();
    base.set_to_name(to);
    base.write_line(to);
    ASSERT_EQ(base.store_message(), 0);
  }
  Bytes jdx = read_bytes(prefix() + ".jdx");
  Bytes jhr = read_bytes(prefix() + ".jhr");
  ASSERT_EQ(jdx.size(), 16u);
  uint32_t second = u32_at(jdx, 12);
  // The first header takes 76 fixed bytes and one subfield of 8 + 1 bytes for the name "A".
  EXPECT_EQ(second, 1024u + 76 + 9);
  EXPECT_EQ(u32_at(jhr, second + 48), 2u);
  EXPECT_EQ(u32_at(jhr, second + 60), 2u);  // after the first body "A\r"
  EXPECT_EQ(u32_at(jhr, 12), 2u);
  EXPECT_EQ(u32_at(jhr, 8), 2u);
}

}  // namespace

namespace {

// Fails the store between body and index, then checks that the area shows no trace of the lost
// message and accepts the next one under number 1.
TEST_F(JamWriteTest, FailedHeaderWriteLeavesNoIndexEntryBehind) {
  JamBase base;
  create_and_open(base);
  // Writes of store_message: body, header, index entry, then the base header at unlock.
  test_host.add_fault({Op::kWrite, platform::dos::kDiskFull, "area.jhr", 0, 1});
  base.begin_new_message();
  base.set_to_name("Lost");
  base.write_line("lost body");
  EXPECT_EQ(base.store_message(), platform::dos::kDiskFull);
  test_host.clear_faults();
  // The index entry is written last, so a failed header write returns before .jdx is touched.
  EXPECT_TRUE(read_bytes(prefix() + ".jdx").empty());
  Bytes jhr = read_bytes(prefix() + ".jhr");
  EXPECT_EQ(u32_at(jhr, 12), 0u);  // counters not raised
  EXPECT_EQ(u32_at(jhr, 8), 0u);

  base.begin_new_message();
  base.set_to_name("Kept");
  base.write_line("kept body");
  ASSERT_EQ(base.store_message(), 0);
  EXPECT_EQ(base.seek_first(1), 0);
  ASSERT_TRUE(base.seek_found());
  EXPECT_EQ(base.load_header(), 0);
  // Numbers come from the length of the index, so the failed attempt used none up.
  EXPECT_EQ(base.msg_number(), 1);
  EXPECT_EQ(base.to_name(), "Kept");
  // The second store asks the size of .jdt again and records it as text_offset, so the right body
  // is read whatever the first attempt left in that file.
  EXPECT_EQ(read_all_lines(base), (std::vector<std::string>{"kept body"}));
  EXPECT_EQ(base.seek_next(), 0);
  EXPECT_FALSE(base.seek_found());
}

}  // namespace
