// relaydoc-area's commands: info, list, show, post, delete, copy and create, driven through the
// MessageBase interface and the area factory only.
#include "tools/area_tool.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "msgbase/area_factory.h"
#include "msgbase/file_helpers.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"
#include "tools/message_record.h"

namespace {

const char* const kProgram = "relaydoc-area";

// A walk that does not end within this many steps is a corrupt area, not a big one.
constexpr int32_t kMaxWalk = 1 << 24;

const char* const kToolHelp =
    "Usage: relaydoc-area COMMAND [OPTIONS] ARGUMENTS\n"
    "Inspect, post, delete and copy messages in JAM, Squish, Hudson, Ezycom and *.MSG areas.\n"
    "\n"
    "Commands:\n"
    "  info AREA              whether the area exists, message count, highest numbers\n"
    "  list AREA              one line per message\n"
    "  show AREA NUMBER...    header fields and body of messages\n"
    "  post AREA              store a new message, body from standard input\n"
    "  delete AREA NUMBER...  delete messages\n"
    "  copy SOURCE DEST       copy every message into another area of any format\n"
    "  create AREA            create an empty area\n"
    "\n"
    "AREA is a format letter and a location, as in a MSGAREAID:\n"
    "  J/srv/bbs/msgs/fax   JAM (path prefix of the .jhr/.jdt/.jdx files)\n"
    "  S/srv/bbs/sq/fax     Squish (path prefix of the .sqd/.sqi files)\n"
    "  F/srv/bbs/netmail    *.MSG directory\n"
    "  H001/srv/bbs/hudson  Hudson board 1 (three digits), then the base directory\n"
    "  E0012/srv/bbs/ezy    Ezycom area 12 (four digits), then the base directory\n"
    "\n"
    "Run 'relaydoc-area COMMAND --help' for the options of a command.\n"
    "Exit codes: 0 done, 1 usage, 2 the area does not open, 3 a message does not exist,\n"
    "4 storing, deleting or creating failed.\n";

struct CommandSpec {
  const char* name;
  const char* help;
  std::set<std::string> value_options;
  std::set<std::string> switches;
};

const CommandSpec kCommands[] = {
    {"info",
     "Usage: relaydoc-area info AREA\n"
     "Tells whether the area exists and, if so, its message count (as the format keeps it),\n"
     "the number of live messages, the highest number and the highest live number.\n",
     {},
     {}},
    {"list",
     "Usage: relaydoc-area list AREA\n"
     "One line per live message: number, date, time, sender, recipient, subject and the\n"
     "attribute flags that are set.\n",
     {},
     {}},
    {"show",
     "Usage: relaydoc-area show [--no-control] AREA NUMBER...\n"
     "Prints the header fields and the body of each message. Control lines are marked ^A;\n"
     "--no-control leaves them out.\n",
     {},
     {"no-control"}},
    {"post",
     "Usage: relaydoc-area post AREA --from NAME --to NAME [OPTIONS] < BODY\n"
     "Stores a new message and prints its number. The body comes from standard input; LF and\n"
     "CR LF line ends become CR.\n"
     "  --from NAME, --to NAME   sender and recipient (required)\n"
     "  --subject TEXT           subject\n"
     "  --date MM-DD-YY          date written (default: today)\n"
     "  --time HH:MM             time written (default: now)\n"
     "  --orig ADDR, --dest ADDR origin and destination, zone:net/node[.point]\n"
     "  --kind local|echo|net    mail kind (default local)\n"
     "  --reply-to NUMBER        the message this one replies to\n"
     "  --cost NUMBER            cost (0 to 65535)\n"
     "  --control LINE           a control line (repeatable), with or without its ^A; the\n"
     "                           format writes INTL, FMPT and TOPT from the addresses\n"
     "  --pending, --no-pending  mark it still to be exported (default: yes for echo and net)\n"
     "  attributes: --local --private --crash --kill-sent --sent --file-attach --receipt-req\n"
     "              --audit-req --is-receipt --file-req --received\n",
     {"from", "to", "subject", "date", "time", "orig", "dest", "kind", "reply-to", "cost",
      "control"},
     {"pending", "no-pending", "local", "private", "crash", "kill-sent", "sent", "file-attach",
      "receipt-req", "audit-req", "is-receipt", "file-req", "received"}},
    {"delete",
     "Usage: relaydoc-area delete AREA NUMBER...\n"
     "Deletes the messages. When one of them does not exist, none is deleted.\n",
     {},
     {}},
    {"copy",
     "Usage: relaydoc-area copy [--kind auto|local|echo|net] SOURCE DEST\n"
     "Copies every live message, in order, with its header fields, attributes, control lines\n"
     "and body into DEST, which is created when it does not exist. Reply links are renumbered.\n"
     "Copies are not marked for export. --kind sets the mail kind the destination gives the\n"
     "copies; auto (the default) takes net for addressed messages, echo for messages with\n"
     "echomail control lines, local otherwise.\n",
     {"kind"},
     {}},
    {"create",
     "Usage: relaydoc-area create [--max-msgs N] [--keep-days N] AREA\n"
     "Creates an empty area. An existing area is left alone. The limits are kept by formats\n"
     "that have them (Squish).\n",
     {"max-msgs", "keep-days"},
     {}},
};

const CommandSpec* find_command(const std::string& name) {
  for (const CommandSpec& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

struct ParsedArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> values;
  std::set<std::string> switches;
  bool help = false;

  bool has(const std::string& name) const { return values.count(name) || switches.count(name); }
  const std::string* value(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second.back();
  }
};

class Tool {
 public:
  explicit Tool(ToolStreams& io) : io_(io) {}

  int run(const std::vector<std::string>& args);

 private:
  int usage(const std::string& message) {
    io_.err << kProgram << ": " << message << "\n";
    if (command_)
      io_.err << "Run '" << kProgram << " " << command_->name << " --help' for its usage.\n";
    else
      io_.err << "Run '" << kProgram << " --help' for usage.\n";
    return kExitUsage;
  }
  int fail(int code, const std::string& message) {
    io_.err << kProgram << ": " << message << "\n";
    return code;
  }
  bool parse(const std::vector<std::string>& args, ParsedArgs& parsed, std::string& error);

  // Makes the object for the identifier with its location set, without opening it.
  int make_area(const std::string& id, std::unique_ptr<MessageBase>& area);
  // Opens an area that must exist (open_base of some formats would create a missing one).
  int open_existing(const std::string& id, std::unique_ptr<MessageBase>& area);
  // Positions on message `number` and loads it; false when it does not exist.
  bool locate(MessageBase& area, int32_t number, MessageRecord* record);
  bool parse_numbers(const std::vector<std::string>& words, std::vector<int32_t>& numbers);

  int info(const ParsedArgs& a);
  int list(const ParsedArgs& a);
  int show(const ParsedArgs& a);
  int post(const ParsedArgs& a);
  int remove(const ParsedArgs& a);
  int copy(const ParsedArgs& a);
  int create(const ParsedArgs& a);

  ToolStreams& io_;
  const CommandSpec* command_ = nullptr;
};

bool Tool::parse(const std::vector<std::string>& args, ParsedArgs& parsed, std::string& error) {
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      if (!options_done && arg == "-h") {
        parsed.help = true;
        continue;
      }
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string name = arg.substr(2);
    std::string value;
    bool inline_value = false;
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inline_value = true;
    }
    if (name == "help") {
      parsed.help = true;
      continue;
    }
    if (command_->value_options.count(name)) {
      if (!inline_value) {
        if (i + 1 >= args.size()) {
          error = "option --" + name + " needs a value";
          return false;
        }
        value = args[++i];
      }
      parsed.values[name].push_back(value);
    } else if (command_->switches.count(name) && !inline_value) {
      parsed.switches.insert(name);
    } else {
      error = "unknown option " + arg;
      return false;
    }
  }
  return true;
}

