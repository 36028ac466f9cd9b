// EzycomBase composing: the stored header and body bytes, the stamp from the date and time
// texts, and the recipient lookup, export flags and message counts files.
#include <sys/stat.h>
#include <unistd.h>

#include "msgbase/ezycom/ezycom_test_fixture.h"
#include "msgbase/text_helpers.h"

using namespace ezycom;

namespace {

// Packs as DOS does: the date goes in the high word and the time in the low word, with seconds
// left at 0. For 2001-03-05 07:04 the date is 21 << 9 | 3 << 5 | 5 = 0x2A65 and the time is 7 <<
// 11 | 4 << 5 = 0x3880, so the stamp is 0x2A653880.
uint32_t stamp(int y, int mo, int d, int h, int mi) {
  uint32_t date = static_cast<uint32_t>(((y - 1980) << 9) | (mo << 5) | d);
  uint32_t time = static_cast<uint32_t>((h << 11) | (mi << 5));
  return (date << 16) | time;
}

// The recipient key computed bit by bit, apart from the table-driven code under test.
uint32_t reference_key(const std::string& name) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : name) {
    uint8_t b = static_cast<uint8_t>(c);
    // Folding covers ASCII a to z and nothing else; other bytes enter the key as they are.
    if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 32);
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  // There is no final inversion, so the key is the complement of the usual CRC-32, and an empty
  // name gives 0xFFFFFFFF.
  return crc;
}

// A little-endian word of four bytes, read here apart from the codecs under test.
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Clips at the end of the data instead of reading past it. A slice asked for with more bytes than
// remain comes back short, and the tests below use that to show that nothing follows a body.
Bytes slice(const Bytes& b, size_t at, size_t n) {
  if (at > b.size()) return {};
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
               b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + n)));
}

class EzycomWriteTest : public EzycomTest {
 protected:
  // Starting with one message means that the first store in a test becomes number 2 and its body
  // starts at offset 5. The area is opened last because the files must exist by then; a failed
  // ASSERT here keeps the test body from running.
  void SetUp() override {
    build_area(7, {HeaderFields{}});  // one message already there, body "Text\r" (5 bytes)
    build_shared();
    b.set_base_path(area_text(7) + base());
    ASSERT_EQ(b.open_base(), 0);
  }
  // Message numbers start at 1 and records are 186 bytes, so message 2 is read from offset 186.
  Bytes header_record(int number) {
    return slice(read_bytes(header_path(7)), 186 * (number - 1), 186);
  }
  // These three read the disk again at each call, so a test sees what the store wrote and not what
  // the object remembers.
  Bytes fast() { return read_bytes(dir.file("MsgFast.Bbs")); }
  Bytes flags() { return read_bytes(dir.file("MsgExprt.Bbs")); }
  Bytes counts() { return read_bytes(dir.file("MsgCount.Bbs")); }
  EzycomBase b;
};

