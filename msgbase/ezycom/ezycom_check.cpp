// Ezycom: the header file's records, and each live message's body against the body file
// (inside it, and not shared with another message's body).
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/area_check.h"
#include "msgbase/ezycom/ezycom_format.h"
#include "msgbase/file_helpers.h"
#include "msgbase/text_helpers.h"

using area_check::fault;
using namespace ezycom;

void check_ezycom(const std::string& location, CheckReport& report) {
  report.format = "Ezycom";
  const AreaLocation at = parse_location(location);
  if (!at.in_range()) return;
  const std::string header_name = at.header_file();
  const std::string body_name = at.body_file();
  std::vector<uint8_t> headers, bodies;
  const bool have_headers = area_check::load_file(header_name, headers);
  const bool have_bodies = area_check::load_file(body_name, bodies);
  if (!have_headers && !have_bodies && !file_exists(header_name) && !file_exists(body_name)) return;
  report.found = true;
  // One file without the other (a pack or a restore under way, or a file that cannot be
  // read): the area does not open until both are there.
  if (!have_headers || !have_bodies) {
    fault(report, std::string(have_headers ? "body" : "header") +
                      " file is missing or cannot be read; the area does not open");
    return;
  }
  if (headers.size() % kHeaderSize)
    fault(report,
          "header file ends in a partial record (" + std::to_string(headers.size()) + " bytes)");
  size_t n = headers.size() / kHeaderSize;
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (size_t r = 0; r < n; ++r) {
    EzycomHeader h;
    decode_header(headers.data() + r * kHeaderSize, h);
    if (h.msg_attr & kMsgDeleted) continue;
    ++report.messages;
    std::string where = "message " + std::to_string(r + 1) + ": ";
    if (h.text_start < 0 || h.text_length < 0 ||
        static_cast<int64_t>(h.text_start) + h.text_length > static_cast<int64_t>(bodies.size())) {
      fault(report, where + "body (" + std::to_string(h.text_start) + ", " +
                        std::to_string(h.text_length) + " bytes) lies outside the body file");
      continue;
    }
    if (h.text_length > 0) spans.emplace_back(h.text_start, h.text_start + h.text_length);
  }
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second)
      fault(report, "bodies at " + std::to_string(spans[i - 1].first) + " and " +
                        std::to_string(spans[i].first) + " overlap");
}
