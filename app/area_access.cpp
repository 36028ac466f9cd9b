// Write access to an area's directories and files (see area_access.h).
#include "app/area_access.h"

#include <vector>

#include "msgbase/area_factory.h"
#include "msgbase/ezycom/ezycom_format.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"

using platform::host;

namespace {

// The directory part of a path prefix ("." when it has none).
std::string directory_of(const std::string& prefix) {
  const size_t cut = prefix.find_last_of("/\\");
  if (cut == std::string::npos) return ".";
  return cut == 0 ? prefix.substr(0, 1) : prefix.substr(0, cut);
}

std::string in_dir(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : with_backslash(dir) + name;
}

// Each directory must be writable, and each file that `patterns` match: 0, or
// dos::kAccessDenied, or the code of a search that failed.
uint16_t writable(const std::vector<std::string>& directories,
                  const std::vector<std::string>& patterns) {
  // Only a refusal counts: a name that is not there is no file of the area to judge.
  for (const std::string& dir : directories)
    if (host().may_write(dir.empty() ? "." : dir) == platform::dos::kAccessDenied)
      return platform::dos::kAccessDenied;
  for (const std::string& pattern : patterns) {
    const size_t cut = pattern.find_last_of("/\\");
    const std::string dir = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
    bool ok = true;
    const uint16_t code =
        host().find_each(pattern, platform::attr::kArchive | platform::attr::kReadOnly,
                         [&](const platform::DirEntry& e) {
                           ok = host().may_write(dir + e.name) != platform::dos::kAccessDenied;
                           return ok;
                         });
    // No match is no file to check; a search that failed has not checked the files.
    if (code != 0 && code != platform::dos::kFileNotFound && code != platform::dos::kPathNotFound)
      return code;
    if (!ok) return platform::dos::kAccessDenied;
  }
  return 0;
}

}  // namespace

uint16_t area_writable(const std::string& identifier) {
  if (identifier.empty()) return 0;
  const std::string location = identifier.substr(1);
  switch (area_format(identifier)) {
    case AreaFormat::kJam:
    case AreaFormat::kSquish:  // a path prefix: the files are prefix.*
      return writable({directory_of(location)}, {location + ".*"});
    case AreaFormat::kMsgDir:  // a message file goes by its directory entry: the directory decides
      return writable({location}, {});
    case AreaFormat::kHudson: {  // three characters of board number, then the directory
      const std::string dir = location.size() > 3 ? location.substr(3) : "";
      return writable({dir}, {in_dir(dir, "*.bbs")});
    }
    case AreaFormat::kEzycom: {
      // Four characters of area number, then the base directory and its area groups.
      const std::string base = location.size() > 4 ? location.substr(4) : "";
      const int32_t area = text_to_long(location.substr(0, 4));
      const int32_t group = area > 0 ? (area - 1) / 100 + 1 : 1;
      const std::string area_dir = in_dir(base, ezycom::kAreaDirPrefix + std::to_string(group));
      const std::string files = std::string("*") + ezycom::kFileExt;
      return writable({base, area_dir}, {in_dir(base, files), in_dir(area_dir, files)});
    }
    case AreaFormat::kNone:
      break;
  }
  return 0;
}
