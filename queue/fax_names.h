// The names of the fax queue: the fax files that relaydoc writes and relaydoc-send hands over,
// and the files that the two programs keep in the fax directory beside the batch file.
#pragma once

#include <cstdint>
#include <string>

// A fax file is named by day, hour, minute and second (two digits each), "." and a counter of
// three digits, 1 to kMaxFaxCounter: "22103015.001".
inline constexpr uint16_t kMaxFaxCounter = 999;
std::string fax_file_name(const std::string& day_hour_minute_second, uint16_t counter);
bool is_fax_name(const std::string& name);

// In the fax directory (kRunLockName and kLedgerName of relaydoc are in batch_file.h and
// job_ledger.h): relaydoc-send's lock, the batch lines it refused, its release journal (while a
// release moves a held file to FAXOUT and queues it, it names the held file, its FAXOUT name
// and its batch line, under its lock) and its work file (the batch file taken aside).
inline constexpr const char* kSendLockName = "RELAYSND.LCK";
inline constexpr const char* kRefusedName = "RELAYSND.REF";
inline constexpr const char* kReleaseJournalName = "RELAYSND.JNL";
inline constexpr const char* kSendWorkName = "RELAYSND.WRK";
