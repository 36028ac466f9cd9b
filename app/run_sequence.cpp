// The run sequence (see run_sequence.h).
#include "app/run_sequence.h"

#include <algorithm>

#include "app/clock_log.h"
#include "app/configuration.h"
#include "app/dry_run.h"
#include "app/fax_job_writer.h"
#include "msgbase/area_factory.h"
#include "msgbase/file_helpers.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"

using platform::host;

namespace {

std::string number_text(long n, size_t width) {
  std::string text = std::to_string(n);
  return text.size() > width ? text.substr(0, width) : text;
}

// Whether the subject's slice [start, start + length), cut to 20 characters and upper-cased,
// equals the search key. Compared in place: the scan asks this of every message.
bool key_matches(const std::string& subject, size_t start, size_t length, const std::string& key) {
  size_t n = start < subject.size() ? std::min(length, subject.size() - start) : 0;
  n = std::min<size_t>(n, 20);
  if (n != key.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = subject[start + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != key[i]) return false;
  }
  return true;
}

}  // namespace

void run_external_program(ExportRun& run) {
  const RunSettings& s = run.settings;
  if (s.ext_export.empty()) return;
  std::string program;
  if (!find_program(s.ext_program, program)) {
    // Said, since the run goes on without what the program was to prepare.
    write_error_line(run, "Warning: EXTEXPORT program not found: " + s.ext_program);
    write_log_line(run, s.normal_template, "Returning: DOS Error: 2  ErrorLevel: 0");
    return;
  }
  if (run.state.dry_run) {
    host().console_line("Would run " + program + " " + s.ext_arguments);
    return;
  }
  write_log_line(run, s.normal_template, "Executing: " + program + " " + s.ext_arguments);
  run.log.close();
  run.state.log_open = false;
  uint16_t start_error = 0, exit_code = 0;
  host().run(program, s.ext_arguments, start_error, exit_code);
  run.log.open_append(s.log_file);
  run.state.log_open = run.log.is_open();
  if (!run.state.quiet) host().console_line("");
  write_log_line(run, s.normal_template,
                 "Returning: DOS Error: " + number_text(start_error, 3) +
                     "  ErrorLevel: " + number_text(exit_code, 3));
}

bool scan_area(ExportRun& run) {
  RunState& st = run.state;
  const RunSettings& s = run.settings;
  if (!run.open_area(st.area, s.area_id)) {
    write_error_line(run, "Unable to open message area " + s.area_id);
    fatal_stop(run, 2);
    return false;
  }
  MessageBase& area = *st.area;
  const size_t start = s.key_start < 1 ? 0 : static_cast<size_t>(s.key_start - 1);
  const size_t length = s.key_length < 0 ? 0 : static_cast<size_t>(s.key_length);
  area.seek_first(1);
  while (area.seek_found()) {
    area.load_header();
    if (key_matches(area.subject(), start, length, s.search_key)) {
      ++st.msgs_read;
      if (st.dry_run) {
        plan_fax_job(run);
        area.seek_next();
        continue;
      }
      if (!write_fax_job(run)) return false;  // fatal stop: the message stays
      area.delete_message();
    }
    area.seek_next();
  }
  return true;
}

void close_run(ExportRun& run) {
  RunState& st = run.state;
  if (run.cover.is_open()) run.cover.close();
  st.cover_open = false;
  if (run.log.is_open()) run.log.close();
  st.log_open = false;
  if (run.batch.is_open()) run.batch.close();
  st.batch_open = false;
  if (st.batch_created && st.good_jobs == 0) host().remove(run.settings.batch_path);
  // Only a fax file that this run created and still holds open is removed here.
  if (run.fax_file.is_open()) {
    run.fax_file.close();
    host().remove(run.fax_path);
  }
  st.fax_open = false;
  if (run.close_area) {
    run.close_area(st.area);
  } else {
    close_message_area(st.area);
  }
}

void fatal_stop(ExportRun& run, uint8_t code) {
  write_error_line(run, "end, RELAYDOC; fatal errors encountered.  ErrorLevel" +
                            pad_left(std::to_string(code), ' ', 3) + ".");
  if (run.log.is_open()) {
    run.log.write_line("");
    run.log.flush();
  }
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
  if (!run.open_area) {
    const bool read_only = run.state.dry_run;
    run.open_area = [read_only](std::unique_ptr<MessageBase>& area, const std::string& id) {
      return open_run_area(area, id, read_only);
    };
  }
  if (!load_configuration(run)) return run.exit_code;

  if (run.log.is_open()) {
    run.log.write_line("");
    run.log.flush();
  }
  write_log_line(run, run.settings.begin_template, "");
  for (const std::string& warning : run.warnings)
    write_log_line(run, run.settings.error_template, warning);
  // Without the batch file every queued request would be lost once its message is deleted.
  if (!run.batch.is_open() && !run.state.dry_run) {
    write_error_line(run, "Unable to open batch file " + run.settings.batch_path);
    fatal_stop(run, 3);
    return run.exit_code;
  }
  run_external_program(run);
  if (!scan_area(run)) return run.exit_code;

  take_clock_snapshot(run.clock);
  const RunState& st = run.state;
  write_log_line(run, run.settings.normal_template,
                 "Processed: Msgs Read: " + number_text(st.msgs_read, 4) + "  Good: " +
                     number_text(st.good_jobs, 4) + "  Error: " + number_text(st.held_jobs, 4));
  write_log_line(run, run.settings.normal_template, "end, RelayDoc");
  if (st.dry_run) show_plan_summary(st);
  close_run(run);
  run.exit_code = 0;
  return 0;
}

int relaydoc_main(int argc, char** argv) {
  ExportRun run;
  for (int i = 1; i < argc; ++i) run.args.emplace_back(argv[i]);
  return run_relaydoc(run);
}
