// Whether the run may change the configured area: its directories and files must be writable,
// or a deletion would fail after the job was queued, run after run.
#pragma once

#include <cstdint>
#include <string>

// 0 when the directories and files of the area named by `identifier` may be written;
// dos::kAccessDenied when one may not; another code when a search for them failed.
uint16_t area_writable(const std::string& identifier);
