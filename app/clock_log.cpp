// Clock snapshot and log writer (see clock_log.h).
#include "app/clock_log.h"

#include <algorithm>

#include "msgbase/text_helpers.h"
#include "platform/host.h"

namespace {

// Log lines are made by expanding a template with the run's clock snapshot and fax fields, and go
// to the log and, if switched on, to the console. The writers do not read the clock: a line shows
// the time of the last take_clock_snapshot, so that has to come first. Problems also go to
// standard error, and the first failure to set run.end_code keeps it. A failing log is reported
// straight to the host and not through the log writers, which would otherwise call themselves
// again.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

}  // namespace

void take_clock_snapshot(ClockSnapshot& c) { clock_snapshot_of(platform::host().now(), c); }

void clock_snapshot_of(const platform::LocalTime& t, ClockSnapshot& c) {
  c.long_year = pad_left(std::to_string(t.year % 10000), '0', 4);
  c.short_year = c.long_year.substr(2, 2);
  c.month = two_digits(t.month);
  c.day = two_digits(t.day);
  c.hour = two_digits(t.hour);
  c.minute = two_digits(t.minute);
  c.second = two_digits(t.second);
  c.hundredths = two_digits(t.hundredths);
  c.month_name = t.month >= 1 && t.month <= 12 ? kMonths[t.month - 1] : "";
  c.day_name = t.day_of_week <= 6 ? kDays[t.day_of_week] : "";
  c.long_date = c.month + "-" + c.day + "-" + c.long_year;
  c.short_date = c.month + "-" + c.day + "-" + c.short_year;
  c.time_24 = c.hour + ":" + c.minute + ":" + c.second;
  unsigned hour12 = t.hour;
  std::string suffix = "AM";
  if (t.hour < 12) {
    if (t.hour == 0) hour12 = 12;
  } else {
    suffix = "PM";
    if (t.hour > 12) hour12 = t.hour - 12;
  }
  c.time_12 = pad_left(std::to_string(hour12), ' ', 2) + ":" + c.minute + " " + suffix;
}

// The style is matched exactly, capitals included. With another style the templates must already
// be set, since nothing is filled in here.
void apply_log_style(RunSettings& s, const std::string& style) {
  if (style == "FRONTDOOR") {
    s.normal_template = "  $TH:$TM:$TS  $LM";
    s.error_template = "! $TH:$TM:$TS  $LM";
    s.begin_template = kFrontDoorBegin;
  } else if (style == "BINKLEY") {
    s.normal_template = "+ $DD $MN $TH:$TM:$TS RLDC $LM";
    s.error_template = "! $DD $MN $TH:$TM:$TS RLDC $LM";
    s.begin_template = kBinkleyBegin;
  }
}

std::string expand_log_template(const std::string& t, const std::string& message,
                                const ClockSnapshot& c, const FaxFields& fax, size_t width) {
  std::string line;
  auto append = [&line, width](const std::string& text) {
    line += text;
    if (width != 0 && line.size() > width) line.resize(width);
  };
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] != '$') {
      append(std::string(1, t[i]));
      i += 1;
    } else if (i + 1 < t.size() && t[i + 1] == '$') {
      append("$");
      i += 2;
    } else if (i + 2 >= t.size()) {
      // A lone "$" or "$" and one character at the end: kept as written.
      append(t.substr(i));
      break;
    } else {
      const std::string code = t.substr(i + 1, 2);
      if (code == "DM")
        append(c.month);
      else if (code == "DD")
        append(c.day);
      else if (code == "DY")
        append(c.short_year);
      else if (code == "MN")
        append(c.month_name);
      else if (code == "DN")
        append(c.day_name);
      else if (code == "TH")
        append(c.hour);
      else if (code == "TM")
        append(c.minute);
      else if (code == "TS")
        append(c.second);
      else if (code == "TT")
        append(c.hundredths);
      else if (code == "DW")
        append("");
      else if (code == "FN")
        append(fax.sender);
      else if (code == "TN")
        append(fax.recipient);
      else if (code == "PN")
        append(fax.phone);
      else if (code == "LM")
        append(message);
      else
        append(code);
      i += 3;
    }
  }
  return line;
}

void take_log_settings(RunLog& log, const RunSettings& s, bool dry_run, bool to_console) {
  log.file_name = s.log_file;
  log.normal_template = s.normal_template;
  log.error_template = s.error_template;
  log.begin_template = s.begin_template;
  log.width = s.log_width;
  log.lf_line_ends = s.log_lf;
  log.syslog_facility = dry_run ? -1 : s.syslog_facility;
  log.to_console = to_console;
}

