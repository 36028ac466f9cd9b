// The fields of a request's subject (see fax_subject.h).
#include "app/fax_subject.h"

#include <algorithm>

#include "msgbase/text_helpers.h"

namespace {

// Splits a message subject into phone number and fax subject by cutting at the first blank and
// then at the first slash, and has check_number decide whether the job is held.
constexpr size_t kMaxSubject = 80;
constexpr size_t kMaxPhone = 20;

}  // namespace

FaxSubject parse_fax_subject(const std::string& message_subject, const LocalPrefixTable& prefixes,
                             const NumberRules& rules) {
  FaxSubject f;
  // substr(0, n) cuts to n characters.
  std::string text = message_subject.substr(0, kMaxSubject);
  const size_t blank = text.find(' ');
  if (blank != std::string::npos) text = text.substr(blank + 1);
  text = trim_left(text, ' ').substr(0, kMaxSubject);
  const size_t slash = text.find('/');
  if (slash != std::string::npos) {
    // A slash in first place leaves an empty number, which then fails the digit count. A longer
    // number is cut to 20 characters before its trailing blanks go.
    f.phone = trim_right(text.substr(0, std::min(slash, kMaxPhone)), ' ');
    f.subject = trim_left(text.substr(slash + 1), ' ').substr(0, kMaxSubject);
  } else {
    f.phone = trim(text, ' ').substr(0, kMaxPhone);
    f.subject = "   ";
  }
  const NumberVerdict v = check_number(f.phone, rules, prefixes.entries, prefixes.loaded);
  f.wrong_digits = v.wrong_digits;
  f.not_local = v.not_local;
  f.bad_start = v.bad_start;
  f.hold_job = v.fails();
  return f;
}
