// Hudson message base: the on-disk records, their sizes and constants, shared by the reader and
// the writer, with field-by-field codecs. All numbers are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "msgbase/coding.h"
#include "msgbase/status.h"

namespace hudson {

// A location is three characters of board number, then the directory of the base (kept whole:
// paths are never cut).
inline std::string directory_of(const std::string& location) {
  return location.size() > 3 ? location.substr(3) : std::string();
}

// Record sizes.
constexpr uint32_t kHeaderSize = 187;
constexpr uint32_t kIndexSize = 3;
constexpr uint32_t kRecipientSize = 36;
constexpr uint32_t kBlockSize = 256;
constexpr uint32_t kInfoSize = 406;
constexpr uint32_t kLastReadSize = 400;
constexpr uint32_t kExportEntrySize = 2;
// Entries of an export list read at a time when a deletion takes one out.
constexpr uint32_t kExportChunk = 2048;

constexpr int kBoards = 200;
// Index number of a deleted message.
constexpr uint16_t kDeletedNumber = 0xFFFF;

// Capacities of the object's buffers. A body is read through a window of kBufferBlocks blocks,
// whatever its length.
constexpr int kBufferBlocks = 64;
constexpr int kBlockChars = 255;
constexpr int kCacheEntries = 250;
constexpr int kRecipientEntries = 100;
// MSGTXT.BBS may hold at most this many blocks before a store is refused.
constexpr int32_t kMaxTextBlocks = 65280;
// The blocks a base can address: start_block and block_count are 16-bit words, and readers
// that add them in a 16-bit word must not wrap, so every stored body ends within the first
// 65535 blocks of MSGTXT.BBS. The longest body is therefore 65535 blocks of 255 characters
// (16 711 425 characters, the final CR included), and less by the blocks already in the base.
constexpr int32_t kMaxBaseBlocks = 65535;
constexpr int32_t kMaxBodyBlocks = 65535;

// Body characters: CR ends a line; LF and the soft CR (0x8D) are not text.
constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kSoftCr = static_cast<char>(0x8D);

// The base's lock: one byte just past the only record of the info file.
constexpr int32_t kLockOffset = 406;

// Result codes of the format's own.
constexpr uint16_t kErrInfoRead = 1;     // open_base: the info record could not be read
constexpr uint16_t kErrNoDirectory = 1;  // create_base: the directory could not be made
constexpr uint16_t kErrInconsistent = 5000;
// No header is loaded: none was yet, the last load failed, or a new message is being composed.
constexpr uint16_t kErrNoHeader = 5001;
// A record that a change would write does not name the loaded message, or lies outside the
// files; nothing is written.
constexpr uint16_t kErrWrongRecord = 5002;
// The composed body is longer than a Hudson header can describe; nothing is written.
constexpr uint16_t kErrBodyTooLong = 5003;
constexpr uint16_t kErrBaseFull = 99;
constexpr uint16_t kErrLock = 5;
// Reading failures kept in last_error.
constexpr uint16_t kErrIndexRead = 1000;
constexpr uint16_t kErrShortBody = 1111;
constexpr uint16_t kErrBodySeek = 2222;

constexpr uint16_t kErrShortHeader = 30;

// What the codes of this format mean (status.h). 1 is DOS's invalid function too: Hudson's
// only where open_base or create_base marks it so; 5 means what it means in DOS.
inline constexpr CodeText kCodeTexts[] = {
    {kErrInfoRead, "the info record was not read, or the directory was not made"},
    {kErrInconsistent, "the files of the base disagree"},
    {kErrNoHeader, "no header is loaded"},
    {kErrWrongRecord, "a record does not name the loaded message"},
    {kErrBodyTooLong, "body too long"},
    {kErrBaseFull, "the base is full"},
    {kErrIndexRead, "the index was not read"},
    {kErrShortBody, "a body ends before its blocks"},
    {kErrBodySeek, "a body cannot be positioned"},
    {kErrShortHeader, "a header record was not read whole"},
};
inline constexpr CodeTable kCodes = {ErrorDomain::kHudson, kCodeTexts, std::size(kCodeTexts)};

// File names, created in lower case and found in any case.
inline constexpr const char* kInfoName = "msginfo.bbs";
inline constexpr const char* kIndexName = "msgidx.bbs";
inline constexpr const char* kRecipientName = "msgtoidx.bbs";
inline constexpr const char* kHeaderName = "msghdr.bbs";
inline constexpr const char* kTextName = "msgtxt.bbs";
inline constexpr const char* kLastReadName = "lastread.bbs";
inline constexpr const char* kEchoListName = "echomail.bbs";
inline constexpr const char* kNetListName = "netmail.bbs";

// Recipient texts of the recipient index for received and deleted messages.
inline constexpr const char* kReceivedText = "* Received *";
inline constexpr const char* kDeletedText = "* Deleted *";
inline constexpr const char* kBlankText = "* Blank *";

// msg_attr bits.
constexpr uint8_t kMsgDeleted = 0x01;
constexpr uint8_t kMsgNetUnsent = 0x02;
constexpr uint8_t kMsgNetMail = 0x04;
constexpr uint8_t kMsgPrivate = 0x08;
constexpr uint8_t kMsgReceived = 0x10;
constexpr uint8_t kMsgEchoUnsent = 0x20;
constexpr uint8_t kMsgLocal = 0x40;
// net_attr bits.
constexpr uint8_t kNetKillSent = 0x01;
constexpr uint8_t kNetSent = 0x02;
constexpr uint8_t kNetFileAttach = 0x04;
constexpr uint8_t kNetCrash = 0x08;
constexpr uint8_t kNetReceiptReq = 0x10;
constexpr uint8_t kNetAuditReq = 0x20;
constexpr uint8_t kNetIsReceipt = 0x40;
constexpr uint8_t kNetFileReq = 0x80;

// A Text[n] field: one length byte and n character bytes. A length byte above n (a damaged or
// foreign file) reads as n characters, never past the field.
inline std::string_view text_view(const uint8_t* p, size_t n) {
  return {reinterpret_cast<const char*>(p + 1), p[0] < n ? size_t{p[0]} : n};
}
inline std::string get_text(const uint8_t* p, size_t n) { return std::string(text_view(p, n)); }
// The same into `out`, in the room it already has: a scan decodes without allocating.
inline void get_text(const uint8_t* p, size_t n, std::string& out) { out.assign(text_view(p, n)); }
// Writes the text cut to n characters, the unused character bytes zero.
inline void put_text(uint8_t* p, size_t n, const std::string& text) {
  size_t len = text.size() < n ? text.size() : n;
  p[0] = static_cast<uint8_t>(len);
  for (size_t i = 0; i < n; ++i) p[1 + i] = i < len ? static_cast<uint8_t>(text[i]) : 0;
}

// Field widths of the header texts.
constexpr size_t kTimeChars = 5;
constexpr size_t kDateChars = 8;
constexpr size_t kNameChars = 35;
constexpr size_t kSubjectChars = 72;

// HudsonHeader, 187 bytes, one per message in MSGHDR.BBS.
struct HudsonHeader {
  uint16_t number = 0;       // 0
  uint16_t reply_to = 0;     // 2
  uint16_t first_reply = 0;  // 4
  uint16_t times_read = 0;   // 6
  uint16_t start_block = 0;  // 8
  uint16_t block_count = 0;  // 10
  uint16_t dest_net = 0;     // 12
  uint16_t dest_node = 0;    // 14
  uint16_t orig_net = 0;     // 16
  uint16_t orig_node = 0;    // 18
  uint8_t dest_zone = 0;     // 20
  uint8_t orig_zone = 0;     // 21
  uint16_t cost = 0;         // 22
  uint8_t msg_attr = 0;      // 24
  uint8_t net_attr = 0;      // 25
  uint8_t board = 0;         // 26
  std::string post_time;     // 27, Text[5]
  std::string post_date;     // 33, Text[8]
  std::string who_to;        // 42, Text[35]
  std::string who_from;      // 78, Text[35]
  std::string subject;       // 114, Text[72]
};

constexpr size_t kOffPostTime = 27;
constexpr size_t kOffPostDate = 33;
constexpr size_t kOffWhoTo = 42;
constexpr size_t kOffWhoFrom = 78;
constexpr size_t kOffSubject = 114;

// One bit per text field of the header, for texts decoded only when asked for.
constexpr uint8_t kTextTime = 0x01;
constexpr uint8_t kTextDate = 0x02;
constexpr uint8_t kTextTo = 0x04;
constexpr uint8_t kTextFrom = 0x08;
constexpr uint8_t kTextSubject = 0x10;
constexpr uint8_t kAllTexts = 0x1F;

// The message number alone, which a walk asks of every header it passes.
inline uint16_t decode_header_number(const uint8_t* p) { return get_u16(p + 0); }

// The fields before the texts; decode_header adds the texts.
inline void decode_header_numbers(const uint8_t* p, HudsonHeader& h) {
  h.number = decode_header_number(p);
  h.reply_to = get_u16(p + 2);
  h.first_reply = get_u16(p + 4);
  h.times_read = get_u16(p + 6);
  h.start_block = get_u16(p + 8);
  h.block_count = get_u16(p + 10);
  h.dest_net = get_u16(p + 12);
  h.dest_node = get_u16(p + 14);
  h.orig_net = get_u16(p + 16);
  h.orig_node = get_u16(p + 18);
  h.dest_zone = p[20];
  h.orig_zone = p[21];
  h.cost = get_u16(p + 22);
  h.msg_attr = p[24];
  h.net_attr = p[25];
  h.board = p[26];
}

// The texts named by `texts` (kText* bits).
inline void decode_header_texts(const uint8_t* p, uint8_t texts, HudsonHeader& h) {
  if (texts & kTextTime) get_text(p + kOffPostTime, kTimeChars, h.post_time);
  if (texts & kTextDate) get_text(p + kOffPostDate, kDateChars, h.post_date);
  if (texts & kTextTo) get_text(p + kOffWhoTo, kNameChars, h.who_to);
  if (texts & kTextFrom) get_text(p + kOffWhoFrom, kNameChars, h.who_from);
  if (texts & kTextSubject) get_text(p + kOffSubject, kSubjectChars, h.subject);
}

inline void decode_header(const uint8_t* p, HudsonHeader& h) {
  decode_header_numbers(p, h);
  decode_header_texts(p, kAllTexts, h);
}

inline void encode_header(const HudsonHeader& h, uint8_t* p) {
  put_u16(p + 0, h.number);
  put_u16(p + 2, h.reply_to);
  put_u16(p + 4, h.first_reply);
  put_u16(p + 6, h.times_read);
  put_u16(p + 8, h.start_block);
  put_u16(p + 10, h.block_count);
  put_u16(p + 12, h.dest_net);
  put_u16(p + 14, h.dest_node);
  put_u16(p + 16, h.orig_net);
  put_u16(p + 18, h.orig_node);
  p[20] = h.dest_zone;
  p[21] = h.orig_zone;
  put_u16(p + 22, h.cost);
  p[24] = h.msg_attr;
  p[25] = h.net_attr;
  p[26] = h.board;
  put_text(p + kOffPostTime, kTimeChars, h.post_time);
  put_text(p + kOffPostDate, kDateChars, h.post_date);
  put_text(p + kOffWhoTo, kNameChars, h.who_to);
  put_text(p + kOffWhoFrom, kNameChars, h.who_from);
  put_text(p + kOffSubject, kSubjectChars, h.subject);
}

// HudsonIndexEntry, 3 bytes, parallel to the headers.
struct HudsonIndexEntry {
  uint16_t number = 0;  // 0; kDeletedNumber for a deleted message
  uint8_t board = 0;    // 2
};

inline HudsonIndexEntry decode_index(const uint8_t* p) { return {get_u16(p), p[2]}; }
inline void encode_index(const HudsonIndexEntry& e, uint8_t* p) {
  put_u16(p, e.number);
  p[2] = e.board;
}

// Numbers rise through the index in file order (every store appends high_msg + 1), and a walk
// takes only numbers beyond the last one it took, so that none comes twice. A damaged number
// would then end every walk: one far too high forward (all later ones lie below it), one far too
// low backward. So before a walk takes an entry, the live entries beyond it that the walk could
// still take vote, up to kOrderVoters of them: each on the far side of the entry's number says
// the entry is out of place, each on the near side that it is in order. The entry is passed over
// when at least as many say out of place as in order (and at least one does). Several damaged
// numbers in a row are outvoted by the sound ones after them; a lone damaged number further on
// is outvoted by the sound ones around it. check reports every entry passed over.
constexpr int kOrderVoters = 5;
// Votes that decide the outcome.
constexpr int kOrderMajority = kOrderVoters / 2 + 1;

class OrderVote {
 public:
  OrderVote(uint16_t number, bool forward) : number_(number), forward_(forward) {}
  // Counts the vote of the number of a later entry; false once the outcome is decided.
  bool count(uint16_t later) {
    const bool out = forward_ ? later < number_ : later > number_;
    if (out && out_ == 0) first_out_ = later;
    ++(out ? out_ : in_);
    return in_ < kOrderMajority && out_ < kOrderMajority;
  }
  bool passed_over() const { return out_ > 0 && out_ >= in_; }
  // The nearest number that said out of place.
  uint16_t first_out() const { return first_out_; }

