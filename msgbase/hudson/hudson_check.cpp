// Hudson: the three parallel files (headers, index, recipient index) record by record, the
// bodies against MSGTXT.BBS, and the counts of MSGINFO.BBS against the live headers.
#include <array>
#include <string>
#include <vector>

#include "msgbase/area_check.h"
#include "msgbase/file_helpers.h"
#include "msgbase/hudson/hudson_format.h"
#include "msgbase/text_helpers.h"

using area_check::fault;

namespace {

// Numbers rise through the index in file order. The walk of a board takes only numbers above the
// last it took, and passes over an entry that the live entries after it outvote (OrderVote):
// every entry that the walk of its board passes over is reported.
void check_index_order(const std::vector<uint8_t>& idx, CheckReport& report) {
  const size_t n = idx.size() / hudson::kIndexSize;
  auto entry = [&](size_t r) { return hudson::decode_index(idx.data() + r * hudson::kIndexSize); };
  std::array<bool, 256> boards{};
  for (size_t r = 0; r < n; ++r)
    if (entry(r).number != hudson::kDeletedNumber) boards[entry(r).board] = true;
  std::vector<std::string> faults(n);
  for (size_t board = 0; board < boards.size(); ++board) {
    if (!boards[board]) continue;
    uint32_t current = 0;
    for (size_t r = 0; r < n; ++r) {
      const hudson::HudsonIndexEntry e = entry(r);
      if (e.number == hudson::kDeletedNumber || e.board != board) continue;
      const std::string where =
          "index record " + std::to_string(r) + " (number " + std::to_string(e.number) + "): ";
      if (e.number <= current) {
        faults[r] = where + "not above " + std::to_string(current) + " before it";
        continue;
      }
      hudson::OrderVote vote(e.number, true);
      for (size_t next = r + 1; next < n; ++next) {
        const uint16_t later = entry(next).number;
        if (later == hudson::kDeletedNumber || later <= current) continue;
        if (!vote.count(later)) break;
      }
      if (vote.passed_over()) {
        faults[r] = where + "above " + std::to_string(vote.first_out()) + " after it";
        continue;
      }
      current = e.number;
    }
  }
  for (const std::string& f : faults)
    if (!f.empty()) fault(report, f + "; scans pass over it");
}

// An export list names, two bytes an entry, the header records of messages still to be sent:
// each entry must name a header of a live message (strict readers refuse the base otherwise).
// A list that is not there is no fault; other programs do not always write one.
void check_export_list(const std::string& dir, const char* name, const char* shown,
                       const std::vector<uint8_t>& hdr, CheckReport& report) {
  bool exists = false;
  if (find_file(dir + name, exists) != 0) {
    fault(report, std::string(shown) + " cannot be searched for");
    return;
  }
  if (!exists) return;
  std::vector<uint8_t> list;
  if (!area_check::load_file(dir + name, list)) {
    fault(report, std::string(shown) + " cannot be read");
    return;
  }
  if (list.size() % hudson::kExportEntrySize)
    fault(report, std::string(shown) + " ends in a partial entry");
  const size_t headers = hdr.size() / hudson::kHeaderSize;
  for (size_t k = 0; k + hudson::kExportEntrySize <= list.size(); k += hudson::kExportEntrySize) {
    const uint16_t r = get_u16(list.data() + k);
    const std::string where = std::string(shown) + " entry " +
                              std::to_string(k / hudson::kExportEntrySize) + " (record " +
                              std::to_string(r) + "): ";
    if (r >= headers)
      fault(report, where + "no such header record");
    else if (hdr[size_t{r} * hudson::kHeaderSize + 24] & hudson::kMsgDeleted)
      fault(report, where + "names a deleted message");
  }
}

}  // namespace

