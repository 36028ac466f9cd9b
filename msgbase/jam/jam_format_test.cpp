// Tests of the JAM records' codecs, the name CRC and the date stamps.
#include "msgbase/jam/jam_format.h"

#include <gtest/gtest.h>

#include "msgbase/dos_dates.h"
#include "msgbase/jam/jam_test_fixture.h"

using namespace jam;

// An empty name returns the CRC's starting value, 0xFFFFFFFF, which shows that no final complement
// is applied. A CRC that complements its result, as zip's does, gives 0x352441C2 for "abc"; this
// one keeps the inverse, 0xCADBBE3D.
TEST(JamNameCrc, KnownValuesAndCase) {
  EXPECT_EQ(name_crc(""), 0xFFFFFFFFu);
  EXPECT_EQ(name_crc("abc"), 0xCADBBE3Du);
  EXPECT_EQ(name_crc("ABC"), name_crc("abc"));
  // Only A to Z are lower-cased: accented letters keep their bytes.
  EXPECT_NE(name_crc("\xC4"), name_crc("\xE4"));
  EXPECT_EQ(name_crc("\xC4x"), jamtest::ref_name_crc("\xC4x"));
  // The sample written by another program: the index CRC of "Recipient 1".
  EXPECT_EQ(name_crc("Recipient 1"), 0x71A87E44u);
}

// Each row goes to parts and back, so an error in one direction can't hide behind the other. The
// 2100 rows lie 5097600 seconds apart, which is 59 days (31 + 28): a February 29 in 2100 would
// shift the second one.
TEST(JamDateStamp, ConvertsBothWaysOverTheUnsignedRange) {
  struct Case {
    uint32_t stamp;
    uint16_t year, month, day, hour, minute, second;
  } cases[] = {
      {0, 1970, 1, 1, 0, 0, 0},
      {826036258, 1996, 3, 5, 14, 30, 58},   // written by another program
      {951782400, 2000, 2, 29, 0, 0, 0},     // leap day of a 400-year
      {2147483647, 2038, 1, 19, 3, 14, 7},   // the last signed second
      {2147483648u, 2038, 1, 19, 3, 14, 8},  // beyond it
      {3439756800u, 2079, 1, 1, 0, 0, 0},    // year 79 of a date text
      {4102444800u, 2100, 1, 1, 0, 0, 0},    // 2100 is no leap year
      {4107542400u, 2100, 3, 1, 0, 0, 0},
      {4294967295u, 2106, 2, 7, 6, 28, 15},  // the last stamp
  };
  for (const Case& c : cases) {
    DateTimeParts p = stamp_to_parts(c.stamp);
    EXPECT_EQ(p.year, c.year) << c.stamp;
    EXPECT_EQ(p.month, c.month) << c.stamp;
    EXPECT_EQ(p.day, c.day) << c.stamp;
    EXPECT_EQ(p.hour, c.hour) << c.stamp;
    EXPECT_EQ(p.minute, c.minute) << c.stamp;
    EXPECT_EQ(p.second, c.second) << c.stamp;
    EXPECT_EQ(parts_to_stamp(p), c.stamp);
  }
  // Parts outside the range clamp instead of wrapping: the day before 1970 gives 0, not a stamp
  // near the top of the range.
  DateTimeParts before;
  before.year = 1969;
  before.month = 12;
  before.day = 31;
  EXPECT_EQ(parts_to_stamp(before), 0u);
  // The last stamp falls in February 2106, so 2107 clamps to the highest value.
  DateTimeParts after;
  after.year = 2107;
  after.month = 1;
  after.day = 1;
  EXPECT_EQ(parts_to_stamp(after), 0xFFFFFFFFu);
}

