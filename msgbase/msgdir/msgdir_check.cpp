// *.MSG: every file of the directory named *.msg must be a message number the area can hold
// and carry a whole header whose text fields end within their widths.
#include <string>
#include <vector>

#include "msgbase/area_check.h"
#include "msgbase/file_helpers.h"
#include "msgbase/msgdir/msgdir_format.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"

using area_check::fault;

namespace {

bool terminated(const std::vector<uint8_t>& h, size_t offset, size_t width) {
  for (size_t i = 0; i < width; ++i)
    if (h[offset + i] == 0) return true;
  return false;
}

}  // namespace

void check_msgdir(const std::string& location, CheckReport& report) {
  report.format = "*.MSG";
  std::string dir = location;
  add_backslash(dir);
  std::vector<platform::DirEntry> entries;
  std::string pattern = dir + msgdir::kWildcard;
  const uint16_t listed =
      platform::host().find(pattern, platform::attr::kArchive | platform::attr::kReadOnly, entries);
  // No match (2, or 18 on DOS) and a missing directory (3) are answers; anything else is not.
  if (listed != 0 && listed != platform::dos::kFileNotFound && listed != 18 &&
      listed != platform::dos::kPathNotFound) {
    report.found = true;
    fault(report, "the directory cannot be listed (code " + std::to_string(listed) + ")");
    return;
  }
  std::vector<uint8_t> probe;
  // The directory itself must exist for the area to be there.
  if (entries.empty()) {
    std::vector<platform::DirEntry> any;
    if (platform::host().find(dir + "*", 0xFF, any) != 0 && !file_exists(dir + "NUL")) return;
  }
  report.found = true;
  for (const platform::DirEntry& e : entries) {
    bool zero_padded = false;
    if (msgdir::message_file_number(e.name, &zero_padded) == 0) {
      fault(report, e.name + (zero_padded ? ": a zero-padded name, not a message"
                                          : ": not a message number from 1 to " +
                                                std::to_string(msgdir::kMaxNumber)));
      continue;
    }
    // A link, FIFO, socket or device is never opened as a message (a search gives every
    // regular file, and only a regular file, the archive bit).
    if (!(e.attributes & platform::attr::kArchive)) {
      area_check::not_regular(report, e.name);
      continue;
    }
    std::vector<uint8_t> bytes;
    if (!area_check::load_file(dir + e.name, bytes)) {
      fault(report, e.name + ": cannot be read");
      continue;
    }
    ++report.messages;
    if (bytes.size() < msgdir::kHeaderSize) {
      fault(report, e.name + ": shorter than a message header (" + std::to_string(bytes.size()) +
                        " bytes)");
      continue;
    }
    if (!terminated(bytes, msgdir::kFromUser, 36)) fault(report, e.name + ": sender not ended");
    if (!terminated(bytes, msgdir::kToUser, 36)) fault(report, e.name + ": recipient not ended");
    if (!terminated(bytes, msgdir::kSubject, 72)) fault(report, e.name + ": subject not ended");
    if (!terminated(bytes, msgdir::kDateTime, msgdir::kDateTimeBytes))
      fault(report, e.name + ": date text not ended");
  }
}
