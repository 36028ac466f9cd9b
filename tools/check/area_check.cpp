// Dispatch of the consistency check by the identifier's format letter, and shared helpers.
#include "tools/check/area_check.h"

#include <cctype>

#include "msgbase/file_helpers.h"

namespace area_check {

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
  if (identifier.empty()) return report;
  std::string location = identifier.substr(1, 128);
  switch (std::toupper(static_cast<unsigned char>(identifier[0]))) {
    case 'J':
      check_jam(location, report);
      break;
    case 'S':
      check_squish(location, report);
      break;
    case 'H':
      check_hudson(location, report);
      break;
    case 'F':
      check_msgdir(location, report);
      break;
    case 'E':
      check_ezycom(location, report);
      break;
    default:
      break;
  }
  return report;
}
