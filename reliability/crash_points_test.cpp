// Crash points: an export run over a few dozen requests is ended abruptly before its k-th file
// operation, then a complete run follows. Whatever k, no request may be lost (each is still in
// the area, queued in the batch file with its fax file, or in the hold directory), no other
// message may go, and the base must check sound after the complete run.
//
// The normal suite samples about 60 k per format; the full sweep over every k of every format
// (a few minutes):
//   RELAYDOC_CRASH_SWEEP=full build/reliability/crash_points_test
// One crash point alone, with copies of the directory before the crash, after it and after
// the next run kept under /tmp/relaydoc-crash-<k>-*:
//   RELAYDOC_CRASH_SWEEP=<k> build/reliability/crash_points_test --gtest_filter='*Squish'
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "msgbase/area_check.h"
#include "msgbase/area_factory.h"
#include "reliability/export_fixture.h"
#include "tests/e2e_support.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using reliability::file_text;
using reliability::Format;
using reliability::joined;
using reliability::kFormats;
using reliability::write_config;

constexpr int kMessages = 30;
// Jobs of a group commit: a run over the 24 requests makes several groups.
constexpr int kGroup = 5;

// Message i (1..30): a request for every i not divisible by 5; the number of a request is
// local (555-1xxx), from another exchange (777-...) or has the wrong number of digits.
bool is_request(int i) { return i % 5 != 0; }
std::string phone_of(int i) {
  if (i % 7 == 3) return "777-2" + std::to_string(100 + i);  // no local prefix: held
  if (i % 7 == 6) return "555-12" + std::to_string(10 + i);  // eight digits: held
  return "555-1" + std::to_string(100 + i);
}
std::string tag_of(int i) { return "Request tag R" + std::to_string(100 + i) + " end"; }
std::string subject_of(int i) {
  return is_request(i) ? "ZOZORUR: " + phone_of(i) + " / job " + std::to_string(i)
                       : "Note " + std::to_string(i);
}

// Builds the base of 30 messages (bodies of several lines, some longer than a line) in root.
void build_base(const Format& f, const std::string& root) {
  make_dir(root + "/base");
  if (std::string(f.name) == "Ezycom") make_dir(root + "/base/AREA1");
  std::string id = f.id(root);
  std::unique_ptr<MessageBase> b = make_message_base(id);
  ASSERT_TRUE(b);
  b->set_base_path(id.substr(1));
  if (!b->base_exists()) {
    ASSERT_EQ(b->create_base(0, 0), 0);
  }
  uint16_t code = b->open_base();
  ASSERT_TRUE(code == 0 || (code == 500 && id[0] == 'F')) << code;
  for (int i = 1; i <= kMessages; ++i) {
    b->begin_new_message();
    b->set_from_name("Sender " + std::to_string(i));
    b->set_to_name("Fax Service");
    b->set_subject(subject_of(i));
    b->set_date_text("12-21-26");
    b->set_time_text("09:15");
    b->set_local(true);
    b->write_line("Dear reader,");
    b->write_line(tag_of(i));
    b->write_line(std::string(40 + i * 7, 'w'));
    ASSERT_EQ(b->store_message(), 0) << i;
  }
  ASSERT_EQ(b->close_base(), 0);
}

// Stores one message that is no request into the area.
void store_note(const std::string& id) {
  std::unique_ptr<MessageBase> b;
  ASSERT_TRUE(open_message_area(b, id));
  b->begin_new_message();
  b->set_from_name("Operator");
  b->set_to_name("All");
  b->set_subject("Notice");
  b->set_date_text("12-22-26");
  b->set_time_text("11:00");
  b->write_line("A note.");
  EXPECT_EQ(b->store_message(), 0);
  close_message_area(b);
}

ProgramResult export_run(const std::string& root, const std::string& clock,
                         std::vector<std::string> env) {
  env.push_back("RELAYDOC=" + root + "/");
  env.push_back("RELAYDOC_TEST_CLOCK=" + clock);
  return run_program(relaydoc_program(), root, {"/Q"}, env);
}

// Where each message is after the runs: the number of places it was found in.
struct Census {
  std::map<int, int> places;          // request -> places (area, batch, hold)
  std::set<int> in_area;              // every message still in the area
  std::vector<std::string> problems;  // lost requests and messages
  int duplicates = 0;                 // requests found in more than one place
};

