// relaydoc-area's changing commands: post, delete, copy and create. Every value is checked
// before an area is touched, so that a bad option never leaves a half-composed message.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "msgbase/area_factory.h"
#include "msgbase/area_lock.h"
#include "msgbase/file_helpers.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"
#include "tools/area_tool_internal.h"
#include "tools/message_record.h"

namespace area_tool_detail {

static bool parse_kind(const std::string& text, uint8_t& kind) {
  std::string k = lower_text(text);
  if (k == "local")
    kind = kMailLocal;
  else if (k == "echo")
    kind = kMailEcho;
  else if (k == "net")
    kind = kMailNet;
  else
    return false;
  return true;
}

static bool parse_address_option(const std::string& text, NetAddress& address) {
  if (text.find_first_of("0123456789") == std::string::npos) return false;
  if (text.find_first_not_of(
          "0123456789:/.@abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_") !=
      std::string::npos)
    return false;
  return parse_address(text, NetAddress{}, address);
}

int Tool::post(const ParsedArgs& a) {
  if (a.positional.size() != 1) return usage("post takes one AREA");
  const std::string& id = a.positional[0];
  MessageRecord m;
  for (const char* required : {"from", "to"}) {
    const std::string* v = a.value(required);
    if (!v || v->empty()) return usage(std::string("post needs a non-empty --") + required);
  }
  m.from = *a.value("from");
  m.to = *a.value("to");
  if (const std::string* v = a.value("subject")) m.subject = *v;
  platform::LocalTime now = platform::host().now();
  m.date = two_digits(now.month) + "-" + two_digits(now.day) + "-" + two_digits(now.year);
  m.time = two_digits(now.hour) + ":" + two_digits(now.minute);
  if (const std::string* v = a.value("date")) {
    if (!valid_date_text(*v)) return usage("--date wants MM-DD-YY, not '" + *v + "'");
    m.date = *v;
  }
  if (const std::string* v = a.value("time")) {
    if (!parse_time_option(*v, m.time)) return usage("--time wants HH:MM, not '" + *v + "'");
  }
  if (const std::string* v = a.value("orig")) {
    if (!parse_address_option(*v, m.orig)) return usage("--orig: bad address '" + *v + "'");
  }
  if (const std::string* v = a.value("dest")) {
    if (!parse_address_option(*v, m.dest)) return usage("--dest: bad address '" + *v + "'");
  }
  uint8_t kind = kMailLocal;
  if (const std::string* v = a.value("kind")) {
    if (!parse_kind(*v, kind)) return usage("--kind wants local, echo or net, not '" + *v + "'");
  }
  if (const std::string* v = a.value("reply-to")) {
    if (!parse_long(*v, m.reply_to) || m.reply_to < 0)
      return usage("--reply-to wants a message number, not '" + *v + "'");
  }
  if (const std::string* v = a.value("cost")) {
    int32_t cost = 0;
    if (!parse_long(*v, cost) || cost < 0 || cost > 0xFFFF)
      return usage("--cost wants a number from 0 to 65535, not '" + *v + "'");
    m.cost = static_cast<uint16_t>(cost);
  }
  if (a.has("pending") && a.has("no-pending"))
    return usage("--pending and --no-pending exclude each other");
  bool pending = a.has("pending") || (kind != kMailLocal && !a.has("no-pending"));
  for (Flag f : all_flags()) m.set_flag(f, a.switches.count(flag_name(f)) > 0);
  auto controls = a.values.find("control");
  if (controls != a.values.end()) {
    for (const std::string& line : controls->second) {
      if (line.find_first_of("\r\n") != std::string::npos)
        return usage("a --control line must be one line");
      std::string text = (!line.empty() && line[0] == kControlChar) ? line.substr(1) : line;
      if (text.empty()) return usage("a --control line must not be empty");
      std::string control = std::string(1, kControlChar) + text;
      if (is_address_line(control))
        return usage("INTL, FMPT and TOPT lines come from --orig and --dest, not --control");
      m.body += control + "\r";
    }
  }
  // The whole body is read before the area is touched: nothing half-composed is left behind
  // when reading fails.
  std::string input((std::istreambuf_iterator<char>(io_.in)), std::istreambuf_iterator<char>());
  if (io_.in.bad()) return fail(kExitStoreFailed, "cannot read the body from standard input");
  m.body += body_from_input(input);

  std::unique_ptr<MessageBase> area;
  if (int code = open_existing(id, area)) return code;
  area->set_mail_kind(kind);
  uint16_t code = compose_message(*area, m, pending);
  if (code != 0) {
    // A format refuses a body longer than its fields can describe rather than cut it.
    const Status status = area->status(code);
    close_changed(area, id);  // says its own failure; the store's is the one reported
    return fail_with(kExitStoreFailed, "storing the message in '" + id + "' failed", status);
  }
  int32_t number = area->msg_number();
  if (number <= 0) number = area->highest_number();
  if (int failed = close_changed(area, id)) return failed;
  io_.out << number << "\n";
  return kExitOk;
}

int Tool::remove(const ParsedArgs& a) {
  if (a.positional.size() < 2) return usage("delete takes an AREA and at least one NUMBER");
  const std::string& id = a.positional[0];
  std::vector<int32_t> numbers;
  if (!parse_numbers(std::vector<std::string>(a.positional.begin() + 1, a.positional.end()),
                     numbers))
    return kExitUsage;
  std::unique_ptr<MessageBase> area;
  if (int code = open_existing(id, area)) return code;
  int missing = kExitOk;
  for (int32_t n : numbers) {
    int found = locate(*area, n, nullptr);
    if (found == kExitNoMessage)
      fail(kExitNoMessage, "message " + std::to_string(n) + " does not exist");
    if (found != kExitOk && missing != kExitStoreFailed) missing = found;
  }
  if (missing != kExitOk) {
    close_read_only(area);
    io_.err << kProgram << ": nothing deleted\n";
    return missing;
  }
  int result = kExitOk;
  std::set<int32_t> refused;  // deletions that said why they failed
  for (int32_t n : numbers) {
    if (locate(*area, n, nullptr) != kExitOk) continue;  // said by locate; checked below
    if (uint16_t code = area->delete_message()) {
      result = fail_with(kExitStoreFailed, "message " + std::to_string(n) + " could not be deleted",
                         area->status(code));
      refused.insert(n);
    }
  }
  if (int failed = close_changed(area, id)) result = failed;
  // A fresh look at the area tells what happened to each.
  if (int code = open_existing(id, area)) return code;
  for (int32_t n : numbers) {
    int found = locate(*area, n, nullptr);
    if (found == kExitOk && refused.count(n)) continue;  // said above, with its code
    if (found == kExitOk)
      result = fail(kExitStoreFailed, "message " + std::to_string(n) + " could not be deleted");
    else if (found == kExitNoMessage)
      io_.out << "Deleted message " << n << "\n";
    else
      result = kExitStoreFailed;
  }
  close_read_only(area);
  return result;
}

static uint8_t guess_kind(const MessageRecord& m) {
  bool echo = false, net = false;
  for (const std::string& line : body_lines(m.body)) {
    std::string word = upper_text(line.substr(0, 10));
    if (is_control_line(line)) {
      if (is_address_line(line)) net = true;
      if (word.compare(1, 5, "AREA:") == 0 || word.compare(1, 5, "PATH:") == 0 ||
          word.compare(1, 8, "SEEN-BY:") == 0)
        echo = true;
    } else if (word.compare(0, 8, "SEEN-BY:") == 0) {
      echo = true;
    }
  }
  if (net || m.dest.net != 0 || m.dest.node != 0) return kMailNet;
  return echo ? kMailEcho : kMailLocal;
}

int Tool::copy(const ParsedArgs& a) {
  if (a.positional.size() != 2) return usage("copy takes a SOURCE and a DEST area");
  const std::string& from_id = a.positional[0];
  const std::string& to_id = a.positional[1];
  bool auto_kind = true;
  uint8_t kind = kMailLocal;
  if (const std::string* v = a.value("kind")) {
    if (lower_text(*v) != "auto") {
      if (!parse_kind(*v, kind)) return usage("--kind wants auto, local, echo or net");
      auto_kind = false;
    }
  }
  if (upper_text(from_id.substr(0, 1)) + from_id.substr(1) ==
      upper_text(to_id.substr(0, 1)) + to_id.substr(1))
    return usage("source and destination are the same area");
  std::unique_ptr<MessageBase> source;
  if (int code = open_existing(from_id, source)) return code;
  std::unique_ptr<MessageBase> dest;
  if (int code = make_area(to_id, dest)) return code;
  if (!area_exists(to_id, *dest)) {
    uint16_t code = dest->create_base(0, 0);
    if (code != 0) {
      close_read_only(source);
      return fail_with(kExitStoreFailed, "cannot create the area '" + to_id + "'",
                       dest->status(code));
    }
  }
  dest.reset();
  if (int code = open_existing(to_id, dest)) {
    close_read_only(source);
    return code;
  }

  // Source number -> number of the copy, and the forward links still to be made.
  std::map<int32_t, int32_t> numbers;
  struct Links {
    int32_t copy, first_reply, next_reply;
  };
  std::vector<Links> forward;
  int32_t copied = 0, steps = 0;
  int result = kExitOk;
  // One lock around the whole batch: a format that reloads its index under each lock then
  // loads it once, not once per message. Without it each store takes the lock itself.
  AreaLock batch(*dest);
  int32_t live_before = 0;
  if (uint16_t code = count_live(*dest, live_before)) {
    const Status status = dest->status(code);
    (void)batch.release();  // nothing was written under it; given back before the close
    close_read_only(source);
    close_changed(dest, to_id);
    return read_failed("reading the area '" + to_id + "' failed", status);
  }
  // Two identifiers may name the same files ("J/a" and "J/./a"): messages beyond the highest
  // number at the start are copies made by this run and end the walk.
  const int32_t last = source->highest_number();
  int32_t previous = 0;
  // A message that does not read whole ends the copy: a copy never goes on without it.
  uint16_t walk = source->seek_first(1);
  for (; walk == 0 && source->seek_found() && steps < kMaxWalk; walk = source->seek_next()) {
    ++steps;
    MessageRecord m;
    if (uint16_t code = read_message(*source, m)) {
      result = read_failed("the message after number " + std::to_string(previous) + " of '" +
                               from_id + "' cannot be read; the copy stopped there",
                           source->status(code));
      break;
    }
    previous = m.number;
    if (m.number > last) break;
    if (source->is_deleted()) continue;
    complete_addresses(m);
    int32_t first_reply = m.first_reply, next_reply = m.next_reply;
    auto back = numbers.find(m.reply_to);
    m.reply_to = back == numbers.end() ? 0 : back->second;
    m.first_reply = m.next_reply = 0;
    dest->set_mail_kind(auto_kind ? guess_kind(m) : kind);
    uint16_t code = compose_message(*dest, m, false);
    if (code != 0) {
      result =
          fail_with(kExitStoreFailed,
                    "storing message " + std::to_string(m.number) + " in '" + to_id + "' failed",
                    dest->status(code));
      break;
    }
    int32_t number = dest->msg_number();
    if (number <= 0) number = dest->highest_number();
    numbers[m.number] = number;
    if (first_reply != 0 || next_reply != 0) forward.push_back({number, first_reply, next_reply});
    ++copied;
    if (io_.out_is_terminal) io_.out << "\rCopying message " << copied << std::flush;
  }
  if (walk != 0 && result == kExitOk)
    result = read_failed("walking the area '" + from_id + "' failed; the copy stopped there",
                         source->status(walk));
  if (io_.out_is_terminal && copied > 0) io_.out << "\r" << std::string(40, ' ') << "\r";
  // Links to later messages can only be set once those have numbers in the destination.
  for (const Links& l : forward) {
    auto first = numbers.find(l.first_reply);
    auto next = numbers.find(l.next_reply);
    if (first == numbers.end() && next == numbers.end()) continue;
    uint16_t code = dest->seek_first(l.copy);
    if (code == 0 && !dest->seek_found()) continue;
    if (code == 0) code = dest->load_header();
    if (code == 0 && dest->msg_number() != l.copy) continue;
    if (code == 0) {
      if (first != numbers.end()) dest->set_first_reply(first->second);
      if (next != numbers.end()) dest->set_next_reply(next->second);
      code = dest->rewrite_header();
    }
    if (code != 0 && result == kExitOk)
      result = fail_with(kExitStoreFailed,
                         "linking the replies of copy " + std::to_string(l.copy) + " failed",
                         dest->status(code));
  }
  if (batch.held() && !batch.release() && result == kExitOk)
    result = fail(kExitStoreFailed, "the copies could not all be written to '" + to_id + "'");
  // Stored is not always findable: a format may keep a message where its seeks do not look
  // (JAM never finds a message without a recipient).
  int32_t live_after = 0;
  if (uint16_t code = count_live(*dest, live_after)) {
    if (result == kExitOk)
      result = read_failed("reading the area '" + to_id + "' failed", dest->status(code));
  } else if (live_after - live_before != copied && result == kExitOk) {
    result = fail(kExitStoreFailed, "only " + std::to_string(live_after - live_before) +
                                        " of the " + std::to_string(copied) +
                                        " copies can be found in '" + to_id + "'");
  }
  if (int failed = close_changed(dest, to_id)) result = failed;
  close_read_only(source);
  io_.out << "Copied " << copied << (copied == 1 ? " message" : " messages") << "\n";
  return result;
}

// Whether any file of a JAM or Squish path prefix exists (or the search for them failed): a
// base that has lost some of its files is no free place, and creating it would empty the
// files that are left. The directory formats refuse such a place themselves.
static bool some_file_of(const std::string& id) {
  const FormatDescriptor* format = find_format(id);
  if (!format || format->naming != AreaNaming::kPathPrefix) return false;
  bool exists = false;
  return find_file(id.substr(1) + ".*", exists) != 0 || exists;
}

int Tool::create(const ParsedArgs& a) {
  if (a.positional.size() != 1) return usage("create takes one AREA");
  const std::string& id = a.positional[0];
  int32_t limits[2] = {0, 0};
  const char* names[2] = {"max-msgs", "keep-days"};
  for (int i = 0; i < 2; ++i) {
    const std::string* v = a.value(names[i]);
    if (v && (!parse_long(*v, limits[i]) || limits[i] < 0 || limits[i] > 0xFFFF))
      return usage(std::string("--") + names[i] + " wants a number from 0 to 65535");
  }
  std::unique_ptr<MessageBase> area;
  if (int code = make_area(id, area)) return code;
  if (area_exists(id, *area) || some_file_of(id))
    return fail(kExitStoreFailed, "the area '" + id + "' already exists; it was left alone");
  uint16_t code =
      area->create_base(static_cast<uint16_t>(limits[0]), static_cast<uint16_t>(limits[1]));
  if (code != 0)
    return fail_with(kExitStoreFailed, "cannot create the area '" + id + "'", area->status(code));
  io_.out << "Created " << format_name(id) << " area " << id << "\n";
  return kExitOk;
}

}  // namespace area_tool_detail
