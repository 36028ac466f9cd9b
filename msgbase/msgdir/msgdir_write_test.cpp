// MsgDirBase writing: composing in a temporary file, the header fields and date field it
// writes, netmail control lines, storing under the next number, and the failure paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "msgbase/dos_dates.h"
#include "msgbase/msgdir/msgdir_base.h"
#include "msgbase/msgdir/msgdir_test_fixture.h"
#include "msgbase/text_helpers.h"

namespace {

using platform::Op;

// Drives a MsgDirBase over a scratch directory that already holds messages 1 and 2, then compares
// the raw bytes and file names it leaves with the expected ones. A new message goes through
// begin_new_message, the setters and writers, then store_message, which gives it a number and a
// final name. Setters and writers do not report failures, so the tests look for those in the
// result of store_message. Tests that check what is left on disk often destroy the base first, so
// that its open file and any draft are closed. Header fields are checked at fixed offsets within
// the first 190 bytes, the body after them.
class MsgDirWrite : public HostTest {
 protected:
  // The two files must exist before open_base, which maps the numbers in use; the next free number
  // is then 3, and many tests rely on that.
  void SetUp() override {
    write_bytes(dir.file("1.MSG"), build_msg(MsgFixture{}));
    write_bytes(dir.file("2.MSG"), build_msg(MsgFixture{}));
    base = std::make_unique<MsgDirBase>();
    base->set_base_path(dir.path());
    ASSERT_EQ(base->open_base(), 0);
  }
  // The body of a stored file, from offset 190 on.
  std::string body_of(const std::string& name) {
    Bytes b = read_bytes(dir.file(name));
    // The terminating NUL is kept in the result, so expected bodies end in an explicit '\0'. A
    // file of 190 bytes or fewer gives an empty string.
    return b.size() > 190 ? std::string(b.begin() + 190, b.end()) : "";
  }
  std::unique_ptr<MsgDirBase> base;
};

// The clock of the test host: 2026-12-22 10:30:15 as a DOS stamp (date in the high word).
uint32_t test_clock_stamp() {
  // DOS time counts in steps of two seconds, so the 15 seconds are packed as 14.
  DateTimeParts now{2026, 12, 22, 10, 30, 15};
  return pack_dos_time(now);
}

TEST_F(MsgDirWrite, StoresTheThirdMessageByteForByte) {
  base->begin_new_message();
  base->set_from_name("Alice Sender");
  base->set_to_name("Fax Service");
  base->set_subject("ZOZORUR: 555-0101 / Invoice");
  base->set_date_text("06-09-95");
  base->set_time_text("19:20");
  base->write_line("First line");
  base->write_line("Second line");
  base->write_line("Third line");
  EXPECT_EQ(base->store_message(), 0);
  EXPECT_EQ(base->msg_number(), 3);

  // The date text is month first: "06-09-95" is 9 June 1995, not 6 September.
  DateTimeParts written{1995, 6, 9, 19, 20, 0};
  // w is the stamp of the date the message carries, a that of the moment it is stored, taken from
  // the host clock.
  uint32_t w = pack_dos_time(written), a = test_clock_stamp();
  RecordBuilder expect;
  // The fields add up to the header size: 36 + 36 + 72 + 20 + 12 + 8 + 6 = 190, so the text starts
  // at offset 190.
  expect.fixed("Alice Sender", 36)
      .fixed("Fax Service", 36)
      .fixed("ZOZORUR: 555-0101 / Invoice", 72)
      .fixed("09 Jun 95  19:20:00", 20)
      .zeros(12)  // times_read, nodes, cost, nets
      .u16(static_cast<uint16_t>(w >> 16))
      .u16(static_cast<uint16_t>(w))
      .u16(static_cast<uint16_t>(a >> 16))
      .u16(static_cast<uint16_t>(a))
      .zeros(6)  // reply_to, attribute, first_reply
      .raw("First line\rSecond line\rThird line\r")
      .u8(0);
  // Named in lower case, as the other programs of this host look for it.
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"1.MSG", "2.MSG", "3.msg"}));
  EXPECT_EQ(read_bytes(dir.file("3.msg")), expect.data());

  // And it reads back as a message of the area.
  EXPECT_EQ(base->seek_first(3), 0);
  EXPECT_EQ(base->load_header(), 0);
  EXPECT_EQ(base->subject(), "ZOZORUR: 555-0101 / Invoice");
  EXPECT_EQ(base->date_text(), "06-09-95");
  EXPECT_EQ(base->time_text(), "19:20");
  EXPECT_EQ(base->read_line(80), "First line");
  // The new number joins the open base's own map; no second open_base is needed.
  EXPECT_EQ(base->highest_number(), 3);
}

