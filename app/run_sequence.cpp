// The run sequence (see run_sequence.h).
#include "app/run_sequence.h"

#include <algorithm>
#include <string_view>

#include "app/clock_log.h"
#include "app/configuration.h"
#include "app/dry_run.h"
#include "app/export_group.h"
#include "app/fax_job_writer.h"
#include "app/run_files.h"
#include "msgbase/area_factory.h"
#include "msgbase/file_helpers.h"
#include "msgbase/program_search.h"
#include "msgbase/scan_step.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"
#include "queue/batch_file.h"
#include "queue/job_ledger.h"

using platform::host;

namespace {

std::string number_text(long n, size_t width) {
  std::string text = std::to_string(n);
  return text.size() > width ? text.substr(0, width) : text;
}

}  // namespace

void run_external_program(ExportRun& run) {
  const RunSettings& s = run.settings;
  if (s.ext_export.empty()) return;
  std::string program;
  if (!find_program(s.ext_program, program)) {
    // Said, since the run goes on without what the program was to prepare.
    write_warning_line(run.log, "Warning: EXTEXPORT program not found: " + s.ext_program);
    write_log_line(run.log, "Returning: DOS Error: 2  ErrorLevel: 0");
    return;
  }
  if (run.state.dry_run) {
    host().console_line("Would run " + program + " " + s.ext_arguments);
    return;
  }
  write_log_line(run.log, "Executing: " + program + " " + s.ext_arguments);
  close_log(run.log);
  uint16_t start_error = 0, exit_code = 0;
  host().run(program, s.ext_arguments, start_error, exit_code);
  // A log that does not open again loses its lines, as at the start.
  uint16_t code = 0;
  if (!open_log(run.log, &code))
    say_problem(run.log, with_reason("Unable to open log file " + s.log_file, code));
  if (!run.state.quiet) host().console_line("");
  write_log_line(run.log, "Returning: DOS Error: " + number_text(start_error, 3) +
                              "  ErrorLevel: " + number_text(exit_code, 3));
}

namespace {

// A failure the run goes on after: the error line, and `code` as the run's exit code unless
// an earlier failure (a lost log line among them) set one.
void report_failure(ExportRun& run, uint8_t code, const std::string& message) {
  write_error_line(run.log, message);
  if (run.end_code == 0) run.end_code = run.log.failed ? 3 : code;
}

void report_left(ExportRun& run, const std::string& problem) {
  write_error_line(run.log, problem);
  run.state.messages_left = true;
}

// A message whose job an earlier run wrote but could not delete: it is only deleted now.
void delete_again(ExportRun& run, MessageBase& area, const std::string& number,
                  const std::string& fingerprint) {
  if (area.delete_message() != 0) {
    report_left(run, "Unable to delete message " + number);
    return;
  }
  write_log_line(run.log, "Deleted message " + number + "; its job was written before.");
  if (!ledger_clear(run.ledger, fingerprint))
    write_error_line(run.log, "Unable to write ledger file " + run.ledger.path);
}

// One message whose subject carries the key: its job joins the group. False when the job
// could not be written: `problem` says why, and the run must stop (the message stays).
bool export_message(ExportRun& run, MessageBase& area, ExportGroup& group, int32_t number,
                    std::string& problem) {
  const std::string& id = run.settings.area_id;
  group.begin_message();
  if (!run.ledger.due.empty()) {
    uint32_t crc = 0;
    if (read_body(area, nullptr, crc) != 0) {
      report_left(run, "Unable to read message " + std::to_string(number));
      return true;
    }
    const std::string fingerprint = message_fingerprint(id, area, crc);
    if (in_ledger(run.ledger, fingerprint)) {
      delete_again(run, area, std::to_string(number), fingerprint);
      return true;
    }
  }
  const JobOutcome job = write_fax_job(run);
  switch (job.result) {
    case JobResult::kFatal:
      problem = job.problem;
      return false;
    case JobResult::kLeft:
      report_left(run, job.problem);
      return true;
    case JobResult::kDone:
      break;
  }
  group.add(job, number, message_fingerprint(id, area, run.job.body_crc));
  return true;
}

// The end of a group: its jobs committed and their messages deleted (see ExportGroup::close).
// False after a fatal stop, for the group's own failure or for `problem`, the error line of a
// job that could not be written.
bool end_group(ExportRun& run, ExportGroup& group, bool on_last, int32_t& resume_from,
               const std::string& problem = "") {
  std::string failed;
  const bool closed = group.close(on_last, resume_from, failed);
  if (closed && problem.empty()) return true;
  // A group that failed has said why when it names no line (see ExportGroup::close).
  if (!closed && !failed.empty()) write_error_line(run.log, failed);
  if (closed) write_error_line(run.log, problem);
  fatal_stop(run, 3);
  return false;
}

// Said when a stop signal ends the run between two jobs.
void log_stop(ExportRun& run, int signal_number) {
  run.state.stopped_by = signal_number;
  write_error_line(run.log, "Run stopped by signal " + std::to_string(signal_number) +
                                "; the rest waits for the next run.");
}

enum class RunArea { kOpen, kNothingToScan, kFailed };

// Opens the configured area: through a test's stand-in, else through the factory as the run
// needs it (a dry run creates nothing). A base that the open creates, or would create, is said:
// a mistyped Hudson MSGAREAID would otherwise make an empty base and export nothing, run after
// run.
RunArea open_run_area(ExportRun& run) {
  RunState& st = run.state;
  const std::string& id = run.settings.area_id;
  if (run.open_area) return run.open_area(st.area, id) ? RunArea::kOpen : RunArea::kFailed;
  OpenedArea opened = open_area(id, st.dry_run ? OpenMode::kExisting : OpenMode::kRun);
  const std::string base = opened.format ? std::string(opened.format->name) + " base" : "";
  switch (opened.outcome) {
    case OpenOutcome::kCreated:
      write_warning_line(run.log, "Warning: created an empty " + base + " in " + opened.directory);
      [[fallthrough]];
    case OpenOutcome::kOpened:
      st.area = std::move(opened.area);
      return RunArea::kOpen;
    case OpenOutcome::kWouldCreate:
      write_warning_line(run.log,
                         "Warning: would create an empty " + base + " in " + opened.directory);
      return RunArea::kNothingToScan;
    default:
      return RunArea::kFailed;
  }
}

}  // namespace

