// The ledger of undeleted jobs (see job_ledger.h).
#include "queue/job_ledger.h"

#include "msgbase/file_helpers.h"
#include "platform/host.h"
#include "queue/batch_file.h"

using platform::host;

namespace {

// Fingerprints hold texts of every length: lines are read this far.
constexpr size_t kMaxLedgerLine = 16384;

// Fields are joined by "|"; bytes that would break the line or the join are written as %XX.
void append_field(std::string& out, const std::string& field) {
  static const char* const kHex = "0123456789ABCDEF";
  if (!out.empty()) out += '|';
  for (char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127 || c == '%' || c == '|') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
}

bool append_record(const JobLedger& ledger, char kind, const std::string& fingerprint) {
  TextFile file;
  if (file.open_append(ledger.path, true, ledger.mode) != 0) return false;
  // A Ctrl-Z that a DOS editor left ends the file for every reader: a record after it would
  // never be read, and its request faxed again by every run.
  uint16_t code = file.drop_end_marker();
  if (code != 0) return false;
  file.write_line(std::string(1, kind) + " " + fingerprint);
  code = file.commit();
  if (code == 0 && file.created()) code = host().commit_directory(ledger.path);
  return file.close() == 0 && code == 0;
}

void erase_one(std::multiset<std::string>& set, const std::string& entry) {
  const auto at = set.find(entry);
  if (at != set.end()) set.erase(at);
}

}  // namespace

uint32_t crc_body_line(uint32_t crc, const std::string& line) {
  for (char c : line) crc = crc32_update(crc, static_cast<uint8_t>(c));
  return crc32_update(crc, '\r');
}

std::string message_fingerprint(const std::string& area_id, MessageBase& area, uint32_t body_crc) {
  std::string out;
  for (const std::string& field : {area_id, area.from_name(), area.to_name(), area.subject(),
                                   area.date_text(), area.time_text()})
    append_field(out, field);
  char crc[16];
  snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(~body_crc));
  append_field(out, crc);
  return out;
}

uint16_t load_ledger(JobLedger& ledger, const std::string& fax_dir, uint32_t mode) {
  ledger.path = fax_dir + kLedgerName;
  ledger.mode = mode;
  ledger.entries.clear();
  ledger.due.clear();
  ledger.loaded = false;
  bool exists = false;
  if (const uint16_t code = find_file(ledger.path, exists)) return code;  // it may hold entries
  if (!exists) {
    ledger.loaded = true;
    return 0;
  }
  // Opened first as it will be written: a link at its name is refused.
  TextFile probe;
  if (const uint16_t code = probe.open_append(ledger.path)) return code;
  (void)probe.close();  // nothing was written
  TextFile file;
  if (const uint16_t code = file.open_read(ledger.path)) return code;
  std::string line;
  for (;;) {
    const TextFile::ReadResult r = file.read_line(kMaxLedgerLine, line);
    if (r == TextFile::ReadResult::kEnd) break;
    if (r == TextFile::ReadResult::kError) return file.read_error();
    if (line.size() < 2 || line[1] != ' ') continue;
    if (line[0] == '+') ledger.entries.insert(line.substr(2));
    if (line[0] == '-') erase_one(ledger.entries, line.substr(2));
  }
  ledger.due = ledger.entries;
  ledger.loaded = true;
  return 0;
}

bool in_ledger(const JobLedger& ledger, const std::string& fingerprint) {
  return ledger.due.count(fingerprint) != 0;
}

bool ledger_add(JobLedger& ledger, const std::string& fingerprint) {
  // Not due in this run: a request alike in every field later in the area is another one.
  ledger.entries.insert(fingerprint);
  return append_record(ledger, '+', fingerprint);
}

bool ledger_clear(JobLedger& ledger, const std::string& fingerprint) {
  erase_one(ledger.due, fingerprint);
  erase_one(ledger.entries, fingerprint);
  return append_record(ledger, '-', fingerprint);
}

bool close_ledger(JobLedger& ledger) {
  if (!ledger.loaded || !ledger.entries.empty() || ledger.path.empty()) return true;
  bool exists = false;
  if (find_file(ledger.path, exists) != 0) return false;
  if (!exists) return true;
  // Not committed: an empty ledger coming back after a crash does no harm.
  return host().remove(ledger.path) == 0;
}
