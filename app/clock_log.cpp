// Clock snapshot and log writer (see clock_log.h).
#include "app/clock_log.h"

#include <algorithm>

#include "msgbase/text_helpers.h"
#include "platform/host.h"

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

}  // namespace

void take_clock_snapshot(ClockSnapshot& c) {
  platform::LocalTime t = platform::host().now();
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
                                const ClockSnapshot& c, const FaxFields& fax) {
  std::string line;
  auto append = [&line](const std::string& text) {
    line += text;
    if (line.size() > kMaxLogLine) line.resize(kMaxLogLine);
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

namespace {

// Writes one line where it goes, or holds it while the run holds its output. Log lines are
// flushed by the caller.
void put_line(ExportRun& run, HeldLine::To to, const std::string& line) {
  if (run.log.holding) {
    run.log.held.push_back({to, line});
    return;
  }
  switch (to) {
    case HeldLine::To::kLog:
      if (run.log.file.is_open()) run.log.file.write_line(line);
      break;
    case HeldLine::To::kConsole:
      platform::host().console_line(line);
      break;
    case HeldLine::To::kError:
      platform::host().error_line(line);
      break;
  }
}

void flush_log(ExportRun& run) {
  if (!run.log.holding && run.log.file.is_open() && run.log.file.flush() != 0) log_failed(run);
}

}  // namespace

void write_log_line(ExportRun& run, const std::string& log_template, const std::string& message) {
  const std::string line =
      printable_text(expand_log_template(log_template, message, run.clock, run.fax));
  put_line(run, HeldLine::To::kLog, line);
  flush_log(run);
  if (run.state.log_to_console) put_line(run, HeldLine::To::kConsole, line);
}

void write_log_empty_line(ExportRun& run) {
  put_line(run, HeldLine::To::kLog, "");
  flush_log(run);
}

void release_held_output(ExportRun& run, size_t count) {
  const bool holding = run.log.holding;
  run.log.holding = false;
  count = std::min(count, run.log.held.size());
  // One write of the log for them all.
  for (size_t i = 0; i < count; ++i) put_line(run, run.log.held[i].to, run.log.held[i].text);
  flush_log(run);
  run.log.held.erase(run.log.held.begin(), run.log.held.begin() + count);
  run.log.holding = holding;
}

void log_failed(ExportRun& run) {
  // Said once: the lines that follow are lost the same way.
  if (run.log.failed) return;
  run.log.failed = true;
  const std::string line = "Unable to write log file " + run.settings.log_file;
  platform::host().error_line(printable_text(line));
  if (run.end_code == 0) run.end_code = 3;
}

void report_failure(ExportRun& run, uint8_t code, const std::string& message) {
  write_error_line(run, message);
  if (run.end_code == 0) run.end_code = code;
}

void write_error_line(ExportRun& run, const std::string& message) {
  write_log_line(run, run.settings.error_template, message);
  put_line(run, HeldLine::To::kError, printable_text(message));
}

bool open_log(ExportRun& run) {
  TextFile& log = run.log.file;
  // A link at the log's name is refused: the run would append to (and cut) another file.
  // A Ctrl-Z that cannot be cut only hides the new lines from DOS readers: logging goes on,
  // and the failure is said.
  // A new log is 0640: the operator's group may read it, nobody else may write it.
  if (log.open_append(run.settings.log_file, true, 0640) == 0 && log.drop_end_marker() != 0)
    log_failed(run);
  if (!log.is_open()) {
    // The callers say it; the lines of this run are lost.
    run.log.failed = true;
    if (run.end_code == 0) run.end_code = 3;
  }
  return log.is_open();
}

void close_log(ExportRun& run) {
  if (run.log.file.is_open() && run.log.file.close() != 0) log_failed(run);
}
