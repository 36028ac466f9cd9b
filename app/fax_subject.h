// The fields a fax request carries in its subject: the phone number, the fax subject, and the
// checks that decide whether the job is queued or held for the operator.
#pragma once

#include <string>
#include <vector>

#include "app/number_rules.h"

// Local telephone prefixes; no local check when not loaded.
struct LocalPrefixTable {
  std::vector<std::string> entries;
  bool loaded = false;
};

struct FaxSubject {
  std::string phone;    // at most 20 characters
  std::string subject;  // at most 80; three blanks when the subject has no "/"
  bool wrong_digits =
      false;               // a digit count the rules refuse, or a character other than a separator
  bool not_local = false;  // a prefix list is loaded and no entry begins the number
  bool bad_start = false;  // the number begins with neither a digit nor an allowed "+"
  bool hold_job = false;   // any of the above
};

// The fields of a message's subject: after its first word (normally the search key) comes the
// number, up to a "/", and after the "/" the fax subject. The number is checked by `rules`.
FaxSubject parse_fax_subject(const std::string& message_subject, const LocalPrefixTable& prefixes,
                             const NumberRules& rules = NumberRules());
