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
