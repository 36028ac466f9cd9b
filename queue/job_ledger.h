// The ledger of jobs whose message could not be deleted: each was queued or held once, so a
// later run that meets the same message only deletes it instead of sending a second fax.
// Kept in the fax directory (under the run lock) as lines "+ fingerprint" and "- fingerprint".
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "msgbase/message_base.h"

inline constexpr const char* kLedgerName = "RELAYDOC.LDG";

// CRC-32 of a body as the fax writer reads it: every line followed by a CR.
constexpr uint32_t kBodyCrcStart = 0xFFFFFFFFu;
uint32_t crc_body_line(uint32_t crc, const std::string& line);

// The loaded message's fingerprint: area identifier, sender, recipient, subject, date, time
// and the body's CRC, as one line of printable text.
std::string message_fingerprint(const std::string& area_id, MessageBase& area, uint32_t body_crc);

// Jobs that were queued or held but whose message could not be deleted, by fingerprint, so
// that a later run deletes the message without sending a second fax.
struct JobLedger {
  std::string path;
  uint32_t mode = 0600;  // of the file when it is created (queue_file_mode)
  // What the file records, and of that what this run may still meet: one entry per job, so
  // that two requests alike in every field are each deleted once and faxed once.
  std::multiset<std::string> entries, due;
  bool loaded = false;  // read whole (or absent): only then may an empty one be removed
};

// Reads the ledger of the fax directory `fax_dir` (ends with a separator); `mode` is kept for
// its creation. The host code when it exists but cannot be read (or is a link), else 0: the run
// must not go on, or it would fax those messages again.
[[nodiscard]] uint16_t load_ledger(JobLedger& ledger, const std::string& fax_dir, uint32_t mode);
// Whether an entry that an earlier run recorded is due for this message.
bool in_ledger(const JobLedger& ledger, const std::string& fingerprint);
// Records or clears one entry, on disk before it returns; false when the ledger cannot be
// written. An entry recorded in this run is due only in later runs.
bool ledger_add(JobLedger& ledger, const std::string& fingerprint);
bool ledger_clear(JobLedger& ledger, const std::string& fingerprint);
// A ledger left without entries is removed; false when that failed (the empty ledger stays,
// which does no harm).
bool close_ledger(JobLedger& ledger);