int Tool::run(const std::vector<std::string>& args) {
  if (args.empty()) return usage("no command given");
  const std::string& first = args[0];
  if (first == "--help" || first == "-h" || first == "help") {
    const CommandSpec* about = args.size() > 1 ? find_command(args[1]) : nullptr;
    io_.out << (about ? about->help : kToolHelp);
    return kExitOk;
  }
  command_ = find_command(first);
  if (!command_) return usage("unknown command '" + first + "'");
  ParsedArgs parsed;
  std::string error;
  if (!parse(std::vector<std::string>(args.begin() + 1, args.end()), parsed, error))
    return usage(error);
  if (parsed.help) {
    io_.out << command_->help;
    return kExitOk;
  }
  const std::string name = command_->name;
  if (name == "info") return info(parsed);
  if (name == "list") return list(parsed);
  if (name == "show") return show(parsed);
  if (name == "post") return post(parsed);
  if (name == "delete") return remove(parsed);
  if (name == "copy") return copy(parsed);
  return create(parsed);
}

int Tool::make_area(const std::string& id, std::unique_ptr<MessageBase>& area) {
  if (format_name(id).empty()) {
    if (id.empty()) return fail(kExitNoArea, "empty area identifier");
    return fail(kExitNoArea,
                "'" + id + "' names no format (the first letter must be E, F, H, J or S)");
  }
  area = make_message_base(id);
  if (!area)
    return fail(kExitNoArea,
                "the " + format_name(id) + " format is not part of this build ('" + id + "')");
  area->set_base_path(id.substr(1));
  return kExitOk;
}

