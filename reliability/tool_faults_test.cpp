// relaydoc-area under one failed read: `list` and `copy` of an area of requests and innocent
// messages (bodies up to 70 KB) with the k-th read failing either finish whole with exit code 0,
// or say what failed on standard error and end with exit code 2 or 4; a copy never holds a
// message in part, and a listing that ends with 0 names every message.
//
// The normal suite samples k; every k: RELAYDOC_FAULT_SWEEP=full.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "reliability/export_fixture.h"
#include "tests/support/test_support.h"
#include "tools/tool_runner.h"

namespace fs = std::filesystem;

namespace reliability {
namespace {

std::vector<AreaMessage> tool_messages() {
  return {request_message(1, "555-1301", 150), innocent_message(2, 70000),
          innocent_message(3, 3000), request_message(4, "555-1304", 20000)};
}

// The reads a command makes, counted by the test host.
uint64_t reads_of(const std::string& dir, const std::vector<std::string>& args) {
  const std::string ops = dir + "/.tool-ops";
  setenv("RELAYDOC_TEST_OPS_FILE", ops.c_str(), 1);
  ToolRun r = run_tool(dir, args);
  unsetenv("RELAYDOC_TEST_OPS_FILE");
  EXPECT_EQ(r.code, 0) << r.err;
  std::istringstream in(file_text(ops));
  std::string word;
  uint64_t n = 0;
  in >> n;
  while (in >> word >> n)
    if (word == "read") return n;
  return 0;
}

class ToolFaults : public ::testing::TestWithParam<Format> {};

TEST_P(ToolFaults, ListAndCopyWithAFailedReadAreWholeOrSayWhatFailed) {
  const Format& f = GetParam();
  const std::vector<AreaMessage> msgs = tool_messages();
  ScratchDir work;
  std::string error;
  ASSERT_TRUE(build_area(f, work.path(), msgs, error)) << error;
  const std::string source = f.id(work.path());
  const AreaSnapshot whole = snapshot_area(source);
  ASSERT_EQ(whole.messages.size(), msgs.size());
  // The copies go into *.MSG directories: the simplest destination to read back.
  auto dest_of = [&](const std::string& name) { return "F" + work.file(name); };

  const char* sweep = std::getenv("RELAYDOC_FAULT_SWEEP");
  const bool full = sweep && std::string(sweep) == "full";
  std::vector<std::string> problems;
  for (const char* command : {"list", "copy"}) {
    const bool copy = std::string(command) == "copy";
    std::vector<std::string> args = {command, source};
    if (copy) args.push_back(dest_of("count"));
    const uint64_t reads = reads_of(work.path(), args);
    fs::remove_all(work.file("count"));
    for (uint64_t k = 1; k <= reads; k += full ? 1 : std::max<uint64_t>(1, reads / 6)) {
      const std::string where = std::string(command) + " with read " + std::to_string(k) + " of " +
                                std::to_string(reads) + " failing: ";
      std::vector<std::string> a = {command, source};
      const std::string dest = dest_of("copy" + std::to_string(k));
      if (copy) a.push_back(dest);
      ToolRun r = run_tool(work.path(), a, "", "read:100::" + std::to_string(k - 1) + ":1");
      if (r.code != 0 && r.code != 2 && r.code != 4)
        problems.push_back(where + "exit code " + std::to_string(r.code));
      if (r.code != 0 && r.err.empty()) problems.push_back(where + "nothing on standard error");
      if (!copy) {
        if (r.code == 0)
          for (const AreaMessage& m : msgs)
            if (r.out.find(m.subject) == std::string::npos)
              problems.push_back(where + "exit code 0 and '" + m.subject + "' not listed");
        continue;
      }
      const AreaSnapshot copied = snapshot_area(dest);
      if (r.code == 0 && copied.messages.size() != msgs.size())
        problems.push_back(where + "exit code 0 with " + std::to_string(copied.messages.size()) +
                           " of " + std::to_string(msgs.size()) + " messages copied");
      for (const auto& [subject, m] : copied.messages) {
        auto was = whole.messages.find(subject);
        if (was == whole.messages.end() || body_lines(was->second.body) != body_lines(m.body))
          problems.push_back(where + "'" + subject + "' copied in part");
      }
    }
  }
  EXPECT_TRUE(problems.empty()) << f.name << ":\n" << joined(problems);
}

auto format_name = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Formats, ToolFaults, ::testing::ValuesIn(all_formats()), format_name);

}  // namespace
}  // namespace reliability