TEST(JamRecords, MessageHeaderDecodesFieldByFieldAndEncodesBack) {
  RecordBuilder b;
  // The length 4 is passed because a plain literal would stop at the NUL and drop the signature's
  // last byte.
  b.raw(std::string("JAM\0", 4)).u16(1).u16(7).u32(125).u32(3).u32(0x11111111).u32(0x22222222);
  b.u32(4).u32(5).u32(6).u32(1000).u32(2000).u32(3000).u32(42).u32(0x80000005).u32(9);
  b.u32(12345).u32(678).u32(0xFFFFFFFF).u16(77).u16(0xBEEF);
  // The decoder gets a bare pointer without a length, so a record of the wrong size must stop the
  // test here.
  ASSERT_EQ(b.size(), kMessageHeaderSize);
  JamMessageHeader h;
  decode_message_header(b.data().data(), h);
  EXPECT_EQ(h.revision, 1);
  EXPECT_EQ(h.reserved_word, 7);
  EXPECT_EQ(h.subfield_len, 125u);
  EXPECT_EQ(h.times_read, 3u);
  EXPECT_EQ(h.msgid_crc, 0x11111111u);
  EXPECT_EQ(h.reply_crc, 0x22222222u);
  EXPECT_EQ(h.reply_to, 4u);
  EXPECT_EQ(h.reply_first, 5u);
  EXPECT_EQ(h.reply_next, 6u);
  EXPECT_EQ(h.date_written, 1000u);
  EXPECT_EQ(h.date_received, 2000u);
  EXPECT_EQ(h.date_processed, 3000u);
  EXPECT_EQ(h.message_number, 42u);
  EXPECT_EQ(h.attribute, 0x80000005u);
  EXPECT_EQ(h.attribute2, 9u);
  EXPECT_EQ(h.text_offset, 12345u);
  EXPECT_EQ(h.text_length, 678u);
  EXPECT_EQ(h.password_crc, 0xFFFFFFFFu);
  EXPECT_EQ(h.cost, 77);
  Bytes out(kMessageHeaderSize);
  encode_message_header(h, out.data());
  // The byte comparison also covers what was not checked by name, such as the signature and the
  // closing 0xBEEF word.
  EXPECT_EQ(out, b.data());
}

TEST(JamRecords, BaseHeaderIndexAndLastReadLayouts) {
  Bytes raw = jamtest::base_header_bytes(17, 5, 9, 1234);
  raw[500] = 0xAB;  // reserved bytes are carried
  JamBaseHeader h;
  decode_base_header(raw.data(), h);
  EXPECT_EQ(h.base_msg_num, 17u);
  EXPECT_EQ(h.active_msgs, 5u);
  EXPECT_EQ(h.mod_counter, 9u);
  EXPECT_EQ(h.date_created, 1234u);
  EXPECT_EQ(h.password_crc, 0xFFFFFFFFu);
  Bytes out(kBaseHeaderSize);
  encode_base_header(h, out.data());
  EXPECT_EQ(out, raw);

  RecordBuilder e;
  // The offset is signed: -1 marks an entry without a header.
  e.u32(0xCADBBE3D).i32(-1);
  JamIndexEntry entry;
  decode_index_entry(e.data().data(), entry);
  EXPECT_EQ(entry.name_crc, 0xCADBBE3Du);
  EXPECT_EQ(entry.header_offset, -1);
  EXPECT_FALSE(entry.live());
  // Being live takes both a header offset and a CRC other than kNoCrc, so each is spoiled in turn.
  // 1024 is the first offset past the base header.
  entry.header_offset = 1024;
  EXPECT_TRUE(entry.live());
  entry.name_crc = kNoCrc;
  EXPECT_FALSE(entry.live());

  RecordBuilder r;
  // Four different values, so that two swapped fields would show.
  r.u32(1).u32(2).u32(3).u32(4);
  JamLastRead lr;
  decode_last_read(r.data().data(), lr);
  EXPECT_EQ(lr.user_crc, 1u);
  EXPECT_EQ(lr.user_id, 2u);
  EXPECT_EQ(lr.last_read_msg, 3u);
  EXPECT_EQ(lr.high_read_msg, 4u);
  Bytes lr_out(kLastReadSize);
  encode_last_read(lr, lr_out.data());
  EXPECT_EQ(lr_out, r.data());
}