TEST_F(EzycomWriteTest, StoredMessageIsLaidOutFieldByField) {
  b.begin_new_message();
  b.set_from_name("Joe Sysop");
  b.set_to_name("Fax Gateway");
  b.set_subject("ZOZORUR: 5551234/Figures");
  b.set_dest_addr({2, 280, 5, 12});
  b.set_orig_addr({1, 105, 42, 3});
  b.set_cost(65);
  // The header keeps a 16-bit word, so 0x12345 is stored as 0x2345, the value expected below.
  b.set_reply_to(0x12345);  // low 16 bits
  b.set_first_reply(9);
  b.set_date_text("03-05-01");
  b.set_time_text("07:04");
  b.set_private(true);
  b.set_local(true);
  b.set_crash(true);
  b.set_file_req(true);
  // write_line adds the CR itself while write_text adds nothing, so the CR after "figures." in the
  // stored body comes from store_message.
  b.write_line("Hello,");
  b.write_text("the figures.");
  ASSERT_EQ(b.store_message(), 0);
  EXPECT_EQ(b.last_error(), 0);
  EXPECT_EQ(b.msg_number(), 2);

  HeaderFields h;
  h.reply_to = 0x2345;
  h.first_reply = 9;
  h.dest = {2, 280, 5, 12};
  h.orig = {1, 105, 42, 3};
  h.cost = 65;
  h.msg_attr = kMsgPrivate | kMsgLocal;
  h.net_attr = kNetCrash | kNetFileReq;
  // The one date and time pair set above fills both stamps of the record.
  h.posted_at = h.received_at = stamp(2001, 3, 5, 7, 4);
  h.who_to = "Fax Gateway";
  h.who_from = "Joe Sysop";
  h.subject = "ZOZORUR: 5551234/Figures";
  // The length is given because the literal contains a NUL at which the constructor would
  // otherwise stop. It adds up as 6 + 1 for "Hello," and its CR, 12 + 1 for the second line and
  // its CR, and 1 for the NUL, making 21.
  const std::string body("Hello,\rthe figures.\r\0", 21);
  EXPECT_EQ(header_record(2), header_bytes(h, 5, 21));
  EXPECT_EQ(read_bytes(body_path(7)).size(), 5u + 21u);
  EXPECT_EQ(slice(read_bytes(body_path(7)), 5, 21), Bytes(body.begin(), body.end()));

  // It reads back through the reading side.
  EXPECT_EQ(b.seek_first(2), 0);
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.date_text(), "03-05-01");
  EXPECT_EQ(b.time_text(), "07:04");
  EXPECT_EQ(b.rewind_text(), 0);
  EXPECT_EQ(b.read_line(80), "Hello,");
  EXPECT_EQ(b.read_line(80), "the figures.");
}

TEST_F(EzycomWriteTest, EmptyBodiesAreStoredAsCrAndNul) {
  // A second object on the same area. It stores message 2 after b was opened, yet b must then get
  // number 3, so the next number has to come from the file and not from a count remembered at
  // opening.
  EzycomBase fresh;  // right after construction: no begin_new_message
  fresh.set_base_path(area_text(7) + base());
  ASSERT_EQ(fresh.open_base(), 0);
  ASSERT_EQ(fresh.store_message(), 0);
  EXPECT_EQ(fresh.msg_number(), 2);
  b.begin_new_message();
  ASSERT_EQ(b.store_message(), 0);  // after an earlier store
  EXPECT_EQ(b.msg_number(), 3);
  b.begin_new_message();
  // Beginning again must drop both the text and the knowledge that it ended in CR. If the latter
  // survived, the next empty body would get the NUL alone and be 1 byte long instead of 2.
  b.write_line("unfinished");  // ends with CR, never stored
  b.begin_new_message();
  ASSERT_EQ(b.store_message(), 0);
  for (int n = 2; n <= 4; ++n) {
    Bytes rec = header_record(n);
    // Bytes 4 to 7 hold where the body starts and bytes 8 to 11 its length. With two bytes per
    // empty body, messages 2, 3 and 4 start at 5, 7 and 9.
    EXPECT_EQ(le32(rec.data() + 4), static_cast<uint32_t>(5 + 2 * (n - 2))) << n;
    EXPECT_EQ(le32(rec.data() + 8), 2u) << n;
  }
  EXPECT_EQ(slice(read_bytes(body_path(7)), 5, 6), Bytes({13, 0, 13, 0, 13, 0}));
}

TEST_F(EzycomWriteTest, BodyEndingInCrGetsOnlyTheNul) {
  b.begin_new_message();
  b.write_text("One\r\n");  // LF keeps the CR as last
  ASSERT_EQ(b.store_message(), 0);
  // Ten bytes are asked for and six expected, so the comparison also fails if a second CR was
  // added. The next body therefore starts at 5 + 6 = 11.
  EXPECT_EQ(slice(read_bytes(body_path(7)), 5, 10), Bytes({'O', 'n', 'e', 13, 10, 0}));
  b.begin_new_message();
  // The soft CR, 0x8D, does not count as a line end, so the store has to add a hard CR before the
  // NUL.
  b.write_text(std::string("Two\r\x8D", 5));  // a soft CR clears it
  ASSERT_EQ(b.store_message(), 0);
  EXPECT_EQ(slice(read_bytes(body_path(7)), 11, 10), Bytes({'T', 'w', 'o', 13, 0x8D, 13, 0}));
}

