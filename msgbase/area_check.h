// The consistency check of a message base: walks the files of an area of any format and
// reports every place where they disagree with each other (relaydoc-area check).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CheckReport {
  bool found = false;               // the area's files were found and read
  std::string format;               // "JAM", "Squish", ...
  int32_t messages = 0;             // live messages seen
  std::vector<std::string> faults;  // one line per inconsistency
  bool sound() const { return found && faults.empty(); }
};

// The checks per format, on the location (the identifier less its letter); check_area of
// area_factory.h picks one by the identifier's letter. Nothing is written and no lock is taken:
// a base that another program is changing may show faults.
void check_jam(const std::string& location, CheckReport& report);
void check_squish(const std::string& location, CheckReport& report);
void check_hudson(const std::string& location, CheckReport& report);
void check_msgdir(const std::string& location, CheckReport& report);
void check_ezycom(const std::string& location, CheckReport& report);

// Helpers shared by the checks.
namespace area_check {
// The whole file; false when it does not exist or cannot be read.
bool load_file(const std::string& name, std::vector<uint8_t>& bytes);
void fault(CheckReport& report, const std::string& text);
// A file of the area that is a link or a FIFO, socket or device: the host never opens it, so
// it is named rather than read.
void not_regular(CheckReport& report, const std::string& name);
}  // namespace area_check
