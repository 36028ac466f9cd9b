// The dry run (/N): the configuration, the area and every request are read and checked as a
// real run would, and one line per request says what a real run would do; nothing is written.
#pragma once

#include <memory>
#include <string>

#include "app/export_run.h"

// The line for the current request (after load_header), from the fax job's own number checks:
// "Message N: sender to recipient, phone P: queued" or "...: held: " + the reasons.
void plan_fax_job(ExportRun& run);
// The last line of a dry run.
void show_plan_summary(const RunState& state);
// What a dry run finds where the real run would write: a fax directory where the lock file,
// the batch file or the ledger could not be opened becomes the run's start problem (exit code
// 3, as the real run stops there), a log that could not be opened a warning (3 at the end);
// FAXOUT and HOLDDIR wait for the requests that need them (report_dry_run_writes).
void check_run_writes(ExportRun& run);
// After the scan of a dry run: FAXOUT that a request would be written to (3) and HOLDDIR that a
// held request would be copied to (4) when the real run could not, each said with its reason.
void report_dry_run_writes(ExportRun& run);