// The two-digit year splits at 80: 79 becomes 2079 and 80 becomes 1980. The longer date is cut
// before it is parsed, so "03-05-2001" turns into "03-05-20" and gives the year 2020, not 2001.
TEST_F(EzycomWriteTest, YearsBelow80AreThisCentury) {
  struct Case {
    const char* date;
    const char* time;
    uint32_t packed;
  } cases[] = {
      {"12-31-79", "23:59", stamp(2079, 12, 31, 23, 59)},
      {"01-01-80", "00:00", stamp(1980, 1, 1, 0, 0)},
      {"06-15-99", "12:30", stamp(1999, 6, 15, 12, 30)},
      {"xx-01-05", "ab:07", stamp(2005, 0, 1, 0, 7)},       // parts that are no number count 0
      {"03-05-2001", "07:04:59", stamp(2020, 3, 5, 7, 4)},  // texts cut to 8 and 5
  };
  // Message 1 comes from SetUp; the increment before use makes the five cases messages 2 to 6.
  int number = 1;
  for (const Case& c : cases) {
    b.begin_new_message();
    b.set_date_text(c.date);
    b.set_time_text(c.time);
    ASSERT_EQ(b.store_message(), 0);
    Bytes rec = header_record(++number);
    // Both stamps, at offsets 33 and 37, must hold the same value.
    EXPECT_EQ(le32(rec.data() + 33), c.packed) << c.date;
    EXPECT_EQ(le32(rec.data() + 37), c.packed) << c.date;
  }
  // The texts are kept from one message to the next.
  b.begin_new_message();
  ASSERT_EQ(b.store_message(), 0);
  EXPECT_EQ(le32(header_record(++number).data() + 33), stamp(2020, 3, 5, 7, 4));
}

TEST_F(EzycomWriteTest, FieldsAreCutToTheirWidths) {
  b.begin_new_message();
  // Each text is longer than its field: 40 and 36 characters against 35, and 80 against 72.
  b.set_from_name(std::string(40, 'F'));
  b.set_to_name(std::string(36, 'T'));
  b.set_subject(std::string(80, 'S'));
  ASSERT_EQ(b.store_message(), 0);
  Bytes rec = header_record(2);
  // These are the length bytes in front of the texts. The offsets follow from the widths: 41 + 1 +
  // 35 = 77, 77 + 1 + 35 = 113, and 113 + 1 + 72 = 186, the end of the record.
  EXPECT_EQ(rec[41], 35);
  EXPECT_EQ(rec[77], 35);
  EXPECT_EQ(rec[113], 72);
  EXPECT_EQ(b.seek_first(2), 0);
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.from_name(), std::string(35, 'F'));
  EXPECT_EQ(b.subject(), std::string(72, 'S'));
}

// An entry is 8 bytes: the key of the recipient, the area and the message number. Message 3 is
// stored as received and leaves no entry, so the numbers go from 2 to 4. The keys expected are
// those of the upper-case names, though the names were set in mixed and lower case.
TEST_F(EzycomWriteTest, FastLookupEntryForUnreceivedMessagesOnly) {
  b.begin_new_message();
  b.set_to_name("Fax Gateway");
  ASSERT_EQ(b.store_message(), 0);
  b.begin_new_message();
  b.set_to_name("Somebody");
  b.set_received(true);
  ASSERT_EQ(b.store_message(), 0);
  b.begin_new_message();
  b.set_to_name("zed");
  ASSERT_EQ(b.store_message(), 0);
  Bytes expected = RecordBuilder()
                       .u32(reference_key("FAX GATEWAY"))
                       .u16(7)
                       .u16(2)
                       .u32(reference_key("ZED"))
                       .u16(7)
                       .u16(4)
                       .data();
  EXPECT_EQ(fast(), expected);
  EXPECT_EQ(name_key("Fax Gateway"), reference_key("FAX GATEWAY"));
}

