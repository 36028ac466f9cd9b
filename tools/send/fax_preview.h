// relaydoc-send preview: the pages of a queued or held fax file rendered as PNG images with the
// tools the configured sender renders text with, so that the operator can look at a job first.
#pragma once

#include <string>

#include "app/export_run.h"

// The renderer of a sender's pages: efax's efix for EFAX, otherwise ghostscript's text printer
// gslp.ps, as mgetty-fax's faxspool runs it.
enum class PreviewRenderer { kGhostscript, kEfix };
PreviewRenderer preview_renderer(const std::string& sender);

// Renders the fax file `name` (a bare name, looked up in HOLDDIR, then in FAXOUT) into
// `png_dir` as NAME-p001.png, NAME-p002.png, ... (one image per page); the exit code.
int run_preview(ExportRun& run, const std::string& name, const std::string& png_dir);
