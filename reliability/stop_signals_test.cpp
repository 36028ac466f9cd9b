// Stops from outside: export runs over 1 000 JAM and 600 Hudson requests are sent SIGTERM or
// SIGINT at random moments, 30 runs per area, then a run goes to the end. Every request must
// then be queued exactly once with its whole fax, and no fax file may lie in FAXOUT without its
// batch line: a stop ends a run between two jobs, never inside one. A second test raises the
// signal just before every file operation of a short run in turn.
//
// The moments are random; the seed is printed, and RELAYDOC_STOP_SEED=<seed> repeats a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "reliability/export_fixture.h"
#include "tests/e2e_support.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using reliability::AreaMessage;
using reliability::file_text;
using reliability::joined;

std::string relaydoc_path() {
  std::string program = build_dir();
  if (!program.empty() && program[0] != '/') program = fs::absolute(program).string();
  return program + "/relaydoc";
}

// The clock of run `n`: a minute apart, so that the fax names of the runs never meet.
std::string clock_of(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "2026-12-22 %02d:%02d:15.25", 8 + n / 60, n % 60);
  return text;
}

// Starts relaydoc /Q in `root` as export_run does, without waiting for it; its standard error
// is appended to root/.output.
pid_t start_run(const std::string& root, const std::string& clock) {
  std::vector<std::string> environment =
      child_environment({"RELAYDOC=" + root + "/", "RELAYDOC_TEST_CLOCK=" + clock});
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = relaydoc_path(), quiet = "/Q";
  char* argv[] = {program.data(), quiet.data(), nullptr};
  const std::string out = root + "/.output";
  const pid_t pid = fork();
  if (pid == 0) {
    // Standard error only: what is said there is said on the console as well.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int null = ::open("/dev/null", O_WRONLY);
    if (fd < 0 || null < 0 || dup2(null, 1) < 0 || dup2(fd, 2) < 0 || chdir(root.c_str()) != 0)
      _exit(126);
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  return pid;
}

size_t batch_lines(const std::string& root) {
  const std::string text = file_text(root + "/SENDFAX.BAT");
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

size_t occurrences(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

struct Load {
  const char* format;
  int requests;
};

class StopSignals : public ::testing::TestWithParam<Load> {};

TEST_P(StopSignals, RandomStopsQueueEveryRequestExactlyOnce) {
  const Load load = GetParam();
  constexpr int kStops = 30;
  const reliability::Format* format = nullptr;
  for (const reliability::Format& f : reliability::kFormats)
    if (std::string(f.name) == load.format) format = &f;
  ASSERT_NE(format, nullptr);
  ScratchDir dir;
  const std::string root = dir.path(), id = format->id(root);
  std::vector<AreaMessage> msgs;
  for (int i = 1; i <= load.requests; ++i)
    msgs.push_back(reliability::request_message(i, "555-" + std::to_string(1000 + i), 120));
  std::string error;
  ASSERT_TRUE(reliability::build_area(*format, root, msgs, error)) << error;
  reliability::write_config(root, id);
  const reliability::AreaSnapshot before = reliability::snapshot_area(id);
  ASSERT_TRUE(before.opened);
  const auto sizes_before = reliability::file_sizes(root + "/base");

  const char* seed_text = std::getenv("RELAYDOC_STOP_SEED");
  const unsigned seed = seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10))
                                  : static_cast<unsigned>(time(nullptr));
  std::cout << "RELAYDOC_STOP_SEED=" << seed << "\n";
  std::mt19937 random(seed);
  // The longest wait before the signal follows the rate of the runs so far, so that the stops
  // fall over the whole area rather than all at its start or all after its end.
  double ms_per_job = 0.5;
  size_t queued = 0;
  int stopped = 0, finished = 0, before_start = 0;
  for (int n = 0; n < kStops; ++n) {
    const size_t left =
        static_cast<size_t>(load.requests) - std::min(queued, size_t(load.requests));
    const double longest =
        std::max(2.0, 2.0 * ms_per_job * static_cast<double>(left) / (kStops - n));
    const auto wait = std::chrono::microseconds(
        static_cast<long>(std::uniform_real_distribution<double>(0.0, longest)(random) * 1000));
    const int signal_number = n % 2 == 0 ? SIGTERM : SIGINT;
    const auto began = std::chrono::steady_clock::now();
    const pid_t pid = start_run(root, clock_of(n));
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(wait);
    kill(pid, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const double spent =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    const size_t now_queued = batch_lines(root);
    if (now_queued > queued + 10) ms_per_job = spent / static_cast<double>(now_queued - queued);
    queued = now_queued;
    if (WIFSIGNALED(status)) {
      // Before the handlers were installed: the run had done nothing yet.
      EXPECT_EQ(WTERMSIG(status), signal_number);
      ++before_start;
    } else if (WEXITSTATUS(status) == 6) {
      ++stopped;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "run " << n << "\n" << file_text(root + "/.output");
      ++finished;
    }
  }
  const reliability::RunResult last = reliability::export_run(root, clock_of(kStops));
  EXPECT_EQ(last.exit_code, 0) << last.err;
  std::cout << load.format << ": " << stopped << " runs stopped by the signal, " << finished
            << " finished before it, " << before_start << " ended by it before they began\n";
  EXPECT_GE(stopped, kStops / 5) << "the stops fell outside the scans";

  // Each stopped run said so once: in the log, or on the console when the signal came before
  // it had the run lock (it then opened nothing, not even the log).
  const std::string log = file_text(root + "/RELAYDOC.LOG");
  EXPECT_EQ(
      occurrences(log, "Run stopped by signal") +
          occurrences(file_text(root + "/.output"), "Run stopped by a signal before it began."),
      static_cast<size_t>(stopped));
  int duplicates = 0;
  const std::vector<std::string> problems =
      reliability::judge(root, id, msgs, before, sizes_before, true, &duplicates);
  EXPECT_TRUE(problems.empty()) << joined(problems);
  EXPECT_EQ(duplicates, 0);
  reliability::FaxCensus census = reliability::take_fax_census(root, msgs);
  EXPECT_EQ(census.orphans, 0);
  EXPECT_EQ(batch_lines(root), static_cast<size_t>(load.requests));
  for (int i = 1; i <= load.requests; ++i) {
    EXPECT_EQ(census.phones["555-" + std::to_string(1000 + i)], 1) << "request " << i;
    if (census.phones["555-" + std::to_string(1000 + i)] != 1) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Areas, StopSignals,
                         ::testing::Values(Load{"JAM", 1000}, Load{"Hudson", 600}),
                         [](const ::testing::TestParamInfo<Load>& p) {
                           return std::string(p.param.format);
                         });

// The signal raised just before the k-th file operation of a run over four requests, for every
// k of the run: the stopped run ends with 6 (or 0 when the signal came after its last job)
// and says so, and after a complete run each request is queued exactly once.
TEST(StopSignalAtEveryOperation, EndsBetweenJobsAndTheNextRunQueuesTheRest) {
  const reliability::Format& format = reliability::kFormats[3];  // *.MSG
  std::vector<AreaMessage> msgs;
  for (int i = 1; i <= 4; ++i)
    msgs.push_back(i == 3
                       ? reliability::innocent_message(i, 200)
                       : reliability::request_message(i, "555-" + std::to_string(1000 + i), 200));
  // The operations of a complete run, counted on a copy.
  uint64_t operations = 0;
  {
    ScratchDir dir;
    std::string error;
    ASSERT_TRUE(reliability::build_area(format, dir.path(), msgs, error)) << error;
    reliability::write_config(dir.path(), format.id(dir.path()));
    const reliability::RunResult r = reliability::export_run(dir.path(), clock_of(0));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const auto& [name, calls] : r.calls)
      if (name != "find" && name != "seek" && name != "run" && name != "access")
        operations += calls;
  }
  ASSERT_GT(operations, 10u);
  for (uint64_t k = 1; k <= operations + 1; ++k) {
    SCOPED_TRACE("signal before operation " + std::to_string(k));
    ScratchDir dir;
    const std::string root = dir.path(), id = format.id(root);
    std::string error;
    ASSERT_TRUE(reliability::build_area(format, root, msgs, error)) << error;
    reliability::write_config(root, id);
    const reliability::AreaSnapshot before = reliability::snapshot_area(id);
    const auto sizes_before = reliability::file_sizes(root + "/base");
    const int signal_number = k % 3 == 0 ? SIGHUP : k % 2 == 0 ? SIGINT : SIGTERM;
    const reliability::RunResult stopped = reliability::export_run(
        root, clock_of(0),
        {"RELAYDOC_TEST_SIGNAL_AT=" + std::to_string(k) + ":" + std::to_string(signal_number)});
    ASSERT_TRUE(stopped.exit_code == 6 || stopped.exit_code == 0) << stopped.exit_code;
    const std::string log = file_text(root + "/RELAYDOC.LOG");
    if (stopped.exit_code == 6 &&
        stopped.err.find("Run stopped by a signal before it began.") != std::string::npos) {
      // Stopped while it waited for the run lock: nothing was opened, not even the log.
      EXPECT_EQ(log, "");
    } else if (stopped.exit_code == 6) {
      EXPECT_NE(log.find("Run stopped by signal " + std::to_string(signal_number) +
                         "; the rest waits for the next run."),
                std::string::npos)
          << log;
      EXPECT_NE(stopped.err.find("Run stopped by signal"), std::string::npos);
    }
    const reliability::RunResult rest = reliability::export_run(root, clock_of(1));
    EXPECT_EQ(rest.exit_code, 0) << rest.err;
    int duplicates = 0;
    const std::vector<std::string> problems =
        reliability::judge(root, id, msgs, before, sizes_before, true, &duplicates);
    EXPECT_TRUE(problems.empty()) << joined(problems);
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(reliability::take_fax_census(root, msgs).orphans, 0);
    EXPECT_EQ(batch_lines(root), 3u);
  }
}

}  // namespace
