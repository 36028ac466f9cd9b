// relaydoc-area's frame: help, option parsing, dispatch, and opening and positioning areas
// through the MessageBase interface and the area factory only.
#include "tools/area_tool.h"

#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "msgbase/area_factory.h"
#include "msgbase/file_helpers.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"
#include "platform/version.h"
#include "tools/area_tool_internal.h"
#include "tools/message_record.h"

namespace area_tool_detail {

// Turns a command line into one call of a command method and returns its exit code. Tool::run
// answers general help and version requests first, then looks the command up in kCommands and
// keeps it in command_, which parse reads to know the options that command accepts. The helpers
// below turn an area identifier into a MessageBase, position it on a message, walk its live
// messages and close it. Failures travel upwards as exit codes, with a non-zero Status code turned
// into text on the way. The functions after the namespace check or convert option values and body
// text.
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
    "  check AREA             report every inconsistency between the area's files\n"
    "\n"
    "AREA is a format letter and a location, as in a MSGAREAID:\n"
    "  J/srv/bbs/msgs/fax   JAM (path prefix of the .jhr/.jdt/.jdx files)\n"
    "  S/srv/bbs/sq/fax     Squish (path prefix of the .sqd/.sqi files)\n"
    "  F/srv/bbs/netmail    *.MSG directory\n"
    "  H001/srv/bbs/hudson  Hudson board 1 (three digits), then the base directory\n"
    "  E0012/srv/bbs/ezy    Ezycom area 12 (four digits), then the base directory\n"
    "\n"
    "Run 'relaydoc-area COMMAND --help' for the options of a command, and\n"
    "'relaydoc-area --version' for the version.\n"
    "Exit codes: 0 done, 1 usage, 2 the area does not open, 3 a message does not exist,\n"
    "4 storing, deleting or creating failed, 5 check found faults.\n";

// The two sets after each help text are the options that take a value and the plain switches, in
// that order. A new command also needs its own branch in Tool::run, because a name without one
// falls through to create there.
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
     "attribute flags that are set. Control characters of the fields are shown as \"?\".\n",
     {},
     {}},
    {"show",
     "Usage: relaydoc-area show [--no-control] [--raw] AREA NUMBER...\n"
     "Prints the header fields and the body of each message. Control lines are marked ^A;\n"
     "--no-control leaves them out. Control characters of the fields and the body are shown\n"
     "as \"?\" (a tab in the body stays); --raw prints the body's bytes as they are.\n",
     {},
     {"no-control", "raw"}},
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
    {"check",
     "Usage: relaydoc-area check AREA\n"
     "Walks the area's files and prints one line for every place where they disagree (index\n"
     "against headers, frame chains, counts, bodies against the body file, file names), then\n"
     "a summary. Nothing is changed and no lock is taken. Exit code 5 when it found faults.\n",
     {},
     {}},
};

std::span<const CommandSpec> command_specs() { return kCommands; }

// The match is exact and case-sensitive. The result points into kCommands, so it stays valid for
// the whole run; it is null for an unknown name.
static const CommandSpec* find_command(const std::string& name) {
  for (const CommandSpec& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// Needs command_ to be set. The words "F/a --from=Ann --to Bob" give the positional F/a and one
// value each for from and to. On false, error holds the text and parsed may be partly filled.
bool Tool::parse(const std::vector<std::string>& args, ParsedArgs& parsed, std::string& error) {
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A word that does not start with two dashes is an argument, so "-5" reaches the command,
    // which judges it itself.
    if (options_done || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      if (!options_done && (arg == "-h" || arg == "/?" || arg == "-?")) {
        parsed.help = true;
        continue;
      }
      parsed.positional.push_back(arg);
      continue;
    }
    // A bare "--" is dropped and turns all later words into arguments, even "-h" or one that
    // begins with dashes.
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string name = arg.substr(2);
    std::string value;
    bool inline_value = false;
    // Only the first equals sign splits, so --subject=a=b gives the value "a=b".
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inline_value = true;
    }
    // Tested before the command's own sets, so no entry of kCommands has to list help.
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
        // The next word is taken whatever it looks like: in "--subject --private" the subject
        // becomes "--private". Advancing i keeps the loop from reading that word again.
        value = args[++i];
      }
      // Values are appended, so a repeated option such as --control keeps all its lines in the
      // order given.
      parsed.values[name].push_back(value);
    } else if (command_->switches.count(name) && !inline_value) {
      parsed.switches.insert(name);
    } else {
      // A switch written with a value, such as --raw=1, also ends here, and the message quotes the
      // whole word.
      error = "unknown option " + arg;
      return false;
    }
  }
  return true;
}

