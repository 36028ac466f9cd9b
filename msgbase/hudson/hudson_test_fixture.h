// Test fixture for Hudson bases: the five files laid out byte by byte from the record layouts
// with RecordBuilder, independent of the format's own codecs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

struct FixtureMessage {
  uint16_t number = 1;
  uint8_t board = 1;
  // Index number: the message number unless set (65535 marks a deleted entry).
  int32_t index_number = -1;
  std::string to = "Sysop", from = "Joe Caller", subject = "Hello";
  std::string date = "12-22-26", time = "10:30";
  uint8_t msg_attr = 0, net_attr = 0;
  uint16_t reply_to = 0, first_reply = 0, cost = 0;
  uint8_t dest_zone = 0, orig_zone = 0;
  uint16_t dest_net = 0, dest_node = 0, orig_net = 0, orig_node = 0;
  // Body blocks: each is one text block, its significant characters.
  std::vector<std::string> blocks;
  // Overrides of start_block and block_count (-1: as laid out).
  int32_t start_block = -1, block_count = -1;
  // Recipient entry text; the recipient name unless set.
  std::string recipient_entry;
  bool recipient_set = false;
};

inline Bytes fixture_header(const FixtureMessage& m, uint16_t start, uint16_t count) {
  RecordBuilder b;
  b.u16(m.number).u16(m.reply_to).u16(m.first_reply).u16(0).u16(start).u16(count);
  b.u16(m.dest_net).u16(m.dest_node).u16(m.orig_net).u16(m.orig_node);
  b.u8(m.dest_zone).u8(m.orig_zone).u16(m.cost).u8(m.msg_attr).u8(m.net_attr).u8(m.board);
  b.pascal(m.time, 5).pascal(m.date, 8).pascal(m.to, 35).pascal(m.from, 35).pascal(m.subject, 72);
  return b.data();
}

inline Bytes fixture_block(const std::string& chars) {
  RecordBuilder b;
  b.u8(static_cast<uint8_t>(chars.size())).fixed(chars, 255);
  return b.data();
}

// Info record: low, high, total, then the 200 board counts.
inline Bytes fixture_info(uint16_t low, uint16_t high, uint16_t total,
                          const std::vector<std::pair<int, uint16_t>>& boards = {}) {
  RecordBuilder b;
  b.u16(low).u16(high).u16(total);
  std::vector<uint16_t> counts(200, 0);
  for (auto [board, count] : boards) counts[board - 1] = count;
  for (uint16_t c : counts) b.u16(c);
  return b.data();
}

struct FixtureNames {
  std::string info = "msginfo.bbs", index = "msgidx.bbs", recipient = "msgtoidx.bbs",
              header = "msghdr.bbs", text = "msgtxt.bbs";
};

// Writes a base of the messages into `dir`; the info record counts the live ones unless given.
inline void write_fixture_base(const std::string& dir, const std::vector<FixtureMessage>& messages,
                               const Bytes* info = nullptr, const FixtureNames& names = {}) {
  Bytes hdr, idx, toidx, txt;
  uint16_t high = 0, total = 0;
  std::vector<std::pair<int, uint16_t>> boards;
  std::vector<uint16_t> counts(201, 0);
  uint16_t next_block = 0;
  for (const FixtureMessage& m : messages) {
    uint16_t start = m.start_block >= 0 ? static_cast<uint16_t>(m.start_block) : next_block;
    uint16_t count = m.block_count >= 0 ? static_cast<uint16_t>(m.block_count)
                                        : static_cast<uint16_t>(m.blocks.size());
    Bytes h = fixture_header(m, start, count);
    hdr.insert(hdr.end(), h.begin(), h.end());
    uint16_t number = m.index_number >= 0 ? static_cast<uint16_t>(m.index_number) : m.number;
    Bytes i = RecordBuilder().u16(number).u8(m.board).data();
    idx.insert(idx.end(), i.begin(), i.end());
    Bytes t = RecordBuilder().pascal(m.recipient_set ? m.recipient_entry : m.to, 35).data();
    toidx.insert(toidx.end(), t.begin(), t.end());
    for (const std::string& block : m.blocks) {
      Bytes b = fixture_block(block);
      txt.insert(txt.end(), b.begin(), b.end());
      ++next_block;
    }
    if (m.number > high && number != 0xFFFF) high = m.number;
    if (!(m.msg_attr & 1) && number != 0xFFFF) {
      ++total;
      ++counts[m.board];
    }
  }
  for (int b = 1; b <= 200; ++b)
    if (counts[b]) boards.push_back({b, counts[b]});
  std::string base = dir + "/";
  write_bytes(base + names.header, hdr);
  write_bytes(base + names.index, idx);
  write_bytes(base + names.recipient, toidx);
  write_bytes(base + names.text, txt);
  write_bytes(base + names.info, info ? *info : fixture_info(1, high, total, boards));
}

// Writes bytes over part of a file, as another program would.
inline void patch(const std::string& path, size_t offset, const Bytes& bytes) {
  Bytes b = read_bytes(path);
  ASSERT_LE(offset + bytes.size(), b.size());
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
  write_bytes(path, b);
}

// For a base operation in a loop's steps: the test fails on an error code.
inline void expect_done(uint16_t code) { EXPECT_EQ(code, 0); }

inline uint16_t word_at(const Bytes& b, size_t offset) {
  return static_cast<uint16_t>(b.at(offset) | (b.at(offset + 1) << 8));
}
