// The configuration: defaults, the [FAXDIRS] section of RELAYDOC.INI, the console display of
// each value, and the files the run writes to (batch file, log) or reads (cover page, prefixes).
#pragma once

#include "app/export_run.h"

// Finds the configuration file (the one named with /C, else RELAYDOC.INI in the RELAYDOC
// directory, the current directory or /etc/relaydoc, the first that has it), fills the
// settings and the prefix list and opens the batch file and the log (not in a dry run). False
// when the run has ended: the configuration file or its section missing (exit code 1).
bool load_configuration(ExportRun& run);

// The same without opening anything: the settings alone, for the programs beside the run.
bool read_configuration(ExportRun& run);
// The host path of a name, made absolute and with "." and ".." taken out, so that two
// spellings of one file compare equal; empty when it cannot be resolved.
std::string full_host_path(const std::string& name, bool for_create);
// Whether one of two directories is the other or lies inside it.
bool directories_overlap(const std::string& a, const std::string& b);

// "Warning: " + text on standard error at once, and in the log once it has begun.
void warn(ExportRun& run, const std::string& text);

// Loads the local prefix list, one prefix a line. Nonzero: the list could not be opened or
// read whole, and is not loaded.
uint16_t load_prefix_list(LocalPrefixTable& table, const std::string& name);
