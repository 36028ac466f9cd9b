// The files relaydoc-send takes from a path that a file or a command names (a batch line, a
// hold or preview name): taken only when, resolved without following a link, it is a regular
// file directly in its configured directory, owned by this user (or the QUEUEOWNER user or
// group). A batch file is obeyed only when this user (or root, or QUEUEOWNER) owns it and
// others may not write it: in a directory that others may write, anyone could leave one.
#pragma once

#include <string>

#include "app/delivery_settings.h"
#include "platform/host.h"

enum class Confinement { kTaken, kMissing, kRefused };

// Looks at `name` for the directory `dir` (FAXOUT or HOLDDIR as configured, with its separator;
// `label` names it in the reason). kTaken: `host_path` is the file's host path. kMissing: there
// is no such file (in `dir` or elsewhere). kRefused: `reason` says why ("outside FAXOUT", "not a
// regular file", "owned by uid N", "linked elsewhere").
Confinement confine_file(const std::string& name, const std::string& dir, const std::string& label,
                         const DeliverySettings& owners, std::string& reason,
                         std::string& host_path);

// Why a batch (or work) file of this status may not be obeyed; empty when it may be.
std::string batch_file_refusal(const platform::FileStatus& st, const DeliverySettings& owners);
// The same rule for another file of the queue that steers what relaydoc-send does (the job
// journal), `label` naming it in the reason.
std::string queue_file_refusal(const platform::FileStatus& st, const DeliverySettings& owners,
                               const std::string& label);
