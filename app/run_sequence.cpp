// The run sequence (see run_sequence.h).
#include "app/run_sequence.h"

#include <algorithm>

#include "app/clock_log.h"
#include "app/configuration.h"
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

void show_usage() {
  const char* const lines[] = {
      "Command Line:",
      "",
      "  RELAYDOC [/C<filename>] [/Q] [/?]",
      "    where:",
      "      /C<filename> = alternate configuration file name",
      "      /P<filename> = alternate coverpage file name",
      "      /L           = display log to console",
      "      /Q           = quiet mode (suppress configuration display)",
      "      /?           = this help display",
      "",
  };
  for (const char* line : lines) host().console_line(line);
}

bool parse_command_line(ExportRun& run) {
  RunState& st = run.state;
  st.quiet = false;
  st.log_to_console = false;
  st.config_name.clear();
  st.cover_name.clear();
  for (const std::string& arg : run.args) {
    // Only the option letter is upper-cased; names keep their case on this host.
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) continue;
    switch (upper_text(arg.substr(1, 1))[0]) {
      case 'Q':
        st.quiet = true;
        break;
      case 'L':
        st.log_to_console = true;
        break;
      case 'C':
        if (arg.size() > 2) st.config_name = arg.substr(2);
        break;
      case 'P':
        if (arg.size() > 2) st.cover_name = arg.substr(2);
        break;
      case '?':
        show_usage();
        run.ended = true;
        run.exit_code = 0;
        return false;
      default:
        break;
    }
  }
  return true;
}

void run_external_program(ExportRun& run) {
  const RunSettings& s = run.settings;
  if (s.ext_export.empty()) return;
  std::string program;
  if (!find_program(s.ext_program, program)) return;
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
  if (!run.open_area(st.area, s.area_id)) return true;
  MessageBase& area = *st.area;
  const size_t start = s.key_start < 1 ? 0 : static_cast<size_t>(s.key_start - 1);
  const size_t length = s.key_length < 0 ? 0 : static_cast<size_t>(s.key_length);
  area.seek_first(1);
  while (area.seek_found()) {
    area.load_header();
    if (key_matches(area.subject(), start, length, s.search_key)) {
      ++st.msgs_read;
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
  write_log_line(run, run.settings.error_template,
                 "end, RELAYDOC; fatal errors encountered.  ErrorLevel" +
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
  if (!run.open_area) run.open_area = open_message_area;
  host().console_line("");
  host().console_line("RelayDoc -- FAX Message Base Export Utility, Ver. 1.00, beta");
  host().console_line("");
  if (!load_configuration(run)) return run.exit_code;

  if (run.log.is_open()) {
    run.log.write_line("");
    run.log.flush();
  }
  write_log_line(run, run.settings.begin_template, "");
  // Without the batch file every queued request would be lost once its message is deleted.
  if (!run.batch.is_open()) {
    write_log_line(run, run.settings.error_template,
                   "Unable to open batch file " + run.settings.batch_path);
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
  close_run(run);
  run.exit_code = 0;
  return 0;
}

int relaydoc_main(int argc, char** argv) {
  ExportRun run;
  for (int i = 1; i < argc; ++i) run.args.emplace_back(argv[i]);
  return run_relaydoc(run);
}
