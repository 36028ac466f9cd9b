// The log of a run (`RunLog`): its templates and destinations as the settings give them, the
// clock snapshot and the fax job fields its $-macros show, and the lines it holds back. Both
// programs write their log through clock_log.h.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/charsets.h"
#include "app/fax_subject.h"
#include "msgbase/text_file.h"

// The version as the banner and the begin lines of the log name it (a macro, so that the
// texts below are joined when compiled).
#define RELAYDOC_VERSION_TEXT "Ver. 1.00, beta"

// Log templates.
inline constexpr const char* kDefaultLine = "$DM-$DD-$DY $TH:$TM:$TS  $LM";
inline constexpr const char* kDefaultBegin =
    "$DM-$DD-$DY $TH:$TM:$TS  RelayDoc, " RELAYDOC_VERSION_TEXT;
inline constexpr const char* kFrontDoorBegin =
    "---------- $DN $DD $MN $DY, RelayDoc, " RELAYDOC_VERSION_TEXT;
inline constexpr const char* kBinkleyBegin =
    "+ $DD $MN $TH:$TM:$TS RLDC begin, RelayDoc, " RELAYDOC_VERSION_TEXT;

constexpr size_t kMaxLogLine = 80;

// Texts of the last clock reading, ready for log lines, fax file names and cover pages.
struct ClockSnapshot {
  std::string month, day, short_year, long_year, month_name, day_name;
  std::string hour, minute, second, hundredths;
  std::string short_date, long_date, time_24, time_12;
};

// The current fax job; kept until the next one (log macros and cover fields read it).
struct FaxFields : FaxSubject {
  std::string sender, recipient;
  // The charset of the texts above (an iconv name), for the console copy of the log lines
  // that show them; empty: the lines go to the console as they are.
  std::string charset;
};

// A line said while the log holds its output (see RunLog), and where it goes.
struct HeldLine {
  enum class To { kLog, kConsole, kError, kSystemLog };
  To to = To::kLog;
  std::string text;
  int level = 0;  // kSystemLog: the line's level (platform::log_level)
};

// The log: who writes it, where its lines go and in what form (taken from the settings once
// they are loaded, see take_log_settings), the fields its macros show, and its file, whether a
// line of it was lost, and the lines held back while a group of jobs is open, so that each
// job's lines (log, console and standard error) and those said about its deletion come out
// together, in job order.
struct RunLog {
  std::string program = "relaydoc";  // before each line on standard error, and in the system log
  std::string title = "RelayDoc";    // in the begin and end lines

  std::string file_name;  // LOGFILE
  std::string normal_template, error_template, begin_template;
  size_t width = kMaxLogLine;  // LOGWIDTH: the cut of a line; 0 keeps whole lines
  bool lf_line_ends = false;   // LOGEOL=LF
  int syslog_facility = -1;    // SYSLOG; -1: no system log (always so in a dry run)
  bool to_console = false;     // /L: each log line also on standard output
  bool to_stderr = false;      // LOGFILE=- or /dev/stderr: the log lines go to standard error
  // The console copy of the lines in the locale's charset (made at the first line echoed).
  std::unique_ptr<ConsoleText> console;

  // The clock its lines show: the run's snapshot (relaydoc's, taken at its steps), or with
  // `clock_each_line` the host clock read as each line is written (relaydoc-send, whose
  // senders may take minutes over a job).
  ClockSnapshot clock;
  bool clock_each_line = false;
  FaxFields fax;
  // Warnings met before the log began; relaydoc logs them after its begin line.
  std::vector<std::string> warnings;

  TextFile file;
  bool failed = false;   // the log did not open or a write to it failed (said once)
  bool holding = false;  // lines wait in `held`
  std::vector<HeldLine> held;
};
