// relaydoc-area check: the consistency check of the area's format, one line per fault.
#include <ostream>

#include "msgbase/area_check.h"
#include "msgbase/area_factory.h"
#include "tools/area_tool_internal.h"

namespace area_tool_detail {

// Turns the CheckReport of one area into output and an exit code: fault lines first, then a
// summary ending in "sound" or the fault count, with kExitOk or kExitFaults to match.
int Tool::check(const ParsedArgs& a) {
  if (a.positional.size() != 1) return usage("check takes one AREA");
  const std::string& id = a.positional[0];
  std::unique_ptr<MessageBase> made;
  // Only the returned code matters here: an AREA that make_area refuses ends the command before
  // check_area runs, and the object made is not used again.
  if (int code = make_area(id, made)) return code;
  CheckReport report = check_area(id);
  if (!report.found)
    return fail(kExitNoArea, "no " + format_name(id) + " area at '" + id.substr(1) + "'");
  for (const std::string& fault : report.faults) io_.out << fault << "\n";
  io_.out << report.format << " area " << id << ": " << report.messages << " live messages, ";
  if (report.faults.empty()) {
    io_.out << "sound\n";
    return kExitOk;
  }
  io_.out << report.faults.size() << (report.faults.size() == 1 ? " fault" : " faults") << "\n";
  return kExitFaults;
}

}  // namespace area_tool_detail