// Guards the word order of the stamps: the date word precedes the time word, though each word by
// itself is little-endian.
TEST_F(MsgDirWrite, DateWordComesFirstInTheStamps) {
  base->begin_new_message();
  base->set_date_text("05-17-23");
  base->set_time_text("09:15");
  ASSERT_EQ(base->store_message(), 0);
  Bytes b = read_bytes(dir.file("3.msg"));
  ASSERT_GE(b.size(), 190u);
  // 2023-05-17 is date word 0x56B1; 09:15:00 is time word 0x49E0.
  EXPECT_EQ((Bytes{b[176], b[177], b[178], b[179]}), (Bytes{0xB1, 0x56, 0xE0, 0x49}));
  // The arrival stamp at 180 follows the clock (2026) even though the message is dated 2023.
  DateTimeParts arrived = unpack_dos_time(msgdir::get_stamp(&b[180]));
  EXPECT_EQ(arrived.year, 2026);
  EXPECT_EQ(arrived.month, 12);
  EXPECT_EQ(arrived.day, 22);
  EXPECT_EQ(arrived.hour, 10);
}

// Text fields keep a closing NUL inside their width, so 36 bytes hold 35 characters and 72 hold
// 71; longer input is cut, not refused.
TEST_F(MsgDirWrite, FieldCutsAndTheDateField) {
  struct Case {
    const char* date;
    const char* time;
    std::string field;  // the 20 bytes at 144
  };
  const Case cases[] = {
      {"13-01-99", "23:59", std::string("01 ??? 99  23:59:00\0", 20)},
      {"12-31-79", "00:00", std::string("31 Dec 79  00:00:00\0", 20)},
      {"1-5", "7:5",
       std::string("   ??? "
                   "    7:5:00\0\0\0",
                   20)},
  };
  // Messages 1 and 2 come from SetUp, so the three cases land in 3.msg, 4.msg and 5.msg.
  int n = 3;
  for (const Case& c : cases) {
    base->begin_new_message();
    base->set_from_name(std::string(40, 'F'));
    base->set_to_name("To");
    base->set_subject(std::string(80, 'S'));
    base->set_date_text(c.date);
    base->set_time_text(c.time);
    ASSERT_EQ(base->store_message(), 0);
    Bytes b = read_bytes(dir.file(std::to_string(n++) + ".msg"));
    ASSERT_GE(b.size(), 190u);
    EXPECT_EQ(std::string(b.begin() + 144, b.begin() + 164), c.field) << c.date;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 36), std::string(35, 'F') + '\0');
    EXPECT_EQ(std::string(b.begin() + 72, b.begin() + 144), std::string(71, 'S') + '\0');
  }
}

TEST_F(MsgDirWrite, NumbersFlagsAndCost) {
  base->begin_new_message();
  base->set_cost(0x1234);
  // 70000 is 0x11170; the header field has 16 bits, so 0x1170 (4464) is stored.
  base->set_reply_to(70000);  // low 16 bits
  base->set_first_reply(9);
  base->set_private(true);
  base->set_local(true);
  base->set_kill_sent(true);
  base->set_file_req(true);
  base->set_audit_req(true);
  // Clearing must undo the earlier set and leave the neighbouring bits alone: the attribute word
  // ends as 0x4901, with nothing left of this flag.
  base->set_kill_sent(false);
  EXPECT_TRUE(base->is_private());  // getters read the file being composed
  ASSERT_EQ(base->store_message(), 0);
  Bytes b = read_bytes(dir.file("3.msg"));
  ASSERT_GE(b.size(), 190u);
  EXPECT_EQ(get_u16(&b[170]), 0x1234);
  EXPECT_EQ(get_u16(&b[184]), 70000 & 0xFFFF);
  EXPECT_EQ(get_u16(&b[188]), 9);
  EXPECT_EQ(get_u16(&b[186]), 0x0001 | 0x0100 | 0x0800 | 0x4000);
}

