// Ezycom record codecs: every field at its offset, little-endian, Text[N] fields clamped to N.
#include "msgbase/ezycom/ezycom_format.h"

#include "msgbase/coding.h"
#include "msgbase/file_helpers.h"
#include "msgbase/text_helpers.h"

namespace ezycom {

namespace {

// Fills all width + 1 bytes of the field: the length byte, the text, then zeros, so nothing that
// was in the buffer before remains. Longer text is cut: 40 characters in a 35-wide field store
// length 35 and the first 35.
void put_text(uint8_t* p, const std::string& text, size_t width) {
  size_t length = text.size() < width ? text.size() : width;
  p[0] = static_cast<uint8_t>(length);
  for (size_t i = 0; i < width; ++i) p[1 + i] = i < length ? static_cast<uint8_t>(text[i]) : 0;
}

NetAddress get_address(const uint8_t* p) {
  NetAddress a;
  a.zone = get_u16(p);
  a.net = get_u16(p + 2);
  a.node = get_u16(p + 4);
  a.point = get_u16(p + 6);
  return a;
}

void put_address(uint8_t* p, const NetAddress& a) {
  put_u16(p, a.zone);
  put_u16(p + 2, a.net);
  put_u16(p + 4, a.node);
  put_u16(p + 6, a.point);
}

}  // namespace

AreaLocation parse_location(const std::string& location) {
  AreaLocation l;
  // The length test comes first because substr(4) throws on a location shorter than four
  // characters.
  l.base_path = location.size() > 4 ? location.substr(4) : "";
  add_backslash(l.base_path);
  const int32_t area = text_to_long(location.substr(0, 4));
  // Four characters hold at most 9999; a negative number is no area.
  l.number = area > 0 ? static_cast<uint16_t>(area) : 0;
  // Taking 1 off before dividing keeps each hundred together: area 100 gives 99 / 100 + 1 = 1,
  // area 101 gives 2. Without a valid area the group is 1, and in_range still refuses number 0.
  const int32_t group = area > 0 ? (area - 1) / 100 + 1 : 1;
  l.area_directory = with_backslash(l.base_path + kAreaDirPrefix + long_to_text(group));
  return l;
}

bool AreaLocation::in_range() const { return number >= kFirstArea && number <= kLastArea; }

std::string AreaLocation::header_file() const {
  return area_directory + kHeaderPrefix + pad_left(long_to_text(number), '0', 3) + kFileExt;
}

std::string AreaLocation::body_file() const {
  return area_directory + kBodyPrefix + pad_left(long_to_text(number), '0', 3) + kFileExt;
}

// The length byte alone decides where the text ends, so a zero byte inside it is kept.
void decode_text(const uint8_t* field, size_t width, std::string& text) {
  text.assign(reinterpret_cast<const char*>(field + 1), text_length(field, width));
}

void decode_header(const uint8_t* in, EzycomHeader& h) {
  using namespace offset;
  // EzycomBase decodes these two halves separately and on demand, so a new numeric field belongs
  // in decode_numbers, where both paths pick it up.
  decode_numbers(in, h);
  decode_text(in + kWhoTo, kNameWidth, h.who_to);
  decode_text(in + kWhoFrom, kNameWidth, h.who_from);
  decode_text(in + kSubject, kSubjectWidth, h.subject);
}

void decode_numbers(const uint8_t* in, EzycomHeader& h) {
  using namespace offset;
  h.reply_to = get_u16(in + kReplyTo);
  h.first_reply = get_u16(in + kFirstReply);
  h.text_start = get_i32(in + kTextStart);
  h.text_length = get_i32(in + kTextLength);
  h.dest_address = get_address(in + kDestAddress);
  h.orig_address = get_address(in + kOrigAddress);
  h.cost = get_u16(in + kCost);
  // The attribute bytes are taken whole, so bits without a named constant survive a decode
  // followed by an encode.
  h.msg_attr = in[kMsgAttr];
  h.net_attr = in[kNetAttr];
  h.spare_attr = in[kSpareAttr];
  h.posted_at = get_u32(in + kPostedAt);
  h.received_at = get_u32(in + kReceivedAt);
}

// The fields adjoin without gaps up to 113 + 1 + 72 = 186, so out needs no clearing first. Every
// field of h must already be decoded, as whole_header ensures; a pending one would overwrite the
// record with stale values.
void encode_header(const EzycomHeader& h, uint8_t* out) {
  using namespace offset;
  put_u16(out + kReplyTo, h.reply_to);
  put_u16(out + kFirstReply, h.first_reply);
  put_i32(out + kTextStart, h.text_start);
  put_i32(out + kTextLength, h.text_length);
  put_address(out + kDestAddress, h.dest_address);
  put_address(out + kOrigAddress, h.orig_address);
  put_u16(out + kCost, h.cost);
  out[kMsgAttr] = h.msg_attr;
  out[kNetAttr] = h.net_attr;
  out[kSpareAttr] = h.spare_attr;
  put_u32(out + kPostedAt, h.posted_at);
  put_u32(out + kReceivedAt, h.received_at);
  put_text(out + kWhoTo, h.who_to, kNameWidth);
  put_text(out + kWhoFrom, h.who_from, kNameWidth);
  put_text(out + kSubject, h.subject, kSubjectWidth);
}

void decode_fast_entry(const uint8_t* in, EzycomFastEntry& e) {
  e.to_key = get_u32(in);
  e.area = get_u16(in + 4);
  e.number = get_u16(in + 6);
}

void encode_fast_entry(const EzycomFastEntry& e, uint8_t* out) {
  put_u32(out, e.to_key);
  put_u16(out + 4, e.area);
  put_u16(out + 6, e.number);
}

// Names differing only in ASCII case share a key, but different names can collide, so an equal key
// alone does not prove the recipient. An empty name gives 0xFFFFFFFF.
uint32_t name_key(const std::string& name) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : name) {
    uint8_t b = static_cast<uint8_t>(c);
    // Only ASCII letters are folded; bytes from 0x80 up enter the CRC unchanged.
    if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 32);
    crc = crc32_update(crc, b);
  }
  return crc;
}

}  // namespace ezycom
