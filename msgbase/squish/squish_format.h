// Squish on-disk records: the base header at the start of the data file, frame headers, the
// 238-byte message header and the 12-byte index entry, with field-by-field codecs.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <iterator>
#include <string>

#include "msgbase/coding.h"
#include "msgbase/status.h"

namespace squish {

// File extensions of an area: data, index and last-read pointers.
inline constexpr const char* kDataExt = ".sqd";
inline constexpr const char* kIndexExt = ".sqi";
inline constexpr const char* kLastReadExt = ".sql";

// Sizes of the records as this system writes them, and the largest base header it accepts.
constexpr uint16_t kBaseHeaderSize = 256;
constexpr uint16_t kBaseHeaderMax = 356;
// The named fields of the base header end here; a shorter header could not hold them.
constexpr uint16_t kBaseNamedFields = 132;
constexpr uint16_t kFrameHeaderSize = 28;
constexpr uint32_t kMessageHeaderSize = 238;
constexpr uint32_t kIndexEntrySize = 12;

constexpr uint32_t kFrameId = 0xAFAE4453;
constexpr uint16_t kFrameMessage = 0;
constexpr uint16_t kFrameFree = 1;

// Bodies are read through a window of this many bytes, so that a body of any length is read
// whole without being held whole.
constexpr uint32_t kBodyWindow = 32 * 1024;
// The most bytes of control information and text (with the final NUL) a message can have.
// Lengths are 32-bit, but the index names a frame by a signed 32-bit offset and every position
// in the data file is one: the frame must end below 2^31, after the base header, its frame
// header and the message header.
constexpr uint32_t kMostBodyBytes =
    INT32_MAX - kBaseHeaderSize - kFrameHeaderSize - kMessageHeaderSize;
// Pairs in the free-frame cache.
constexpr uint32_t kFreeCacheSize = 500;
// Room kept above the index file's entries when the index is loaded.
constexpr uint32_t kIndexSlack = 100;

// Codes of this format.
constexpr uint16_t kErrNoIndexFile = 100;
constexpr uint16_t kErrDataOpen = 176;
constexpr uint16_t kErrIndexSeek = 300;
constexpr uint16_t kErrNoIndex = 999;
constexpr uint16_t kErrHeaderLength = 1001;
// A link, offset or length in the files does not name a sound frame of the kind wanted, or an
// index entry does not name the loaded message: the change is refused.
constexpr uint16_t kErrBadLink = 1002;
// A body longer than a frame can describe: the store is refused.
constexpr uint16_t kErrTooLong = 1003;
// No message is loaded (the cursor is on no entry, or the last load failed).
constexpr uint16_t kErrNotLoaded = 1004;

// What the codes of this format mean (status.h). 100 is DOS's read fault too: Squish's only
// where open_base marks it so.
inline constexpr CodeText kCodeTexts[] = {
    {kErrNoIndexFile, "the index file does not open"},
    {kErrDataOpen, "the data file does not open"},
    {kErrIndexSeek, "the index cannot be positioned"},
    {kErrNoIndex, "no index is loaded"},
    {kErrHeaderLength, "the base header has a length this format does not read"},
    {kErrBadLink, "a link does not name a sound frame"},
    {kErrTooLong, "body too long"},
    {kErrNotLoaded, "no message is loaded"},
};
inline constexpr CodeTable kCodes = {ErrorDomain::kSquish, kCodeTexts, std::size(kCodeTexts)};

// Message attribute bits.
namespace attr {
constexpr uint32_t kPrivate = 0x00000001;
constexpr uint32_t kCrash = 0x00000002;
constexpr uint32_t kReceived = 0x00000004;
constexpr uint32_t kSent = 0x00000008;
constexpr uint32_t kFileAttach = 0x00000010;
constexpr uint32_t kKillSent = 0x00000080;
constexpr uint32_t kLocal = 0x00000100;
constexpr uint32_t kFileReq = 0x00000800;
constexpr uint32_t kReceiptReq = 0x00001000;
constexpr uint32_t kIsReceipt = 0x00002000;
constexpr uint32_t kAuditReq = 0x00004000;
constexpr uint32_t kScanned = 0x00010000;
}  // namespace attr

// Base header. Offset  Width  Field
//   0  2  len              4  4  num_msg          8  4  high_msg        12  4  skip_msg
//  16  4  high_water      20  4  uid             24 80  base_name      104  4  begin_frame
// 108  4  last_frame     112  4  free_frame     116  4  last_free_frame 120 4  end_frame
// 124  4  max_msg        128  2  keep_days      130  2  frame_header_size; the rest reserved.
struct SquishBaseHeader {
  uint16_t len = 0;
  uint32_t num_msg = 0;
  uint32_t high_msg = 0;
  uint32_t skip_msg = 0;
  uint32_t high_water = 0;
  uint32_t uid = 0;
  std::array<uint8_t, 80> base_name{};
  uint32_t begin_frame = 0;
  uint32_t last_frame = 0;
  uint32_t free_frame = 0;
  uint32_t last_free_frame = 0;
  uint32_t end_frame = 0;
  uint32_t max_msg = 0;
  uint16_t keep_days = 0;
  uint16_t frame_header_size = 0;
};

inline SquishBaseHeader decode_base_header(const uint8_t* p) {
  SquishBaseHeader h;
  h.len = get_u16(p + 0);
  h.num_msg = get_u32(p + 4);
  h.high_msg = get_u32(p + 8);
  h.skip_msg = get_u32(p + 12);
  h.high_water = get_u32(p + 16);
  h.uid = get_u32(p + 20);
  for (size_t i = 0; i < h.base_name.size(); ++i) h.base_name[i] = p[24 + i];
  h.begin_frame = get_u32(p + 104);
  h.last_frame = get_u32(p + 108);
  h.free_frame = get_u32(p + 112);
  h.last_free_frame = get_u32(p + 116);
  h.end_frame = get_u32(p + 120);
  h.max_msg = get_u32(p + 124);
  h.keep_days = get_u16(p + 128);
  h.frame_header_size = get_u16(p + 130);
  return h;
}

// Writes the named fields over the first 132 bytes of `p`; reserved bytes keep what they held.
inline void encode_base_header(const SquishBaseHeader& h, uint8_t* p) {
  put_u16(p + 0, h.len);
  put_u32(p + 4, h.num_msg);
  put_u32(p + 8, h.high_msg);
  put_u32(p + 12, h.skip_msg);
  put_u32(p + 16, h.high_water);
  put_u32(p + 20, h.uid);
  for (size_t i = 0; i < h.base_name.size(); ++i) p[24 + i] = h.base_name[i];
  put_u32(p + 104, h.begin_frame);
  put_u32(p + 108, h.last_frame);
  put_u32(p + 112, h.free_frame);
  put_u32(p + 116, h.last_free_frame);
  put_u32(p + 120, h.end_frame);
  put_u32(p + 124, h.max_msg);
  put_u16(p + 128, h.keep_days);
  put_u16(p + 130, h.frame_header_size);
}

// Frame header. 0 frame_id, 4 next_frame, 8 prev_frame, 12 frame_length, 16 msg_length,
// 20 control_length (4 bytes each), 24 frame_type, 26 reserved (2 bytes each).
struct SquishFrameHeader {
  uint32_t frame_id = 0;
  uint32_t next_frame = 0;
  uint32_t prev_frame = 0;
  uint32_t frame_length = 0;
  uint32_t msg_length = 0;
  uint32_t control_length = 0;
  uint16_t frame_type = 0;
  uint16_t reserved = 0;
};

inline SquishFrameHeader decode_frame_header(const uint8_t* p) {
  SquishFrameHeader f;
  f.frame_id = get_u32(p + 0);
  f.next_frame = get_u32(p + 4);
  f.prev_frame = get_u32(p + 8);
  f.frame_length = get_u32(p + 12);
  f.msg_length = get_u32(p + 16);
  f.control_length = get_u32(p + 20);
  f.frame_type = get_u16(p + 24);
  f.reserved = get_u16(p + 26);
  return f;
}

inline void encode_frame_header(const SquishFrameHeader& f, uint8_t* p) {
  put_u32(p + 0, f.frame_id);
  put_u32(p + 4, f.next_frame);
  put_u32(p + 8, f.prev_frame);
  put_u32(p + 12, f.frame_length);
  put_u32(p + 16, f.msg_length);
  put_u32(p + 20, f.control_length);
  put_u16(p + 24, f.frame_type);
  put_u16(p + 26, f.reserved);
}

struct SquishAddress {
  uint16_t zone = 0, net = 0, node = 0, point = 0;
};

// Message header. 0 attr(4), 4 from(36), 40 to(36), 76 subject(72), 148 orig(8), 156 dest(8),
// 164 date_written(4: date word, time word), 168 date_arrived(4), 172 utc_offset(2),
// 174 reply_to(4), 178 replies(9 x 4), 214 umsgid(4), 218 ftsc_date(20).
struct SquishMessageHeader {
  uint32_t attr = 0;
  std::array<uint8_t, 36> from{};
  std::array<uint8_t, 36> to{};
  std::array<uint8_t, 72> subject{};
  SquishAddress orig, dest;
  uint32_t date_written = 0;  // as stored: date word in the low half
  uint32_t date_arrived = 0;
  uint16_t utc_offset = 0;
  uint32_t reply_to = 0;
  std::array<uint32_t, 9> replies{};
  uint32_t umsgid = 0;
  std::array<uint8_t, 20> ftsc_date{};
};

inline SquishAddress decode_address(const uint8_t* p) {
  return {get_u16(p), get_u16(p + 2), get_u16(p + 4), get_u16(p + 6)};
}

inline void encode_address(const SquishAddress& a, uint8_t* p) {
  put_u16(p, a.zone);
  put_u16(p + 2, a.net);
  put_u16(p + 4, a.node);
  put_u16(p + 6, a.point);
}

// Offsets of the texts, which readers also take straight from the loaded bytes.
constexpr size_t kOffFrom = 4;
constexpr size_t kOffTo = 40;
constexpr size_t kOffSubject = 76;

inline SquishMessageHeader decode_message_header(const uint8_t* p) {
  SquishMessageHeader m;
  m.attr = get_u32(p + 0);
  for (size_t i = 0; i < 36; ++i) m.from[i] = p[kOffFrom + i];
  for (size_t i = 0; i < 36; ++i) m.to[i] = p[kOffTo + i];
  for (size_t i = 0; i < 72; ++i) m.subject[i] = p[kOffSubject + i];
  m.orig = decode_address(p + 148);
  m.dest = decode_address(p + 156);
  m.date_written = get_u32(p + 164);
  m.date_arrived = get_u32(p + 168);
  m.utc_offset = get_u16(p + 172);
  m.reply_to = get_u32(p + 174);
  for (size_t i = 0; i < 9; ++i) m.replies[i] = get_u32(p + 178 + 4 * i);
  m.umsgid = get_u32(p + 214);
  for (size_t i = 0; i < 20; ++i) m.ftsc_date[i] = p[218 + i];
  return m;
}

inline void encode_message_header(const SquishMessageHeader& m, uint8_t* p) {
  put_u32(p + 0, m.attr);
  for (size_t i = 0; i < 36; ++i) p[kOffFrom + i] = m.from[i];
  for (size_t i = 0; i < 36; ++i) p[kOffTo + i] = m.to[i];
  for (size_t i = 0; i < 72; ++i) p[kOffSubject + i] = m.subject[i];
  encode_address(m.orig, p + 148);
  encode_address(m.dest, p + 156);
  put_u32(p + 164, m.date_written);
  put_u32(p + 168, m.date_arrived);
  put_u16(p + 172, m.utc_offset);
  put_u32(p + 174, m.reply_to);
  for (size_t i = 0; i < 9; ++i) put_u32(p + 178 + 4 * i, m.replies[i]);
  put_u32(p + 214, m.umsgid);
  for (size_t i = 0; i < 20; ++i) p[218 + i] = m.ftsc_date[i];
}

// Index entry. 0 frame_offset (signed), 4 umsgid, 8 name_hash.
struct SquishIndexEntry {
  int32_t frame_offset = 0;
  uint32_t umsgid = 0;
  uint32_t name_hash = 0;
};

inline SquishIndexEntry decode_index_entry(const uint8_t* p) {
  return {get_i32(p), get_u32(p + 4), get_u32(p + 8)};
}

// An index entry that names no message: all zero, or, as other programs leave the entry behind
// the count after a deletion, frame 0 with umsgid and name hash 0xFFFFFFFF.
inline bool is_blank_index_entry(const SquishIndexEntry& e) {
  return e.frame_offset == 0 && e.umsgid == e.name_hash &&
         (e.umsgid == 0 || e.umsgid == UINT32_MAX);
}

inline void encode_index_entry(const SquishIndexEntry& e, uint8_t* p) {
  put_i32(p, e.frame_offset);
  put_u32(p + 4, e.umsgid);
  put_u32(p + 8, e.name_hash);
}

// The Squish name hash of a recipient name: letters A to Z count as lower case, and the high
// bit of the result is always clear.
inline uint32_t squish_name_hash(const std::string& text) {
  uint32_t h = 0;
  for (char ch : text) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
    h = (h << 4) + c;
    uint32_t g = h & 0xF0000000u;
    if (g != 0) h = h | (g >> 24) | g;
  }
  return h & 0x7FFFFFFFu;
}

}  // namespace squish