// Zones and points have no place in the header fields checked here, so netmail carries them in
// control lines: TOPT for the destination point, INTL for both zones. The origin's point is 0, so
// no FMPT line appears.
TEST_F(MsgDirWrite, NetmailControlLines) {
  base->set_mail_kind(kMailNet);
  base->begin_new_message();
  base->set_dest_addr(NetAddress{2, 280, 1, 7});
  base->set_orig_addr(NetAddress{1, 105, 2, 0});
  base->write_line("Body");
  // The literal is split because a hex escape takes in each hex digit that follows: "\x01FLAGS"
  // would begin with the escape \x01F.
  base->write_control_line(
      "\x01"
      "FLAGS DIR");
  ASSERT_EQ(base->store_message(), 0);
  EXPECT_EQ(body_of("3.msg"), std::string("\x01TOPT 7\r\x01INTL 2:280/1 1:105/2\rBody\r\x01"
                                          "FLAGS DIR\r") +
                                  '\0');
  Bytes b = read_bytes(dir.file("3.msg"));
  // Net and node are stored apart: destination net at 174 and node at 166, origin net at 172 and
  // node at 168.
  EXPECT_EQ(get_u16(&b[174]), 280);
  EXPECT_EQ(get_u16(&b[166]), 1);
  EXPECT_EQ(get_u16(&b[172]), 105);
  EXPECT_EQ(get_u16(&b[168]), 2);

  // The reader takes zones and points from those lines.
  EXPECT_EQ(base->seek_first(3), 0);
  EXPECT_EQ(base->load_header(), 0);
  NetAddress dest, orig;
  base->dest_addr(dest);
  base->orig_addr(orig);
  EXPECT_EQ(dest, (NetAddress{2, 280, 1, 7}));
  EXPECT_EQ(orig, (NetAddress{1, 105, 2, 0}));
}

// Sets the origin before the destination, the reverse of the test above: INTL waits until both
// addresses are known and still names the destination first. "Hello" has no CR, so one is put in
// before the FMPT line, as a control line must start its own line.
TEST_F(MsgDirWrite, AControlLineAfterTextStartsANewLine) {
  base->set_mail_kind(kMailNet);
  base->begin_new_message();
  base->write_text("Hello");
  base->set_orig_addr(NetAddress{2, 280, 1, 3});
  base->write_line("done\r");  // ends with CR already: no extra one before the next line
  base->set_dest_addr(NetAddress{1, 105, 2, 0});
  ASSERT_EQ(base->store_message(), 0);
  EXPECT_EQ(body_of("3.msg"), std::string("Hello\r\x01"
                                          "FMPT 3\rdone\r\r\x01INTL 1:105/2 2:280/1\r") +
                                  '\0');
}

TEST_F(MsgDirWrite, OtherMailKindsWriteNoControlLines) {
  for (uint8_t kind : {kMailLocal, kMailEcho}) {
    base->set_mail_kind(kind);
    base->begin_new_message();
    base->set_dest_addr(NetAddress{2, 280, 1, 7});
    base->set_orig_addr(NetAddress{1, 105, 2, 4});
    base->write_line("text");
    ASSERT_EQ(base->store_message(), 0);
    // The loop stores twice, as 3.msg and then 4.msg, so the name is taken from the base.
    std::string name = std::to_string(base->msg_number()) + ".msg";
    EXPECT_EQ(body_of(name), std::string("text\r\0", 6));
    Bytes b = read_bytes(dir.file(name));
    // The nets still reach the header; it is only the control lines that depend on the mail kind.
    EXPECT_EQ(get_u16(&b[174]), 280);
    EXPECT_EQ(get_u16(&b[172]), 105);
  }
}

TEST_F(MsgDirWrite, SetReceivedMarksALoadedMessageWithoutRewrite) {
  EXPECT_EQ(base->seek_first(2), 0);
  EXPECT_EQ(base->load_header(), 0);
  EXPECT_FALSE(base->is_received());
  base->set_received(true);
  EXPECT_TRUE(base->is_received());
  EXPECT_EQ(base->seek_prior(), 0);
  // The cursor is now on message 1, so loading it lets go of 2.MSG and its pending change.
  EXPECT_EQ(base->load_header(), 0);  // closing 2.MSG puts the change into the file
  Bytes b = read_bytes(dir.file("2.MSG"));
  EXPECT_EQ(get_u16(&b[186]), 0x0004);
  // Message 1 is the loaded one here and its bit is already clear, so the file's attribute must
  // remain 0.
  base->set_received(false);
  base.reset();
  EXPECT_EQ(get_u16(&read_bytes(dir.file("1.MSG"))[186]), 0);
}

