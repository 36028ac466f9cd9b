// Cover pages: the operator's template copied into each fax file, with fixed-width fields
// filled from the job and the clock, "$$" for a dollar sign and "$PAGE" for a page break.
#pragma once

#include <functional>
#include <string>

#include "app/run_log.h"

struct ExportRun;

// Longest template line that is read; a field that ends a line may grow it to 99 characters.
constexpr size_t kMaxCoverLine = 100;

// Writes the cover page into the open fax file; does nothing without a template. False when
// the template could not be read (the job then fails like a failed write).
bool write_cover_page(ExportRun& run);
// Fills every field of the line from the "$" at `p` on.
void expand_cover_fields(std::string& line, size_t p, const FaxFields& fax,
                         const ClockSnapshot& clock);
// The same with the values that `value_of` gives for a code's two letters (false: no code,
// the text stays as written). Receipts fill their templates through it too.
void expand_template_fields(std::string& line, size_t p,
                            const std::function<bool(const std::string&, std::string&)>& value_of);
// The date and time codes of a template ($DS, $DL, $TA, $TD) from `clock`; false for another.
bool clock_field_value(const std::string& code, const ClockSnapshot& clock, std::string& value);
// Writes `value` into the field whose "$" is at `p`; the position of the next "$" to look at,
// or npos when the line is done.
size_t fill_cover_field(std::string& line, const std::string& value, size_t p);
