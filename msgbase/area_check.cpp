// Helpers shared by the consistency checks of the formats.
#include "msgbase/area_check.h"

#include "msgbase/file_helpers.h"

namespace area_check {

bool load_file(const std::string& name, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (!file_exists(name)) return false;
  int32_t size = file_size_by_name(name);
  if (size < 0) return false;
  bytes.resize(static_cast<size_t>(size));
  // An empty file counts as loaded; the read is skipped because data() of an empty vector may be
  // null.
  if (size == 0) return true;
  // A failed read leaves bytes at the file's full size, so callers must go by the result.
  return read_file_block(name, bytes.data(), static_cast<uint32_t>(size), 0) == 0;
}

void fault(CheckReport& report, const std::string& text) { report.faults.push_back(text); }

// Leaves report.found alone; check_area sets it after the call.
void not_regular(CheckReport& report, const std::string& name) {
  fault(report, name + ": not a regular file (a link or a special file), never read");
}

}  // namespace area_check