// A *.MSG area that holds no message yet is a directory without any *.MSG file: base_exists
// is false and open_base answers 500 although the object is ready (its message map is built
// and empty). Such a directory still is an area, the one that `create` makes; posting into it
// stores message 1.
constexpr uint16_t kMsgDirNoMessages = 500;

bool is_empty_msgdir(const std::string& id) {
  if (upper_text(id.substr(0, 1)) != "F" || id.size() < 2) return false;
  return file_exists(with_backslash(id.substr(1)) + "NUL");
}

bool area_exists(const std::string& id, MessageBase& area) {
  return area.base_exists() || is_empty_msgdir(id);
}

int Tool::open_existing(const std::string& id, std::unique_ptr<MessageBase>& area) {
  std::unique_ptr<MessageBase> made;
  if (int code = make_area(id, made)) return code;
  if (!area_exists(id, *made))
    return fail(kExitNoArea, "no " + format_name(id) + " area at '" + id.substr(1) + "'");
  uint16_t code = made->open_base();
  if (code != 0 && !(code == kMsgDirNoMessages && is_empty_msgdir(id)))
    return fail(kExitNoArea, "the " + format_name(id) + " area '" + id + "' does not open (code " +
                                 std::to_string(code) + ")");
  area = std::move(made);
  return kExitOk;
}

bool Tool::locate(MessageBase& area, int32_t number, MessageRecord* record) {
  area.seek_first(number);
  if (!area.seek_found()) return false;
  area.load_header();
  if (area.msg_number() != number || area.is_deleted()) return false;
  if (record) *record = read_message(area);
  return true;
}

bool Tool::parse_numbers(const std::vector<std::string>& words, std::vector<int32_t>& numbers) {
  for (const std::string& w : words) {
    int32_t n = 0;
    if (!parse_long(w, n) || n < 1) {
      usage("'" + w + "' is not a message number");
      return false;
    }
    numbers.push_back(n);
  }
  return true;
}

int32_t count_live(MessageBase& area) {
  int32_t count = 0;
  for (area.seek_first(1); area.seek_found() && count < kMaxWalk; area.seek_next()) ++count;
  return count;
}

// highest_active_number positions on the last live message; the number is read from its
// loaded header, because JAM reports msg_number from the header last loaded.
int32_t highest_live(MessageBase& area) {
  area.highest_active_number();
  if (!area.seek_found()) return 0;
  area.load_header();
  return area.msg_number();
}

std::string flag_list(const MessageRecord& m, const char* separator) {
  std::string out;
  for (Flag f : all_flags()) {
    if (!m.flag(f)) continue;
    if (!out.empty()) out += separator;
    out += flag_name(f);
  }
  return out;
}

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
  io_.out << "Live messages: " << count_live(*area) << "\n";
  io_.out << "Highest number: " << area->highest_number() << "\n";
  io_.out << "Highest active number: " << highest_live(*area) << "\n";
  close_message_area(area);
  return kExitOk;
}

