// The files an export run opens once its configuration is read (see run_files.h).
#include "app/run_files.h"

#include "app/clock_log.h"
#include "app/configuration.h"
#include "app/dry_run.h"
#include "msgbase/file_helpers.h"
#include "platform/host.h"
#include "queue/batch_file.h"

using platform::host;

namespace {

void end_before_start(ExportRun& run, const std::string& message, uint8_t code) {
  say_problem(run.log, message);
  run.ended = true;
  run.exit_code = code;
}

// Takes the run lock of the fax directory. False: another run holds it, and this one has ended
// with exit code 5 (6 when a stop signal ended the wait), having touched nothing. A lock file
// that cannot be opened or locked is left in run.start_problem: the run stops before the scan
// (exit code 3).
bool lock_fax_directory(ExportRun& run) {
  const std::string& dir = run.settings.fax_dir;
  const std::string path = dir + kRunLockName;
  bool opened = false;
  const uint16_t code =
      take_run_lock(run.run_lock, dir, queue_file_mode(run.settings.fax_mode), opened);
  if (!opened) {
    run.start_problem = with_reason("Unable to open lock file " + path, code);
    return true;
  }
  if (code == platform::dos::kLockViolation && host().stop_requested()) {
    end_before_start(run, "Run stopped by a signal before it began.", 6);
    return false;
  }
  if (code == platform::dos::kLockViolation) {
    end_before_start(run, "Another run is using the fax directory " + dir, 5);
    return false;
  }
  if (code != 0) run.start_problem = with_reason("Unable to lock file " + path, code);
  return true;
}

void open_run_files(ExportRun& run) {
  const RunSettings& s = run.settings;
  RunState& st = run.state;
  run.batch.path = s.batch_path;
  run.batch.mode = queue_file_mode(s.fax_mode);
  run.batch.created = false;
  // A dry run writes nothing: no lock file, batch file or log is opened, and nothing is logged.
  if (!st.dry_run) {
    // One run at a time per fax directory, before anything there is opened.
    if (!lock_fax_directory(run)) return;
    // The run stops before the scan when the batch file does not open.
    if (run.start_problem.empty()) (void)prepare_batch_file(run.batch);
    uint16_t code = 0;
    if (!open_log(run.log, &code))
      warn(run.log, with_reason("Unable to open log file " + s.log_file, code));
  } else {
    // What the real run could not write is found now, and ends the dry run as it would end
    // the real one.
    check_run_writes(run);
  }

  // A search that fails says nothing about the file: the run stops before the scan rather
  // than fax without the cover page or without the local check.
  bool exists = false;
  uint16_t code = find_file(s.cover_file, exists);
  if (code == 0 && !exists) {
    warn(run.log, "Cover page " + s.cover_file + " not found, fax files get none");
    run.state.cover_missing = true;
  } else if (TextFile probe; code == 0) {
    // There but no regular file that opens (a link, a FIFO): found now, not at the first job.
    code = probe.open_read(s.cover_file);
  }
  if (code != 0 && run.start_problem.empty())
    run.start_problem = with_reason("Unable to read cover page " + s.cover_file, code);
  run.prefixes = LocalPrefixTable{};
  code = load_prefix_list_if_there(run.prefixes, s.prefix_file);
  if (code != 0 && run.start_problem.empty())
    run.start_problem = with_reason("Unable to read prefix list " + s.prefix_file, code);
}

}  // namespace

bool load_configuration(ExportRun& run) {
  if (!read_configuration(run.state, run.loaded, run.log)) {
    run.ended = true;
    run.exit_code = 1;
    return false;
  }
  open_run_files(run);
  return !run.ended;
}
