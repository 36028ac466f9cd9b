// The ledger of jobs whose message could not be deleted: each was queued or held once, so a
// later run that meets the same message only deletes it instead of sending a second fax.
// Kept in the fax directory (under the run lock) as lines "+ fingerprint" and "- fingerprint".
#pragma once

#include <cstdint>
#include <string>

#include "app/export_run.h"

inline constexpr const char* kLedgerName = "RELAYDOC.LDG";

// CRC-32 of a body as the fax writer reads it: every line followed by a CR.
constexpr uint32_t kBodyCrcStart = 0xFFFFFFFFu;
uint32_t crc_body_line(uint32_t crc, const std::string& line);

// The loaded message's fingerprint: area identifier, sender, recipient, subject, date, time
// and the body's CRC, as one line of printable text.
std::string message_fingerprint(const std::string& area_id, MessageBase& area, uint32_t body_crc);

// Reads the ledger of the fax directory. False when it exists but cannot be read (or is a
// link): the run must not go on, or it would fax those messages again.
bool load_ledger(ExportRun& run);
// Whether an entry that an earlier run recorded is due for this message.
bool in_ledger(const ExportRun& run, const std::string& fingerprint);
// Records or clears one entry, on disk before it returns; false when the ledger cannot be
// written. An entry recorded in this run is due only in later runs.
bool ledger_add(ExportRun& run, const std::string& fingerprint);
bool ledger_clear(ExportRun& run, const std::string& fingerprint);
// A ledger left without entries is removed; false when that failed (the empty ledger stays,
// which does no harm).
bool close_ledger(ExportRun& run);
