// The test host: a fixed clock whose pauses advance it without sleeping, failures of chosen
// operations with chosen DOS codes, and crash points; and the test host that the environment
// asks for. Built only where the tests are built.
#include "platform/test_hooks.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/civil_days.h"

namespace platform {

namespace {

// Read in both directions: parse_faults finds an operation by its word, op_name finds the word for
// an operation. An operation with no row here can't be named in a fault rule and is reported as
// "?".
const struct {
  const char* name;
  Op op;
} kOpNames[] = {
    {"open", Op::kOpen},     {"create", Op::kCreate}, {"create_new", Op::kCreateNew},
    {"close", Op::kClose},   {"read", Op::kRead},     {"write", Op::kWrite},
    {"size", Op::kSize},     {"seek", Op::kSeek},     {"truncate", Op::kTruncate},
    {"delete", Op::kDelete}, {"rename", Op::kRename}, {"commit", Op::kCommit},
    {"lock", Op::kLock},     {"unlock", Op::kUnlock}, {"find", Op::kFind},
    {"mkdir", Op::kMakeDir}, {"run", Op::kRun},       {"access", Op::kAccess},
};

// Keeps empty fields, so positions hold: "open:5::2" split at ':' gives "open", "5", "" and "2".
// The result has at least one element, since an empty string gives one empty field.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(cur);
  return out;
}

// Accepts a number only if it fills the whole string: "12" and "-1" pass, "12x" and "" do not.
// After a false return v may already have been overwritten, so use it only on true.
bool to_int(const std::string& s, long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtol(s.c_str(), &end, 10);
  return *end == '\0';
}

}  // namespace

LocalTime add_ms(const LocalTime& t, uint64_t milliseconds) {
  uint64_t total_cs = (uint64_t{t.hour} * 3600 + t.minute * 60u + t.second) * 100 + t.hundredths;
  total_cs += milliseconds / 10;
  int64_t days = days_from_civil(t.year, t.month, t.day) + static_cast<int64_t>(total_cs / 8640000);
  total_cs %= 8640000;
  LocalTime r;
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  r.year = static_cast<uint16_t>(y);
  r.month = static_cast<uint8_t>(m);
  r.day = static_cast<uint8_t>(d);
  // Sunday is 0. The remainder lies between -6 and 6 because days before 1970 are negative; adding
  // 11 makes it positive and also shifts day 0 to Thursday: 11 % 7 = 4. The day before, -1, gives
  // 10 % 7 = 3, Wednesday.
  r.day_of_week = static_cast<uint8_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // An hour is 360000 hundredths and a minute 6000. For 14:30:05.25 the total is 5220525: 14
  // hours, 870 minutes % 60 = 30, 52205 seconds % 60 = 5, and 25 hundredths.
  r.hour = static_cast<uint8_t>(total_cs / 360000);
  r.minute = static_cast<uint8_t>(total_cs / 6000 % 60);
  r.second = static_cast<uint8_t>(total_cs / 100 % 60);
  r.hundredths = static_cast<uint8_t>(total_cs % 100);
  return r;
}

// The date is required and the time optional: "1996-03-05" alone means midnight. On false, t is
// left as it was. The years are limited to what a DOS date can hold, seven bits counted from 1980.
bool TestHost::parse_clock(const std::string& text, LocalTime& t) {
  unsigned y, mo, d, h = 0, mi = 0, s = 0, hs = 0;
  // The fields that sscanf doesn't reach keep their zeros. The number after the point is taken as
  // hundredths as it stands, so ".5" is 5 hundredths, not half a second.
  int n = std::sscanf(text.c_str(), "%u-%u-%u %u:%u:%u.%u", &y, &mo, &d, &h, &mi, &s, &hs);
  if (n < 3 || y < 1980 || y > 2107 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 ||
      s > 59 || hs > 99)
    return false;
  LocalTime base;
  base.year = static_cast<uint16_t>(y);
  base.month = static_cast<uint8_t>(mo);
  base.day = static_cast<uint8_t>(d);
  base.hour = static_cast<uint8_t>(h);
  base.minute = static_cast<uint8_t>(mi);
  base.second = static_cast<uint8_t>(s);
  base.hundredths = static_cast<uint8_t>(hs);
  t = add_ms(base, 0);  // normalises and fills the day of the week
  return true;
}

