// Test helpers for running build/relaydoc-area in a scratch directory with a fixed clock, and
// for reading what `show` prints back into fields.
#pragma once

#include <map>
#include <string>
#include <vector>

struct ToolRun {
  int code = -1;
  std::string out, err;
};

// Runs the tool with `args` in `cwd`, `input` on standard input, the clock fixed at
// 2026-12-22 10:30:15.25 and `fault` (if not empty) as RELAYDOC_TEST_FAULT.
ToolRun run_tool(const std::string& cwd, const std::vector<std::string>& args,
                 const std::string& input = "", const std::string& fault = "");

// One message as `show` printed it.
struct ShownMessage {
  std::map<std::string, std::string> fields;  // "From" -> "Alice"
  std::vector<std::string> controls;          // without the ^A mark
  std::vector<std::string> lines;             // body text lines
};
std::vector<ShownMessage> parse_show(const std::string& out);

// The name of the format of this letter.
std::string format_label(char letter);