// The same set_echo_pending call gives a different bit by mail kind: none in a local area, the
// echo bit in an echo area and the net bit in a net area. The export flag must follow the stored
// bit, not the call.
TEST_F(EzycomWriteTest, ExportFlagSetByEchoOrNetPendingOnly) {
  b.set_mail_kind(kMailLocal);
  b.begin_new_message();
  b.set_echo_pending(true);  // no bit in a local area
  ASSERT_EQ(b.store_message(), 0);
  EXPECT_EQ(header_record(2)[30], 0);
  EXPECT_EQ(flags(), Bytes(1024, 0));

  b.set_mail_kind(kMailEcho);
  b.begin_new_message();
  ASSERT_EQ(b.store_message(), 0);  // echo area, nothing pending
  EXPECT_EQ(flags(), Bytes(1024, 0));
  b.begin_new_message();
  b.set_echo_pending(true);
  ASSERT_EQ(b.store_message(), 0);
  EXPECT_EQ(header_record(4)[30], kMsgEchoPending);
  Bytes expected(1024, 0);
  // The file has one byte per area, counted from area 1, so area 7 is at index 6.
  expected[6] = 1;
  EXPECT_EQ(flags(), expected);

  // Cleared so that the flag found after the next store must come from that store.
  write_bytes(dir.file("MsgExprt.Bbs"), Bytes(1024, 0));
  b.set_mail_kind(kMailNet);
  b.begin_new_message();
  b.set_echo_pending(true);
  ASSERT_EQ(b.store_message(), 0);
  EXPECT_EQ(header_record(5)[30], kMsgNetPending);
  EXPECT_EQ(flags(), expected);
}

// Counts are 16-bit little-endian words from area 1 on, so area 7 is at 2 * (7 - 1) = 12. The file
// is replaced between the two stores, which also shows that the count is read from disk at each
// store.
TEST_F(EzycomWriteTest, StoringInArea7CountsAtByte12) {
  Bytes c(2048, 0);
  c[12] = 41;
  c[14] = 3;  // area 8 is left alone
  write_bytes(dir.file("MsgCount.Bbs"), c);
  b.begin_new_message();
  ASSERT_EQ(b.store_message(), 0);
  c[12] = 42;
  EXPECT_EQ(counts(), c);
  // A word of 0xFFFF wraps to 0.
  c[12] = 0xFF;
  c[13] = 0xFF;
  write_bytes(dir.file("MsgCount.Bbs"), c);
  b.begin_new_message();
  ASSERT_EQ(b.store_message(), 0);
  c[12] = 0;
  c[13] = 0;
  EXPECT_EQ(counts(), c);
}

TEST_F(EzycomWriteTest, BodiesOfAnyLengthAreStoredWhole) {
  for (size_t length : {size_t{16000}, size_t{16100}, size_t{1} << 20}) {
    // The old size of the body file is where the new body must start.
    const Bytes before = read_bytes(body_path(7));
    b.begin_new_message();
    b.write_text(std::string(length, 'x'));
    ASSERT_EQ(b.store_message(), 0);
    Bytes rec = header_record(b.msg_number());
    EXPECT_EQ(le32(rec.data() + 4), before.size());
    // The two extra bytes are the closing CR and NUL.
    EXPECT_EQ(le32(rec.data() + 8), length + 2);
    Bytes body = read_bytes(body_path(7));
    ASSERT_EQ(body.size(), before.size() + length + 2);
    EXPECT_EQ(slice(body, body.size() - 3, 3), Bytes({'x', 13, 0}));
  }
}

