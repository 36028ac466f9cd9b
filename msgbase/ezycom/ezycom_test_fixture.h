// Ezycom test fixtures: headers laid out field by field from the record layout, and areas
// written as DOS programs name them (AREA1\MsgH001.BBS, MsgT001.BBS).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "msgbase/ezycom/ezycom_base.h"
#include "tests/support/test_support.h"

struct HeaderFields {
  uint16_t reply_to = 0;
  uint16_t first_reply = 0;
  int32_t text_start = -1;   // -1: where the body lands in the body file
  int32_t text_length = -1;  // -1: the body's length
  NetAddress dest;
  NetAddress orig;
  uint16_t cost = 0;
  uint8_t msg_attr = 0;
  uint8_t net_attr = 0;
  uint8_t spare_attr = 0;
  uint32_t posted_at = 0;
  uint32_t received_at = 0;
  std::string who_to = "All";
  std::string who_from = "Sysop";
  std::string subject = "Hello";
  std::string body = "Text\r";
};

inline Bytes header_bytes(const HeaderFields& h, int32_t text_start, int32_t text_length) {
  RecordBuilder r;
  r.u16(h.reply_to).u16(h.first_reply).i32(text_start).i32(text_length);
  r.u16(h.dest.zone).u16(h.dest.net).u16(h.dest.node).u16(h.dest.point);
  r.u16(h.orig.zone).u16(h.orig.net).u16(h.orig.node).u16(h.orig.point);
  r.u16(h.cost).u8(h.msg_attr).u8(h.net_attr).u8(h.spare_attr);
  r.u32(h.posted_at).u32(h.received_at);
  r.pascal(h.who_to, 35).pascal(h.who_from, 35).pascal(h.subject, 72);
  return r.data();
}

inline std::string area_text(int area) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04d", area);
  return buf;
}

inline std::string three_digits(int area) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%03d", area);
  return buf;
}

// Writes an area's header and body files; bodies follow each other in the body file, after
// `body_prefix`.
inline void write_area_files(const std::string& header_path, const std::string& body_path,
                             const std::vector<HeaderFields>& messages,
                             const Bytes& body_prefix = {}) {
  Bytes headers, bodies = body_prefix;
  for (const HeaderFields& m : messages) {
    int32_t start = m.text_start >= 0 ? m.text_start : static_cast<int32_t>(bodies.size());
    int32_t length = m.text_length >= 0 ? m.text_length : static_cast<int32_t>(m.body.size());
    Bytes h = header_bytes(m, start, length);
    headers.insert(headers.end(), h.begin(), h.end());
    bodies.insert(bodies.end(), m.body.begin(), m.body.end());
  }
  write_bytes(header_path, headers);
  write_bytes(body_path, bodies);
}

class EzycomTest : public HostTest {
 protected:
  std::string base() const { return dir.path() + "/"; }
  std::string area_dir(int area) const {
    return dir.file("AREA" + std::to_string((area - 1) / 100 + 1));
  }
  std::string header_path(int area) const {
    return area_dir(area) + "/MsgH" + three_digits(area) + ".BBS";
  }
  std::string body_path(int area) const {
    return area_dir(area) + "/MsgT" + three_digits(area) + ".BBS";
  }

  // Writes the area's two files in DOS spelling.
  void build_area(int area, const std::vector<HeaderFields>& messages,
                  const Bytes& body_prefix = {}) {
    make_dir(area_dir(area));
    write_area_files(header_path(area), body_path(area), messages, body_prefix);
  }

  // The shared files, as an Ezycom installation has them.
  void build_shared() {
    write_bytes(dir.file("MsgFast.Bbs"), {});
    write_bytes(dir.file("MsgExprt.Bbs"), Bytes(1024, 0));
    write_bytes(dir.file("MsgCount.Bbs"), Bytes(2048, 0));
  }

  void open_area(EzycomBase& base_object, int area) {
    base_object.set_base_path(area_text(area) + base());
    ASSERT_EQ(base_object.open_base(), 0);
  }

  // Numbers visited by seek_first(1) and seek_next.
  static std::vector<int32_t> walk_forward(EzycomBase& b) {
    std::vector<int32_t> seen;
    for (expect_ok(b.seek_first(1)); b.seek_found(); expect_ok(b.seek_next()))
      seen.push_back(b.msg_number());
    return seen;
  }
};
