// The checks a fax number must pass to be queued: how many digits, whether a leading "+" may
// stand for an international number, and which local prefixes it must begin with. Without the
// keys DIGITS, INTERNATIONAL and PREFIXLENGTH the classic rules hold: exactly seven digits, and
// the first three characters as written equal to a prefix entry.
#pragma once

#include <string>
#include <vector>

struct NumberRules {
  int min_digits = 7, max_digits = 7;  // DIGITS: "7" or a range "7-15"
  bool international = false;          // INTERNATIONAL=YES: one leading "+"
  // PREFIXLENGTH: 0 for the classic three-character comparison; else entries are cut to this
  // many characters and a number matches an entry that it begins with, separators ignored.
  int prefix_length = 0;
};

constexpr int kMaxPrefixLength = 20;

// The longest prefix entry kept from the list.
constexpr size_t kPrefixEntryWidth = kMaxPrefixLength;

struct NumberVerdict {
  bool wrong_digits = false;  // a character other than digits and separators, or a bad count
  bool not_local = false;     // a prefix list is loaded and the number begins with no entry
  // The number does not begin with a digit (or the "+" that INTERNATIONAL allows): a sender
  // would take "-5551234" for an option.
  bool bad_start = false;
  bool fails() const { return wrong_digits || not_local || bad_start; }
};

// Why a number fails, in words ("wrong number of digits, no local prefix"); empty when it
// passes.
std::string number_problems(const NumberVerdict& verdict);

// Checks a number as taken from a subject (blanks at both ends removed). `prefixes` is
// consulted only when `prefixes_loaded`.
NumberVerdict check_number(const std::string& phone, const NumberRules& rules,
                           const std::vector<std::string>& prefixes, bool prefixes_loaded);

// The number's digits alone, for a sender that dials nothing else.
std::string number_digits(const std::string& phone);

// Configuration values; false when the text is not one (the rules stay as they were).
bool parse_digits_rule(const std::string& value, NumberRules& rules);
bool parse_international_rule(const std::string& value, NumberRules& rules);
bool parse_prefix_length(const std::string& value, NumberRules& rules);