// Rules are separated by ';' and read operation:code[:name part[:skip[:times]]].
// "write:101:.msg:2:1" lets two writes to names containing ".msg" pass, then fails the third with
// code 101. Rules are appended while reading, so after a false return the ones before the bad item
// are already in the list, and the caller has to discard them.
bool TestHost::parse_faults(const std::string& text, std::vector<FaultRule>& rules) {
  for (const std::string& item : split(text, ';')) {
    // Lets the text be empty or end in ';'.
    if (item.empty()) continue;
    std::vector<std::string> f = split(item, ':');
    if (f.size() < 2) return false;
    FaultRule r;
    bool known = false;
    for (const auto& o : kOpNames)
      if (f[0] == o.name) {
        r.op = o.op;
        known = true;
      }
    long v;
    if (!known || !to_int(f[1], v)) return false;
    r.code = static_cast<uint16_t>(v);
    // An empty third field leaves the rule matching every name, which is how skip and times are
    // given without a name.
    if (f.size() > 2) r.name_part = f[2];
    if (f.size() > 3) {
      if (!to_int(f[3], v)) return false;
      r.skip = static_cast<int>(v);
    }
    if (f.size() > 4) {
      if (!to_int(f[4], v)) return false;
      r.times = static_cast<int>(v);
    }
    rules.push_back(r);
  }
  return true;
}

// The caller need not fill in the day of the week; adding zero milliseconds does it. From here on
// now() returns this clock, and pause_ms moves it forward instead of waiting.
void TestHost::fix_clock(const LocalTime& t) {
  clock_fixed_ = true;
  clock_ = add_ms(t, 0);
}

const char* op_name(Op op) {
  for (const auto& o : kOpNames)
    if (o.op == op) return o.name;
  return "?";
}

// The first line is the count that crash_at_ and signal_at_ are compared with, so it is also the
// highest number at which a repeat of the same run could be stopped. The calls per operation
// include those that a rule made fail. For a failed rename the "file" entry takes two lines, since
// its name holds both names with a newline between.
std::string TestHost::operations_report() const {
  std::string out = std::to_string(file_ops_) + "\n";
  for (const auto& [op, n] : calls_)
    out += std::string(op_name(op)) + " " + std::to_string(n) + "\n";
  out += "fired " + std::to_string(faults_fired_) + "\n";
  if (faults_fired_ > 0) out += "file " + first_fault_file_ + "\n";
  return out;
}

