// Test fixtures for JAM: areas laid out byte by byte from the record layouts (never through
// the code under test), and small helpers to open them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/jam/jam_base.h"
#include "tests/support/test_support.h"

namespace jamtest {

struct Subfield {
  uint16_t kind;
  std::string data;
};

struct Message {
  uint32_t attribute = 0;
  uint32_t date_written = 0;
  uint32_t reply_to = 0;
  uint32_t reply_first = 0;
  uint32_t reply_next = 0;
  uint16_t cost = 0;
  std::vector<Subfield> subfields;
  std::string body;
  // Index entry: by default the name CRC of the recipient subfield and the real offset.
  bool blank_entry = false;  // both fields 0xFFFFFFFF
  bool override_crc = false;
  uint32_t crc = 0;
  int32_t number = -1;        // message_number; -1: base + position
  int64_t subfield_len = -1;  // -1: the real length
};

// CRC-32 over the lower-cased text without the final inversion, written out here
// independently of the code under test.
inline uint32_t ref_name_crc(const std::string& text) {
  uint32_t crc = 0xFFFFFFFF;
  for (char ch : text) {
    uint8_t c = static_cast<uint8_t>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc;
}

inline Bytes base_header_bytes(uint32_t base_msg_num, uint32_t active, uint32_t mod_counter = 0,
                               uint32_t date_created = 0) {
  RecordBuilder b;
  b.raw(std::string("JAM\0", 4)).u32(date_created).u32(mod_counter).u32(active);
  b.u32(0xFFFFFFFF).u32(base_msg_num).zeros(1000);
  return b.data();
}

inline Bytes subfield_bytes(const std::vector<Subfield>& subfields) {
  RecordBuilder b;
  for (const auto& s : subfields)
    b.u16(s.kind).u16(0).u32(static_cast<uint32_t>(s.data.size())).raw(s.data);
  return b.data();
}

inline Bytes message_header_bytes(const Message& m, uint32_t number, uint32_t text_offset) {
  Bytes subs = subfield_bytes(m.subfields);
  uint32_t sublen = m.subfield_len >= 0 ? static_cast<uint32_t>(m.subfield_len)
                                        : static_cast<uint32_t>(subs.size());
  RecordBuilder b;
  b.raw(std::string("JAM\0", 4)).u16(1).u16(0).u32(sublen).u32(0);
  b.u32(0xFFFFFFFF).u32(0xFFFFFFFF);  // msgid and reply crc
  b.u32(m.reply_to).u32(m.reply_first).u32(m.reply_next);
  b.u32(m.date_written).u32(0).u32(m.date_written).u32(number).u32(m.attribute).u32(0);
  b.u32(text_offset).u32(static_cast<uint32_t>(m.body.size())).u32(0xFFFFFFFF).u16(m.cost);
  b.u16(0);
  b.bytes(subs);
  return b.data();
}

inline std::string recipient_of(const Message& m) {
  std::string to;
  for (const auto& s : m.subfields)
    if (s.kind == 3) to = s.data;
  return to;
}

// Writes prefix.jhr/.jdt/.jdx for the messages, numbered from base_msg_num.
inline void write_area(const std::string& prefix, const std::vector<Message>& messages,
                       uint32_t base_msg_num = 1, int64_t active = -1) {
  Bytes jhr = base_header_bytes(base_msg_num, active >= 0 ? static_cast<uint32_t>(active)
                                                          : static_cast<uint32_t>(messages.size()));
  Bytes jdt, jdx;
  for (size_t i = 0; i < messages.size(); ++i) {
    const Message& m = messages[i];
    uint32_t number =
        m.number >= 0 ? static_cast<uint32_t>(m.number) : base_msg_num + static_cast<uint32_t>(i);
    uint32_t offset = static_cast<uint32_t>(jhr.size());
    Bytes h = message_header_bytes(m, number, static_cast<uint32_t>(jdt.size()));
    jhr.insert(jhr.end(), h.begin(), h.end());
    jdt.insert(jdt.end(), m.body.begin(), m.body.end());
    RecordBuilder e;
    if (m.blank_entry)
      e.u32(0xFFFFFFFF).u32(0xFFFFFFFF);
    else
      e.u32(m.override_crc ? m.crc : ref_name_crc(recipient_of(m))).u32(offset);
    jdx.insert(jdx.end(), e.data().begin(), e.data().end());
  }
  write_bytes(prefix + ".jhr", jhr);
  write_bytes(prefix + ".jdt", jdt);
  write_bytes(prefix + ".jdx", jdx);
}

// A plain message with sender, recipient and subject.
inline Message simple(const std::string& to, const std::string& subject,
                      const std::string& body = "Body\r") {
  Message m;
  m.subfields = {{2, "Sender"}, {3, to}, {6, subject}};
  m.body = body;
  return m;
}

// A test over one area, prefix `area` in the scratch directory.
class AreaTest : public HostTest {
 protected:
  std::string prefix() const { return dir.file("area"); }
  void open(JamBase& base) {
    base.set_base_path(prefix());
    ASSERT_EQ(base.open_base(), 0);
  }
};

// For the steps of a for loop: the operation is expected to succeed.
inline bool ok(uint16_t code) {
  EXPECT_EQ(code, 0);
  return code == 0;
}

// Every line of the current message's body through read_line(max).
inline std::vector<std::string> read_all_lines(MessageBase& base, uint8_t max = 80) {
  std::vector<std::string> lines;
  EXPECT_EQ(base.rewind_text(), 0);
  for (int guard = 0; guard < 100000 && !base.text_ended(); ++guard)
    lines.push_back(base.read_line(max));
  return lines;
}

inline uint32_t u32_at(const Bytes& b, size_t offset) {
  return static_cast<uint32_t>(b[offset]) | (static_cast<uint32_t>(b[offset + 1]) << 8) |
         (static_cast<uint32_t>(b[offset + 2]) << 16) |
         (static_cast<uint32_t>(b[offset + 3]) << 24);
}

}  // namespace jamtest
