// The pieces of relaydoc-area that its command files share: the parsed command line and the
// Tool object that runs one command. Not part of the tool's interface.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "msgbase/message_base.h"
#include "tools/area_tool.h"
#include "tools/message_record.h"

namespace area_tool_detail {

inline const char* const kProgram = "relaydoc-area";

// A walk that does not end within this many steps is a corrupt area, not a big one.
constexpr int32_t kMaxWalk = 1 << 24;

struct CommandSpec {
  const char* name;
  const char* help;
  std::set<std::string> value_options;
  std::set<std::string> switches;
};

// Every command with its options, in the order of the help.
std::span<const CommandSpec> command_specs();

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

// What a failure means, as the other programs say it: the system's reason for a code of the
// host ("Permission denied", "Not a regular file"), the format's words for one of its own
// ("JAM: body or header too long (101)").
std::string failure_reason(const Status& status);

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
  // A step that failed with `status`: said with what it means, and the tool ends with `code`.
  int fail_with(int code, const std::string& what, const Status& status) {
    return fail(code, what + ": " + failure_reason(status));
  }
  // A read of the area that failed: the tool says so and ends with kExitStoreFailed.
  int read_failed(const std::string& what, const Status& status) {
    return fail_with(kExitStoreFailed, what, status);
  }
  bool parse(const std::vector<std::string>& args, ParsedArgs& parsed, std::string& error);

  // Makes the object for the identifier with its location set, without opening it.
  int make_area(const std::string& id, std::unique_ptr<MessageBase>& area);
  // The failure of an identifier whose letter names no format.
  int no_format(const std::string& id);
  // Opens an area that must exist (open_base of some formats would create a missing one).
  int open_existing(const std::string& id, std::unique_ptr<MessageBase>& area);
  // Positions on message `number` and loads it (and reads it whole into `record`, if given):
  // kExitOk, kExitNoMessage when it does not exist, or kExitStoreFailed, said on standard
  // error, when the walk or the message did not read.
  int locate(MessageBase& area, int32_t number, MessageRecord* record);
  // Closes an area that this command changed: a failed close may have lost what was written.
  int close_changed(std::unique_ptr<MessageBase>& area, const std::string& id);
  bool parse_numbers(const std::vector<std::string>& words, std::vector<int32_t>& numbers);

  int info(const ParsedArgs& a);
  int list(const ParsedArgs& a);
  int show(const ParsedArgs& a);
  int post(const ParsedArgs& a);
  int remove(const ParsedArgs& a);
  int copy(const ParsedArgs& a);
  int create(const ParsedArgs& a);
  int check(const ParsedArgs& a);  // area_check_command.cpp

  ToolStreams& io_;
  const CommandSpec* command_ = nullptr;
};

// Number of live messages, by walking the seeks; the code of a walk that failed.
[[nodiscard]] uint16_t count_live(MessageBase& area, int32_t& count);
// Number of the last live message (0 for none); the code of a walk or load that failed.
[[nodiscard]] uint16_t highest_live(MessageBase& area, int32_t& number);
// Closes an area that was only read: its close cannot lose anything of ours.
void close_read_only(std::unique_ptr<MessageBase>& area);
// The flags set, by their names, joined by `separator`.
std::string flag_list(const MessageRecord& m, const char* separator);

}  // namespace area_tool_detail
