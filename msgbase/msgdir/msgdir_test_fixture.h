// Test fixtures for stored-message areas: message files laid out field by field from the
// header layout (not through our writer), and the sample areas copied into a scratch dir.
#pragma once

#include <string>

#include "tests/support/test_support.h"

struct MsgFixture {
  std::string from = "Sender";
  std::string to = "Recipient";
  std::string subject = "Subject";
  std::string date_time = "01 Jan 95  14:30:00";
  uint16_t dest_node = 0, orig_node = 0, cost = 0, orig_net = 0, dest_net = 0;
  uint32_t written = 0, arrived = 0;
  uint16_t reply_to = 0, attribute = 0, first_reply = 0;
  std::string body;
  bool terminate = true;  // a NUL after the body
};

inline Bytes build_msg(const MsgFixture& m) {
  RecordBuilder b;
  b.fixed(m.from, 36)
      .fixed(m.to, 36)
      .fixed(m.subject, 72)
      .fixed(m.date_time, 20)
      .u16(0)
      .u16(m.dest_node)
      .u16(m.orig_node)
      .u16(m.cost)
      .u16(m.orig_net)
      .u16(m.dest_net)
      .u32(m.written)
      .u32(m.arrived)
      .u16(m.reply_to)
      .u16(m.attribute)
      .u16(m.first_reply)
      .raw(m.body);
  if (m.terminate) b.u8(0);
  return b.data();
}

// Copies tests/testdata/<name>/<file> into `to`, byte for byte.
inline void copy_sample(const std::string& name, const std::string& file, const std::string& to) {
  std::string from = std::string(MSGDIR_TESTDATA) + "/" + name + "/" + file;
  Bytes bytes = read_bytes(from);
  ASSERT_FALSE(bytes.empty()) << from;
  write_bytes(to, bytes);
}