// Looks up with find so that asking about an operation that was not called adds no zero entry to
// the report.
unsigned TestHost::calls(Op op) const {
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

// The forwarding methods that can fail call this first, and reach the real host only when it
// returns 0. It counts the call, then applies the crash point and the signal, then the rules in
// the order they were added; the first that fires decides the result. A crash at 3 therefore
// leaves two counted operations carried out and the third not begun.
uint16_t TestHost::fault(Op op, const std::string& name) {
  ++calls_[op];
  // A seek moves nothing on disk: crash points stay the operations that do.
  if (op != Op::kFind && op != Op::kRun && op != Op::kSeek && op != Op::kAccess) {
    ++file_ops_;
    // _Exit runs no atexit handlers and flushes no streams, much like a real crash, so the
    // operations report is not written either. Only stdout is flushed first, to keep what the run
    // had printed.
    if (crash_at_ != 0 && file_ops_ >= crash_at_) {
      std::fflush(stdout);
      std::_Exit(kCrashExitCode);
    }
    // Raised once, before the operation. If the signal is caught, the operation still goes on, and
    // the rules below still apply to it.
    if (signal_at_ != 0 && file_ops_ == signal_at_) std::raise(signal_number_);
  }
  for (FaultRule& r : faults_) {
    if (r.op != op || r.times == 0) continue;
    if (!r.name_part.empty() && name.find(r.name_part) == std::string::npos) continue;
    // A rule that is still skipping lets later rules see the same call and count it too. A rule
    // that fires returns at once, so the ones after it don't count that call.
    if (r.skip > 0) {
      --r.skip;
      continue;
    }
    // Counts down to 0, where the rule is spent. A negative value is never changed, so such a rule
    // fails every matching call after its skips.
    if (r.times > 0) --r.times;
    if (faults_fired_++ == 0) first_fault_file_ = name;
    note_host_error(0, r.code);  // no errno: the reason is the code's
    return r.code;
  }
  return 0;
}

// An unknown handle gives an empty name: rules with a name part then don't match, those without
// one still do.
std::string TestHost::name_of(Handle handle) const {
  auto it = names_.find(handle);
  return it == names_.end() ? std::string() : it->second;
}

// Notes the name as the caller wrote it, so that later reads, writes and locks on the handle can
// be matched by file name. A failed open leaves no entry, and a handle number used again simply
// gets its new name.
void TestHost::remember(uint16_t code, Handle handle, const std::string& name) {
  if (code == 0 && handle != kNoHandle) names_[handle] = name;
}

// Neither counted nor open to faults, so resolving a name does not shift the crash points.
uint16_t TestHost::resolve(const std::string& name, bool for_create, std::string& path) {
  return base_.resolve(name, for_create, path);
}

uint16_t TestHost::open(const std::string& name, Access access, Handle& handle) {
  // Cleared before the fault check, so that a made failure leaves no handle behind for the caller
  // to use or close.
  handle = kNoHandle;
  if (uint16_t rc = fault(Op::kOpen, name)) return rc;
  uint16_t rc = base_.open(name, access, handle);
  remember(rc, handle, name);
  return rc;
}

uint16_t TestHost::create(const std::string& name, Handle& handle) {
  handle = kNoHandle;
  if (uint16_t rc = fault(Op::kCreate, name)) return rc;
  uint16_t rc = base_.create(name, handle);
  remember(rc, handle, name);
  return rc;
}

uint16_t TestHost::create_new(const std::string& name, Handle& handle, uint32_t mode) {
  handle = kNoHandle;
  if (uint16_t rc = fault(Op::kCreateNew, name)) return rc;
  uint16_t rc = base_.create_new(name, handle, mode);
  remember(rc, handle, name);
  return rc;
}

// Counted as a find, so it can be made to fail but is no crash point.
uint16_t TestHost::exists_in(Handle directory, const std::string& name, bool& exists) {
  exists = false;
  if (uint16_t rc = fault(Op::kFind, name_of(directory) + name)) return rc;
  return base_.exists_in(directory, name, exists);
}

uint16_t TestHost::create_new_in(Handle directory, const std::string& name, Handle& handle,
                                 uint32_t mode) {
  handle = kNoHandle;
  // No slash is added: a directory opened as "out/" gives "out/5.msg", one opened as "out" gives
  // "out5.msg". A rule's name part has to allow for that.
  const std::string whole = name_of(directory) + name;
  if (uint16_t rc = fault(Op::kCreateNew, whole)) return rc;
  uint16_t rc = base_.create_new_in(directory, name, handle, mode);
  remember(rc, handle, whole);
  return rc;
}

uint16_t TestHost::close(Handle handle) {
  // The name is taken before its entry goes, as the fault check needs it. The entry goes before
  // the real close, after which the number may be given to another file.
  std::string name = name_of(handle);
  names_.erase(handle);
  if (uint16_t rc = fault(Op::kClose, name)) {
    (void)base_.close(handle);  // the handle is gone either way, as after a failed DOS close
    return rc;
  }
  return base_.close(handle);
}

uint16_t TestHost::read_at(Handle handle, int64_t offset, void* buffer, size_t count,
                           size_t& actual) {
  actual = 0;
  if (uint16_t rc = fault(Op::kRead, name_of(handle))) return rc;
  return base_.read_at(handle, offset, buffer, count, actual);
}

uint16_t TestHost::write_at(Handle handle, int64_t offset, const void* buffer, size_t count) {
  if (uint16_t rc = fault(Op::kWrite, name_of(handle))) return rc;
  return base_.write_at(handle, offset, buffer, count);
}

uint16_t TestHost::size(Handle handle, int64_t& size) {
  if (uint16_t rc = fault(Op::kSize, name_of(handle))) return rc;
  return base_.size(handle, size);
}

uint16_t TestHost::seek(Handle handle, int64_t offset) {
  if (uint16_t rc = fault(Op::kSeek, name_of(handle))) return rc;
  return base_.seek(handle, offset);
}

uint16_t TestHost::truncate(Handle handle, int64_t size) {
  if (uint16_t rc = fault(Op::kTruncate, name_of(handle))) return rc;
  return base_.truncate(handle, size);
}

uint16_t TestHost::commit(Handle handle) {
  if (uint16_t rc = fault(Op::kCommit, name_of(handle))) return rc;
  return base_.commit(handle);
}

uint16_t TestHost::lock(Handle handle, int64_t offset, int64_t length) {
  if (uint16_t rc = fault(Op::kLock, name_of(handle))) return rc;
  return base_.lock(handle, offset, length);
}

uint16_t TestHost::unlock(Handle handle, int64_t offset, int64_t length) {
  if (uint16_t rc = fault(Op::kUnlock, name_of(handle))) return rc;
  return base_.unlock(handle, offset, length);
}

uint16_t TestHost::open_append(const std::string& name, bool create, Handle& handle, bool& created,
                               uint32_t mode) {
  handle = kNoHandle;
  created = false;
  if (uint16_t rc = fault(Op::kOpen, name)) return rc;
  uint16_t rc = base_.open_append(name, create, handle, created, mode);
  remember(rc, handle, name);
  return rc;
}

uint16_t TestHost::lock_whole(Handle handle) {
  if (uint16_t rc = fault(Op::kLock, name_of(handle))) return rc;
  return base_.lock_whole(handle);
}

uint16_t TestHost::unlock_whole(Handle handle) {
  if (uint16_t rc = fault(Op::kUnlock, name_of(handle))) return rc;
  return base_.unlock_whole(handle);
}

uint16_t TestHost::open_directory(const std::string& name, Handle& handle) {
  handle = kNoHandle;
  if (uint16_t rc = fault(Op::kOpen, name)) return rc;
  uint16_t rc = base_.open_directory(name, handle);
  remember(rc, handle, name);
  return rc;
}

uint16_t TestHost::open_in(Handle directory, const std::string& name, Handle& handle,
                           bool listed_regular) {
  handle = kNoHandle;
  // Faults match the file as its whole name would: the directory as it was opened, then it.
  const std::string whole = name_of(directory) + name;
  if (uint16_t rc = fault(Op::kOpen, whole)) return rc;
  uint16_t rc = base_.open_in(directory, name, handle, listed_regular);
  remember(rc, handle, whole);
  return rc;
}

// Passed straight on without being counted, as set_mode is.
uint16_t TestHost::same_file(Handle handle, const std::string& name) {
  return base_.same_file(handle, name);
}

uint16_t TestHost::commit_directory(const std::string& name) {
  if (uint16_t rc = fault(Op::kCommit, name)) return rc;
  return base_.commit_directory(name);
}

uint16_t TestHost::set_mode(Handle handle, uint32_t mode) { return base_.set_mode(handle, mode); }

uint16_t TestHost::may_write(const std::string& name) {
  if (uint16_t rc = fault(Op::kAccess, name)) return rc;
  return base_.may_write(name);
}

uint16_t TestHost::remove(const std::string& name) {
  if (uint16_t rc = fault(Op::kDelete, name)) return rc;
  return base_.remove(name);
}

uint16_t TestHost::rename(const std::string& from, const std::string& to) {
  // Joined by a newline so that a rule's name part can match either name but not run from the end
  // of one into the start of the other. replace shares this operation and its counts.
  if (uint16_t rc = fault(Op::kRename, from + "\n" + to)) return rc;
  return base_.rename(from, to);
}

uint16_t TestHost::replace(const std::string& from, const std::string& to) {
  if (uint16_t rc = fault(Op::kRename, from + "\n" + to)) return rc;
  return base_.replace(from, to);
}

uint16_t TestHost::find(const std::string& pattern, uint8_t attributes,
                        std::vector<DirEntry>& entries) {
  entries.clear();
  if (uint16_t rc = fault(Op::kFind, pattern)) return rc;
  return base_.find(pattern, attributes, entries);
}

uint16_t TestHost::find_each(const std::string& pattern, uint8_t attributes,
                             const std::function<bool(const DirEntry&)>& visit) {
  // Checked before the search starts, so a made failure visits no entry at all.
  if (uint16_t rc = fault(Op::kFind, pattern)) return rc;
  return base_.find_each(pattern, attributes, visit);
}

uint16_t TestHost::find_names(const std::string& pattern, uint8_t attributes,
                              const std::function<bool(const DirEntry&)>& visit) {
  if (uint16_t rc = fault(Op::kFind, pattern)) return rc;
  return base_.find_names(pattern, attributes, visit);
}

uint16_t TestHost::make_directory(const std::string& name) {
  if (uint16_t rc = fault(Op::kMakeDir, name)) return rc;
  return base_.make_directory(name);
}

uint16_t TestHost::status(const std::string& name, FileStatus& st) {
  st = FileStatus{};
  // Asking by name counts as a find and is no crash point, while status_of counts as a size and is
  // one.
  if (uint16_t rc = fault(Op::kFind, name)) return rc;
  return base_.status(name, st);
}

uint16_t TestHost::status_of(Handle handle, FileStatus& st) {
  st = FileStatus{};
  if (uint16_t rc = fault(Op::kSize, name_of(handle))) return rc;
  return base_.status_of(handle, st);
}

uint16_t TestHost::make_temp_directory(const std::string& parent, const std::string& prefix,
                                       std::string& path) {
  path.clear();
  if (uint16_t rc = fault(Op::kMakeDir, parent)) return rc;
  return base_.make_temp_directory(parent, prefix, path);
}

uint16_t TestHost::remove_directory(const std::string& name) {
  if (uint16_t rc = fault(Op::kDelete, name)) return rc;
  return base_.remove_directory(name);
}

uint16_t TestHost::create_unique(const std::string& directory, std::string& name) {
  name.clear();
  // Matched by the directory, because the new file has no name until the real host has made it.
  if (uint16_t rc = fault(Op::kCreateNew, directory)) return rc;
  return base_.create_unique(directory, name);
}

void TestHost::run(const std::string& program, const std::string& arguments, uint16_t& start_error,
                   uint16_t& exit_code) {
  exit_code = 0;
  // The assignment is meant: a made failure is reported as a program that could not be started,
  // with exit code 0, and nothing is run.
  if ((start_error = fault(Op::kRun, program))) return;
  base_.run(program, arguments, start_error, exit_code);
}

void TestHost::run_argv(const std::vector<std::string>& argv, unsigned time_limit_s,
                        ProgramRun& result) {
  result = ProgramRun{};
  if ((result.start_error = fault(Op::kRun, argv.empty() ? std::string() : argv[0]))) return;
  base_.run_argv(argv, time_limit_s, result);
}

void TestHost::run_argv_to_file(const std::vector<std::string>& argv, unsigned time_limit_s,
                                const std::string& output_file, ProgramRun& result) {
  result = ProgramRun{};
  if ((result.start_error = fault(Op::kRun, argv.empty() ? std::string() : argv[0]))) return;
  base_.run_argv_to_file(argv, time_limit_s, output_file, result);
}

LocalTime TestHost::now() { return clock_fixed_ ? clock_ : base_.now(); }

void TestHost::pause_ms(unsigned milliseconds) {
  if (!clock_fixed_) {
    base_.pause_ms(milliseconds);
    return;
  }
  // With a fixed clock the call returns at once; the time asked for is added to a total and to the
  // clock.
  paused_ms_ += milliseconds;
  clock_ = add_ms(clock_, milliseconds);
}

// The test host that the environment asks for (the variables at the top of test_hooks.h), or
// `base` itself when it asks for none.
Host& host_from_environment(Host& base) {
  // A variable set to an empty string counts as not set.
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
  };
  const char* clock = set("RELAYDOC_TEST_CLOCK");
  const char* faults = set("RELAYDOC_TEST_FAULT");
  const char* crash = set("RELAYDOC_TEST_CRASH_AT");
  const char* signal_at = set("RELAYDOC_TEST_SIGNAL_AT");
  const char* syslog_socket = set("RELAYDOC_TEST_SYSLOG");
  // Static so that the atexit function, which can capture nothing, can still reach it. Its value
  // is settled on the first call.
  static const char* ops_file = set("RELAYDOC_TEST_OPS_FILE");
  if (!clock && !faults && !crash && !signal_at && !ops_file && !syslog_socket) return base;
  // Made once, around the base of the first call. It is built before atexit is called below, and
  // exit work runs in reverse order, so the report is written while this object still exists.
  static TestHost test(base);
  if (syslog_socket) test.system_log_to(syslog_socket);
  if (crash) test.crash_at(std::strtoull(crash, nullptr, 10));
  if (signal_at) {
    // "k" or "k:signal number"; SIGTERM by default.
    char* rest = nullptr;
    // "12:2" raises signal 2 at the twelfth counted operation, "12" alone raises SIGTERM there.
    const uint64_t k = std::strtoull(signal_at, &rest, 10);
    const int number = rest && *rest == ':' ? std::atoi(rest + 1) : SIGTERM;
    test.signal_at(k, number);
  }
  if (ops_file) {
    std::atexit([] {
      if (FILE* f = std::fopen(ops_file, "w")) {
        std::fputs(test.operations_report().c_str(), f);
        std::fclose(f);
      }
    });
  }
  LocalTime t;
  if (clock && TestHost::parse_clock(clock, t)) test.fix_clock(t);
  std::vector<FaultRule> rules;
  // All or nothing: if one rule can't be read, none is added, not even those before it.
  if (faults && TestHost::parse_faults(faults, rules))
    for (const auto& r : rules) test.add_fault(r);
  return test;
}

