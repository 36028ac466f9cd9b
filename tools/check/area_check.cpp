// Dispatch of the consistency check by the identifier's format letter, and shared helpers.
#include "tools/check/area_check.h"

#include "msgbase/area_factory.h"
#include "msgbase/file_helpers.h"

namespace area_check {

// Returns true with an empty vector for a file of no bytes, so an empty base still counts as
// present. The bytes mean something only after a true return.
bool load_file(const std::string& name, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (!file_exists(name)) return false;
  int32_t size = file_size_by_name(name);
  if (size < 0) return false;
  bytes.resize(static_cast<size_t>(size));
  if (size == 0) return true;
  return read_file_block(name, bytes.data(), static_cast<uint32_t>(size), 0) == 0;
}

void fault(CheckReport& report, const std::string& text) { report.faults.push_back(text); }

}  // namespace area_check

CheckReport check_area(const std::string& identifier) {
  CheckReport report;
  // substr(1) throws on an empty string, so this returns first, with found still false.
  if (identifier.empty()) return report;
  // Drops the format letter: "E0001/base/" becomes "0001/base/".
  std::string location = identifier.substr(1, 128);
  switch (area_format(identifier)) {
    case AreaFormat::kJam:
      check_jam(location, report);
      break;
    case AreaFormat::kSquish:
      check_squish(location, report);
      break;
    case AreaFormat::kHudson:
      check_hudson(location, report);
      break;
    case AreaFormat::kMsgDir:
      check_msgdir(location, report);
      break;
    case AreaFormat::kEzycom:
      check_ezycom(location, report);
      break;
    // An unknown letter leaves the report as built, which callers see as an area that was not
    // found.
    case AreaFormat::kNone:
      break;
  }
  return report;
}
