// The fax job of one message: a text fax file (cover page, header block, body), the phone
// number checks, and either a line in the batch file or a copy in the hold directory.
#pragma once

#include "app/export_run.h"

// Works on the current message of the open area (after load_header). False after a fatal
// stop: the fax file could not be made or written, or the batch line could not be written.
bool write_fax_job(ExportRun& run);
// Takes a clock snapshot and advances the counter to a name free in the fax output and hold
// directories; false when all 999 names of this second are taken.
bool make_fax_file_name(ExportRun& run);
// Subject, phone and the three flags from the message's subject.
void extract_fax_fields(ExportRun& run, const std::string& message_subject);
