// relaydoc-area's reading commands: info, list and show.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>

#include "app/charsets.h"
#include "msgbase/area_factory.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"
#include "tools/area_tool_internal.h"
#include "tools/message_record.h"

namespace area_tool_detail {

namespace {

// The charset of a message without a CHRS line: FidoNet's default.
constexpr const char* kDefaultCharset = "CP437";

// The charset of a message's texts, from its body's CHRS line.
std::string charset_of_body(const std::string& body) {
  for (const std::string& line : body_lines(body)) {
    if (!is_control_line(line)) break;
    const std::string named = chrs_charset(line.substr(1));
    if (!named.empty()) return named;
  }
  return kDefaultCharset;
}

// A body line on its way to the terminal: in the console's charset, control characters as "?",
// as in the header fields, except a tab, which moves the cursor within the line and no further.
std::string shown_body_line(ConsoleText& console, const std::string& line,
                            const std::string& charset) {
  std::string shown;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    shown += console.show(line.substr(start, tab - start), charset) + "\t";
  return shown + console.show(line.substr(start), charset);
}

}  // namespace

int Tool::info(const ParsedArgs& a) {
  if (a.positional.size() != 1) return usage("info takes one AREA");
  const std::string& id = a.positional[0];
  std::unique_ptr<MessageBase> probe;
  if (int code = make_area(id, probe)) return code;
  io_.out << "Area: " << id << "\n";
  io_.out << "Format: " << format_name(id) << "\n";
  if (!area_exists(id, *probe)) {
    io_.out << "Exists: no\n";
    return kExitOk;
  }
  probe.reset();
  std::unique_ptr<MessageBase> area;
  if (int code = open_existing(id, area)) return code;
  io_.out << "Exists: yes\n";
  io_.out << "Messages: " << area->message_count() << "\n";
  int32_t live = 0, highest = 0;
  uint16_t code = count_live(*area, live);
  if (code == 0) code = highest_live(*area, highest);
  if (code != 0) {
    close_read_only(area);
    return read_failed("reading the area '" + id + "' failed", area->status(code));
  }
  io_.out << "Live messages: " << live << "\n";
  io_.out << "Highest number: " << area->highest_number() << "\n";
  io_.out << "Highest active number: " << highest << "\n";
  close_read_only(area);
  return kExitOk;
}

int Tool::list(const ParsedArgs& a) {
  if (a.positional.size() != 1) return usage("list takes one AREA");
  std::unique_ptr<MessageBase> area;
  if (int code = open_existing(a.positional[0], area)) return code;
  int32_t steps = 0, last = 0;
  int result = kExitOk;
  // A message that does not read is named and passed over; a walk that fails ends the list.
  ConsoleText console(platform::host().console_charset());
  uint16_t code = area->seek_first(1);
  for (; code == 0 && area->seek_found() && steps < kMaxWalk; code = area->seek_next(), ++steps) {
    MessageRecord m;
    std::string charset;
    if (uint16_t c = read_header(*area, m)) {
      result = read_failed("the message after number " + std::to_string(last) + " cannot be read",
                           area->status(c));
      continue;
    }
    if (area->is_deleted()) continue;
    // A body whose control lines do not read is listed as one without a CHRS line; show names it.
    if (body_charset(*area, charset) != 0 || charset.empty()) charset = kDefaultCharset;
    std::string flags = flag_list(m, ",");
    char number[16];
    std::snprintf(number, sizeof number, "%6d", static_cast<int>(m.number));
    // Names are cut to their column so that the columns stay aligned; `show` gives them whole.
    // Every field is in the console's charset and shows its control characters as "?": one
    // line per message, and nothing of a message reaches the terminal as a control sequence.
    io_.out << number << "  " << printable_text(m.date) << " " << printable_text(m.time) << "  "
            << console.column(m.from, charset, 20) << "  " << console.column(m.to, charset, 20)
            << "  " << console.show(m.subject, charset);
    if (!flags.empty()) io_.out << "  [" << flags << "]";
    io_.out << "\n";
    last = m.number;
  }
  if (code != 0) result = read_failed("walking the area failed", area->status(code));
  close_read_only(area);
  return result;
}

// The header fields in the console's charset, their control characters as "?"; the body too,
// unless `raw`.
static void print_message(std::ostream& out, const MessageRecord& m, bool controls, bool raw) {
  ConsoleText console(platform::host().console_charset());
  const std::string charset = charset_of_body(m.body);
  out << "Number: " << m.number << "\n";
  out << "From: " << console.show(m.from, charset) << "\n";
  out << "To: " << console.show(m.to, charset) << "\n";
  out << "Subject: " << console.show(m.subject, charset) << "\n";
  out << "Date: " << printable_text(m.date) << "\n";
  out << "Time: " << printable_text(m.time) << "\n";
  out << "Origin: " << format_address(m.orig) << "\n";
  out << "Destination: " << format_address(m.dest) << "\n";
  out << "Attributes: " << flag_list(m, " ") << "\n";
  out << "Reply to: " << m.reply_to << "\n";
  out << "First reply: " << m.first_reply << "\n";
  out << "Next reply: " << m.next_reply << "\n";
  out << "Cost: " << m.cost << "\n";
  out << "--\n";
  for (const std::string& line : body_lines(m.body)) {
    const std::string shown = raw ? line : shown_body_line(console, line, charset);
    if (is_control_line(line)) {
      if (controls) out << "^A" << shown.substr(1) << "\n";
      continue;
    }
    out << shown << "\n";
  }
}

int Tool::show(const ParsedArgs& a) {
  if (a.positional.size() < 2) return usage("show takes an AREA and at least one NUMBER");
  std::vector<int32_t> numbers;
  if (!parse_numbers(std::vector<std::string>(a.positional.begin() + 1, a.positional.end()),
                     numbers))
    return kExitUsage;
  std::unique_ptr<MessageBase> area;
  if (int code = open_existing(a.positional[0], area)) return code;
  int result = kExitOk;
  bool first = true;
  for (int32_t n : numbers) {
    MessageRecord m;
    if (int found = locate(*area, n, &m)) {
      if (found == kExitNoMessage)
        fail(kExitNoMessage, "message " + std::to_string(n) + " does not exist");
      // A message that does not read outweighs one that does not exist.
      if (result != kExitStoreFailed) result = found;
      continue;
    }
    if (!first) io_.out << "\n";
    first = false;
    print_message(io_.out, m, !a.has("no-control"), a.has("raw"));
  }
  close_read_only(area);
  return result;
}

}  // namespace area_tool_detail
