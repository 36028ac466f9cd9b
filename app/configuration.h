// The configuration: defaults, the [FAXDIRS] section of RELAYDOC.INI, the console display of
// each value, and the files the run writes to (batch file, log) or reads (cover page, prefixes).
#pragma once

#include "app/export_run.h"

// Fills the settings and the prefix list and opens the batch file and the log. False when the
// run has ended (usage shown, or the configuration file or its section missing: exit code 1).
bool load_configuration(ExportRun& run);

// Internal steps, visible for tests.
bool find_config_section(ExportRun& run, TextFile& file);
void read_config_keys(ExportRun& run, TextFile& file);
// One key line applied to the settings; the console line it shows, empty for none.
std::string apply_config_line(ExportRun& run, const std::string& line);
void open_run_files(ExportRun& run);
void load_prefix_list(LocalPrefixTable& table, const std::string& name);
void set_default_settings(ExportRun& run);
