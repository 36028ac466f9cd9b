// The number checks (see number_rules.h).
#include "app/number_rules.h"

#include <algorithm>

namespace {

// Decides whether a phone number may be queued, and parses the configuration values that set the
// limits for that decision. The parsers fill a NumberRules, check_number applies it to a number
// and sets one flag for each kind of failure, and number_problems turns the flags into words.
// Nothing is kept between calls.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_separator(char c) { return c == ' ' || c == '-' || c == '.'; }

std::string without_separators(const std::string& text) {
  std::string out;
  for (char c : text)
    if (!is_separator(c)) out += c;
  return out;
}

// A whole decimal number of one or two digits.
bool small_number(const std::string& text, int& n) {
  if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), is_digit))
    return false;
  n = std::stoi(text);
  return true;
}

}  // namespace

// The checks are independent, so one number can fail several: "55" against the prefixes 555 and
// 444 has too few digits and is not local either.
NumberVerdict check_number(const std::string& phone, const NumberRules& rules,
                           const std::vector<std::string>& prefixes, bool prefixes_loaded) {
  NumberVerdict v;
  int digits = 0;
  for (size_t i = 0; i < phone.size(); ++i) {
    const char ch = phone[i];
    if (is_digit(ch)) {
      ++digits;
    } else if (ch == '+' && i == 0 && rules.international) {
      // The international mark, only in front.
    } else if (!is_separator(ch)) {
      v.wrong_digits = true;
    }
  }
  if (digits < rules.min_digits || digits > rules.max_digits) v.wrong_digits = true;
  // An empty number has the wrong count of digits, and that is all that is wrong with it.
  if (!phone.empty() && !is_digit(phone[0]) && !(phone[0] == '+' && rules.international))
    v.bad_start = true;
  if (!prefixes_loaded) return v;
  // Starts as not local and is cleared by a match, so a list that is loaded but empty fails every
  // number.
  v.not_local = true;
  if (rules.prefix_length == 0) {
    // Separators count here: "44-41234" gives "44-", which does not equal the entry "444".
    const std::string head = phone.substr(0, std::min<size_t>(3, phone.size()));
    for (const std::string& entry : prefixes)
      if (head == entry.substr(0, std::min<size_t>(3, entry.size()))) v.not_local = false;
    return v;
  }
  const std::string number = without_separators(phone);
  for (const std::string& entry : prefixes) {
    // The entry is cut first and stripped afterwards: with a length of 4, "44-41" becomes "44-4"
    // and then "444", which "44-41234" matches as 4441234.
    const std::string prefix =
        without_separators(entry.substr(0, static_cast<size_t>(rules.prefix_length)));
    // An entry with nothing left after stripping is skipped, because an empty prefix would match
    // every number.
    if (!prefix.empty() && number.compare(0, prefix.size(), prefix) == 0) v.not_local = false;
  }
  return v;
}

std::string number_digits(const std::string& phone) {
  std::string out;
  for (char c : phone)
    if (is_digit(c)) out += c;
  return out;
}

// "7" sets both limits to 7, and "7-15" is split at the dash. "7-" and "-7" fail on their empty
// half, "15-7" on its order.
bool parse_digits_rule(const std::string& value, NumberRules& rules) {
  const size_t dash = value.find('-');
  int low = 0, high = 0;
  if (dash == std::string::npos) {
    if (!small_number(value, low)) return false;
    high = low;
  } else if (!small_number(value.substr(0, dash), low) ||
             !small_number(value.substr(dash + 1), high)) {
    return false;
  }
  // A number field holds 20 characters.
  if (low < 1 || high < low || high > 20) return false;
  rules.min_digits = low;
  rules.max_digits = high;
  return true;
}

bool parse_international_rule(const std::string& value, NumberRules& rules) {
  if (value != "YES" && value != "NO") return false;
  rules.international = value == "YES";
  return true;
}

bool parse_prefix_length(const std::string& value, NumberRules& rules) {
  int n = 0;
  if (!small_number(value, n) || n < 1 || n > kMaxPrefixLength) return false;
  rules.prefix_length = n;
  return true;
}

std::string number_problems(const NumberVerdict& v) {
  std::string why;
  auto add = [&why](bool on, const char* text) {
    if (on) why += std::string(why.empty() ? "" : ", ") + text;
  };
  add(v.wrong_digits, "wrong number of digits");
  add(v.not_local, "no local prefix");
  add(v.bad_start, "does not begin with a digit");
  return why;
}
