// The clock snapshot that every date and time text of a run comes from, and the log writer
// that expands a template with $-macros into one line of at most 80 characters.
#pragma once

#include <string>

#include "app/run_log.h"
#include "app/run_settings.h"
#include "msgbase/text_helpers.h"  // printable_text

// Reads the host clock and rebuilds every field of the snapshot.
void take_clock_snapshot(ClockSnapshot& clock);
// The same texts of a given time.
void clock_snapshot_of(const platform::LocalTime& t, ClockSnapshot& clock);
// The three template sets chosen by the log style; any other style leaves them alone.
void apply_log_style(RunSettings& settings, const std::string& style);
// The line a template gives for a message, cut to `width` characters (0: not cut).
std::string expand_log_template(const std::string& log_template, const std::string& message,
                                const ClockSnapshot& clock, const FaxFields& fax,
                                size_t width = kMaxLogLine);
// Gives the log the templates, destinations, width and line end of the settings as loaded;
// a dry run sends nothing to the system log, and `to_console` (/L) echoes each line.
void take_log_settings(RunLog& log, const RunSettings& settings, bool dry_run, bool to_console);
// Appends the line of the normal template to the log (cut to LOGWIDTH), sends its message to
// the system log with SYSLOG (at LOG_INFO), and echoes the line to the console with /L.
// Control characters of the line (texts from messages included) are shown as "?", so that one
// event stays one line and nothing reaches the terminal raw.
void write_log_line(RunLog& log, const std::string& message);
// The begin line: the begin template, naming the log's title where it names "RelayDoc".
void write_begin_line(RunLog& log);
// An empty line in the log (not on the console, not in the system log).
void write_log_empty_line(RunLog& log);
// Writes the first `count` lines of the held output where they go and drops them from it
// (see RunLog::holding); the rest stays held.
void release_held_output(RunLog& log, size_t count);
// `text` and the system's reason for the host failure `code` ("Unable to create output file
// out/x: No space left on device"); `text` alone when the code has none (0, a format's code).
std::string with_reason(const std::string& text, uint16_t code);
// A line on standard error, once: the program's name, ": " and the text.
void say_problem(const RunLog& log, const std::string& text);
// A problem: the line with the error template (LOG_ERR in the system log), and the message on
// standard error after the program's name (so that a run from cron that meets one is mailed
// to the operator). With /L it is not echoed to standard output as well.
void write_error_line(RunLog& log, const std::string& message);
// The lines of a held job and the warnings: as write_error_line, at LOG_WARNING.
void write_warning_line(RunLog& log, const std::string& message);
// A warning said at once before the log began, logged now (LOG_WARNING, not said again).
void log_earlier_warning(RunLog& log, const std::string& message);
// Opens the log for appending, creating it when missing; "-" and "/dev/stderr" name standard
// error. False when it cannot be opened (the caller says so, with `code` when it wants the
// reason): the run goes on without its log, which counts as failed (exit code 3).
bool open_log(RunLog& log, uint16_t* code = nullptr);
// Closes the log; a failure is said as for a failed write.
void close_log(RunLog& log);
// A write to the log failed: said once on standard error; `failed` is set (exit code 3).
void log_failed(RunLog& log, uint16_t code = 0);
// Opens the system log when the log has a facility.
void open_system_log(const RunLog& log);
