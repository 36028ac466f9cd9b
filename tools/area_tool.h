// relaydoc-area: inspect, post, delete and copy messages of any message base format. The
// program's main only hands its arguments and streams to run_area_tool.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitNoArea = 2;       // the area does not open (or names no format)
constexpr int kExitNoMessage = 3;    // a message does not exist
constexpr int kExitStoreFailed = 4;  // storing, deleting or creating failed
constexpr int kExitFaults = 5;       // check found inconsistencies

struct ToolStreams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool out_is_terminal = false;  // progress lines only on a terminal
};

// Runs one command line (without the program name); returns the exit code.
int run_area_tool(const std::vector<std::string>& args, ToolStreams& io);

// Post's body text: LF and CR LF line ends become CR; a lone CR stays.
std::string body_from_input(const std::string& input);

// Strict option values: MM-DD-YY with a real month and day, HH:MM on a 24-hour clock.
bool valid_date_text(const std::string& text);
bool parse_time_option(const std::string& text, std::string& time);

// The name of the format that an identifier's first letter selects ("JAM", "*.MSG", ...), or
// empty for a letter that names none.
std::string format_name(const std::string& identifier);