int Tool::run(const std::vector<std::string>& args) {
  if (args.empty()) return usage("no command given");
  const std::string& first = args[0];
  // The DOS forms beside the forms of this host, as relaydoc and relaydoc-send take them.
  if (first == "--help" || first == "-h" || first == "help" || first == "/?" || first == "-?") {
    // An unknown name after help is no error: the general help is printed instead.
    const CommandSpec* about = args.size() > 1 ? find_command(args[1]) : nullptr;
    io_.out << (about ? about->help : kToolHelp);
    return kExitOk;
  }
  // Only the slash form ignores case; "-v" is looked up as a command and refused.
  if (first == "--version" || first == "-V" || upper_text(first) == "/V") {
    io_.out << kProgram << " " << RELAYDOC_VERSION << "\n";
    return kExitOk;
  }
  // Must come before parse, which dereferences command_.
  command_ = find_command(first);
  if (!command_) return usage("unknown command '" + first + "'");
  ParsedArgs parsed;
  std::string error;
  if (!parse(std::vector<std::string>(args.begin() + 1, args.end()), parsed, error))
    return usage(error);
  // Help is looked at before any argument is checked, so "post --help" works without an area. An
  // unknown option beside it has already ended in a usage error.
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
  if (name == "check") return check(parsed);
  // create is the one name left, since find_command has already refused names outside the table.
  return create(parsed);
}

// Codes of the DOS domain get the host's wording. If the host has none, or the code is from
// another domain, the status describes itself.
std::string failure_reason(const Status& status) {
  if (status.domain() == ErrorDomain::kDos) {
    const std::string reason = platform::host_error_reason(status.code());
    if (!reason.empty()) return reason;
  }
  return status.describe();
}

int Tool::no_format(const std::string& id) {
  if (id.empty()) return fail(kExitNoArea, "empty area identifier");
  return fail(kExitNoArea,
              "'" + id + "' names no format (the first letter must be E, F, H, J or S)");
}

// Builds the object for the format without opening it. The path is everything after the letter, so
// "H001/srv/x" passes "001/srv/x" with the board digits still in front.
int Tool::make_area(const std::string& id, std::unique_ptr<MessageBase>& area) {
  if (!find_format(id)) return no_format(id);
  area = make_message_base(id);
  if (!area)
    return fail(kExitNoArea, "no memory for the " + format_name(id) + " area '" + id + "'");
  area->set_base_path(id.substr(1));
  return kExitOk;
}

// Fills area on success only. Otherwise the failure has already been reported and the returned
// code can be the command's result.
int Tool::open_existing(const std::string& id, std::unique_ptr<MessageBase>& area) {
  OpenedArea opened = open_area(id, OpenMode::kExisting);
  switch (opened.outcome) {
    case OpenOutcome::kOpened:
    case OpenOutcome::kCreated:
      area = std::move(opened.area);
      return kExitOk;
    case OpenOutcome::kNoFormat:
      return no_format(id);
    case OpenOutcome::kNoMemory:
      return fail(kExitNoArea, "no memory for the " + format_name(id) + " area '" + id + "'");
    case OpenOutcome::kMissing:
    // An area that opening would first have to create counts as missing, so a command that wants
    // an existing area leaves nothing behind on a mistyped path.
    case OpenOutcome::kWouldCreate:
      return fail(kExitNoArea, "no " + format_name(id) + " area at '" + id.substr(1) + "'");
    case OpenOutcome::kFailed:
      break;
  }
  return fail_with(kExitNoArea, "the " + format_name(id) + " area '" + id + "' does not open",
                   opened.status);
}

// A missing message returns kExitNoMessage without any output, so the caller has to word it; read
// errors go through read_failed. Pass a null record when only the position is needed.
int Tool::locate(MessageBase& area, int32_t number, MessageRecord* record) {
  const std::string what = "message " + std::to_string(number);
  if (uint16_t code = area.seek_first(number))
    return read_failed("looking for " + what + " failed", area.status(code));
  // A zero code from the seek means that nothing went wrong, not that a message was found, hence
  // the separate question.
  if (!area.seek_found()) return kExitNoMessage;
  if (uint16_t code = area.load_header())
    return read_failed(what + " cannot be read", area.status(code));
  // The seek may stand on another message than the one asked for. If 4 is wanted and the loaded
  // header says 5, message 4 does not exist. The header has to be loaded first for this
  // comparison.
  if (area.msg_number() != number || area.is_deleted()) return kExitNoMessage;
  if (record) {
    if (uint16_t code = read_message(area, *record))
      return read_failed(what + " cannot be read", area.status(code));
  }
  return kExitOk;
}

