// Test fixtures for Squish areas: an area builder that lays the files out field by field from
// the record layouts, and a consistency check that walks both frame chains from the base
// header and compares them with the index. Neither uses the format's own codecs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/squish/squish_base.h"
#include "tests/support/test_support.h"

namespace squish_test {

// An operation that must succeed: a nonzero code fails the test at the caller's line. The
// builtins stand in for std::source_location, which clang 14 cannot use with libstdc++ 12.
inline void ok(uint16_t code, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (code != 0) ADD_FAILURE_AT(file, line) << "code " << code;
}

inline uint32_t le32(const Bytes& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
         (uint32_t{b[at + 3]} << 24);
}

inline uint16_t le16(const Bytes& b, size_t at) {
  if (at + 2 > b.size()) return 0;
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// The recipient hash as the format defines it, written out again for the tests.
inline uint32_t reference_hash(const std::string& text) {
  uint32_t h = 0;
  for (unsigned char c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    h = (h << 4) + c;
    const uint32_t g = h & 0xF0000000u;
    if (g) h = h | (g >> 24) | g;
  }
  return h & 0x7FFFFFFFu;
}

struct FixtureMessage {
  std::string from = "Sender";
  std::string to = "Recipient";
  std::string subject = "Subject";
  uint32_t attr = 0;
  std::string control;          // control information, stored before the text
  std::string text = "Text\r";  // stored as given, then `terminator` NUL bytes
  int terminator = 1;
  uint32_t umsgid = 0;        // 0: numbered 1, 2, ... in order
  uint32_t date_written = 0;  // as stored: date word low
  uint32_t extra_room = 0;    // slack after msg_length
  uint16_t orig[4] = {0, 0, 0, 0};
  uint16_t dest[4] = {0, 0, 0, 0};
  // Frame header fields to force (for corrupt fixtures); ~0u = computed.
  uint32_t msg_length = ~0u;
  uint32_t control_length = ~0u;
};

// Lays out header, message frames in order, then free frames (chained in order).
class AreaBuilder {
 public:
  uint16_t len = 256;  // stored len field
  uint16_t frame_header_size = 28;
  uint32_t max_msg = 0, skip_msg = 0, keep_days = 0;
  uint32_t uid = 0;      // 0: highest umsgid + 1
  int32_t num_msg = -1;  // -1: number of messages
  std::vector<FixtureMessage> messages;
  std::vector<uint32_t> free_lengths;  // frame_length of each free frame
  std::vector<uint32_t> message_offsets, free_offsets;
  Bytes sqd, sqi;

  void build() {
    message_offsets.clear();
    free_offsets.clear();
    Bytes frames;
    const uint32_t start = 256;
    uint32_t at = start;
    std::vector<Bytes> parts;
    std::vector<uint32_t> umsgids;
    uint32_t next_id = 1;
    for (const FixtureMessage& m : messages) {
      uint32_t id = m.umsgid ? m.umsgid : next_id;
      next_id = id + 1;
      umsgids.push_back(id);
      message_offsets.push_back(at);
      const uint32_t data = 238 + static_cast<uint32_t>(m.control.size() + m.text.size()) +
                            static_cast<uint32_t>(m.terminator);
      at += 28 + data + m.extra_room;
    }
    for (uint32_t l : free_lengths) {
      free_offsets.push_back(at);
      at += 28 + l;
    }
    const uint32_t end = at;
    RecordBuilder body;
    for (size_t i = 0; i < messages.size(); ++i) {
      const FixtureMessage& m = messages[i];
      const uint32_t data = 238 + static_cast<uint32_t>(m.control.size() + m.text.size()) +
                            static_cast<uint32_t>(m.terminator);
      body.u32(0xAFAE4453)
          .u32(i + 1 < messages.size() ? message_offsets[i + 1] : 0)
          .u32(i > 0 ? message_offsets[i - 1] : 0)
          .u32(data + m.extra_room)
          .u32(m.msg_length != ~0u ? m.msg_length : data)
          .u32(m.control_length != ~0u ? m.control_length : static_cast<uint32_t>(m.control.size()))
          .u16(0)
          .u16(0);
      body.u32(m.attr).fixed(m.from, 36).fixed(m.to, 36).fixed(m.subject, 72);
      for (uint16_t v : m.orig) body.u16(v);
      for (uint16_t v : m.dest) body.u16(v);
      body.u32(m.date_written).u32(m.date_written).u16(0).u32(0).zeros(36).u32(umsgids[i]);
      body.fixed("", 20);
      body.raw(m.control).raw(m.text).zeros(static_cast<size_t>(m.terminator) + m.extra_room);
    }
    for (size_t i = 0; i < free_lengths.size(); ++i) {
      body.u32(0xAFAE4453)
          .u32(i + 1 < free_lengths.size() ? free_offsets[i + 1] : 0)
          .u32(i > 0 ? free_offsets[i - 1] : 0)
          .u32(free_lengths[i])
          .u32(0)
          .u32(0)
          .u16(1)
          .u16(0)
          .zeros(free_lengths[i]);
    }
    uint32_t high = 0;
    for (uint32_t u : umsgids) high = u > high ? u : high;
    const uint32_t count =
        num_msg >= 0 ? static_cast<uint32_t>(num_msg) : static_cast<uint32_t>(messages.size());
    RecordBuilder head;
    head.u16(len).u16(0).u32(count).u32(count).u32(skip_msg).u32(0).u32(uid ? uid : high + 1);
    head.fixed("AREA", 80);
    head.u32(message_offsets.empty() ? 0 : message_offsets.front())
        .u32(message_offsets.empty() ? 0 : message_offsets.back())
        .u32(free_offsets.empty() ? 0 : free_offsets.front())
        .u32(free_offsets.empty() ? 0 : free_offsets.back())
        .u32(end)
        .u32(max_msg)
        .u16(static_cast<uint16_t>(keep_days))
        .u16(frame_header_size)
        .zeros(124);
    sqd = head.data();
    sqd.insert(sqd.end(), body.data().begin(), body.data().end());
    RecordBuilder index;
    for (size_t i = 0; i < messages.size(); ++i) {
      const bool received = messages[i].attr & 4;
      index.u32(message_offsets[i])
          .u32(umsgids[i])
          .u32(received ? 0 : reference_hash(messages[i].to));
    }
    sqi = index.data();
  }

  // Builds and writes prefix.sqd and prefix.sqi.
  void write(const std::string& prefix) {
    build();
    write_bytes(prefix + ".sqd", sqd);
    write_bytes(prefix + ".sqi", sqi);
  }
};

// Walks the message chain and the free chain from the base header and compares them with the
// index. Returns the problems found, one per line; empty when the area is consistent.
inline std::string chain_problems(const std::string& prefix) {
  std::ostringstream out;
  const Bytes d = read_bytes(prefix + ".sqd");
  const Bytes x = read_bytes(prefix + ".sqi");
  if (d.size() < 256) return "data file shorter than a base header\n";
  const uint32_t len = le16(d, 0) ? le16(d, 0) : 256;
  const uint32_t num = le32(d, 4), high = le32(d, 8), uid = le32(d, 20);
  const uint32_t begin = le32(d, 104), last = le32(d, 108), free = le32(d, 112),
                 last_free = le32(d, 116), end = le32(d, 120);
  const uint32_t fhs = le16(d, 130) ? le16(d, 130) : 28;
  if (x.size() != size_t{num} * 12)
    out << "index holds " << x.size() / 12.0 << " entries, num_msg " << num << "\n";
  if (high != num) out << "high_msg " << high << " != num_msg " << num << "\n";
  if (end > d.size()) out << "end_frame " << end << " beyond file size " << d.size() << "\n";

  std::set<uint32_t> seen;
  std::vector<std::pair<uint32_t, uint32_t>> extents;
  auto walk = [&](uint32_t first, uint32_t expected_last, uint16_t type, const char* name,
                  std::vector<uint32_t>& offsets) {
    uint32_t prev = 0, at = first;
    while (at != 0) {
      if (!seen.insert(at).second) {
        out << name << ": frame " << at << " visited twice\n";
        return;
      }
      if (at < len || size_t{at} + fhs > d.size()) {
        out << name << ": frame offset " << at << " outside the frames\n";
        return;
      }
      if (le32(d, at) != 0xAFAE4453) out << name << ": bad frame id at " << at << "\n";
      if (le32(d, at + 8) != prev) out << name << ": prev_frame of " << at << " wrong\n";
      if (le16(d, at + 24) != type) out << name << ": frame type of " << at << " wrong\n";
      const uint32_t flen = le32(d, at + 12);
      if (le32(d, at + 16) > flen) out << name << ": msg_length > frame_length at " << at << "\n";
      if (uint64_t{at} + fhs + flen > end) out << name << ": frame " << at << " past end_frame\n";
      extents.push_back({at, at + fhs + flen});
      offsets.push_back(at);
      prev = at;
      at = le32(d, at + 4);
    }
    if (prev != expected_last)
      out << name << ": chain ends at " << prev << ", header says " << expected_last << "\n";
  };
  std::vector<uint32_t> chain, free_chain;
  walk(begin, last, 0, "message chain", chain);
  walk(free, last_free, 1, "free chain", free_chain);
  std::sort(extents.begin(), extents.end());
  for (size_t i = 1; i < extents.size(); ++i)
    if (extents[i].first < extents[i - 1].second)
      out << "frames " << extents[i - 1].first << " and " << extents[i].first << " overlap\n";

  if (chain.size() != num)
    out << "message chain has " << chain.size() << " frames, num_msg " << num << "\n";
  uint32_t prev_id = 0;
  for (size_t i = 0; i < x.size() / 12; ++i) {
    const uint32_t off = le32(x, i * 12), id = le32(x, i * 12 + 4), hash = le32(x, i * 12 + 8);
    if (i < chain.size() && chain[i] != off)
      out << "index entry " << i + 1 << " frame " << off << ", chain has " << chain[i] << "\n";
    if (id <= prev_id || id >= uid)
      out << "index entry " << i + 1 << " umsgid " << id << " out of order\n";
    prev_id = id;
    if (size_t{off} + fhs + 238 <= d.size()) {
      const size_t h = off + fhs;
      std::string to;
      for (size_t k = 0; k < 35 && d[h + 40 + k]; ++k)
        to.push_back(static_cast<char>(d[h + 40 + k]));
      const bool received = le32(d, h) & 4;
      const uint32_t want = reference_hash(to);
      const bool ok = received ? (hash == 0 || hash == (want | 0x80000000u)) : hash == want;
      if (!ok) out << "index entry " << i + 1 << " name hash " << hash << " does not fit\n";
    }
  }
  return out.str();
}

// Copies the peer sample (written by another program of this host) to prefix.sqd/.sqi.
inline void copy_peer_sample(const std::string& prefix) {
  const std::string from = std::string(SQUISH_TESTDATA_DIR) + "/area";
  write_bytes(prefix + ".sqd", read_bytes(from + ".sqd"));
  write_bytes(prefix + ".sqi", read_bytes(from + ".sqi"));
}

// A test over one area, prefix `area` in the scratch directory, opened by our own object.
class SquishAreaTest : public HostTest {
 protected:
  std::string prefix() const { return dir.file("area"); }
  void open(SquishBase& base) {
    base.set_base_path(prefix());
    ASSERT_EQ(0, base.open_base());
  }
  // An area of `messages` messages of the fixture's defaults, written at prefix().
  AreaBuilder write_area(size_t messages) {
    AreaBuilder a;
    a.messages.resize(messages);
    a.write(prefix());
    return a;
  }
  // Stands on message `number` and loads it; a failure fails the test at the caller's line.
  static void load(SquishBase& base, int32_t number, const char* file = __builtin_FILE(),
                   int line = __builtin_LINE()) {
    ok(base.seek_first(number), file, line);
    ok(base.load_header(), file, line);
  }
  // The loaded message's text, read byte by byte.
  static std::string body(SquishBase& base) {
    std::string text;
    ok(base.rewind_text());
    for (char c = base.read_char(); !base.text_ended(); c = base.read_char()) text.push_back(c);
    return text;
  }
};

}  // namespace squish_test
