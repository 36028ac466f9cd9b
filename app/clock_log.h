// The clock snapshot that every date and time text of a run comes from, and the log writer
// that expands a template with $-macros into one line of at most 80 characters.
#pragma once

#include <string>

#include "app/export_run.h"
#include "msgbase/text_helpers.h"  // printable_text

constexpr size_t kMaxLogLine = 80;

// Reads the host clock and rebuilds every field of the snapshot.
void take_clock_snapshot(ClockSnapshot& clock);
// The three template sets chosen by the log style; any other style leaves them alone.
void apply_log_style(RunSettings& settings, const std::string& style);
// The line a template gives for a message, cut to 80 characters.
std::string expand_log_template(const std::string& log_template, const std::string& message,
                                const ClockSnapshot& clock, const FaxFields& fax);
// Appends the expanded line to the log, and echoes it to the console with /L. Control
// characters of the line (texts from messages included) are shown as "?", so that one event
// stays one line and nothing reaches the terminal raw.
void write_log_line(ExportRun& run, const std::string& log_template, const std::string& message);
// An empty line in the log (not on the console).
void write_log_empty_line(ExportRun& run);
// Writes the first `count` lines of the held output where they go and drops them from it
// (see RunLog::holding); the rest stays held.
void release_held_output(ExportRun& run, size_t count);
// A problem: the line with the error template, and the message on standard error (so that a
// run from cron that meets one is mailed to the operator).
void write_error_line(ExportRun& run, const std::string& message);
// A failure the run goes on after: the error line, and `code` as the run's exit code unless
// an earlier failure set one.
void report_failure(ExportRun& run, uint8_t code, const std::string& message);
// Opens the log for appending, creating it when missing. False when it cannot be opened (the
// caller says so): the run goes on without its log and ends with exit code 3.
bool open_log(ExportRun& run);
// Closes the log; a failure is said as for a failed write.
void close_log(ExportRun& run);
// A write to the log failed: said once on standard error; the run ends with exit code 3.
void log_failed(ExportRun& run);
