// The fields of a request's subject (see fax_subject.h).
#include "app/fax_subject.h"

#include <algorithm>

#include "msgbase/text_helpers.h"

namespace {

constexpr size_t kMaxSubject = 80;
constexpr size_t kMaxPhone = 20;
constexpr int kPhoneDigits = 7;
constexpr size_t kPrefixLength = 3;

}  // namespace

FaxSubject parse_fax_subject(const std::string& message_subject, const LocalPrefixTable& prefixes) {
  FaxSubject f;
  // substr(0, n) cuts to n characters.
  std::string text = message_subject.substr(0, kMaxSubject);
  const size_t blank = text.find(' ');
  if (blank != std::string::npos) text = text.substr(blank + 1);
  text = trim_left(text, ' ').substr(0, kMaxSubject);
  const size_t slash = text.find('/');
  if (slash != std::string::npos) {
    f.phone = trim_right(text.substr(0, std::min(slash, kMaxPhone)), ' ');
    f.subject = trim_left(text.substr(slash + 1), ' ').substr(0, kMaxSubject);
  } else {
    f.phone = trim(text, ' ').substr(0, kMaxPhone);
    f.subject = "   ";
  }
  // Digits, and blanks, hyphens and full stops between them; anything else holds the job.
  int digits = 0;
  for (char ch : f.phone) {
    if (ch >= '0' && ch <= '9') {
      ++digits;
    } else if (ch != ' ' && ch != '-' && ch != '.') {
      f.wrong_digits = f.hold_job = true;
    }
  }
  if (digits != kPhoneDigits) f.wrong_digits = f.hold_job = true;
  if (prefixes.loaded) {
    // The prefix is compared with the number as written, separators included.
    const std::string head = f.phone.substr(0, std::min(kPrefixLength, f.phone.size()));
    f.not_local =
        std::find(prefixes.entries.begin(), prefixes.entries.end(), head) == prefixes.entries.end();
    if (f.not_local) f.hold_job = true;
  }
  return f;
}
