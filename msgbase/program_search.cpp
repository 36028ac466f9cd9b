// The search for a program by name: as given, then along PATH (see program_search.h).
#include "msgbase/program_search.h"

#include <vector>

#include "msgbase/file_helpers.h"
#include "msgbase/text_helpers.h"

using platform::host;

bool find_program(const std::string& name, std::string& full_path) {
  if (file_exists(name)) {
    std::string path;
    if (host().resolve(name, false, path) == 0) {
      full_path = path.empty() || path[0] == '/' ? path : host().current_directory() + "/" + path;
      return true;
    }
  }
  // Then along PATH: entries separated by ";" (DOS) or ":" (this host).
  std::string list = host().get_env("PATH");
  std::string entry;
  std::vector<std::string> dirs;
  for (char c : list) {
    if (c == ';' || c == ':') {
      dirs.push_back(entry);
      entry.clear();
    } else {
      entry.push_back(c);
    }
  }
  dirs.push_back(entry);
  for (const std::string& dir : dirs) {
    if (dir.empty()) continue;
    std::string candidate = with_backslash(dir) + name;
    if (file_exists(candidate)) {
      std::string path;
      if (host().resolve(candidate, false, path) == 0) {
        full_path = path;
        return true;
      }
    }
  }
  full_path = name;
  return false;
}
