// Stored-message (*.MSG) layout: one file per message, a 190-byte header at offset 0 and the
// body from offset 190. Shared by the reader and the writer, which access fields in place.
#pragma once

#include <climits>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "msgbase/coding.h"
#include "msgbase/status.h"

namespace msgdir {

// MsgHeader field offsets and widths (all words little-endian, unsigned).
//   off  width  field
//     0     36  from_user     NUL-terminated; at most 35 characters are read
//    36     36  to_user       NUL-terminated; at most 35 characters are read
//    72     72  subject       NUL-terminated; at most 71 characters are read
//   144     20  date_time     text, NUL-terminated
//   164      2  times_read    not used
//   166      2  dest_node
//   168      2  orig_node
//   170      2  cost
//   172      2  orig_net
//   174      2  dest_net
//   176      4  date_written  DOS stamp, date word first, then time word
//   180      4  date_arrived  DOS stamp, date word first, then time word
//   184      2  reply_to
//   186      2  attribute     bits below
//   188      2  first_reply
constexpr uint16_t kFromUser = 0;
constexpr uint16_t kToUser = 36;
constexpr uint16_t kSubject = 72;
constexpr uint16_t kDateTime = 144;
constexpr uint16_t kTimesRead = 164;
constexpr uint16_t kDestNode = 166;
constexpr uint16_t kOrigNode = 168;
constexpr uint16_t kCost = 170;
constexpr uint16_t kOrigNet = 172;
constexpr uint16_t kDestNet = 174;
constexpr uint16_t kDateWritten = 176;
constexpr uint16_t kDateArrived = 180;
constexpr uint16_t kReplyTo = 184;
constexpr uint16_t kAttribute = 186;
constexpr uint16_t kFirstReply = 188;
constexpr uint16_t kHeaderSize = 190;

constexpr uint16_t kNameChars = 35;     // from_user, to_user
constexpr uint16_t kSubjectChars = 71;  // subject
constexpr uint16_t kDateTimeBytes = 20;

// attribute bits.
constexpr uint16_t kAttrPrivate = 0x0001;
constexpr uint16_t kAttrCrash = 0x0002;
constexpr uint16_t kAttrReceived = 0x0004;
constexpr uint16_t kAttrSent = 0x0008;
constexpr uint16_t kAttrFileAttach = 0x0010;
constexpr uint16_t kAttrKillSent = 0x0080;
constexpr uint16_t kAttrLocal = 0x0100;
constexpr uint16_t kAttrFileReq = 0x0800;
constexpr uint16_t kAttrReceiptReq = 0x1000;
constexpr uint16_t kAttrIsReceipt = 0x2000;
constexpr uint16_t kAttrAuditReq = 0x4000;

// Message numbers and the map of existing ones (bit n of the map = message n exists).
constexpr int32_t kMaxNumber = 31999;
constexpr size_t kMapBytes = 4001;

// Size of the buffered file's window, and the most bytes one body line reads.
constexpr uint16_t kWindowBytes = 4000;
constexpr uint16_t kLineBytes = 255;
constexpr uint8_t kMaxLineChars = 254;

// Outcomes kept in `status` and returned by open_base / store_message.
constexpr uint16_t kStatusOk = 0;
constexpr uint16_t kStatusNoFile = 200;       // the message file is gone
constexpr uint16_t kErrNoMessages = 500;      // open_base: no *.msg in the directory
constexpr uint16_t kStatusOpenFailed = 1000;  // the message file would not open
constexpr uint16_t kStatusNoTempName = 1001;  // begin_new_message: no temporary file
constexpr uint16_t kStatusTempOpenFailed = 1002;
constexpr uint16_t kErrNumbersUsedUp = 1003;  // store_message: next number above 31999
constexpr uint16_t kErrNotComposing = 1004;   // store_message without begin_new_message
constexpr uint16_t kErrShortHeader = 1005;    // load_header: the file holds no whole header
constexpr uint16_t kErrNotLoaded = 1006;      // delete_message: the current message is not loaded
constexpr uint16_t kErrBodyTooLong = 1007;    // store_message: the body ends beyond kMaxFileSize

// What the codes of this format mean (status.h).
inline constexpr CodeText kCodeTexts[] = {
    {kErrNoMessages, "no message in the directory"},
    {kErrNumbersUsedUp, "the message numbers are used up"},
    {kErrNotComposing, "no message is being composed"},
    {kErrShortHeader, "a message file holds no whole header"},
    {kErrNotLoaded, "no message is loaded"},
    {kErrBodyTooLong, "body too long"},
};
inline constexpr CodeTable kCodes = {ErrorDomain::kMsgDir, kCodeTexts, std::size(kCodeTexts)};

// The format has no length field: a body runs from offset 190 to its NUL or the end of the
// file. Its limit is the file offset, a signed 32-bit number: the NUL at 2^31 - 2 at the latest.
constexpr int32_t kMaxFileSize = INT32_MAX;

// Names the format spells; created in lower case.
constexpr const char* kExtension = ".msg";
constexpr const char* kWildcard = "*.msg";
constexpr const char* kLastReadName = "lastread";

// The message number that the name of a directory entry stands for: a decimal number from 1
// to kMaxNumber without leading zeros, then the extension ".msg" in any letter case. Any other
// name is no message (0); a zero-padded one ("0012.msg") sets `zero_padded`, so that the area
// check can name it as such.
inline int32_t message_file_number(std::string_view name, bool* zero_padded = nullptr) {
  if (zero_padded) *zero_padded = false;
  constexpr size_t kExtLength = 4;  // ".msg"
  if (name.size() <= kExtLength) return 0;
  const std::string_view ext = name.substr(name.size() - kExtLength);
  for (size_t i = 0; i < kExtLength; ++i) {
    const char c = ext[i] >= 'A' && ext[i] <= 'Z' ? static_cast<char>(ext[i] + 32) : ext[i];
    if (c != kExtension[i]) return 0;
  }
  const std::string_view digits = name.substr(0, name.size() - kExtLength);
  if (digits.size() > 5) return 0;
  int32_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  if (digits[0] == '0') {
    if (zero_padded && number >= 1 && number <= kMaxNumber) *zero_padded = true;
    return 0;
  }
  return number <= kMaxNumber ? number : 0;
}

// The two DOS stamps are kept date word first, then time word: the order the other programs
// of this host read them in. `packed` has the date in its high word.
inline void put_stamp(uint8_t* p, uint32_t packed) {
  put_u16(p, static_cast<uint16_t>(packed >> 16));
  put_u16(p + 2, static_cast<uint16_t>(packed));
}
inline uint32_t get_stamp(const uint8_t* p) {
  return (static_cast<uint32_t>(get_u16(p)) << 16) | get_u16(p + 2);
}

}  // namespace msgdir
