// One message as the area tool sees it: every field the MessageBase interface reports, read
// from an area or composed into one. Shared by show, post and copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/message_base.h"

// The eleven attribute flags of the interface, in the order the tool prints them.
enum class Flag {
  kLocal,
  kPrivate,
  kCrash,
  kKillSent,
  kSent,
  kFileAttach,
  kReceiptReq,
  kAuditReq,
  kIsReceipt,
  kFileReq,
  kReceived,
};
constexpr int kFlagCount = 11;

// The word for a flag as `list`, `show` and the options of `post` spell it ("kill-sent").
const char* flag_name(Flag flag);
// All flags in printing order.
const std::vector<Flag>& all_flags();

struct MessageRecord {
  int32_t number = 0;
  std::string from, to, subject;
  std::string date;  // MM-DD-YY
  std::string time;  // HH:MM
  NetAddress orig, dest;
  bool flags[kFlagCount] = {};
  int32_t reply_to = 0, first_reply = 0, next_reply = 0;
  uint16_t cost = 0;
  // The body as the area presents it: lines ended by CR, control lines (char 1 first) included.
  std::string body;

  bool flag(Flag f) const { return flags[static_cast<int>(f)]; }
  void set_flag(Flag f, bool on) { flags[static_cast<int>(f)] = on; }
};

// A time text as the formats give it (" 9:05", "09:05:00") in the HH:MM form.
std::string normalise_time(const std::string& time);

// A body longer than the tool holds in memory (a corrupt length would have it read for
// ever); reported as DOS "insufficient memory".
constexpr uint16_t kErrBodyTooLong = 8;
constexpr size_t kMaxBodyBytes = 8u << 20;

// Loads the header of the current message (the caller has positioned on it) into `m`;
// returns load_header's code.
[[nodiscard]] uint16_t read_header(MessageBase& area, MessageRecord& m);
// The header and the whole body; the code of a load or body read that failed (text_error),
// or kErrBodyTooLong. A message that did not read whole is never handed on.
[[nodiscard]] uint16_t read_message(MessageBase& area, MessageRecord& m);

// The body split at CR into lines; LF and NUL bytes are dropped (soft line ends and
// terminators); an unended last line counts as a line, an empty tail after the last CR does not.
std::vector<std::string> body_lines(const std::string& body);
bool is_control_line(const std::string& line);
// INTL, TOPT and FMPT lines: they carry zones and points, which each format keeps in its own
// place and writes again from the addresses.
bool is_address_line(const std::string& line);
// Zones and points that INTL, FMPT and TOPT lines give, filled into addresses that lack them.
void complete_addresses(MessageRecord& message);

// Composes the message in `area` (mail kind already set by the caller) and stores it.
// `pending` is the still-to-export flag. Returns store_message's code.
[[nodiscard]] uint16_t compose_message(MessageBase& area, const MessageRecord& message,
                                       bool pending);