// A null area has nothing to close and counts as success. A failed close gives the store exit code
// even when the writes before it succeeded.
int Tool::close_changed(std::unique_ptr<MessageBase>& area, const std::string& id) {
  if (!area) return kExitOk;
  MessageBase& base = *area;
  const uint16_t code = base.close_base();
  // The status has to be taken from the base before the reset below destroys it.
  const Status status = base.status(code);
  area.reset();
  if (code != 0)
    return fail(kExitStoreFailed, "closing the area '" + id + "' failed: " +
                                      failure_reason(status) + "; what was written may be lost");
  return kExitOk;
}

void close_read_only(std::unique_ptr<MessageBase>& area) {
  // Nothing was written: a failed close cannot lose anything, and the command's result stands.
  (void)close_message_area(area);
}

// Stops at the first bad word, after reporting it. "0" and negative numbers are refused, and a
// number given twice is kept twice.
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

// When the walk fails, count holds the messages reached before the error, so check the returned
// code first.
uint16_t count_live(MessageBase& area, int32_t& count) {
  count = 0;
  // A seek that fails stands on no message: the code is what ends such a walk.
  uint16_t code = area.seek_first(1);
  // The kMaxWalk limit ends the walk in a damaged base whose messages lead back to each other. The
  // code is then zero and count equals the limit.
  while (code == 0 && area.seek_found() && count < kMaxWalk) {
    ++count;
    code = area.seek_next();
  }
  return code;
}

// The walk of highest_active_number, with its codes; the number is read from the loaded
// header, because JAM reports msg_number from the header last loaded.
uint16_t highest_live(MessageBase& area, int32_t& number) {
  number = 0;
  if (uint16_t code = area.seek_first(area.highest_number())) return code;
  // If nothing is found at the highest number, for instance because that message is deleted, the
  // walk steps back to the live one before it.
  if (!area.seek_found()) {
    if (uint16_t code = area.seek_prior()) return code;
  }
  // No live message at all is no error: the code is zero and number stays 0.
  if (!area.seek_found()) return 0;
  if (uint16_t code = area.load_header()) return code;
  number = area.msg_number();
  return 0;
}

// Follows the order of all_flags. With a space as separator, local and private give "local
// private"; no flag set gives an empty string.
std::string flag_list(const MessageRecord& m, const char* separator) {
  std::string out;
  for (Flag f : all_flags()) {
    if (!m.flag(f)) continue;
    if (!out.empty()) out += separator;
    out += flag_name(f);
  }
  return out;
}

}  // namespace area_tool_detail

std::string body_from_input(const std::string& input) {
  std::string body;
  body.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    // Drops the CR of a CR LF pair, since the LF that follows becomes the CR. "a\r\nb\nc" turns
    // into "a\rb\rc". A CR at the very end of the input has no successor and is kept.
    if (c == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    body.push_back(c == '\n' ? '\r' : c);
  }
  return body;
}

bool valid_date_text(const std::string& text) {
  // The length is tested first, which keeps the fixed positions below inside the text.
  if (text.size() != 8 || text[2] != '-' || text[5] != '-') return false;
  for (size_t i : {0, 1, 3, 4, 6, 7})
    if (text[i] < '0' || text[i] > '9') return false;
  int month = (text[0] - '0') * 10 + (text[1] - '0');
  int day = (text[3] - '0') * 10 + (text[4] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Takes one or two hour digits and exactly two minute digits: "9:05" has its colon at 1 and length
// 4, and is stored as "09:05". time is written only on success.
bool parse_time_option(const std::string& text, std::string& time) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon < 1 || colon > 2 || text.size() != colon + 3)
    return false;
  // Has to run before std::stoi, which throws on text that does not start with a number.
  for (size_t i = 0; i < text.size(); ++i)
    if (i != colon && (text[i] < '0' || text[i] > '9')) return false;
  int hour = std::stoi(text.substr(0, colon));
  int minute = std::stoi(text.substr(colon + 1));
  if (hour > 23 || minute > 59) return false;
  time = two_digits(hour) + ":" + two_digits(minute);
  return true;
}

std::string format_name(const std::string& identifier) {
  const FormatDescriptor* format = find_format(identifier);
  return format ? format->name : "";
}

// Each call builds its own Tool, so command_ never carries over from one command line to the next.
int run_area_tool(const std::vector<std::string>& args, ToolStreams& io) {
  area_tool_detail::Tool tool(io);
  return tool.run(args);
}