// The map still says 3 is free, so storing has to notice the file itself, and in either letter
// case: 3.MSG blocks 3.msg. It moves on to 4 without overwriting, and the count of 4 includes the
// other program's message.
TEST_F(MsgDirWrite, ANumberTakenByAnotherProgramIsPassedOver) {
  write_bytes(dir.file("3.MSG"), build_msg(MsgFixture{}));  // after the map was built
  base->begin_new_message();
  base->write_line("mine");
  EXPECT_EQ(base->store_message(), 0);
  EXPECT_EQ(base->msg_number(), 4);
  EXPECT_EQ(body_of("4.msg"), std::string("mine\r\0", 6));
  EXPECT_EQ(read_bytes(dir.file("3.MSG")), build_msg(MsgFixture{}));
  EXPECT_EQ(base->message_count(), 4);
}

// An empty directory's first message is 1.MSG, unless the writer keeps that number for a
// tosser's high-water mark; the lowest number never goes below the highest one there.
TEST_F(MsgDirWrite, TheLowestNewNumberKeepsOneMsgFree) {
  ScratchDir empty;
  for (int32_t lowest : {1, 2}) {
    MsgDirBase area;
    area.set_base_path(empty.path());
    (void)area.open_base();  // an empty directory answers its own code, ready all the same
    area.set_lowest_new_number(lowest);
    area.begin_new_message();
    area.write_line("first");
    EXPECT_EQ(area.store_message(), 0);
    EXPECT_EQ(area.msg_number(), lowest);
    EXPECT_TRUE(path_exists(empty.file(std::to_string(lowest) + ".msg")));
    // Empties the directory again, so the second round also starts with no message.
    ASSERT_EQ(std::filesystem::remove(empty.file(std::to_string(lowest) + ".msg")), true);
  }
  // A lowest number of 2 is only a floor: with 1 and 2 in use the next number is 3 anyway.
  base->set_lowest_new_number(2);
  base->begin_new_message();
  base->write_line("third");
  EXPECT_EQ(base->store_message(), 0);
  EXPECT_EQ(base->msg_number(), 3);
}

// The composition gets its final name by a rename, so a failure there must hand back the host's
// code and leave neither 3.msg nor the draft.
TEST_F(MsgDirWrite, AFailedRenameStoresNothingAndLeavesNoTempFile) {
  test_host.add_fault({Op::kRename, platform::dos::kAccessDenied, "", 0, 1});
  base->begin_new_message();
  base->write_line("lost");
  EXPECT_EQ(base->store_message(), platform::dos::kAccessDenied);
  base.reset();
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"1.MSG", "2.MSG"}));
}

TEST_F(MsgDirWrite, AMessageNotWrittenWholeIsNotStored) {
  // A write of the composition fails (the disk is full): storing refuses with its code.
  test_host.add_fault({Op::kWrite, platform::dos::kDiskFull, "", 0, 1});
  base->begin_new_message();
  base->write_line(std::string(5000, 'w'));
  EXPECT_EQ(base->store_message(), platform::dos::kDiskFull);
  // A body that would run past the offsets a file can have is refused, never cut.
  base->begin_new_message();
  base->write_line("start");
  // Offsets are 32-bit signed and the body starts at 190, so this position would lie at
  // 2147483836, past the limit of 2147483647. The code returned below also shows that the
  // disk-full failure did not carry over into the new composition.
  base->set_text_position(INT32_MAX - 1);
  base->write_char('x');
  EXPECT_EQ(base->store_message(), msgdir::kErrBodyTooLong);
  base.reset();
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"1.MSG", "2.MSG"}));
}

TEST_F(MsgDirWrite, RewriteHeaderWritesTheChangesAndReportsAFailedOne) {
  ASSERT_EQ(base->seek_first(1), 0);
  ASSERT_EQ(base->load_header(), 0);
  base->set_received(true);
  EXPECT_EQ(base->rewrite_header(), 0);
  EXPECT_EQ(read_bytes(dir.file("1.MSG"))[186], 0x04);
  test_host.add_fault({Op::kWrite, platform::dos::kDiskFull, "1.msg", 0, -1});
  base->set_private(true);
  EXPECT_EQ(base->rewrite_header(), platform::dos::kDiskFull);
  // The private bit would have made this byte 0x05; it stays 0x04 because the write failed.
  EXPECT_EQ(read_bytes(dir.file("1.MSG"))[186], 0x04);
  test_host.clear_faults();
}