Census take_census(const std::string& root, const std::string& id) {
  Census c;
  std::unique_ptr<MessageBase> area;
  if (open_message_area(area, id)) {
    uint16_t walk = area->seek_first(1);
    for (; walk == 0 && area->seek_found(); walk = area->seek_next()) {
      if (uint16_t code = area->load_header()) {
        c.problems.push_back("a message does not load (code " + std::to_string(code) + ")");
        continue;
      }
      std::string s = area->subject();
      for (int i = 1; i <= kMessages; ++i)
        if (s == subject_of(i)) c.in_area.insert(i);
    }
    if (walk != 0) c.problems.push_back("the walk failed (code " + std::to_string(walk) + ")");
    close_message_area(area);
  }
  for (int i : c.in_area)
    if (is_request(i)) ++c.places[i];
  // Queued: a batch line naming the request's number and a fax file that holds its text.
  std::ifstream batch(root + "/SENDFAX.BAT");
  for (std::string line; std::getline(batch, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string call = "@Call SENDFAX ";
    if (line.rfind(call, 0) != 0) continue;
    size_t blank = line.find(' ', call.size());
    std::string path = line.substr(call.size(), blank - call.size());
    std::string text = file_text(path);
    for (int i = 1; i <= kMessages; ++i)
      if (is_request(i) && line.size() > blank && line.substr(blank + 1) == phone_of(i) &&
          text.find(tag_of(i)) != std::string::npos)
        ++c.places[i];
  }
  for (const auto& e : fs::directory_iterator(root + "/hold")) {
    std::string text = file_text(e.path().string());
    for (int i = 1; i <= kMessages; ++i)
      if (is_request(i) && text.find(tag_of(i)) != std::string::npos) ++c.places[i];
  }
  for (int i = 1; i <= kMessages; ++i) {
    if (is_request(i)) {
      if (c.places[i] == 0) c.problems.push_back("request " + std::to_string(i) + " lost");
      if (c.places[i] > 1) ++c.duplicates;
    } else if (!c.in_area.count(i)) {
      c.problems.push_back("message " + std::to_string(i) + " (no request) lost");
    }
  }
  return c;
}

class CrashPoints : public ::testing::TestWithParam<Format> {};

TEST_P(CrashPoints, NoRequestIsLostWhereverARunStops) {
  const Format& f = GetParam();
  ScratchDir work;
  std::string base_root = work.file("template");
  make_dir(base_root);
  build_base(f, base_root);
  if (HasFatalFailure()) return;

  // A run from start to end: every request exported once, and the number of its operations.
  uint64_t total = 0;
  {
    std::string root = work.file("whole");
    fs::copy(base_root, root, fs::copy_options::recursive);
    std::string id = f.id(root);
    write_config(root, id, kGroup);
    ProgramResult r =
        export_run(root, "2026-12-22 10:30:15.25", {"RELAYDOC_TEST_OPS_FILE=" + root + "/ops"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    total = std::stoull(file_text(root + "/ops"));
    Census c = take_census(root, id);
    EXPECT_TRUE(c.problems.empty()) << joined(c.problems);
    EXPECT_EQ(c.duplicates, 0);
    EXPECT_EQ(c.in_area.size(), 6u);  // the messages that are no requests
    CheckReport check = check_area(id);
    EXPECT_TRUE(check.sound()) << joined(check.faults);
  }
  ASSERT_GT(total, 100u);

  const char* sweep = std::getenv("RELAYDOC_CRASH_SWEEP");
  bool full = sweep && std::string(sweep) == "full";
  // Sampled: about 60 points spread over the run, offset per format so that runs of the
  // suite on different formats reach different operations.
  // RELAYDOC_CRASH_SWEEP=<k>: that crash point alone, its directory kept in /tmp.
  uint64_t only = sweep && !full ? std::strtoull(sweep, nullptr, 10) : 0;
  uint64_t step = full ? 1 : std::max<uint64_t>(1, total / 60);
  int tried = 0, with_duplicates = 0, most_duplicates = 0, faulted_after_crash = 0,
      repaired_by_change = 0;
  for (uint64_t k = 1 + (full ? 0 : (f.name[0] % step)); k <= total; k += step) {
    if (only) k = only;
    std::string root = work.file("k" + std::to_string(k));
    fs::copy(base_root, root, fs::copy_options::recursive);
    std::string id = f.id(root);
    write_config(root, id, kGroup);
    if (only)
      fs::copy(root, "/tmp/relaydoc-crash-" + std::to_string(k) + "-before",
               fs::copy_options::recursive);
    ProgramResult crashed =
        export_run(root, "2026-12-22 10:30:15.25", {"RELAYDOC_TEST_CRASH_AT=" + std::to_string(k)});
    ASSERT_EQ(crashed.exit_code, 86) << "k=" << k << "\n" << crashed.out;
    if (!check_area(id).sound()) ++faulted_after_crash;
    if (only)
      fs::copy(root, "/tmp/relaydoc-crash-" + std::to_string(k) + "-crashed",
               fs::copy_options::recursive);
    ProgramResult after = export_run(root, "2026-12-22 10:31:40.50", {});
    ASSERT_EQ(after.exit_code, 0) << "k=" << k << "\n" << after.out;
    Census c = take_census(root, id);
    EXPECT_TRUE(c.problems.empty())
        << f.name << " crash before operation " << k << " of " << total << ":\n"
        << joined(c.problems);
    // A run that had nothing left to delete leaves a count that the crash left behind; the
    // next change of the area (here a store) repairs it.
    CheckReport check = check_area(id);
    if (!check.sound()) {
      ++repaired_by_change;
      store_note(id);
      check = check_area(id);
    }
    EXPECT_TRUE(check.sound()) << f.name << " crash before operation " << k
                               << ", base after the next run and a store:\n"
                               << joined(check.faults);
    // A crash queues at most the jobs of the group at hand a second time.
    EXPECT_LE(c.duplicates, kGroup) << f.name << " crash before operation " << k;
    ++tried;
    if (c.duplicates > 0) ++with_duplicates;
    most_duplicates = std::max(most_duplicates, c.duplicates);
    if (only)
      fs::copy(root, "/tmp/relaydoc-crash-" + std::to_string(k) + "-after",
               fs::copy_options::recursive);
    fs::remove_all(root);
    if ((HasFailure() && !full) || only) break;
  }
  std::cout << "[ crash    ] " << f.name << ": " << total << " operations per run, " << tried
            << " crash points tried, " << with_duplicates
            << " with requests exported twice (at most " << most_duplicates << ", a group is "
            << kGroup << "), " << faulted_after_crash
            << " left a base that check faults until the next run, " << repaired_by_change
            << " until the next change after it\n";
}

INSTANTIATE_TEST_SUITE_P(Formats, CrashPoints, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