// With a test socket set this only keeps the name and facility for system_log; no socket is opened
// until a line is sent.
void TestHost::open_system_log(const std::string& ident, int facility) {
  if (syslog_socket_.empty()) return base_.open_system_log(ident, facility);
  syslog_ident_ = ident;
  syslog_facility_ = facility;
}

// As syslog(3) sends a line to its socket: "<priority>" (facility * 8 + level, the facility
// numbers already shifted), the name, the process id, the text; without the time stamp.
void TestHost::system_log(int level, const std::string& text) {
  if (syslog_socket_.empty()) return base_.system_log(level, text);
  if (syslog_facility_ < 0) return;
  // The low three bits of a shifted facility are zero, so OR adds the level: LOG_DAEMON, 24, with
  // LOG_ERR, 3, gives "<27>".
  const std::string line = "<" + std::to_string(syslog_facility_ | level) + ">" + syslog_ident_ +
                           "[" + std::to_string(::getpid()) + "]: " + text;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  // The structure starts zeroed and its last byte is never written, so the path stays terminated
  // even when it is cut to fit.
  std::strncpy(to.sun_path, syslog_socket_.c_str(), sizeof to.sun_path - 1);
  (void)::sendto(fd, line.data(), line.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);  // a log line lost is not the run's failure, as with syslog(3)
  ::close(fd);
}

}  // namespace platform