TEST_F(MsgDirWrite, NoNumberAbove31999) {
  ScratchDir full;
  write_bytes(full.file("31999.msg"), build_msg(MsgFixture{}));
  MsgDirBase area;
  area.set_base_path(full.path());
  ASSERT_EQ(area.open_base(), 0);
  area.begin_new_message();
  area.write_line("no room");
  EXPECT_NE(area.store_message(), 0);
  EXPECT_EQ(area.highest_number(), 31999);
  // No message 1 exists; the search goes on to the next higher number, 31999.
  EXPECT_EQ(area.seek_first(1), 0);
  EXPECT_EQ(area.load_header(), 0);  // drops the unstored composition
  EXPECT_EQ(list_dir(full.path()), (std::vector<std::string>{"31999.msg"}));
}

// begin_new_message returns nothing, so a failed start must be remembered: the setters and writers
// after it do no harm, and store_message gives 1001 when the temporary file cannot be created and
// 1002 when it cannot be opened.
TEST_F(MsgDirWrite, AFailedStartStoresNothing) {
  test_host.add_fault({Op::kCreateNew, platform::dos::kAccessDenied, "", 0, -1});
  base->begin_new_message();
  base->set_subject("nowhere");
  base->write_line("nowhere");
  EXPECT_EQ(base->store_message(), 1001);
  test_host.clear_faults();

  // The temporary file is made but will not open: it is not left behind.
  test_host.add_fault({Op::kOpen, platform::dos::kAccessDenied, "", 0, -1});
  base->begin_new_message();
  base->write_line("nowhere");
  EXPECT_EQ(base->store_message(), 1002);
  test_host.clear_faults();
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"1.MSG", "2.MSG"}));
  EXPECT_EQ(base->highest_number(), 2);
}

// A loaded message is not a composition; storing must fail rather than save message 1 again under
// a new number.
TEST_F(MsgDirWrite, StoringWithoutACompositionTouchesNothing) {
  EXPECT_EQ(base->seek_first(1), 0);
  EXPECT_EQ(base->load_header(), 0);
  EXPECT_NE(base->store_message(), 0);
  base.reset();
  EXPECT_EQ(read_bytes(dir.file("1.MSG")), build_msg(MsgFixture{}));
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"1.MSG", "2.MSG"}));
}

// Covers three ways to drop a draft: starting another, loading a stored message and destroying the
// base. Each must delete the temporary file.
TEST_F(MsgDirWrite, AnAbandonedCompositionLeavesNothing) {
  base->begin_new_message();
  base->write_line("draft one");
  base->begin_new_message();  // drops the first draft
  base->write_line("draft two");
  EXPECT_EQ(list_dir(dir.path()).size(), 3u);  // the two messages and one draft
  EXPECT_EQ(base->seek_first(1), 0);
  EXPECT_EQ(base->load_header(), 0);
  EXPECT_EQ(list_dir(dir.path()).size(), 2u);
  base->begin_new_message();
  base.reset();  // destroy
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"1.MSG", "2.MSG"}));
}

TEST_F(MsgDirWrite, ALongBodyAndHeaderChangesAfterIt) {
  base->begin_new_message();
  std::string body;
  // Adds up to 7990 bytes of text, so going back to the header afterwards is a real move within
  // the file.
  for (int i = 0; i < 300; ++i) body += "line " + std::to_string(i) + " of a long message\r";
  base->write_text(body);
  base->set_subject("set after the body");  // the header is back in the window
  base->set_crash(true);
  ASSERT_EQ(base->store_message(), 0);
  EXPECT_EQ(body_of("3.msg"), body + std::string(1, '\0'));
  EXPECT_EQ(base->seek_first(3), 0);
  EXPECT_EQ(base->load_header(), 0);
  EXPECT_EQ(base->subject(), "set after the body");
  EXPECT_TRUE(base->is_crash());
}

TEST_F(MsgDirWrite, CreateBaseMakesTheDirectory) {
  ScratchDir root;
  MsgDirBase area;
  area.set_base_path(root.path() + "/net/mail");
  EXPECT_FALSE(area.base_exists());
  // Both "net" and "mail" are missing, so the parent directory has to be made as well.
  EXPECT_EQ(area.create_base(100, 10), 0);
  EXPECT_TRUE(std::filesystem::is_directory(root.path() + "/net/mail"));
  // 500 reports an empty area, not a failed open; the base can be written to at once.
  EXPECT_EQ(area.open_base(), 500);  // no message yet
  area.begin_new_message();
  area.write_line("first");
  EXPECT_EQ(area.store_message(), 0);
  EXPECT_EQ(area.msg_number(), 1);
  EXPECT_TRUE(area.base_exists());
  EXPECT_EQ(list_dir(root.path() + "/net/mail"), (std::vector<std::string>{"1.msg"}));
}

}  // namespace