int Tool::list(const ParsedArgs& a) {
  if (a.positional.size() != 1) return usage("list takes one AREA");
  std::unique_ptr<MessageBase> area;
  if (int code = open_existing(a.positional[0], area)) return code;
  int32_t steps = 0;
  for (area->seek_first(1); area->seek_found() && steps < kMaxWalk; area->seek_next(), ++steps) {
    MessageRecord m = read_header(*area);
    if (area->is_deleted()) continue;
    std::string flags = flag_list(m, ",");
    char number[16];
    std::snprintf(number, sizeof number, "%6d", static_cast<int>(m.number));
    // Names are cut to their column so that the columns stay aligned; `show` gives them whole.
    io_.out << number << "  " << m.date << " " << m.time << "  " << pad_right(m.from, ' ', 20)
            << "  " << pad_right(m.to, ' ', 20) << "  " << m.subject;
    if (!flags.empty()) io_.out << "  [" << flags << "]";
    io_.out << "\n";
  }
  close_message_area(area);
  return kExitOk;
}

void print_message(std::ostream& out, const MessageRecord& m, bool controls) {
  out << "Number: " << m.number << "\n";
  out << "From: " << m.from << "\n";
  out << "To: " << m.to << "\n";
  out << "Subject: " << m.subject << "\n";
  out << "Date: " << m.date << "\n";
  out << "Time: " << m.time << "\n";
  out << "Origin: " << format_address(m.orig) << "\n";
  out << "Destination: " << format_address(m.dest) << "\n";
  out << "Attributes: " << flag_list(m, " ") << "\n";
  out << "Reply to: " << m.reply_to << "\n";
  out << "First reply: " << m.first_reply << "\n";
  out << "Next reply: " << m.next_reply << "\n";
  out << "Cost: " << m.cost << "\n";
  out << "--\n";
  for (const std::string& line : body_lines(m.body)) {
    if (is_control_line(line)) {
      if (controls) out << "^A" << line.substr(1) << "\n";
      continue;
    }
    out << line << "\n";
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
    if (!locate(*area, n, &m)) {
      result = fail(kExitNoMessage, "message " + std::to_string(n) + " does not exist");
      continue;
    }
    if (!first) io_.out << "\n";
    first = false;
    print_message(io_.out, m, !a.has("no-control"));
  }
  close_message_area(area);
  return result;
}

bool parse_kind(const std::string& text, uint8_t& kind) {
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

bool parse_address_option(const std::string& text, NetAddress& address) {
  if (text.find_first_of("0123456789") == std::string::npos) return false;
  if (text.find_first_not_of(
          "0123456789:/.@abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_") !=
      std::string::npos)
    return false;
  return parse_address(text, NetAddress{}, address);
}

std::string two_digits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v % 100);
  return buf;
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
    close_message_area(area);
    return fail(kExitStoreFailed,
                "storing the message in '" + id + "' failed (code " + std::to_string(code) + ")");
  }
  int32_t number = area->msg_number();
  if (number <= 0) number = area->highest_number();
  close_message_area(area);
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
  bool missing = false;
  for (int32_t n : numbers) {
    if (locate(*area, n, nullptr)) continue;
    fail(kExitNoMessage, "message " + std::to_string(n) + " does not exist");
    missing = true;
  }
  if (missing) {
    close_message_area(area);
    io_.err << kProgram << ": nothing deleted\n";
    return kExitNoMessage;
  }
  for (int32_t n : numbers)
    if (locate(*area, n, nullptr)) area->delete_message();
  close_message_area(area);
  // delete_message reports nothing: a fresh look at the area tells what happened.
  if (int code = open_existing(id, area)) return code;
  int result = kExitOk;
  for (int32_t n : numbers) {
    if (locate(*area, n, nullptr))
      result = fail(kExitStoreFailed, "message " + std::to_string(n) + " could not be deleted");
    else
      io_.out << "Deleted message " << n << "\n";
  }
  close_message_area(area);
  return result;
}

