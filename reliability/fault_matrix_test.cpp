// The fault matrix: an export run over an area of fax requests and innocent messages (bodies
// from 80 bytes to 70 KB) meets one failed file operation, the k-th of its kind (read, size
// query, seek, write, directory search, open, lock), and a clean run follows. After both, every
// request went out whole at least once, no fax holds a body in part, every innocent message is
// as it was, no base file grew, and the run that met the failure ended with a non-zero exit
// code, a line on standard error and an error line in its log. Requests faxed twice are counted
// and printed, not failed.
//
// The normal suite samples k; every k of every kind:
//   RELAYDOC_FAULT_SWEEP=full build/reliability/fault_matrix_test
// One case, its directory kept and named (the failed run, then the clean one):
//   RELAYDOC_FAULT_ONLY=size:7 build/reliability/fault_matrix_test --gtest_filter='*MSG'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "reliability/export_fixture.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace reliability {
namespace {

std::vector<AreaMessage> matrix_messages() {
  return {
      request_message(1, "555-1101", 150),
      innocent_message(2, 2000),
      request_message(3, "555-1103", 70000),  // beyond 64 KB
      innocent_message(4, 66000),
      request_message(5, "777-2105", 300),  // no local prefix: held
      innocent_message(6, 80),
      request_message(7, "555-1107", 5000),
      request_message(8, "555-1108", 20000),
      innocent_message(9, 40000),
      request_message(10, "555-1110", 1000),
  };
}

// The failures: operation name of RELAYDOC_TEST_FAULT, the DOS code a real failure of it gives
// here, and how many calls in a row fail (a lock that another program holds for the whole
// 15 s of retries; the other codes are not retried).
struct FaultKind {
  const char* label;
  const char* op;
  int code;
  int times;
};
const FaultKind kKinds[] = {
    {"read", "read", 100, 1},   {"size", "size", 100, 1},   {"seek", "seek", 25, 1},
    {"write", "write", 101, 1}, {"search", "find", 100, 1}, {"open", "open", 2, 1},
    {"lock", "lock", 33, 150},
};

std::vector<std::string> log_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(file_text(path));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The lines of a held job take the error layout too, but tell of no failure.
bool held_job_line(const std::string& line) {
  const std::string text = line.size() > 12 ? line.substr(12) : "";  // after "! HH:MM:SS  "
  for (const char* head :
       {"Fax From : ", "Fax To   : ", "Fax Phone: ", "Phone number ", "Copying file to "})
    if (text.rfind(head, 0) == 0) return true;
  return false;
}

// Jobs of a group commit: fewer than the requests, so that a run makes several groups.
constexpr int kGroup = 4;

struct Row {
  uint64_t operations = 0;
  int tried = 0, met = 0, duplicates = 0;
  std::vector<std::string> problems;
};

class FaultMatrix : public ::testing::TestWithParam<Format> {};

TEST_P(FaultMatrix, OneFailedOperationLosesNoRequestAndTouchesNoInnocentMessage) {
  const Format& f = GetParam();
  const std::vector<AreaMessage> msgs = matrix_messages();
  ScratchDir work;
  const std::string tmpl = work.file("template");
  make_dir(tmpl);
  std::string error;
  ASSERT_TRUE(build_area(f, tmpl, msgs, error)) << error;
  const AreaSnapshot before = snapshot_area(f.id(tmpl));
  ASSERT_TRUE(before.opened && before.error.empty()) << before.error;
  ASSERT_EQ(before.messages.size(), msgs.size());
  const auto sizes_before = file_sizes(tmpl + "/base");

  auto fresh = [&](const std::string& name) {
    const std::string root = work.file(name);
    fs::copy(tmpl, root, fs::copy_options::recursive);
    write_config(root, f.id(root), kGroup);
    return root;
  };
  // A clean run exports everything and tells how many operations of each kind a run makes.
  RunResult clean;
  {
    const std::string root = fresh("clean");
    clean = export_run(root, "2026-12-22 10:30:15.25");
    ASSERT_EQ(clean.exit_code, 0) << clean.out << clean.err;
    std::vector<std::string> p = judge(root, f.id(root), msgs, before, sizes_before, true, nullptr);
    ASSERT_TRUE(p.empty()) << joined(p);
    fs::remove_all(root);
  }

  const char* sweep = std::getenv("RELAYDOC_FAULT_SWEEP");
  const bool full = sweep && std::string(sweep) == "full";
  const char* only_env = std::getenv("RELAYDOC_FAULT_ONLY");
  const std::string only = only_env ? only_env : "";
  std::map<std::string, Row> rows;
  for (const FaultKind& kind : kKinds) {
    Row& row = rows[kind.label];
    row.operations = clean.calls[kind.op];
    // Sampled: the first and the last operation and four between, placed per format.
    std::vector<uint64_t> ks;
    const uint64_t n = row.operations;
    if (!only.empty()) {
      const size_t colon = only.find(':');
      if (only.substr(0, colon) == kind.label && colon != std::string::npos)
        ks.push_back(std::stoull(only.substr(colon + 1)));
    } else if (full) {
      for (uint64_t k = 1; k <= n; ++k) ks.push_back(k);
    } else if (n > 0) {
      ks = {1, n};
      for (uint64_t i = 1; i <= 4; ++i) ks.push_back(1 + (n * i + f.name[0] % 5) / 5 % n);
      std::sort(ks.begin(), ks.end());
      ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
    }
    for (uint64_t k : ks) {
      const std::string root = fresh(std::string(kind.label) + std::to_string(k));
      const std::string id = f.id(root);
      const std::string rule = std::string(kind.op) + ":" + std::to_string(kind.code) +
                               "::" + std::to_string(k - 1) + ":" + std::to_string(kind.times);
      RunResult failed =
          export_run(root, "2026-12-22 10:30:15.25", {"RELAYDOC_TEST_FAULT=" + rule});
      // The run lock is waited for 60 s, not 15: a lock held for all of that is the failure.
      if (std::string(kind.op) == "lock" &&
          failed.fault_file.find("RELAYDOC.LCK") != std::string::npos) {
        fs::remove_all(root);
        fresh(std::string(kind.label) + std::to_string(k));
        failed = export_run(root, "2026-12-22 10:30:15.25",
                            {"RELAYDOC_TEST_FAULT=lock:33::" + std::to_string(k - 1) + ":600"});
      }
      // Each problem names the case and the file that the failure met.
      std::string met = failed.fault_file;
      if (met.rfind(root + "/", 0) == 0) met = met.substr(root.size() + 1);
      const std::string where = std::string(kind.label) + " failure at " + std::to_string(k) +
                                " of " + std::to_string(n) + (met.empty() ? "" : " (" + met + ")") +
                                ": ";
      ++row.tried;
      // "Not found" from opening a base file that is not there (an export list no message
      // needed) is what the host says anyway: no failure met.
      const bool absent = std::string(kind.op) == "open" && met.rfind("base/", 0) == 0 &&
                          !fs::exists(tmpl + "/" + met);
      // The fax output and hold directories are opened only to look names up in them: when
      // they do not open, the run looks the names up by their paths, and nothing fails.
      const bool by_path = std::string(kind.op) == "open" && (met == "out/" || met == "hold/");
      if (failed.fired > 0 && !absent && !by_path) {
        ++row.met;
        if (failed.exit_code == 0) row.problems.push_back(where + "the run ended with exit code 0");
        if (failed.err.empty()) row.problems.push_back(where + "nothing on standard error");
        bool error_logged = false;
        for (const std::string& l : log_lines(root + "/RELAYDOC.LOG"))
          error_logged = error_logged || (!l.empty() && l[0] == '!' && !held_job_line(l));
        // The log can say nothing when its own file failed, or the configuration before it,
        // or when another run held the fax directory (5: the run touched nothing).
        const bool log_itself = failed.fault_file.find("RELAYDOC.LOG") != std::string::npos;
        if (!error_logged && !log_itself && failed.exit_code != 1 && failed.exit_code != 5)
          row.problems.push_back(where + "no error line in the log");
      }
      RunResult after = export_run(root, "2026-12-22 10:31:40.50");
      if (after.exit_code != 0)
        row.problems.push_back(where + "the clean run after it ended with exit code " +
                               std::to_string(after.exit_code) + ": " + after.err);
      int duplicates = 0;
      for (const std::string& p : judge(root, id, msgs, before, sizes_before, true, &duplicates))
        row.problems.push_back(where + p);
      // A failure leaves at most the jobs of one group both queued and in the area.
      if (duplicates > kGroup)
        row.problems.push_back(where + std::to_string(duplicates) + " requests faxed twice");
      row.duplicates += duplicates;
      if (!only.empty()) {
        // Outside the scratch directory, which goes with the test.
        const fs::path kept = fs::temp_directory_path() / ("relaydoc-fault-" + std::string(f.name) +
                                                           "-" + kind.label + std::to_string(k));
        fs::remove_all(kept);
        fs::rename(root, kept);
        std::cout << "[ faults   ] kept " << kept << "\n" << failed.out << failed.err;
        continue;
      }
      fs::remove_all(root);
    }
  }
  std::cout << "[ faults   ] " << f.name << (full ? " (full sweep)" : " (sampled)") << "\n";
  for (const FaultKind& kind : kKinds) {
    const Row& r = rows[kind.label];
    std::cout << "[ faults   ]   " << kind.label << ": " << r.operations << " operations, "
              << r.tried << " tried, " << r.met << " met a failure, " << r.problems.size()
              << " problems, " << r.duplicates << " requests faxed twice\n";
    EXPECT_TRUE(r.problems.empty()) << f.name << ", " << kind.label << ":\n" << joined(r.problems);
  }
}

auto format_name = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Formats, FaultMatrix, ::testing::ValuesIn(all_formats()), format_name);

}  // namespace
}  // namespace reliability
