// A host that forwards to another and can fix the clock and fail chosen operations, for
// tests. Compiled in only where the tests are built (RELAYDOC_TEST_HOOKS); there the built
// programs install it when the environment asks for it:
//   RELAYDOC_TEST_CLOCK="YYYY-MM-DD HH:MM:SS.hh"  the clock stands at that time; pauses advance it
//   RELAYDOC_TEST_FAULT="op:code[:name[:skip[:times]]];..."  fail an operation (see FaultRule)
//   RELAYDOC_TEST_CRASH_AT=k  end the process abruptly (exit code 86) before its k-th file
//                             operation, as a crash or power cut would
//   RELAYDOC_TEST_SIGNAL_AT=k[:signal]  raise the signal (SIGTERM when not given) just before
//                             the k-th file operation, as a stop from outside at that moment
//   RELAYDOC_TEST_OPS_FILE=path  at exit, write the number of file operations the run made,
//                             then one line per operation name with its calls ("read 42") and
//                             the number of injected failures ("fired 1") and the file that
//                             the first of them met ("file /path/area.jdt")
//   RELAYDOC_TEST_SYSLOG=path  system log lines go to the Unix datagram socket at path, as
//                             syslog(3) sends them ("<30>relaydoc[123]: text"), not to /dev/log
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/host.h"

namespace platform {

// Fails operation `op` with DOS code `code` on files whose host path contains `name_part`
// (any file when empty), after `skip` matching calls have passed, for `times` calls
// (-1: for ever). Operation names in RELAYDOC_TEST_FAULT: open create create_new close read
// write size seek truncate delete rename commit lock unlock find mkdir run access. open_append
// counts as open (open_directory and open_in too, open_in on the directory's name followed
// by the file's), exists_in as find and create_new_in as create_new (on those names too),
// lock_whole and unlock_whole as lock and unlock, commit_directory as commit (on the name of the
// file whose entry it commits), may_write as access, make_temp_directory as mkdir (on the parent),
// remove_directory as delete, replace as rename, status as find and status_of as size.
struct FaultRule {
  Op op = Op::kOpen;
  uint16_t code = dos::kAccessDenied;
  std::string name_part;
  int skip = 0;
  int times = -1;
};

class TestHost : public Host {
 public:
  explicit TestHost(Host& base) : base_(base) {}

  void fix_clock(const LocalTime& t);
  void add_fault(const FaultRule& rule) { faults_.push_back(rule); }
  void clear_faults() { faults_.clear(); }
  // Ends the process with kCrashExitCode before the k-th file operation (1 = the first).
  void crash_at(uint64_t k) { crash_at_ = k; }
  // Raises `signal_number` in this process just before the k-th file operation.
  void signal_at(uint64_t k, int signal_number) {
    signal_at_ = k;
    signal_number_ = signal_number;
  }
  // File operations made so far (every operation but find, seek, run and access).
  uint64_t file_operations() const { return file_ops_; }
  // Failures injected so far by the rules.
  uint64_t faults_fired() const { return faults_fired_; }
  // The text of RELAYDOC_TEST_OPS_FILE: file operations, calls per operation, failures fired
  // and the file of the first.
  std::string operations_report() const;
  static constexpr int kCrashExitCode = 86;
  // Milliseconds that pauses have advanced the fixed clock.
  uint64_t paused_ms() const { return paused_ms_; }
  // Calls counted per operation, for tests that check how often the host was asked.
  unsigned calls(Op op) const;
  void reset_calls() { calls_.clear(); }

  // Parses the environment forms above; false on a malformed text.
  static bool parse_clock(const std::string& text, LocalTime& t);
  static bool parse_faults(const std::string& text, std::vector<FaultRule>& rules);

