// JAM: every index entry against the header it points to, and the live count against
// active_msgs of the base header.
#include <string>
#include <vector>

#include "msgbase/jam/jam_format.h"
#include "tools/check/area_check.h"

using area_check::fault;

// Walks the index of a JAM area entry by entry, follows each live entry to its message header and
// holds what it finds there against the sizes of the three files. Nothing is reported when one of
// the files cannot be loaded. Faults add up in the report and the walk goes on, except after a
// header file too short to decode. The live count gathered on the way is compared with the base
// header last.
void check_jam(const std::string& location, CheckReport& report) {
  report.format = "JAM";
  std::string prefix = location.substr(0, 124);
  std::vector<uint8_t> jhr, jdx, jdt;
  if (!area_check::load_file(prefix + jam::kHeaderExt, jhr) ||
      !area_check::load_file(prefix + jam::kIndexExt, jdx) ||
      !area_check::load_file(prefix + jam::kBodyExt, jdt))
    return;
  report.found = true;
  if (jhr.size() < jam::kBaseHeaderSize) {
    fault(report, "header file shorter than its base header");
    return;
  }
  jam::JamBaseHeader base;
  jam::decode_base_header(jhr.data(), base);
  if (base.signature != jam::kSignature) fault(report, "base header has no JAM signature");
  if (jdx.size() % jam::kIndexEntrySize != 0)
    fault(report, "index file ends in a partial entry (" + std::to_string(jdx.size()) + " bytes)");

  uint32_t live = 0;
  // Rounds down, so a partial entry at the end is reported above but never decoded.
  size_t entries = jdx.size() / jam::kIndexEntrySize;
  for (size_t i = 0; i < entries; ++i) {
    jam::JamIndexEntry e;
    jam::decode_index_entry(jdx.data() + i * jam::kIndexEntrySize, e);
    // The number comes from the position: with a base of 1, entry 4 is message 5. Blank entries
    // keep their place, so later numbers do not shift.
    uint32_t number = base.base_msg_num + static_cast<uint32_t>(i);
    std::string where = "message " + std::to_string(number) + ": ";
    if (e.header_offset < 0) continue;  // a blank entry
    // Keeps the decode below inside the buffer; the 64-bit sum cannot wrap.
    if (static_cast<uint64_t>(e.header_offset) < jam::kBaseHeaderSize ||
        static_cast<uint64_t>(e.header_offset) + jam::kMessageHeaderSize > jhr.size()) {
      fault(report, where + "index points outside the header file (offset " +
                        std::to_string(e.header_offset) + ")");
      continue;
    }
    jam::JamMessageHeader h;
    jam::decode_message_header(jhr.data() + e.header_offset, h);
    if (h.signature != jam::kSignature) {
      fault(report, where + "index points at no message header");
      continue;
    }
    if (h.attribute & jam::attr::kDeleted) {
      fault(report, where + "index entry is live but the header is marked deleted");
      continue;
    }
    // Entries skipped above are not counted, so one bad entry can also bring the active_msgs
    // fault.
    ++live;
    if (h.message_number != number)
      fault(report, where + "header carries number " + std::to_string(h.message_number));
    if (static_cast<uint64_t>(e.header_offset) + jam::kMessageHeaderSize + h.subfield_len >
        jhr.size())
      fault(report, where + "subfields run past the end of the header file");
    if (static_cast<uint64_t>(h.text_offset) + h.text_length > jdt.size())
      fault(report, where + "body runs past the end of the body file");
  }
  report.messages = static_cast<int32_t>(live);
  if (live != base.active_msgs)
    fault(report, "active_msgs is " + std::to_string(base.active_msgs) + " but " +
                      std::to_string(live) + " messages are live");
}
