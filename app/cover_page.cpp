// Cover page writer (see cover_page.h).
#include "app/cover_page.h"

#include <algorithm>

#include "app/export_run.h"

namespace {

// The next "$" among the 80 positions from `a` on, or npos.
size_t next_dollar(const std::string& line, size_t a) {
  // A start past the end of the line skips the loop and gives npos, so callers need not check `a`
  // first.
  const size_t end = std::min(line.size(), a + 80);
  for (size_t i = a; i < end; ++i)
    if (line[i] == '$') return i;
  return std::string::npos;
}

// Job codes are tried first and the others go on to the clock codes; false from there makes
// expand_template_fields leave the text as written.
bool cover_value(const std::string& code, const FaxFields& fax, const ClockSnapshot& clock,
                 std::string& value) {
  if (code == "FN")
    value = fax.sender;
  else if (code == "TN")
    value = fax.recipient;
  else if (code == "PN")
    value = fax.phone;
  else if (code == "SB")
    value = fax.subject;
  else
    return clock_field_value(code, clock, value);
  return true;
}

}  // namespace

bool clock_field_value(const std::string& code, const ClockSnapshot& clock, std::string& value) {
  if (code == "DS")
    value = clock.short_date;
  else if (code == "DL")
    value = clock.long_date;
  else if (code == "TA")
    value = clock.time_12;
  else if (code == "TD")
    value = clock.time_24;
  else
    return false;
  return true;
}

// The value overwrites the three code characters and then only blanks, so the blanks after a code
// set the field's width. With "TO: $TN   PH", p = 4 and "ANNABEL", positions 4 to 9 take "ANNABE",
// the "P" at 10 stops the copy, and the "L" is dropped.
size_t fill_cover_field(std::string& line, const std::string& value, size_t p) {
  if (value.empty()) {
    // An empty value leaves the whole field blank rather than showing its code.
    for (size_t a = p; a < p + 3 && a < line.size(); ++a) line[a] = ' ';
    return next_dollar(line, p + 3);
  }
  size_t i = 0;
  size_t a = p;
  for (;;) {
    if (i < 3 && a < line.size()) {
      line[a] = value[i];  // the "$" and the code letters always take the value
    } else if (a >= line.size()) {
      // A field at the end of the line grows it, up to 99 characters.
      while (a < kMaxCoverLine - 1) {
        line.push_back(value[i]);
        ++i;
        ++a;
        if (i >= value.size()) return std::string::npos;
      }
      return std::string::npos;
    } else if (line[a] != ' ') {
      return line[a] == '$' ? a : next_dollar(line, a);
    } else {
      line[a] = value[i];
    }
    ++i;
    ++a;
    // The search resumes behind the copied text, so a "$" inside a value is not expanded as a
    // code.
    if (i >= value.size()) return next_dollar(line, a);
  }
}

void expand_cover_fields(std::string& line, size_t p, const FaxFields& fax,
                         const ClockSnapshot& clock) {
  expand_template_fields(line, p, [&](const std::string& code, std::string& value) {
    return cover_value(code, fax, clock, value);
  });
}

void expand_template_fields(std::string& line, size_t p,
                            const std::function<bool(const std::string&, std::string&)>& value_of) {
  while (p != std::string::npos && p < line.size()) {
    if (line[p] != '$') break;
    if (p + 1 < line.size() && line[p + 1] == '$') {
      // The second "$" becomes a blank instead of being erased, which keeps later columns in
      // place: "$$5" turns into "$ 5".
      line[p + 1] = ' ';
      p = line.find('$', p + 2);
      continue;
    }
    if (p + 2 >= line.size()) break;  // a "$" with fewer than two characters after it stays
    std::string value;
    if (value_of(line.substr(p + 1, 2), value)) {
      p = fill_cover_field(line, value, p);
    } else {
      // Only one position is skipped, because the rejected code may itself hold a "$": in "$A$FN"
      // the code "A$" fails and the field at p + 2 is still found.
      p = line.find('$', p + 1);  // not a code: left as written
    }
  }
}

bool write_cover_page(ExportRun& run) {
  if (run.settings.cover_file.empty() || run.state.cover_missing) return true;
  if (run.cover.open_read(run.settings.cover_file) != 0) return false;
  bool ok = true;
  std::string line;
  for (;;) {
    TextFile::ReadResult r = run.cover.read_line(kMaxCoverLine, line);
    if (r == TextFile::ReadResult::kEnd) break;
    if (r == TextFile::ReadResult::kError) {
      ok = false;
      // Reading goes on after an error, so later lines still reach the fax file; only kEnd leaves
      // the loop, and the result stays false.
      continue;
    }
    // This test must precede the field expansion, which would take "PA" for a code. Anything after
    // "$PAGE" on the line is dropped, and the form feed gets no margin.
    if (line.compare(0, 5, "$PAGE") == 0) {
      run.job.file.write_line("\f");
      continue;
    }
    const size_t p = line.find('$');
    if (p != std::string::npos) expand_cover_fields(line, p, run.log.fax, run.log.clock);
    // The margin is added after the expansion, so it neither shifts field positions nor counts
    // toward the 99 characters.
    run.job.file.write_line(run.settings.cover_margin + line);
  }
  (void)run.cover.close();  // only read
  return ok;
}