uint8_t guess_kind(const MessageRecord& m) {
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
      close_message_area(source);
      return fail(kExitStoreFailed,
                  "cannot create the area '" + to_id + "' (code " + std::to_string(code) + ")");
    }
  }
  dest.reset();
  if (int code = open_existing(to_id, dest)) {
    close_message_area(source);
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
  const int32_t live_before = count_live(*dest);
  // Two identifiers may name the same files ("J/a" and "J/./a"): messages beyond the highest
  // number at the start are copies made by this run and end the walk.
  const int32_t last = source->highest_number();
  for (source->seek_first(1); source->seek_found() && steps < kMaxWalk; source->seek_next()) {
    ++steps;
    MessageRecord m = read_message(*source);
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
      result = fail(kExitStoreFailed, "storing message " + std::to_string(m.number) + " in '" +
                                          to_id + "' failed (code " + std::to_string(code) + ")");
      break;
    }
    int32_t number = dest->msg_number();
    if (number <= 0) number = dest->highest_number();
    numbers[m.number] = number;
    if (first_reply != 0 || next_reply != 0) forward.push_back({number, first_reply, next_reply});
    ++copied;
    if (io_.out_is_terminal) io_.out << "\rCopying message " << copied << std::flush;
  }
  if (io_.out_is_terminal && copied > 0) io_.out << "\r" << std::string(40, ' ') << "\r";
  // Links to later messages can only be set once those have numbers in the destination.
  for (const Links& l : forward) {
    auto first = numbers.find(l.first_reply);
    auto next = numbers.find(l.next_reply);
    if (first == numbers.end() && next == numbers.end()) continue;
    dest->seek_first(l.copy);
    if (!dest->seek_found()) continue;
    dest->load_header();
    if (dest->msg_number() != l.copy) continue;
    if (first != numbers.end()) dest->set_first_reply(first->second);
    if (next != numbers.end()) dest->set_next_reply(next->second);
    dest->rewrite_header();
  }
  // Stored is not always findable: a format may keep a message where its seeks do not look
  // (JAM never finds a message without a recipient).
  const int32_t found = count_live(*dest) - live_before;
  if (found != copied && result == kExitOk)
    result = fail(kExitStoreFailed, "only " + std::to_string(found) + " of the " +
                                        std::to_string(copied) + " copies can be found in '" +
                                        to_id + "'");
  close_message_area(dest);
  close_message_area(source);
  io_.out << "Copied " << copied << (copied == 1 ? " message" : " messages") << "\n";
  return result;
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
  if (area_exists(id, *area))
    return fail(kExitStoreFailed, "the area '" + id + "' already exists; it was left alone");
  uint16_t code =
      area->create_base(static_cast<uint16_t>(limits[0]), static_cast<uint16_t>(limits[1]));
  if (code != 0)
    return fail(kExitStoreFailed,
                "cannot create the area '" + id + "' (code " + std::to_string(code) + ")");
  io_.out << "Created " << format_name(id) << " area " << id << "\n";
  return kExitOk;
}

}  // namespace

std::string body_from_input(const std::string& input) {
  std::string body;
  body.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    if (c == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    body.push_back(c == '\n' ? '\r' : c);
  }
  return body;
}

bool valid_date_text(const std::string& text) {
  if (text.size() != 8 || text[2] != '-' || text[5] != '-') return false;
  for (size_t i : {0, 1, 3, 4, 6, 7})
    if (text[i] < '0' || text[i] > '9') return false;
  int month = (text[0] - '0') * 10 + (text[1] - '0');
  int day = (text[3] - '0') * 10 + (text[4] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool parse_time_option(const std::string& text, std::string& time) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon < 1 || colon > 2 || text.size() != colon + 3)
    return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (i != colon && (text[i] < '0' || text[i] > '9')) return false;
  int hour = std::stoi(text.substr(0, colon));
  int minute = std::stoi(text.substr(colon + 1));
  if (hour > 23 || minute > 59) return false;
  time = two_digits(hour) + ":" + two_digits(minute);
  return true;
}

std::string format_name(const std::string& identifier) {
  if (identifier.empty()) return "";
  switch (upper_text(identifier.substr(0, 1))[0]) {
    case 'E':
      return "Ezycom";
    case 'F':
      return "*.MSG";
    case 'H':
      return "Hudson";
    case 'J':
      return "JAM";
    case 'S':
      return "Squish";
    default:
      return "";
  }
}

int run_area_tool(const std::vector<std::string>& args, ToolStreams& io) {
  Tool tool(io);
  return tool.run(args);
}
