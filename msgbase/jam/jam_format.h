// JAM on-disk records shared by the reader and the writer: sizes, constants, field tables with
// their field-by-field codecs, the name CRC and the date stamp conversions.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <string>

#include "msgbase/coding.h"
#include "msgbase/dos_dates.h"
#include "msgbase/status.h"
#include "msgbase/text_helpers.h"

namespace jam {

// File name endings; created in lower case, found in any case.
inline constexpr const char* kHeaderExt = ".jhr";
inline constexpr const char* kBodyExt = ".jdt";
inline constexpr const char* kIndexExt = ".jdx";
inline constexpr const char* kLastReadExt = ".jlr";

inline constexpr std::array<uint8_t, 4> kSignature = {0x4A, 0x41, 0x4D, 0x00};  // "JAM\0"

inline constexpr uint32_t kBaseHeaderSize = 1024;
inline constexpr uint32_t kMessageHeaderSize = 76;
inline constexpr uint32_t kSubfieldHeadSize = 8;
inline constexpr uint32_t kIndexEntrySize = 8;
inline constexpr uint32_t kLastReadSize = 16;

// Capacities of the object's buffers.
inline constexpr uint32_t kSubfieldArea = 4000;
inline constexpr uint32_t kHeaderBuffer = kMessageHeaderSize + kSubfieldArea;  // 4076
inline constexpr uint32_t kWindowEntries = 500;
inline constexpr int32_t kWindowLead = 30;  // a new window starts this many records early
inline constexpr uint32_t kTextBuffer = 4001;
inline constexpr uint32_t kComposeBuffer = 4000;  // body bytes held before spilling to a file
inline constexpr int32_t kReadLead = 80;          // a body refill starts this many bytes early
inline constexpr uint32_t kControlBuffer = 2001;
inline constexpr uint32_t kLastReadBlock = 100;  // records per read of the last-read file

// Field widths of the state.
inline constexpr size_t kNameWidth = 65;
inline constexpr size_t kSubjectWidth = 100;
inline constexpr size_t kDateWidth = 8;
inline constexpr size_t kTimeWidth = 5;
inline constexpr size_t kSearchWidth = 35;
inline constexpr size_t kAddressWidth = 128;      // bytes of an address subfield parsed
inline constexpr size_t kControlDataWidth = 240;  // bytes of a control subfield used

inline constexpr uint32_t kNoCrc = 0xFFFFFFFF;

// Codes of this format.
inline constexpr uint16_t kErrShortRead = 100;
inline constexpr uint16_t kErrShortWrite = 101;
inline constexpr uint16_t kErrNotOpen = 103;
inline constexpr uint16_t kErrLocked = 5;
inline constexpr uint16_t kErrNoMemory = 500;
inline constexpr uint16_t kErrSeek = 25;  // no header to position at, or none loaded to change
inline constexpr uint16_t kErrGeneral = 31;
// A link or number read from a file does not name the record it must: an index entry whose
// header lacks the signature or carries another message number, or that no longer names the
// header that was loaded.
inline constexpr uint16_t kErrBadLink = 13;
inline constexpr uint16_t kErrExists = 80;  // create_base over files that exist
// A body or header that the record fields cannot describe (see the limits below).
inline constexpr uint16_t kErrTooLong = 101;

// What the codes of this format mean (status.h). 100 and 101 are DOS codes too (read fault,
// disk full): they are JAM's only where the operation marks them so; 5, 25, 31 and 80 mean
// what they mean in DOS.
inline constexpr CodeText kCodeTexts[] = {
    {kErrShortRead, "a file is shorter than its records say"},
    {kErrTooLong, "body or header too long"},
    {kErrNotOpen, "the area is not open"},
    {kErrNoMemory, "out of memory"},
    {kErrBadLink, "an index entry does not name its header"},
};
inline constexpr CodeTable kCodes = {ErrorDomain::kJam, kCodeTexts, std::size(kCodeTexts)};

// Limits of the record layout. text_offset and text_length are unsigned 32-bit, so a body lies
// wholly within the first 4 GiB of the body file: text_offset + text_length <= 2^32, and one
// body holds at most 2^32 - 1 bytes. header_offset is signed 32-bit, so a header starts below
// 2 GiB of the header file.
inline constexpr int64_t kBodyFileLimit = int64_t{1} << 32;
inline constexpr int64_t kMaxBodyLength = kBodyFileLimit - 1;
inline constexpr int64_t kMaxHeaderOffset = INT32_MAX;

// Subfield kinds (lo_id).
namespace sf {
inline constexpr uint16_t kOrigAddr = 0;
inline constexpr uint16_t kDestAddr = 1;
inline constexpr uint16_t kSender = 2;
inline constexpr uint16_t kRecipient = 3;
inline constexpr uint16_t kMsgId = 4;
inline constexpr uint16_t kReply = 5;
inline constexpr uint16_t kSubject = 6;
inline constexpr uint16_t kPid = 7;
inline constexpr uint16_t kTrace = 8;
inline constexpr uint16_t kAttachedFile = 9;
inline constexpr uint16_t kRequestedFile = 11;
inline constexpr uint16_t kControl = 2000;
inline constexpr uint16_t kSeenBy = 2001;
inline constexpr uint16_t kPath = 2002;
inline constexpr uint16_t kFlags = 2003;
}  // namespace sf

// attribute bits.
namespace attr {
inline constexpr uint32_t kLocal = 0x00000001;
inline constexpr uint32_t kPrivate = 0x00000004;
inline constexpr uint32_t kReceived = 0x00000008;
inline constexpr uint32_t kSent = 0x00000010;
inline constexpr uint32_t kKillSent = 0x00000020;
inline constexpr uint32_t kCrash = 0x00000100;
inline constexpr uint32_t kFileRequest = 0x00001000;
inline constexpr uint32_t kFileAttach = 0x00002000;
inline constexpr uint32_t kReceiptReq = 0x00010000;
inline constexpr uint32_t kAuditReq = 0x00020000;
inline constexpr uint32_t kTypeLocal = 0x00800000;
inline constexpr uint32_t kTypeEcho = 0x01000000;
inline constexpr uint32_t kTypeNet = 0x02000000;
inline constexpr uint32_t kDeleted = 0x80000000;
}  // namespace attr

// Base header, offset 0 of the header file (1024 bytes).
//   0 signature[4]  4 date_created  8 mod_counter  12 active_msgs  16 password_crc
//   20 base_msg_num  24 reserved[1000]
struct JamBaseHeader {
  std::array<uint8_t, 4> signature{};
  uint32_t date_created = 0;
  uint32_t mod_counter = 0;
  uint32_t active_msgs = 0;
  uint32_t password_crc = 0;
  uint32_t base_msg_num = 0;
  std::array<uint8_t, 1000> reserved{};
};

inline void decode_base_header(const uint8_t* p, JamBaseHeader& h) {
  for (size_t i = 0; i < 4; ++i) h.signature[i] = p[i];
  h.date_created = get_u32(p + 4);
  h.mod_counter = get_u32(p + 8);
  h.active_msgs = get_u32(p + 12);
  h.password_crc = get_u32(p + 16);
  h.base_msg_num = get_u32(p + 20);
  for (size_t i = 0; i < h.reserved.size(); ++i) h.reserved[i] = p[24 + i];
}

inline void encode_base_header(const JamBaseHeader& h, uint8_t* p) {
  for (size_t i = 0; i < 4; ++i) p[i] = h.signature[i];
  put_u32(p + 4, h.date_created);
  put_u32(p + 8, h.mod_counter);
  put_u32(p + 12, h.active_msgs);
  put_u32(p + 16, h.password_crc);
  put_u32(p + 20, h.base_msg_num);
  for (size_t i = 0; i < h.reserved.size(); ++i) p[24 + i] = h.reserved[i];
}

// Offsets of the fields that a reader needs before it has the whole header, or without
// decoding all of it.
inline constexpr size_t kOffSubfieldLen = 8;
inline constexpr size_t kOffDateWritten = 36;
inline constexpr size_t kOffMessageNumber = 48;
inline constexpr size_t kOffAttribute = 52;

// Fixed part of a message header (76 bytes); its subfields follow it.
//   0 signature[4]  4 revision  6 reserved_word  8 subfield_len  12 times_read  16 msgid_crc
//   20 reply_crc  24 reply_to  28 reply_first  32 reply_next  36 date_written
//   40 date_received  44 date_processed  48 message_number  52 attribute  56 attribute2
//   60 text_offset  64 text_length  68 password_crc  72 cost  74 (2 bytes, carried)
struct JamMessageHeader {
  std::array<uint8_t, 4> signature{};
  uint16_t revision = 0;
  uint16_t reserved_word = 0;
  uint32_t subfield_len = 0;
  uint32_t times_read = 0;
  uint32_t msgid_crc = 0;
  uint32_t reply_crc = 0;
  uint32_t reply_to = 0;
  uint32_t reply_first = 0;
  uint32_t reply_next = 0;
  uint32_t date_written = 0;
  uint32_t date_received = 0;
  uint32_t date_processed = 0;
  uint32_t message_number = 0;
  uint32_t attribute = 0;
  uint32_t attribute2 = 0;
  uint32_t text_offset = 0;
  uint32_t text_length = 0;
  uint32_t password_crc = 0;
  uint16_t cost = 0;
  uint16_t tail = 0;  // the last two bytes of the fixed part, carried unchanged
};

inline void decode_message_header(const uint8_t* p, JamMessageHeader& h) {
  for (size_t i = 0; i < 4; ++i) h.signature[i] = p[i];
  h.revision = get_u16(p + 4);
  h.reserved_word = get_u16(p + 6);
  h.subfield_len = get_u32(p + kOffSubfieldLen);
  h.times_read = get_u32(p + 12);
  h.msgid_crc = get_u32(p + 16);
  h.reply_crc = get_u32(p + 20);
  h.reply_to = get_u32(p + 24);
  h.reply_first = get_u32(p + 28);
  h.reply_next = get_u32(p + 32);
  h.date_written = get_u32(p + kOffDateWritten);
  h.date_received = get_u32(p + 40);
  h.date_processed = get_u32(p + 44);
  h.message_number = get_u32(p + kOffMessageNumber);
  h.attribute = get_u32(p + kOffAttribute);
  h.attribute2 = get_u32(p + 56);
  h.text_offset = get_u32(p + 60);
  h.text_length = get_u32(p + 64);
  h.password_crc = get_u32(p + 68);
  h.cost = get_u16(p + 72);
  h.tail = get_u16(p + 74);
}

inline void encode_message_header(const JamMessageHeader& h, uint8_t* p) {
  for (size_t i = 0; i < 4; ++i) p[i] = h.signature[i];
  put_u16(p + 4, h.revision);
  put_u16(p + 6, h.reserved_word);
  put_u32(p + kOffSubfieldLen, h.subfield_len);
  put_u32(p + 12, h.times_read);
  put_u32(p + 16, h.msgid_crc);
  put_u32(p + 20, h.reply_crc);
  put_u32(p + 24, h.reply_to);
  put_u32(p + 28, h.reply_first);
  put_u32(p + 32, h.reply_next);
  put_u32(p + kOffDateWritten, h.date_written);
  put_u32(p + 40, h.date_received);
  put_u32(p + 44, h.date_processed);
  put_u32(p + kOffMessageNumber, h.message_number);
  put_u32(p + kOffAttribute, h.attribute);
  put_u32(p + 56, h.attribute2);
  put_u32(p + 60, h.text_offset);
  put_u32(p + 64, h.text_length);
  put_u32(p + 68, h.password_crc);
  put_u16(p + 72, h.cost);
  put_u16(p + 74, h.tail);
}

// Subfield head (8 bytes), then data_len bytes of data.
//   0 lo_id  2 hi_id  4 data_len
struct JamSubfieldHead {
  uint16_t lo_id = 0;
  uint16_t hi_id = 0;
  uint32_t data_len = 0;
};

inline void decode_subfield_head(const uint8_t* p, JamSubfieldHead& s) {
  s.lo_id = get_u16(p);
  s.hi_id = get_u16(p + 2);
  s.data_len = get_u32(p + 4);
}

inline void encode_subfield_head(const JamSubfieldHead& s, uint8_t* p) {
  put_u16(p, s.lo_id);
  put_u16(p + 2, s.hi_id);
  put_u32(p + 4, s.data_len);
}

// Index entry (8 bytes), one per message number.
//   0 name_crc  4 header_offset (signed)
struct JamIndexEntry {
  uint32_t name_crc = kNoCrc;
  int32_t header_offset = -1;
  // Live: a header offset that is not negative and a name CRC that is not 0xFFFFFFFF.
  bool live() const { return header_offset >= 0 && name_crc != kNoCrc; }
};

inline void decode_index_entry(const uint8_t* p, JamIndexEntry& e) {
  e.name_crc = get_u32(p);
  e.header_offset = get_i32(p + 4);
}

inline void encode_index_entry(const JamIndexEntry& e, uint8_t* p) {
  put_u32(p, e.name_crc);
  put_i32(p + 4, e.header_offset);
}

// Last-read record (16 bytes).
//   0 user_crc  4 user_id  8 last_read_msg  12 high_read_msg
struct JamLastRead {
  uint32_t user_crc = 0;
  uint32_t user_id = 0;
  uint32_t last_read_msg = 0;
  uint32_t high_read_msg = 0;
};

inline void decode_last_read(const uint8_t* p, JamLastRead& r) {
  r.user_crc = get_u32(p);
  r.user_id = get_u32(p + 4);
  r.last_read_msg = get_u32(p + 8);
  r.high_read_msg = get_u32(p + 12);
}

inline void encode_last_read(const JamLastRead& r, uint8_t* p) {
  put_u32(p, r.user_crc);
  put_u32(p + 4, r.user_id);
  put_u32(p + 8, r.last_read_msg);
  put_u32(p + 12, r.high_read_msg);
}

// CRC-32 steps over the text lower-cased (A-Z only), without the final inversion: the empty
// text gives 0xFFFFFFFF.
uint32_t name_crc(const std::string& text);

// Date stamps: unsigned seconds since 1970-01-01 00:00 local time (1970 to 2106), with no
// time-zone adjustment. Arithmetic is 64-bit so that no year in range overflows.
DateTimeParts stamp_to_parts(uint32_t stamp);
// Dates outside the stamp's range give 0 (before 1970) or 0xFFFFFFFF (after 2106).
uint32_t parts_to_stamp(const DateTimeParts& parts);
// The current moment from the DOS clock, as a stamp.
uint32_t now_stamp();

}  // namespace jam
