// Fax jobs through build/relaydoc over a JAM area laid out byte by byte: control subfields
// lead the body and are left out, the blank-padded JAM time, and deletion in the index.
#include <ctime>

#include "tests/e2e_support.h"
#include "tests/support/fax_text.h"

namespace {

// Name CRC: CRC-32 steps over the lower-cased text, without the final inversion.
uint32_t name_crc(const std::string& text) {
  uint32_t crc = 0xFFFFFFFF;
  for (char ch : text) {
    uint8_t c = static_cast<uint8_t>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    crc ^= c;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return crc;
}

// Seconds since 1970 of a local calendar time, as JAM stamps count them.
uint32_t stamp(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return static_cast<uint32_t>(timegm(&t));
}

struct JamMessage {
  std::string from = "Ann Sender", to = "Bob Dest", subject, msgid, body;
};

// Writes prefix.jhr, .jdt and .jdx for the messages, numbered from 1.
void write_jam_area(const std::string& prefix, const std::vector<JamMessage>& messages) {
  RecordBuilder jhr, jdt, jdx;
  jhr.raw(std::string("JAM\0", 4))
      .u32(stamp(2026, 1, 1, 0, 0))                 // date_created
      .u32(static_cast<uint32_t>(messages.size()))  // mod_counter
      .u32(static_cast<uint32_t>(messages.size()))  // active_msgs
      .u32(0xFFFFFFFF)                              // password_crc
      .u32(1)                                       // base_msg_num
      .zeros(1000);
  uint32_t number = 1;
  for (const JamMessage& m : messages) {
    RecordBuilder sub;
    auto field = [&sub](uint16_t id, const std::string& data) {
      sub.u16(id).u16(0).u32(static_cast<uint32_t>(data.size())).raw(data);
    };
    if (!m.msgid.empty()) field(4, m.msgid);
    field(2, m.from);
    field(3, m.to);
    field(6, m.subject);
    field(7, "Example BBS 2.1");
    const uint32_t offset = static_cast<uint32_t>(jhr.size());
    jhr.raw(std::string("JAM\0", 4))
        .u16(1)                                                 // revision
        .u16(0)                                                 // reserved_word
        .u32(static_cast<uint32_t>(sub.size()))                 // subfield_len
        .u32(0)                                                 // times_read
        .u32(m.msgid.empty() ? 0xFFFFFFFF : name_crc(m.msgid))  // msgid_crc
        .u32(0xFFFFFFFF)                                        // reply_crc
        .u32(0)                                                 // reply_to
        .u32(0)                                                 // reply_first
        .u32(0)                                                 // reply_next
        .u32(stamp(2026, 12, 21, 9, 5))                         // date_written
        .u32(0)                                                 // date_received
        .u32(stamp(2026, 12, 21, 9, 6))                         // date_processed
        .u32(number)                                            // message_number
        .u32(0x00800001)                                        // attribute: local, local area
        .u32(0)                                                 // attribute2
        .u32(static_cast<uint32_t>(jdt.size()))                 // text_offset
        .u32(static_cast<uint32_t>(m.body.size()))              // text_length
        .u32(0xFFFFFFFF)                                        // password_crc
        .u16(0)                                                 // cost
        .u16(0)                                                 // two bytes to 76
        .bytes(sub.data());
    jdt.raw(m.body);
    jdx.u32(name_crc(m.to)).u32(offset);
    ++number;
  }
  write_bytes(prefix + ".jhr", jhr.data());
  write_bytes(prefix + ".jdt", jdt.data());
  write_bytes(prefix + ".jdx", jdx.data());
}

TEST(JamE2e, ExportsQueuesHoldsAndDeletesInTheIndex) {
  ScratchDir dir;
  make_dir(dir.file("jam"));
  make_dir(dir.file("out"));
  make_dir(dir.file("hold"));
  write_jam_area(dir.file("jam/faxes"),
                 {{"Ann Sender", "Bob Dest", "ZOZORUR: 555-1234/Invoice", "1:100/7 5f3a9c21",
                   "First line\r\rSecond line\r"},
                  {"Ann Sender", "Bob Dest", "ZOZORUR: 1-555-1234", "", "Held\r"},
                  {"Ann Sender", "All", "Hello", "", "Not a fax\r"}});
  write_text(dir.file("RELAYDOC.INI"),
             "[FAXDIRS]\r\nMSGAREAID=Jjam/faxes\r\nFAXOUT=out/\r\n"
             "HOLDDIR=hold/\r\nLEFTMARGIN=2\r\n");
  ProgramResult r = run_program(relaydoc_program(), dir.path(), {"/Q"}, {kE2eClock});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(
      read_text(dir.file("out/22103015.001")),
      fax_header_block("  ", "12/21/26  9:05", "Ann Sender", "Bob Dest", "555-1234", "Invoice") +
          "  First line\r\n"
          "  \r\n"
          "  Second line\r\n");
  EXPECT_EQ(list_dir(dir.file("hold")), std::vector<std::string>{"22103015.002"});
  EXPECT_EQ(read_text(dir.file("SENDFAX.BAT")), "@Call SENDFAX out/22103015.001 555-1234\r\n");
  const std::string log = read_text(dir.file("RELAYDOC.LOG"));
  EXPECT_NE(log.find("12-22-26 10:30:15  Processed: Msgs Read: 2  Good: 1  Error: 1\r\n"),
            std::string::npos);

  // The two exported messages are gone from the index; the third is still live.
  const Bytes jdx = read_bytes(dir.file("jam/faxes.jdx"));
  ASSERT_EQ(jdx.size(), 24u);
  auto u32_at = [&jdx](size_t o) {
    return jdx[o] | jdx[o + 1] << 8 | jdx[o + 2] << 16 | static_cast<uint32_t>(jdx[o + 3]) << 24;
  };
  EXPECT_EQ(u32_at(0), 0xFFFFFFFFu);
  EXPECT_EQ(u32_at(8), 0xFFFFFFFFu);
  EXPECT_EQ(u32_at(16), name_crc("All"));
  const Bytes jhr = read_bytes(dir.file("jam/faxes.jhr"));
  EXPECT_EQ(jhr[12], 1);  // active_msgs
}

}  // namespace
