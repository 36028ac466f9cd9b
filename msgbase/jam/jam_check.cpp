// JAM: every index entry against the header it points to, and the live count against
// active_msgs of the base header. The index is read only as far as the header file has room
// for headers, and the body file only asked for its size, so a sparse or huge file costs
// nothing to check.
#include <string>
#include <vector>

#include "msgbase/area_check.h"
#include "msgbase/file_helpers.h"
#include "msgbase/jam/jam_format.h"

using area_check::fault;

namespace {
// Size in bytes of the named file; false when it cannot be opened or asked.
bool size_of(const std::string& name, int64_t& bytes) {
  DosFile file;
  if (bind_file_name(file, name) != 0 || open_existing_retry(file, 1, kModeReadDenyNone) != 0)
    return false;
  bool known = platform::host().size(file.handle, bytes) == 0;
  (void)close_file(file);  // opened for reading only
  return known;
}
}  // namespace

void check_jam(const std::string& location, CheckReport& report) {
  report.format = "JAM";
  const std::string& prefix = location;
  std::vector<uint8_t> jhr;
  int64_t jdx_size = 0, jdt_size = 0;
  if (!area_check::load_file(prefix + jam::kHeaderExt, jhr) ||
      !size_of(prefix + jam::kIndexExt, jdx_size) || !size_of(prefix + jam::kBodyExt, jdt_size))
    return;
  report.found = true;
  if (jhr.size() < jam::kBaseHeaderSize) {
    fault(report, "header file shorter than its base header");
    return;
  }
  jam::JamBaseHeader base;
  jam::decode_base_header(jhr.data(), base);
  if (base.signature != jam::kSignature) fault(report, "base header has no JAM signature");
  if (jdx_size % jam::kIndexEntrySize != 0)
    fault(report, "index file ends in a partial entry (" + std::to_string(jdx_size) + " bytes)");

  // Every index entry has its header in the header file, a deleted one too: entries beyond
  // the room for headers are not messages (the library does not walk them either).
  int64_t entries = jdx_size / jam::kIndexEntrySize;
  int64_t room = static_cast<int64_t>(jhr.size() - jam::kBaseHeaderSize) / jam::kMessageHeaderSize;
  if (entries > room) {
    fault(report, "index file holds " + std::to_string(entries) +
                      " entries, more than the header file has room for (" + std::to_string(room) +
                      "); the rest are not read");
    entries = room;
  }
  std::vector<uint8_t> jdx(static_cast<size_t>(entries) * jam::kIndexEntrySize);
  if (!jdx.empty() && read_file_block(prefix + jam::kIndexExt, jdx.data(),
                                      static_cast<uint32_t>(jdx.size()), 0) != 0) {
    fault(report, "index file could not be read");
    return;
  }

  uint32_t live = 0;
  for (int64_t i = 0; i < entries; ++i) {
    jam::JamIndexEntry e;
    jam::decode_index_entry(jdx.data() + i * jam::kIndexEntrySize, e);
    uint32_t number = base.base_msg_num + static_cast<uint32_t>(i);
    std::string where = "message " + std::to_string(number) + ": ";
    if (e.header_offset < 0) continue;  // a blank entry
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
    if (h.message_number != number) {
      // The reader passes over it. When the entry of the header's own number names it too,
      // the message is listed twice: it is read once, through its own entry.
      std::string text = where + "header carries number " + std::to_string(h.message_number);
      int64_t own = int64_t{h.message_number} - base.base_msg_num;
      if (own >= 0 && own < entries && own != i) {
        jam::JamIndexEntry other;
        jam::decode_index_entry(jdx.data() + own * jam::kIndexEntrySize, other);
        if (other.header_offset == e.header_offset)
          text += "; the index names that header for message " + std::to_string(h.message_number) +
                  " too";
      }
      fault(report, text);
      continue;
    }
    if (h.attribute & jam::attr::kDeleted) {
      fault(report, where + "index entry is live but the header is marked deleted");
      continue;
    }
    ++live;
    if (static_cast<uint64_t>(e.header_offset) + jam::kMessageHeaderSize + h.subfield_len >
        jhr.size())
      fault(report, where + "subfields run past the end of the header file");
    if (static_cast<int64_t>(h.text_offset) + h.text_length > jdt_size)
      fault(report, where + "body runs past the end of the body file");
  }
  report.messages = static_cast<int32_t>(live);
  if (live != base.active_msgs)
    fault(report, "active_msgs is " + std::to_string(base.active_msgs) + " but " +
                      std::to_string(live) + " messages are live");
}
