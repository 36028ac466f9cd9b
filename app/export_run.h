// The records of one export run: settings, run state, the log, the fax job writer's state, the
// local prefix list and the queue's files, held together in `ExportRun` and handed to the run's
// free functions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/fax_subject.h"
#include "app/run_log.h"
#include "app/run_settings.h"
#include "msgbase/message_base.h"
#include "msgbase/text_file.h"
#include "queue/batch_file.h"
#include "queue/job_journal.h"
#include "queue/job_ledger.h"

struct RunState : RunOptions {
  std::unique_ptr<MessageBase> area;
  // Wide enough for any number of jobs one run can meet.
  int32_t msgs_read = 0;  // messages whose subject carried the key
  int32_t good_jobs = 0;  // queued in the batch file
  int32_t held_jobs = 0;  // diverted to the hold directory
  // A message could not be read, copied or deleted; it stays in the area (exit code 4).
  bool messages_left = false;
  bool cover_missing = false;  // the cover page is not there: fax files get none
  // A receipt could not be made due or posted (exit code 4); a later run posts what is due.
  bool receipts_failed = false;
  // The stop signal that ended the scan before the area's end (exit code 6); a signal after
  // the last job stops nothing.
  int stopped_by = 0;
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

// Opens the configured area; the factory by default, a stand-in in tests.
using AreaOpener = std::function<bool(std::unique_ptr<MessageBase>&, const std::string&)>;
using AreaCloser = std::function<bool(std::unique_ptr<MessageBase>&)>;

struct ExportRun {
  ExportRun() = default;
  ExportRun(const ExportRun&) = delete;  // `settings` refers to this run's own `loaded`
  ExportRun& operator=(const ExportRun&) = delete;

  std::vector<std::string> args;  // the program's arguments, without its name

  // The configuration, filled by load_configuration alone; every step reads it as `settings`.
  RunSettings loaded;
  const RunSettings& settings = loaded;
  RunState state;
  LocalPrefixTable prefixes;

  RunLog log;  // with the clock snapshot and the current fax job that its macros show
  TextFile cover;
  FaxJobState job;
  BatchFile batch;
  TextFile run_lock;  // held from the start to the end: one run at a time per fax directory
  JobLedger ledger;
  JobJournal journal;  // appended to only: the run keeps no job of it in memory

  // Set once the run has ended (usage shown, configuration missing, fatal stop).
  bool ended = false;
  int exit_code = 0;
  // The exit code of a run that ends normally but met a failure it went on after (2: the
  // area cannot be written; 3: a file of the run could not be read or written); 0 leaves it
  // to the run's outcome, where a lost log line (RunLog::failed) counts as 3.
  int end_code = 0;
  // What keeps the run from scanning, found before the log was open (reported after it).
  std::string start_problem;
  // A dry run's findings where a request's fax file would be written or copied (see dry_run.h).
  std::string dry_fax_out_problem, dry_hold_problem;

  AreaOpener open_area;
  AreaCloser close_area;
};

// The version as the banner names it.
inline constexpr const char* kBannerLine =
    "RelayDoc -- FAX Message Base Export Utility, " RELAYDOC_VERSION_TEXT;