TEST_F(EzycomWriteTest, BodyEndingBeyondWhatTheHeaderCanDescribeIsRefused) {
  // text_start and text_length are signed 32-bit: a body may end at offset 2^31 - 1. A sparse
  // body file stands for one that full.
  struct Case {
    // The 12 bytes stored below bring the first case to exactly INT32_MAX; the second would end
    // one byte beyond it.
    int64_t file_size;
    uint16_t code;
  } cases[] = {{INT32_MAX - 12, 0}, {INT32_MAX - 11, kErrBodyTooLong}};
  for (const Case& c : cases) {
    ASSERT_EQ(truncate(body_path(7).c_str(), c.file_size), 0);
    const Bytes headers = read_bytes(header_path(7));
    b.begin_new_message();
    b.write_text("0123456789");  // with CR and NUL: 12 bytes
    EXPECT_EQ(b.store_message(), c.code) << c.file_size;
    // The size is asked for with stat because reading the file would load about 2 GB.
    struct stat st;
    ASSERT_EQ(stat(body_path(7).c_str(), &st), 0);
    if (c.code != 0) {
      // A refusal must come before anything is written: both files stay as they were.
      EXPECT_EQ(st.st_size, c.file_size);
      EXPECT_EQ(read_bytes(header_path(7)), headers);
      continue;
    }
    EXPECT_EQ(st.st_size, INT32_MAX);
    EXPECT_EQ(le32(header_record(2).data() + 4), static_cast<uint32_t>(c.file_size));
    ASSERT_EQ(b.seek_first(2), 0);
    ASSERT_EQ(b.load_header(), 0);
    ASSERT_EQ(b.rewind_text(), 0);
    EXPECT_EQ(b.read_line(80), "0123456789");
    // Cuts the header file back to its first record so that the next case again starts with one
    // message.
    ASSERT_EQ(truncate(header_path(7).c_str(), 186), 0);
  }
}

// The position is held between 0 and the characters collected. Moved to 20000 after "abc" it
// counts as 3, giving 3 + 2 = 5 bytes; moved to -40 it counts as 0, so "z" gives 1 + 2 = 3.
TEST_F(EzycomWriteTest, CollectedCountMovedOutsideTheBodyIsClamped) {
  b.begin_new_message();
  b.write_text("abc");
  b.set_text_position(20000);
  ASSERT_EQ(b.store_message(), 0);
  EXPECT_EQ(le32(header_record(2).data() + 8), 5u);
  b.begin_new_message();
  b.set_text_position(-40);
  b.write_text("z");
  ASSERT_EQ(b.store_message(), 0);
  EXPECT_EQ(le32(header_record(3).data() + 8), 3u);
  EXPECT_EQ(slice(read_bytes(body_path(7)), 5, 8), Bytes({'a', 'b', 'c', 13, 0, 'z', 13, 0}));
}

// If a failed read counted as 0, the store would write 1 over the 41. The message itself is still
// stored, but goes uncounted: the second store brings the word to 42, not 43.
TEST_F(EzycomWriteTest, CountThatCannotBeReadIsNotStartedAgainFromZero) {
  Bytes c(2048, 0);
  c[12] = 41;
  write_bytes(dir.file("MsgCount.Bbs"), c);
  test_host.add_fault({platform::Op::kRead, platform::dos::kReadFault, "msgcount", 0, -1});
  b.begin_new_message();
  ASSERT_EQ(b.store_message(), 0);
  test_host.clear_faults();
  EXPECT_EQ(counts(), c);
  b.begin_new_message();
  ASSERT_EQ(b.store_message(), 0);
  c[12] = 42;
  EXPECT_EQ(counts(), c);
}

TEST_F(EzycomWriteTest, MissingSharedFilesDoNotFailTheStore) {
  std::remove(dir.file("MsgFast.Bbs").c_str());
  std::remove(dir.file("MsgExprt.Bbs").c_str());
  std::remove(dir.file("MsgCount.Bbs").c_str());
  b.set_mail_kind(kMailEcho);
  b.begin_new_message();
  b.set_echo_pending(true);
  ASSERT_EQ(b.store_message(), 0);
  EXPECT_EQ(b.message_count(), 2);
  // The store must not create the shared files either, so the directory holds nothing but the
  // area.
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>({"AREA1"}));
}

