// The configuration: defaults, the [FAXDIRS] section of RELAYDOC.INI, the console display of
// each value, and the files the run writes to (batch file, log) or reads (cover page, prefixes).
#pragma once

#include <cstdint>
#include <string>

#include "app/fax_subject.h"
#include "app/run_log.h"
#include "app/run_settings.h"

// Finds the configuration file (the one named with /C, else RELAYDOC.INI in the RELAYDOC
// directory, the current directory or /etc/relaydoc, the first that has it) and fills the
// settings; the log takes its part of them and opens the system log. Opens nothing else. False
// when the configuration cannot be used (said on standard error; exit code 1): the file or its
// section missing or unread, or a value the programs cannot work with.
bool read_configuration(const RunOptions& options, RunSettings& settings, RunLog& log);
// Whether one of two directories is the other or lies inside it.
bool directories_overlap(const std::string& a, const std::string& b);

// "Warning: " + text on standard error at once, and kept for the log (RunLog::warnings).
void warn(RunLog& log, const std::string& text);

// Loads the local prefix list, one prefix a line. Nonzero: the list could not be opened or
// read whole, and is not loaded.
uint16_t load_prefix_list(LocalPrefixTable& table, const std::string& name);
// The same for a list that may be missing: 0 when there is none (no local check), else the code
// of a search that failed or of a list that is there and did not load (a FIFO, a read error),
// which must not let every number pass.
uint16_t load_prefix_list_if_there(LocalPrefixTable& table, const std::string& name);
