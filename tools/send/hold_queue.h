// The hold queue: the fax files that relaydoc put into HOLDDIR because their number failed a
// check, listed, shown, released to the batch file (with a new number if need be) or dropped.
#pragma once

#include <string>
#include <vector>

#include "queue/fax_names.h"
#include "tools/send/send_run.h"

struct HoldRequest {
  std::string command;  // list, show, release, drop
  std::string file;     // a name in the hold directory
  std::string phone;    // release --phone
  bool has_phone = false;
  bool force = false;  // release --force: a number that fails the rules is released all the same
};

// The fields of a fax file's header block ("Date : ", "From : ", "To   : ", "Phone: ").
struct FaxHeader {
  std::string date, sender, recipient, phone;
  bool found = false;
};
FaxHeader read_fax_header(const std::string& text);

// Whether `name` names a file of a directory by itself: no directory part, no drive, not "." or
// "..". The hold and preview commands take only such names.
bool is_bare_name(const std::string& name);
// 0 when `name` may name a fax file of a directory; otherwise says why (`not_bare` and the name
// for a name with a directory part, "Not a held fax: " for a DOS device name) and returns the
// exit code (1).
int check_fax_name(const std::string& name, const std::string& not_bare);

inline constexpr size_t kMaxReleaseLine = 1024;
// Whether the text file `name` holds `line` (a file that is not there holds nothing; one that
// cannot be read counts as holding it, so that nothing is queued twice on a guess).
bool holds_line(const std::string& name, const std::string& line);
// Opens and locks the journal (waiting 15 s for another release), and ends the release that it
// names, if any (recover_release). dos::kFileNotFound when there is none and not `create`.
uint16_t open_journal(SendRun& run, TextFile& journal, bool create);
// Ends a release that was cut short, whatever the point: a file still in HOLDDIR stays held
// (a copy in FAXOUT is removed), a file in FAXOUT whose batch line is in neither the batch file
// nor the work file gets it now. Then the journal is emptied.
uint16_t recover_release(SendRun& run, TextFile& journal);

// 0 when `name` is a held fax that the hold commands may take (a bare name of a regular file
// of HOLDDIR, confined as the batch lines are); otherwise says why on standard error and
// returns the exit code. Release and drop ask it before their log lines begin, so that a
// mistake leaves no empty pair of lines in the log.
int check_held_fax(const SendRun& run, const std::string& name);

// Runs one hold command; the exit code.
int run_hold_command(SendRun& run, const HoldRequest& request);
