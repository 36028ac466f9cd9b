// relaydoc-send preview: the pages of a queued or held fax file as PNG images, drawn by the page
// renderer exactly as the sender gets them, so that the operator can look at a job first.
#pragma once

#include <string>

#include "tools/send/send_run.h"

// Renders the fax file `name` (a bare name, looked up in HOLDDIR, then in FAXOUT) into
// `png_dir` as NAME-p001.png, NAME-p002.png, ... (one image per page drawn by the page renderer,
// the pages every sender gets; four digits and more where the count needs them); the exit code.
int run_preview(SendRun& run, const std::string& name, const std::string& png_dir);
