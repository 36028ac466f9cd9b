// The records of one export run: settings, run state, clock snapshot, the current fax job and
// the local prefix list, held together in `ExportRun` and handed to the run's free functions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/delivery_settings.h"
#include "app/fax_subject.h"
#include "app/number_rules.h"
#include "msgbase/message_base.h"
#include "msgbase/text_file.h"
#include "queue/batch_file.h"
#include "queue/job_journal.h"
#include "queue/job_ledger.h"

// Texts of the last clock reading, ready for log lines, fax file names and cover pages.
struct ClockSnapshot {
  std::string month, day, short_year, long_year, month_name, day_name;
  std::string hour, minute, second, hundredths;
  std::string short_date, long_date, time_24, time_12;
};

struct RunSettings {
  std::string config_dir;   // ends with a separator, or empty with /C
  std::string config_file;  // the configuration file's name
  std::string fax_out_dir;  // FAXOUT
  std::string area_id;      // MSGAREAID
  std::string fax_dir;      // FAXDIR: where the batch file lives
  std::string hold_dir;     // HOLDDIR
  std::string log_file;     // LOGFILE
  std::string log_style;    // LOGSTYLE
  std::string normal_template, error_template, begin_template;
  std::string ext_export, ext_program, ext_arguments;  // EXTEXPORT and its two parts
  std::string batch_file;                              // BATCHFILE
  std::string batch_path;                              // fax directory + batch file
  std::string search_key;
  int16_t key_start = 1;
  int16_t key_length = 8;
  std::string left_margin, cover_margin;  // 0 to 20 blanks
  std::string cover_file;                 // empty: fax files get no cover page
  std::string prefix_file;
  size_t log_width = 80;       // LOGWIDTH: the cut of a log line; 0 keeps whole lines
  bool log_lf = false;         // LOGEOL=LF: log lines end in LF alone (else CR LF)
  int syslog_facility = -1;    // SYSLOG: the system log's facility; -1: none
  uint32_t fax_mode = 0600;    // FAXMODE: permission bits of every fax file, queued or held
  uint16_t group_commit = 64;  // GROUPCOMMIT: jobs made durable together before their deletions
  NumberRules numbers;         // DIGITS, INTERNATIONAL, PREFIXLENGTH
  DeliverySettings delivery;   // the fax sender (relaydoc-send) and FAXCHARSET
  std::string config_error;    // the first value that the run cannot work with
};

// What the command line sets for a run.
struct RunOptions {
  bool quiet = false;
  bool log_to_console = false;
  bool dry_run = false;     // /N: reads everything, writes nothing
  std::string config_name;  // /C
  std::string cover_name;   // /P
};

struct RunState : RunOptions {
  std::unique_ptr<MessageBase> area;
  // Wide enough for any number of jobs one run can meet.
  int32_t msgs_read = 0;  // messages whose subject carried the key
  int32_t good_jobs = 0;  // queued in the batch file
  int32_t held_jobs = 0;  // diverted to the hold directory
  // A message could not be read, copied or deleted; it stays in the area (exit code 4).
  bool messages_left = false;
  bool log_to_stderr = false;  // LOGFILE=- or /dev/stderr: the log lines go to standard error
  // The stop signal that ended the scan before the area's end (exit code 6); a signal after
  // the last job stops nothing.
  int stopped_by = 0;
};

// The current fax job; kept until the next one (log macros and cover fields read it).
struct FaxFields : FaxSubject {
  std::string sender, recipient;
};

// A line said while the log holds its output (see RunLog), and where it goes.
struct HeldLine {
  enum class To { kLog, kConsole, kError, kSystemLog };
  To to = To::kLog;
  std::string text;
  int level = 0;  // kSystemLog: the line's level (platform::log_level)
};

// What the fax job writer keeps from one job to the next: the fax file of the job at hand, the
// name counter, and FAXOUT and HOLDDIR held open for the run, so that a job looks up its names
// in them alone (platform::kNoHandle: by their paths, as when they could not be opened).
struct FaxJobState {
  TextFile file;
  platform::Handle out_dir = platform::kNoHandle, hold_dir = platform::kNoHandle;
  uint16_t counter = 0;
  std::string name, path;  // of the job's fax file
  uint32_t body_crc = 0;   // of the last body the fax writer read
};

// The log of a run, as clock_log.h writes it: its file, whether a line of it was lost, and the
// lines held back while a group of jobs is open, so that each job's lines (log, console and
// standard error) and those said about its deletion come out together, in job order.
struct RunLog {
  TextFile file;
  bool failed = false;   // the log did not open or a write to it failed (said once)
  bool holding = false;  // lines wait in `held`
  std::vector<HeldLine> held;
};

// Opens the configured area; the factory by default, a stand-in in tests.
using AreaOpener = std::function<bool(std::unique_ptr<MessageBase>&, const std::string&)>;
using AreaCloser = std::function<bool(std::unique_ptr<MessageBase>&)>;

struct ExportRun {
  std::vector<std::string> args;     // the program's arguments, without its name
  std::string program = "relaydoc";  // before each line on standard error, and in the system log
  std::string title = "RelayDoc";    // in the begin and end lines
  RunSettings settings;
  RunState state;
  ClockSnapshot clock;
  FaxFields fax;
  LocalPrefixTable prefixes;

  RunLog log;
  TextFile cover;
  FaxJobState job;
  BatchFile batch;
  TextFile run_lock;  // held from the start to the end: one run at a time per fax directory
  JobLedger ledger;
  JobJournal journal;  // appended to only: the run keeps no job of it in memory

  // Warnings met before the log began; logged after its begin line.
  std::vector<std::string> warnings;

  // Set once the run has ended (usage shown, configuration missing, fatal stop).
  bool ended = false;
  int exit_code = 0;
  // The exit code of a run that ends normally but met a failure it went on after (2: the
  // area cannot be written; 3: a file of the run could not be read or written); 0 leaves it
  // to the run's outcome.
  int end_code = 0;
  // What keeps the run from scanning, found before the log was open (reported after it).
  std::string start_problem;
  // A dry run's findings where a request's fax file would be written or copied (see dry_run.h).
  std::string dry_fax_out_problem, dry_hold_problem;

  AreaOpener open_area;
  AreaCloser close_area;
};

// The version as the banner and the begin lines of the log name it (a macro, so that the
// texts below are joined when compiled).
#define RELAYDOC_VERSION_TEXT "Ver. 1.00, beta"
inline constexpr const char* kBannerLine =
    "RelayDoc -- FAX Message Base Export Utility, " RELAYDOC_VERSION_TEXT;

// Log templates.
inline constexpr const char* kDefaultLine = "$DM-$DD-$DY $TH:$TM:$TS  $LM";
inline constexpr const char* kDefaultBegin =
    "$DM-$DD-$DY $TH:$TM:$TS  RelayDoc, " RELAYDOC_VERSION_TEXT;
inline constexpr const char* kFrontDoorBegin =
    "---------- $DN $DD $MN $DY, RelayDoc, " RELAYDOC_VERSION_TEXT;
inline constexpr const char* kBinkleyBegin =
    "+ $DD $MN $TH:$TM:$TS RLDC begin, RelayDoc, " RELAYDOC_VERSION_TEXT;