void check_hudson(const std::string& location, CheckReport& report) {
  report.format = "Hudson";
  std::string dir = hudson::directory_of(location);
  add_backslash(dir);
  std::vector<uint8_t> info_bytes, hdr, idx, toidx, txt;
  if (!area_check::load_file(dir + hudson::kInfoName, info_bytes) ||
      !area_check::load_file(dir + hudson::kHeaderName, hdr) ||
      !area_check::load_file(dir + hudson::kIndexName, idx) ||
      !area_check::load_file(dir + hudson::kRecipientName, toidx) ||
      !area_check::load_file(dir + hudson::kTextName, txt))
    return;
  report.found = true;
  if (info_bytes.size() != hudson::kInfoSize) {
    fault(report, "MSGINFO.BBS has " + std::to_string(info_bytes.size()) + " bytes, not 406");
    return;
  }
  hudson::HudsonInfo info;
  hudson::decode_info(info_bytes.data(), info);

  size_t n = hdr.size() / hudson::kHeaderSize;
  const size_t indexes = idx.size() / hudson::kIndexSize;
  const size_t recipients = toidx.size() / hudson::kRecipientSize;
  if (hdr.size() % hudson::kHeaderSize) fault(report, "MSGHDR.BBS ends in a partial record");
  if (n == indexes + 1 && (recipients == indexes || recipients == indexes + 1)) {
    // A store writes the header, the recipient entry and then the index entry: one that
    // stopped in between left the last header without an index entry. No walk reaches it.
    fault(report, "record " + std::to_string(indexes) +
                      ": a store stopped before its index entry; the next change takes it out");
    n = indexes;
    toidx.resize(indexes * hudson::kRecipientSize);
  }
  if (idx.size() != n * hudson::kIndexSize)
    fault(report, "MSGIDX.BBS holds " + std::to_string(indexes) + " records for " +
                      std::to_string(n) + " headers");
  if (toidx.size() != n * hudson::kRecipientSize)
    fault(report, "MSGTOIDX.BBS holds " + std::to_string(recipients) + " records for " +
                      std::to_string(n) + " headers");
  size_t blocks = txt.size() / hudson::kBlockSize;

  uint32_t active = 0;
  std::array<uint32_t, hudson::kBoards> by_board{};
  for (size_t r = 0; r < n; ++r) {
    hudson::HudsonHeader h;
    hudson::decode_header(hdr.data() + r * hudson::kHeaderSize, h);
    bool deleted = h.msg_attr & hudson::kMsgDeleted;
    std::string where =
        "record " + std::to_string(r) + " (message " + std::to_string(h.number) + "): ";
    if ((r + 1) * hudson::kIndexSize <= idx.size()) {
      hudson::HudsonIndexEntry e = hudson::decode_index(idx.data() + r * hudson::kIndexSize);
      uint16_t want = deleted ? hudson::kDeletedNumber : h.number;
      if (e.number != want)
        fault(report, where + "index number " + std::to_string(e.number) + ", expected " +
                          std::to_string(want));
      if (e.board != h.board)
        fault(report, where + "index board " + std::to_string(e.board) + ", header board " +
                          std::to_string(h.board));
    }
    if ((r + 1) * hudson::kRecipientSize <= toidx.size()) {
      std::string to = hudson::decode_recipient(toidx.data() + r * hudson::kRecipientSize);
      // A received message is stored with its recipient and rewritten as "* Received *".
      bool ok = deleted ? to == hudson::kDeletedText
                        : to == h.who_to ||
                              ((h.msg_attr & hudson::kMsgReceived) && to == hudson::kReceivedText);
      if (!ok) fault(report, where + "recipient index holds \"" + to + "\"");
    }
    if (deleted) continue;
    ++active;
    if (h.board >= 1 && h.board <= hudson::kBoards) ++by_board[h.board - 1];
    if (static_cast<size_t>(h.start_block) + h.block_count > blocks)
      fault(report, where + "body blocks run past the end of MSGTXT.BBS");
    if (h.number > info.high_msg)
      fault(report, where + "number above high_msg " + std::to_string(info.high_msg));
  }
  check_index_order(idx, report);
  check_export_list(dir, hudson::kEchoListName, "ECHOMAIL.BBS", hdr, report);
  check_export_list(dir, hudson::kNetListName, "NETMAIL.BBS", hdr, report);
  report.messages = static_cast<int32_t>(active);
  if (info.active_total != active)
    fault(report, "active_total is " + std::to_string(info.active_total) + " but " +
                      std::to_string(active) + " messages are live");
  for (int b = 1; b <= hudson::kBoards; ++b)
    if (info.active_by_board[b - 1] != by_board[b - 1])
      fault(report, "board " + std::to_string(b) + ": active count " +
                        std::to_string(info.active_by_board[b - 1]) + " but " +
                        std::to_string(by_board[b - 1]) + " messages are live");
}