namespace {

// Writes one line where it goes, or holds it while the log holds its output. Log lines are
// flushed by the caller.
void put_line(RunLog& log, HeldLine::To to, const std::string& line, int level = 0) {
  if (log.holding) {
    log.held.push_back({to, line, level});
    return;
  }
  switch (to) {
    case HeldLine::To::kLog:
      // LOGFILE=- or /dev/stderr: the log is standard error.
      if (log.to_stderr) {
        platform::host().error_line(line);
      } else if (log.file.is_open()) {
        log.file.write_line(line);
      }
      break;
    case HeldLine::To::kConsole:
      platform::host().console_line(line);
      break;
    case HeldLine::To::kError:
      platform::host().error_line(line);
      break;
    case HeldLine::To::kSystemLog:
      platform::host().system_log(level, line);
      break;
  }
}

void flush_log(RunLog& log) {
  if (!log.holding && log.file.is_open() && log.file.flush() != 0) log_failed(log);
}

// The begin line's message is empty: the system log gets the words the template adds.
std::string system_log_text(const RunLog& log, const std::string& message) {
  return message.empty() ? "begin, " + log.title + ", " RELAYDOC_VERSION_TEXT : message;
}

// The console's copy of a line: its message's texts in the locale's charset (the log file
// keeps their bytes).
std::string console_copy(RunLog& log, const std::string& line) {
  if (log.fax.charset.empty()) return line;
  if (!log.console) log.console = std::make_unique<ConsoleText>(platform::host().console_charset());
  return log.console->show(line, log.fax.charset);
}

// One log line: the log (or standard error), the system log at `level`, and the console with
// /L unless `echo` is false (the line is said on standard error already).
void log_line(RunLog& log, const std::string& log_template, const std::string& message, int level,
              bool echo) {
  if (log.clock_each_line) take_clock_snapshot(log.clock);
  const std::string line =
      printable_text(expand_log_template(log_template, message, log.clock, log.fax, log.width));
  put_line(log, HeldLine::To::kLog, line);
  flush_log(log);
  if (log.syslog_facility >= 0)
    put_line(log, HeldLine::To::kSystemLog, printable_text(system_log_text(log, message)), level);
  if (echo && log.to_console) put_line(log, HeldLine::To::kConsole, console_copy(log, line));
}

// A problem said on standard error and in the log.
void problem_line(RunLog& log, const std::string& message, int level) {
  log_line(log, log.error_template, message, level, false);
  // With the log on standard error, its line says it there already.
  if (!log.to_stderr)
    put_line(log, HeldLine::To::kError, log.program + ": " + printable_text(message));
}

}  // namespace

void write_log_line(RunLog& log, const std::string& message) {
  log_line(log, log.normal_template, message, platform::log_level::kInfo, true);
}

void write_begin_line(RunLog& log) {
  std::string begin = log.begin_template;
  const std::string ours = "RelayDoc, ";
  if (const size_t at = begin.find(ours); at != std::string::npos)
    begin.replace(at, ours.size(), log.title + ", ");
  log_line(log, begin, "", platform::log_level::kInfo, true);
}

void write_log_empty_line(RunLog& log) {
  put_line(log, HeldLine::To::kLog, "");
  flush_log(log);
}

void release_held_output(RunLog& log, size_t count) {
  const bool holding = log.holding;
  log.holding = false;
  count = std::min(count, log.held.size());
  // One write of the log for them all.
  for (size_t i = 0; i < count; ++i)
    put_line(log, log.held[i].to, log.held[i].text, log.held[i].level);
  flush_log(log);
  log.held.erase(log.held.begin(), log.held.begin() + static_cast<std::ptrdiff_t>(count));
  log.holding = holding;
}

void log_failed(RunLog& log, uint16_t code) {
  // Said once: the lines that follow are lost the same way.
  if (log.failed) return;
  log.failed = true;
  say_problem(log, with_reason("Unable to write log file " + log.file_name,
                               code != 0 ? code : log.file.write_error()));
}

std::string with_reason(const std::string& text, uint16_t code) {
  const std::string reason = platform::host_error_reason(code);
  return reason.empty() ? text : text + ": " + reason;
}

void say_problem(const RunLog& log, const std::string& text) {
  platform::host().error_line(log.program + ": " + printable_text(text));
}

void write_error_line(RunLog& log, const std::string& message) {
  problem_line(log, message, platform::log_level::kError);
}

void write_warning_line(RunLog& log, const std::string& message) {
  problem_line(log, message, platform::log_level::kWarning);
}

void log_earlier_warning(RunLog& log, const std::string& message) {
  log_line(log, log.error_template, message, platform::log_level::kWarning, false);
}

bool open_log(RunLog& log, uint16_t* code) {
  const std::string& name = log.file_name;
  if (name == "-" || name == "/dev/stderr") {
    // For units whose standard error is the journal: no file to open.
    log.to_stderr = true;
    return true;
  }
  // A link at the log's name is refused: the run would append to (and cut) another file.
  // A Ctrl-Z that cannot be cut only hides the new lines from DOS readers: logging goes on,
  // and the failure is said.
  // A new log is 0640: the operator's group may read it, nobody else may write it.
  const uint16_t opened = log.file.open_append(name, true, 0640);
  if (code) *code = opened;
  if (opened == 0) {
    log.file.set_lf_line_ends(log.lf_line_ends);
    if (const uint16_t cut = log.file.drop_end_marker()) log_failed(log, cut);
  }
  // The callers say it; the lines of this run are lost.
  if (!log.file.is_open()) log.failed = true;
  return log.file.is_open();
}

void close_log(RunLog& log) {
  if (!log.file.is_open()) return;
  if (const uint16_t code = log.file.close()) log_failed(log, code);
}

void open_system_log(const RunLog& log) {
  if (log.syslog_facility >= 0) platform::host().open_system_log(log.program, log.syslog_facility);
}
