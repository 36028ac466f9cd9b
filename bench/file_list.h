// The file names a floor program reads: its arguments, or, for an argument "@LIST", the lines
// of the file LIST (a directory of 100 000 messages has more names than a command line takes).
#pragma once

#include <fstream>
#include <string>
#include <vector>

inline std::vector<std::string> file_list(int argc, char** argv) {
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.size() > 1 && arg[0] == '@') {
      std::ifstream list(arg.substr(1));
      for (std::string line; std::getline(list, line);)
        if (!line.empty()) names.push_back(line);
    } else {
      names.push_back(arg);
    }
  }
  return names;
}
