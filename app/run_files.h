// The start of an export run: its configuration read, then the files it works with opened (the
// run lock, the batch file and the log) and those it reads checked (cover page, prefix list).
#pragma once

#include "app/export_run.h"

// Reads the configuration (read_configuration), takes the run lock and opens the batch file
// and the log (not in a dry run), and loads the prefix list. False when the run has ended: the
// configuration unusable (exit code 1), or another run holds the fax directory (5, or 6 after
// a stop signal).
bool load_configuration(ExportRun& run);