 private:
  uint16_t number_;
  bool forward_;
  int in_ = 0, out_ = 0;
  uint16_t first_out_ = 0;
};

// HudsonRecipientEntry, 36 bytes: one Text[35].
inline std::string decode_recipient(const uint8_t* p) { return get_text(p, kNameChars); }
inline void encode_recipient(const std::string& name, uint8_t* p) { put_text(p, kNameChars, name); }

// HudsonInfo, 406 bytes, the only record of MSGINFO.BBS.
struct HudsonInfo {
  uint16_t low_msg = 1;                             // 0
  uint16_t high_msg = 0;                            // 2
  uint16_t active_total = 0;                        // 4
  std::array<uint16_t, kBoards> active_by_board{};  // 6: board b at 4 + 2b
};

inline void decode_info(const uint8_t* p, HudsonInfo& info) {
  info.low_msg = get_u16(p + 0);
  info.high_msg = get_u16(p + 2);
  info.active_total = get_u16(p + 4);
  for (int b = 1; b <= kBoards; ++b) info.active_by_board[b - 1] = get_u16(p + 4 + 2 * b);
}

inline void encode_info(const HudsonInfo& info, uint8_t* p) {
  put_u16(p + 0, info.low_msg);
  put_u16(p + 2, info.high_msg);
  put_u16(p + 4, info.active_total);
  for (int b = 1; b <= kBoards; ++b) put_u16(p + 4 + 2 * b, info.active_by_board[b - 1]);
}

// HudsonLastRead, 400 bytes per user: the word of board b at 2(b - 1).
inline uint16_t last_read_word(const uint8_t* record, int board) {
  return get_u16(record + 2 * (board - 1));
}

}  // namespace hudson