TEST_F(EzycomWriteTest, TornHeaderTailIsOverwrittenByTheNextRecord) {
  Bytes headers = read_bytes(header_path(7));
  // One whole record and 50 stray bytes. The torn part is not a message, so the new record is
  // number 2 at offset 186 and the file ends at 2 * 186 = 372.
  headers.resize(186 + 50, 0xEE);
  write_bytes(header_path(7), headers);
  b.begin_new_message();
  b.set_subject("Second");
  ASSERT_EQ(b.store_message(), 0);
  EXPECT_EQ(read_bytes(header_path(7)).size(), 372u);
  EXPECT_EQ(b.msg_number(), 2);
  EXPECT_EQ(b.seek_first(2), 0);
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.subject(), "Second");
}

TEST_F(EzycomWriteTest, BodyFileThatCannotBeOpenedGivesFiveAndWritesNothing) {
  const Bytes headers = read_bytes(header_path(7));
  const Bytes bodies = read_bytes(body_path(7));
  // The open fails with "path not found", but the store must report access denied, so the code of
  // the host is not passed on here.
  test_host.add_fault({platform::Op::kOpen, platform::dos::kPathNotFound, "msgt007", 0, -1});
  b.begin_new_message();
  EXPECT_EQ(b.store_message(), platform::dos::kAccessDenied);
  EXPECT_EQ(b.last_error(), platform::dos::kAccessDenied);
  test_host.clear_faults();
  EXPECT_EQ(read_bytes(header_path(7)), headers);
  EXPECT_EQ(read_bytes(body_path(7)), bodies);
  EXPECT_EQ(counts(), Bytes(2048, 0));
}

// The lookup and count files may change only after the header is on disk; otherwise they would
// refer to a message that is not there.
TEST_F(EzycomWriteTest, HeaderWriteFailureIsReportedAndSharedFilesStayUntouched) {
  test_host.add_fault({platform::Op::kWrite, platform::dos::kDiskFull, "msgh007", 0, -1});
  b.begin_new_message();
  b.set_to_name("Someone");
  EXPECT_EQ(b.store_message(), platform::dos::kDiskFull);
  test_host.clear_faults();
  EXPECT_EQ(b.message_count(), 1);
  EXPECT_TRUE(fast().empty());
  EXPECT_EQ(counts(), Bytes(2048, 0));
  // The body file was released: the next store works.
  b.begin_new_message();
  EXPECT_EQ(b.store_message(), 0);
  EXPECT_EQ(b.message_count(), 2);
}

TEST_F(EzycomWriteTest, StoreWithoutAnOpenAreaFails) {
  EzycomBase closed;
  closed.set_base_path(area_text(7) + base());
  closed.begin_new_message();
  EXPECT_NE(closed.store_message(), 0);
  EXPECT_EQ(read_bytes(body_path(7)).size(), 5u);
}

TEST_F(EzycomWriteTest, StoredMessageCanBeRewrittenAndDeleted) {
  b.begin_new_message();
  b.set_to_name("X");
  ASSERT_EQ(b.store_message(), 0);
  // After a store the object still stands on the stored message, so rewriting and deleting act on
  // record 2 without a seek.
  b.set_received(true);
  EXPECT_EQ(b.rewrite_header(), 0);
  EXPECT_EQ(header_record(2)[30], kMsgReceived);
  EXPECT_EQ(b.delete_message(), 0);
  // Deleting sets a bit and leaves the record in place; walking the area then skips it.
  EXPECT_EQ(header_record(2)[30], kMsgReceived | kMsgDeleted);
  EXPECT_EQ(walk_forward(b), std::vector<int32_t>({1}));
}

}  // namespace