bool scan_area(ExportRun& run) {
  RunState& st = run.state;
  const RunSettings& s = run.settings;
  const RunArea opened = open_run_area(run);
  if (opened == RunArea::kFailed) {
    write_error_line(run.log, "Unable to open message area " + s.area_id);
    fatal_stop(run, 2);
    return false;
  }
  // A dry run over a base the real run would create: it would find nothing to export.
  if (opened == RunArea::kNothingToScan) return true;
  // Found before anything is exported: every deletion would fail, and each run fax again.
  if (const uint16_t code = area_writable(s.area_id)) {
    write_error_line(run.log, with_reason(code == platform::dos::kAccessDenied
                                              ? "Message area is read-only: " + s.area_id
                                              : "Unable to search message area " + s.area_id,
                                          code));
    run.end_code = 2;
    return true;
  }
  if (!st.dry_run) {
    if (const uint16_t code = load_ledger(run.ledger, s.fax_dir, queue_file_mode(s.fax_mode))) {
      write_error_line(run.log, with_reason("Unable to read ledger file " + run.ledger.path, code));
      fatal_stop(run, 3);
      return false;
    }
  }
  MessageBase& area = *st.area;
  if (!st.dry_run) {
    // One look-up of each directory for the whole run; a directory that does not open is
    // looked up by its path for each job, which then says what is wrong with it.
    if (host().open_directory(s.fax_out_dir, run.job.out_dir) != 0)
      run.job.out_dir = platform::kNoHandle;
    if (host().open_directory(s.hold_dir, run.job.hold_dir) != 0)
      run.job.hold_dir = platform::kNoHandle;
  }
  const size_t start = s.key_start < 1 ? 0 : static_cast<size_t>(s.key_start - 1);
  const size_t length = s.key_length < 0 ? 0 : static_cast<size_t>(s.key_length);
  // The slice [start, start + length) of the subject, cut to 20 characters, is the key.
  const SubjectKey key{start, std::min<size_t>(length, 20), s.search_key};
  int32_t last = 0;         // number of the last message the walk stood on
  int32_t resumed_at = -1;  // a failed walk is taken up once past the last message
  ScanStop stop;
  ExportGroup group(run, area);
  int32_t from = 0;  // where the walk goes on: 0 for the message after the one it stands on
  area.scan_step(1, key, stop);
  for (;;) {
    // The walk only goes forward: a number that does not grow would repeat messages.
    last = std::max(last, stop.passed);
    if (stop.seek_code != 0) {
      report_left(run, "Unable to read message " + std::to_string(last + 1));
      if (resumed_at == last) break;
      resumed_at = last;
      area.scan_step(last + 1, key, stop);
      continue;
    }
    if (!stop.found) break;
    // A stop signal ends the run here, between two jobs: the last one is complete, and the
    // group it belongs to is completed below.
    if (const int signal_number = host().stop_requested()) {
      log_stop(run, signal_number);
      break;
    }
    // Taken before a deletion, after which a format may stand on no message.
    const int32_t number = stop.number;
    from = 0;
    if (stop.load_code != 0) {
      report_left(run, "Unable to read message " + std::to_string(number));
    } else {
      ++st.msgs_read;
      std::string problem;
      if (st.dry_run) {
        plan_fax_job(run);
      } else if (!export_message(run, area, group, number, problem)) {
        (void)end_group(run, group, false, from, problem);
        return false;
      } else if (group.full() && !end_group(run, group, true, from)) {
        return false;
      }
    }
    last = std::max(last, number);
    area.scan_step(from, key, stop);
  }
  return end_group(run, group, false, from);
}

