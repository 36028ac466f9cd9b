// The dry run (/N): the configuration, the area and every request are read and checked as a
// real run would, and one line per request says what a real run would do; nothing is written.
#pragma once

#include <memory>
#include <string>

#include "app/export_run.h"

// Opens the run's area through the factory. A directory of stored messages that exists but
// holds none is an empty area, not one that fails to open. With `read_only` (the dry run) a
// base that does not exist is not opened, since opening may create it (Hudson).
bool open_run_area(std::unique_ptr<MessageBase>& area, const std::string& identifier,
                   bool read_only);
// The line for the current request (after load_header), from the fax job's own number checks:
// "Message N: sender to recipient, phone P: queued" or "...: held: " + the reasons.
void plan_fax_job(ExportRun& run);
// The last line of a dry run.
void show_plan_summary(const RunState& state);
