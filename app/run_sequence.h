// One export run from the banner to the exit code: command line, external program, the scan
// loop over the area, statistics, shutdown and the fatal stop.
#pragma once

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/export_run.h"

// The whole run; returns the exit code.
int run_relaydoc(ExportRun& run);
// Entry point of the program: the run with the factory's areas.
int relaydoc_main(int argc, char** argv);

void run_external_program(ExportRun& run);
// Opens the area and exports every message with the key; false after a fatal stop.
bool scan_area(ExportRun& run);
void close_run(ExportRun& run);
// Closes the area of the run (close_run does it too).
void close_run_area(ExportRun& run);
// Closes the area, then posts the receipts the journal holds due (the run's and those an
// earlier run or relaydoc-send left).
void post_run_receipts(ExportRun& run);
// Logs the fatal line, shuts down and marks the run ended with `code`.
void fatal_stop(ExportRun& run, uint8_t code);
