// Ezycom on-disk records: the 186-byte message header, the 8-byte recipient lookup entry and the
// shared per-area files, with field-by-field codecs used by both the reader and the writer.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "msgbase/net_address.h"
#include "msgbase/status.h"

namespace ezycom {

// File names; created in lower case, found in any case. Area a lives in the directory
// kAreaDirPrefix + ((a - 1) / 100 + 1) under the base path, as kHeaderPrefix or kBodyPrefix +
// its three-digit number + kFileExt; the shared files sit in the base path itself.
inline constexpr const char* kAreaDirPrefix = "area";
inline constexpr const char* kHeaderPrefix = "msgh";
inline constexpr const char* kBodyPrefix = "msgt";
inline constexpr const char* kFileExt = ".bbs";
inline constexpr const char* kFastName = "msgfast.bbs";
inline constexpr const char* kExportFlagsName = "msgexprt.bbs";
inline constexpr const char* kCountsName = "msgcount.bbs";
inline constexpr const char* kLastReadName = "lastcomb.bbs";

// An area's location, taken apart once for the format, the factory and the check: four
// characters of area number, then the base path, kept whole.
struct AreaLocation {
  uint16_t number = 0;         // 0 when the four characters hold no positive number
  std::string base_path;       // ends with a separator, or is empty
  std::string area_directory;  // ends with a separator
  // Only numbers of three digits have file names; open_base refuses the others.
  bool in_range() const;
  std::string header_file() const;  // area directory + kHeaderPrefix + "001" + kFileExt
  std::string body_file() const;
};
AreaLocation parse_location(const std::string& location);

// Sizes of the records and of the fixed shared files.
inline constexpr uint32_t kHeaderSize = 186;
inline constexpr uint32_t kFastEntrySize = 8;
inline constexpr uint32_t kExportFlagsSize = 1024;  // msgexprt.bbs: one byte per area
inline constexpr uint32_t kCountsSize = 2048;       // msgcount.bbs: one word per area
// Bodies are read through a window of this many bytes, so a body of any length reads whole.
inline constexpr uint32_t kTextWindow = 16 * 1024;
// The longest body the header can describe: text_start and text_length are signed 32-bit, so a
// body (its CR and NUL included) must end at a body file offset of at most 2^31 - 1.
inline constexpr int64_t kBodyFileLimit = INT32_MAX;
// Area numbers that have file names (three digits).
inline constexpr int32_t kFirstArea = 1;
inline constexpr int32_t kLastArea = 999;

// Widths of the Text[N] fields.
inline constexpr size_t kNameWidth = 35;
inline constexpr size_t kSubjectWidth = 72;

// Our own codes.
inline constexpr uint16_t kErrBodyOutside = 400;    // a body lies outside the body file
inline constexpr uint16_t kErrBodyTooLong = 401;    // a composed body ends beyond kBodyFileLimit
inline constexpr uint16_t kErrNoHeader = 402;       // no header of the current message is loaded
inline constexpr uint16_t kErrHeaderChanged = 403;  // the record no longer holds the header loaded

// What the codes of this format mean (status.h).
inline constexpr CodeText kCodeTexts[] = {
    {kErrBodyOutside, "a body lies outside the body file"},
    {kErrBodyTooLong, "body too long"},
    {kErrNoHeader, "no header is loaded"},
    {kErrHeaderChanged, "the record no longer holds the header loaded"},
};
inline constexpr CodeTable kCodes = {ErrorDomain::kEzycom, kCodeTexts, std::size(kCodeTexts)};

// msg_attr bits.
inline constexpr uint8_t kMsgDeleted = 0x01;
inline constexpr uint8_t kMsgNetPending = 0x02;
inline constexpr uint8_t kMsgPrivate = 0x08;
inline constexpr uint8_t kMsgReceived = 0x10;
inline constexpr uint8_t kMsgEchoPending = 0x20;
inline constexpr uint8_t kMsgLocal = 0x40;
// net_attr bits (there is no audit-trail bit).
inline constexpr uint8_t kNetKillSent = 0x01;
inline constexpr uint8_t kNetSent = 0x02;
inline constexpr uint8_t kNetFileAttach = 0x04;
inline constexpr uint8_t kNetCrash = 0x08;
inline constexpr uint8_t kNetFileReq = 0x10;
inline constexpr uint8_t kNetReceiptReq = 0x20;
inline constexpr uint8_t kNetIsReceipt = 0x80;

// EzycomHeader, 186 bytes:
//   0 u16 reply_to        2 u16 first_reply    4 i32 text_start     8 i32 text_length
//  12 8   dest_address   20 8   orig_address  28 u16 cost          30 u8  msg_attr
//  31 u8  net_attr       32 u8  spare_attr    33 u32 posted_at     37 u32 received_at
//  41 Text[35] who_to    77 Text[35] who_from 113 Text[72] subject
struct EzycomHeader {
  uint16_t reply_to = 0;
  uint16_t first_reply = 0;
  int32_t text_start = 0;
  int32_t text_length = 0;
  NetAddress dest_address;
  NetAddress orig_address;
  uint16_t cost = 0;
  uint8_t msg_attr = 0;
  uint8_t net_attr = 0;
  uint8_t spare_attr = 0;
  uint32_t posted_at = 0;
  uint32_t received_at = 0;
  std::string who_to;
  std::string who_from;
  std::string subject;
};

namespace offset {
inline constexpr size_t kReplyTo = 0;
inline constexpr size_t kFirstReply = 2;
inline constexpr size_t kTextStart = 4;
inline constexpr size_t kTextLength = 8;
inline constexpr size_t kDestAddress = 12;
inline constexpr size_t kOrigAddress = 20;
inline constexpr size_t kCost = 28;
inline constexpr size_t kMsgAttr = 30;
inline constexpr size_t kNetAttr = 31;
inline constexpr size_t kSpareAttr = 32;
inline constexpr size_t kPostedAt = 33;
inline constexpr size_t kReceivedAt = 37;
inline constexpr size_t kWhoTo = 41;
inline constexpr size_t kWhoFrom = 77;
inline constexpr size_t kSubject = 113;
}  // namespace offset

// `in` and `out` hold kHeaderSize bytes. A length byte above a field's width reads as
// the width.
void decode_header(const uint8_t* in, EzycomHeader& header);
// The header's fields apart from the three texts, which a reader may decode when they are asked
// for: decode_text over the field at its offset (reusing the string's storage).
void decode_numbers(const uint8_t* in, EzycomHeader& header);
void decode_text(const uint8_t* field, size_t width, std::string& text);
// Characters of the Text[width] field at `field` (its length byte, clamped to the width).
inline size_t text_length(const uint8_t* field, size_t width) {
  return field[0] < width ? field[0] : width;
}
// The text of that field, as the bytes of the record hold it.
inline std::string_view text_view(const uint8_t* field, size_t width) {
  return {reinterpret_cast<const char*>(field + 1), text_length(field, width)};
}
// Whether the header record `in` is marked deleted.
inline bool record_deleted(const uint8_t* in) { return in[offset::kMsgAttr] & kMsgDeleted; }
void encode_header(const EzycomHeader& header, uint8_t* out);

// EzycomFastEntry, 8 bytes: 0 u32 to_key, 4 u16 area, 6 u16 message number (low 16 bits).
struct EzycomFastEntry {
  uint32_t to_key = 0;
  uint16_t area = 0;
  uint16_t number = 0;
};
void decode_fast_entry(const uint8_t* in, EzycomFastEntry& entry);
void encode_fast_entry(const EzycomFastEntry& entry, uint8_t* out);

// The lookup key of a recipient: the CRC-32 register (initial 0xFFFFFFFF, no final inversion)
// over the name with a..z upper-cased.
uint32_t name_key(const std::string& name);

// lastcomb.bbs: word index of an area in a user's record (16 areas share 17 words, the first of
// each group unused).
inline int32_t last_read_index(int32_t area) { return area + (area - 1) / 16; }

}  // namespace ezycom
