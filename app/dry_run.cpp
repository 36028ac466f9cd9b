// The dry run (see dry_run.h).
#include "app/dry_run.h"

#include "app/charsets.h"
#include "app/clock_log.h"
#include "app/configuration.h"
#include "app/fax_job_writer.h"
#include "msgbase/file_helpers.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"
#include "queue/batch_file.h"
#include "queue/job_ledger.h"

using platform::host;

void plan_fax_job(ExportRun& run) {
  MessageBase& area = *run.state.area;
  FaxFields& f = run.log.fax;
  f.sender = cut(area.from_name(), 52);
  f.recipient = cut(area.to_name(), 45);
  extract_fax_fields(run, area.subject());
  std::string fate = "queued";
  if (f.hold_job) {
    fate = "held:";
    if (f.wrong_digits) fate += " wrong number of digits";
    if (f.wrong_digits && f.not_local) fate += ",";
    if (f.not_local) fate += " no local prefix";
    if (f.bad_start)
      fate +=
          std::string(f.wrong_digits || f.not_local ? "," : "") + " does not begin with a digit";
    ++run.state.held_jobs;
  } else {
    ++run.state.good_jobs;
  }
  // The names in the console's charset, from the charset of the message as the job writer
  // takes it; a body whose control lines do not read is shown as one without a CHRS line.
  std::string chrs;
  if (body_charset(area, chrs) != 0) chrs.clear();
  const std::string& charset = chrs.empty() ? run.settings.delivery.text_charset : chrs;
  ConsoleText console(host().console_charset());
  host().console_line(printable_text(
      "Message " + std::to_string(area.msg_number()) + ": " + console.show(f.sender, charset) +
      " to " + console.show(f.recipient, charset) + ", phone " + f.phone + ": " + fate));
}

namespace {

// The directory a file of that name is created in: its directory part, "." for a bare name.
std::string directory_part(const std::string& name) {
  const size_t sep = name.find_last_of("/\\");
  if (sep == std::string::npos) return ".";
  return sep == 0 ? name.substr(0, 1) : name.substr(0, sep);
}

// 0 when the run could write the directory ("" is the current one).
uint16_t directory_writable(const std::string& dir) {
  return host().may_write(dir.empty() ? "." : dir);
}

// 0 when the run could write `name`: the file when it is there, else its directory.
uint16_t file_writable(const std::string& name) {
  bool exists = false;
  if (const uint16_t code = find_file(name, exists)) return code;
  return host().may_write(exists ? name : directory_part(name));
}

}  // namespace

void check_run_writes(ExportRun& run) {
  const RunSettings& s = run.settings;
  const std::string lock = s.fax_dir + kRunLockName;
  const std::string ledger = s.fax_dir + kLedgerName;
  if (const uint16_t code = file_writable(lock)) {
    run.start_problem = with_reason("Unable to open lock file " + lock, code);
  } else if (const uint16_t code = file_writable(s.batch_path)) {
    run.start_problem = with_reason("Unable to open batch file " + s.batch_path, code);
  } else {
    // The ledger is read before the scan (and written when a deletion fails).
    bool exists = false;
    uint16_t ledger_code = find_file(ledger, exists);
    if (ledger_code == 0 && exists) {
      TextFile probe;
      ledger_code = probe.open_read(ledger);
      if (ledger_code == 0) ledger_code = host().may_write(ledger);
    }
    if (ledger_code != 0)
      run.start_problem = with_reason("Unable to read ledger file " + ledger, ledger_code);
  }
  if (s.log_file != "-" && s.log_file != "/dev/stderr") {
    if (const uint16_t code = file_writable(s.log_file)) {
      warn(run.log, with_reason("Unable to open log file " + s.log_file, code));
      if (run.end_code == 0) run.end_code = 3;
    }
  }
  if (const uint16_t code = directory_writable(s.fax_out_dir))
    run.dry_fax_out_problem = with_reason(
        "Unable to create output files in " + (s.fax_out_dir.empty() ? "." : s.fax_out_dir), code);
  if (const uint16_t code = directory_writable(s.hold_dir))
    run.dry_hold_problem = with_reason(
        "Unable to copy held files to " + (s.hold_dir.empty() ? "." : s.hold_dir), code);
}

void report_dry_run_writes(ExportRun& run) {
  RunState& st = run.state;
  // The first request stops a real run at its fax file; a held one is left in the area.
  if (st.good_jobs + st.held_jobs > 0 && !run.dry_fax_out_problem.empty()) {
    write_error_line(run.log, run.dry_fax_out_problem);
    run.end_code = 3;
  } else if (st.held_jobs > 0 && !run.dry_hold_problem.empty()) {
    write_error_line(run.log, run.dry_hold_problem);
    st.messages_left = true;
  }
}

void show_plan_summary(const RunState& st) {
  host().console_line("Dry run: requests " + std::to_string(st.msgs_read) + ", queued " +
                      std::to_string(st.good_jobs) + ", held " + std::to_string(st.held_jobs) +
                      "; nothing was changed.");
}
