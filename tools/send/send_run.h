// What one relaydoc-send command works with: the settings as loaded and the log, which it
// shares with relaydoc, and what it keeps of its own.
#pragma once

#include "app/fax_subject.h"
#include "app/run_log.h"
#include "app/run_settings.h"
#include "queue/batch_file.h"

struct SendRun {
  SendRun(const RunSettings& loaded, RunLog& run_log) : settings(loaded), log(run_log) {}

  const RunSettings& settings;
  RunLog& log;
  bool quiet = false;            // /Q: no console lines but problems
  LocalPrefixTable prefixes;     // what the number rules of the hold commands check against
  BatchFile batch;               // where released and refused jobs are queued again
  bool receipts_failed = false;  // a receipt stays due for a later run (exit code 4)
};