  uint16_t resolve(const std::string& name, bool for_create, std::string& path) override;
  uint16_t open(const std::string& name, Access access, Handle& handle) override;
  uint16_t create(const std::string& name, Handle& handle) override;
  uint16_t create_new(const std::string& name, Handle& handle,
                      uint32_t mode = kPrivateMode) override;
  uint16_t exists_in(Handle directory, const std::string& name, bool& exists) override;
  // Not a rule's operation: it changes nothing that a crash or a commit would see.
  void start_commit(Handle handle) override { base_.start_commit(handle); }
  uint16_t create_new_in(Handle directory, const std::string& name, Handle& handle,
                         uint32_t mode) override;
  uint16_t close(Handle handle) override;
  uint16_t read_at(Handle handle, int64_t offset, void* buffer, size_t count,
                   size_t& actual) override;
  uint16_t write_at(Handle handle, int64_t offset, const void* buffer, size_t count) override;
  uint16_t size(Handle handle, int64_t& size) override;
  uint16_t seek(Handle handle, int64_t offset) override;
  uint16_t truncate(Handle handle, int64_t size) override;
  uint16_t commit(Handle handle) override;
  uint16_t lock(Handle handle, int64_t offset, int64_t length) override;
  uint16_t unlock(Handle handle, int64_t offset, int64_t length) override;
  uint16_t open_append(const std::string& name, bool create, Handle& handle, bool& created,
                       uint32_t mode = kPrivateMode) override;
  uint16_t lock_whole(Handle handle) override;
  uint16_t unlock_whole(Handle handle) override;
  uint16_t open_directory(const std::string& name, Handle& handle) override;
  uint16_t open_in(Handle directory, const std::string& name, Handle& handle,
                   bool listed_regular = false) override;
  uint16_t same_file(Handle handle, const std::string& name) override;
  uint16_t commit_directory(const std::string& name) override;
  uint16_t set_mode(Handle handle, uint32_t mode) override;
  uint16_t may_write(const std::string& name) override;
  uint16_t remove(const std::string& name) override;
  uint16_t rename(const std::string& from, const std::string& to) override;
  uint16_t replace(const std::string& from, const std::string& to) override;
  uint16_t find(const std::string& pattern, uint8_t attributes,
                std::vector<DirEntry>& entries) override;
  uint16_t find_each(const std::string& pattern, uint8_t attributes,
                     const std::function<bool(const DirEntry&)>& visit) override;
  uint16_t find_names(const std::string& pattern, uint8_t attributes,
                      const std::function<bool(const DirEntry&)>& visit) override;
  uint16_t make_directory(const std::string& name) override;
  uint16_t status(const std::string& name, FileStatus& st) override;
  uint16_t status_of(Handle handle, FileStatus& st) override;
  uint32_t user_id() override { return base_.user_id(); }
  bool find_user(const std::string& name, uint32_t& id) override {
    return base_.find_user(name, id);
  }
  bool find_group(const std::string& name, uint32_t& id) override {
    return base_.find_group(name, id);
  }
  uint16_t make_temp_directory(const std::string& parent, const std::string& prefix,
                               std::string& path) override;
  uint16_t remove_directory(const std::string& name) override;
  std::string current_directory() override { return base_.current_directory(); }
  uint16_t create_unique(const std::string& directory, std::string& name) override;
  std::string get_env(const std::string& name) override { return base_.get_env(name); }
  void run(const std::string& program, const std::string& arguments, uint16_t& start_error,
           uint16_t& exit_code) override;
  void run_argv(const std::vector<std::string>& argv, unsigned time_limit_s,
                ProgramRun& result) override;
  void run_argv_to_file(const std::vector<std::string>& argv, unsigned time_limit_s,
                        const std::string& output_file, ProgramRun& result) override;
  LocalTime now() override;
  void pause_ms(unsigned milliseconds) override;
  void catch_stop_signals() override { base_.catch_stop_signals(); }
  int stop_requested() override { return base_.stop_requested(); }
  void console_line(const std::string& text) override { base_.console_line(text); }
  void error_line(const std::string& text) override { base_.error_line(text); }
  std::string console_charset() override { return base_.console_charset(); }
  // With a socket named (system_log_to, or RELAYDOC_TEST_SYSLOG), system log lines are sent to
  // that Unix datagram socket as syslog(3) would send them to /dev/log; else to the base host.
  void system_log_to(const std::string& socket_path) { syslog_socket_ = socket_path; }
  void open_system_log(const std::string& ident, int facility) override;
  void system_log(int level, const std::string& text) override;

 private:
  // Counts the call and returns the code of the first rule that fails it, 0 for none.
  uint16_t fault(Op op, const std::string& name);
  std::string name_of(Handle handle) const;
  void remember(uint16_t code, Handle handle, const std::string& name);

  Host& base_;
  bool clock_fixed_ = false;
  LocalTime clock_{};
  uint64_t paused_ms_ = 0;
  std::vector<FaultRule> faults_;
  std::map<Op, unsigned> calls_;
  std::map<Handle, std::string> names_;
  uint64_t crash_at_ = 0;
  uint64_t signal_at_ = 0;
  int signal_number_ = 0;
  uint64_t file_ops_ = 0;
  uint64_t faults_fired_ = 0;
  std::string first_fault_file_;
  std::string syslog_socket_, syslog_ident_;
  int syslog_facility_ = -1;
};

// The name of an operation as RELAYDOC_TEST_FAULT spells it.
const char* op_name(Op op);

// Adds milliseconds to a local time, carrying into the date.
LocalTime add_ms(const LocalTime& t, uint64_t milliseconds);

// The test host the RELAYDOC_TEST_* variables ask for, wrapping `base`; `base` itself when they
// ask for none. Read once: later calls return what the first chose.
Host& host_from_environment(Host& base);

}  // namespace platform
