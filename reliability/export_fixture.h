// Fixtures of the reliability suite: an area of fax requests and innocent messages in any
// format, export runs of build/relaydoc over it (standard error, resources and the test host's
// operation counts captured), and the census after the runs: which requests went out whole,
// which innocent messages are still as they were, how the base files grew.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/message_record.h"

namespace reliability {

struct Format {
  const char* name;
  // The identifier of the area under `root`.
  std::function<std::string(const std::string& root)> id;
};
extern const Format kFormats[5];
// Test names show the format, not the bytes of the parameter.
void PrintTo(const Format& f, std::ostream* os);
// Every format, as the rows of a suite.
std::vector<Format> all_formats();

// One message of a test area. A request's subject carries the search key; every body line is
// shorter than a fax line, so that a whole body comes out line for line.
struct AreaMessage {
  bool request = false;
  std::string phone;  // requests: the number in the subject
  std::string subject;
  std::vector<std::string> lines;
};

// A request or an innocent message `index` with a body of about `body_bytes` bytes (lines of
// 62 characters that name the message, the last line shorter).
AreaMessage request_message(int index, const std::string& phone, size_t body_bytes);
AreaMessage innocent_message(int index, size_t body_bytes);

// Makes the base directories and stores the messages through the library.
bool build_area(const Format& f, const std::string& root, const std::vector<AreaMessage>& msgs,
                std::string& error);
// RELAYDOC.INI (the area, out/, hold/, the log in the layout whose error lines start with
// "!", GROUPCOMMIT when `group_commit` is not 0), PREFIX.LCL with 555, a one-line cover page,
// and the directories.
void write_config(const std::string& root, const std::string& id, int group_commit = 0);

struct RunResult {
  int exit_code = -1;  // -1: ended by a signal
  std::string out, err;
  double seconds = 0;
  long max_rss_kb = 0;
  // From RELAYDOC_TEST_OPS_FILE: calls per operation name, and failures injected.
  std::map<std::string, uint64_t> calls;
  uint64_t fired = 0;
  std::string fault_file;  // the file the first injected failure met
};
// One export run in `root` (relaydoc /Q with RELAYDOC=root/), the clock fixed at `clock`,
// `env` added ("NAME=value"). The run is stopped after 60 s of processor time.
RunResult export_run(const std::string& root, const std::string& clock,
                     const std::vector<std::string>& env = {});

// What the area holds, message by message, read through the library.
struct AreaSnapshot {
  bool opened = false;
  std::string error;                              // a message that did not read
  std::map<std::string, MessageRecord> messages;  // by subject
};
AreaSnapshot snapshot_area(const std::string& id);
// The size of every file under a directory, by relative path.
std::map<std::string, int64_t> file_sizes(const std::string& dir);

// Where the requests went: fax files queued by a batch line or held, by message index.
struct FaxCensus {
  std::map<int, int> whole;           // request index -> whole faxes queued or held
  std::vector<std::string> partial;   // faxes that hold a request's body only in part
  std::vector<std::string> strange;   // faxes queued or held that hold no request's body
  int orphans = 0;                    // fax files in out/ that no batch line names
  std::map<std::string, int> phones;  // faxes queued or held for each number, whatever they hold
};
FaxCensus take_fax_census(const std::string& root, const std::vector<AreaMessage>& msgs);

// The problems of the state after the runs, one line each: requests not faxed whole (a
// request still in the area counts as not faxed when `all_exported`), partial faxes, innocent
// messages changed or gone, base files grown.
std::vector<std::string> judge(const std::string& root, const std::string& id,
                               const std::vector<AreaMessage>& msgs, const AreaSnapshot& before,
                               const std::map<std::string, int64_t>& sizes_before,
                               bool all_exported, int* duplicates);

std::string file_text(const std::string& path);
std::string joined(const std::vector<std::string>& lines);

}  // namespace reliability
