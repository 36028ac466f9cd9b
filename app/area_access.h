// Whether the run may change the configured area: its directories and files must be writable,
// or a deletion would fail after the job was queued, run after run.
#pragma once

#include <string>

// False when a directory or file of the area named by `identifier` may not be written.
bool area_writable(const std::string& identifier);
