// The search for a program that the run starts (EXTEXPORT): the name as given, then each
// directory of PATH.
#pragma once

#include <string>

// The host path of the program `name` (a name as given, or one found in a directory of PATH,
// whose entries are separated by ";" or ":"); false, with `full_path` = `name`, when there is
// none.
[[nodiscard]] bool find_program(const std::string& name, std::string& full_path);