void close_run_area(ExportRun& run) {
  RunState& st = run.state;
  if (st.area) {
    // A format may put changes on disk at its close: a failure may have undone deletions.
    const bool closed = run.close_area ? run.close_area(st.area) : close_message_area(st.area);
    if (!closed) report_failure(run, 4, "Unable to close message area " + run.settings.area_id);
  }
}

void close_run(ExportRun& run) {
  if (run.cover.is_open()) run.cover.close();
  if (run.batch.file.is_open()) run.batch.file.close();
  if (!remove_empty_batch_file(run.batch))
    report_failure(run, 3, "Unable to remove empty batch file " + run.settings.batch_path);
  if (!close_ledger(run.ledger))
    report_failure(run, 3, "Unable to remove empty ledger file " + run.ledger.path);
  // Only a fax file that this run created and still holds open is removed here.
  if (run.job.file.is_open()) {
    (void)run.job.file.close();         // removed in any case
    (void)host().remove(run.job.path);  // no batch line names it
  }
  if (run.job.out_dir != platform::kNoHandle) (void)host().close(run.job.out_dir);    // only read
  if (run.job.hold_dir != platform::kNoHandle) (void)host().close(run.job.hold_dir);  // only read
  run.job.out_dir = run.job.hold_dir = platform::kNoHandle;
  close_run_area(run);
  // After the steps above, so that their failures are logged.
  close_log(run.log);
  // Last: the next run may start once everything is closed.
  if (run.run_lock.is_open()) (void)run.run_lock.close();
}

void post_run_receipts(ExportRun& run) {
  // With the area closed, so that a receipt into it meets no state of the scan.
  close_run_area(run);
  if (!post_receipts(run.settings, run.log)) run.state.receipts_failed = true;
}

void fatal_stop(ExportRun& run, uint8_t code) {
  write_error_line(run.log, "end, RELAYDOC; fatal errors encountered.  ErrorLevel" +
                                pad_left(std::to_string(code), ' ', 3) + ".");
  write_log_empty_line(run.log);
  close_run(run);
  run.ended = true;
  run.exit_code = code;
}

int run_relaydoc(ExportRun& run) {
  // The options come first: a mistake changes nothing, and /Q keeps a good run silent.
  if (!parse_command_line(run)) return run.exit_code;
  if (!run.state.quiet) show_banner();
  // A dry run logs nothing.
  if (run.state.dry_run) run.state.log_to_console = false;
  if (!load_configuration(run)) return run.exit_code;

  write_log_empty_line(run.log);
  write_begin_line(run.log);
  for (const std::string& warning : run.log.warnings) log_earlier_warning(run.log, warning);
  // Without the batch file every queued request would be lost once its message is deleted.
  if (!run.start_problem.empty() || (!run.state.dry_run && !run.batch.ready)) {
    write_error_line(
        run.log,
        !run.start_problem.empty()
            ? run.start_problem
            : with_reason("Unable to open batch file " + run.settings.batch_path, run.batch.error));
    fatal_stop(run, 3);
    return run.exit_code;
  }
  run_external_program(run);
  if (const int signal_number = host().stop_requested()) {
    log_stop(run, signal_number);
  } else if (!scan_area(run)) {
    return run.exit_code;
  }
  if (run.settings.receipts.enabled && !run.state.dry_run) post_run_receipts(run);

  take_clock_snapshot(run.log.clock);
  const RunState& st = run.state;
  write_log_line(run.log, "Processed: Msgs Read: " + std::to_string(st.msgs_read) +
                              "  Good: " + std::to_string(st.good_jobs) +
                              "  Error: " + std::to_string(st.held_jobs));
  write_log_line(run.log, "end, RelayDoc");
  if (st.dry_run) {
    report_dry_run_writes(run);
    show_plan_summary(st);
  }
  close_run(run);
  // A failure of the run's own files outweighs the stop; the stop outweighs messages left.
  run.exit_code = run.end_code != 0                        ? run.end_code
                  : run.log.failed                         ? 3
                  : st.stopped_by != 0                     ? 6
                  : st.messages_left || st.receipts_failed ? 4
                                                           : 0;
  return run.exit_code;
}

int relaydoc_main(int argc, char** argv) {
  // First: a stop signal from now on ends the run after the job at hand, never inside one.
  host().catch_stop_signals();
  ExportRun run;
  for (int i = 1; i < argc; ++i) run.args.emplace_back(argv[i]);
  return run_relaydoc(run);
}
