// The number rules: the classic seven digits and three-character prefixes, and the keys that
// widen them.
#include "app/number_rules.h"

#include <gtest/gtest.h>

namespace {

NumberRules rules(const std::string& digits, const std::string& intl, const std::string& plen) {
  NumberRules r;
  if (!digits.empty()) {
    EXPECT_TRUE(parse_digits_rule(digits, r)) << digits;
  }
  if (!intl.empty()) {
    EXPECT_TRUE(parse_international_rule(intl, r)) << intl;
  }
  if (!plen.empty()) {
    EXPECT_TRUE(parse_prefix_length(plen, r)) << plen;
  }
  return r;
}

TEST(NumberRules, TableOfNumbers) {
  const std::vector<std::string> local = {"555", "77", "+4930", "0301234"};
  struct Row {
    std::string digits, intl, plen;  // keys; empty: unset
    std::string phone;
    bool prefixes;
    bool wrong_digits, not_local;
  } rows[] = {
      // Unset keys: exactly seven digits, separators blank, "-" and "."; first three as written.
      {"", "", "", "555-1234", true, false, false},
      {"", "", "", "555 12.34", true, false, false},
      {"", "", "", "555-12345", true, true, false},
      {"", "", "", "5551 23", true, true, false},
      {"", "", "", "555-12a4", true, true, false},
      {"", "", "", "+555123", true, true, true},
      {"", "", "", "", true, true, true},
      {"", "", "", "777-1234", true, false, true},
      {"", "", "", "777-1234", false, false, false},
      // A two-character entry never equals three characters (the classic rule).
      {"", "", "", "771-2345", true, false, true},
      // A long entry counts with its first three characters.
      {"", "", "", "030-1234", true, false, false},
      // Ranges and counts.
      {"7-15", "", "", "030 1234 5678", false, false, false},
      {"7-15", "", "", "123456", false, true, false},
      {"7-15", "", "", "1234567890123456", false, true, false},
      {"10", "", "", "0301234567", false, false, false},
      {"10", "", "", "030123456", false, true, false},
      // One leading "+" with INTERNATIONAL=YES, nowhere else.
      {"7-15", "YES", "", "+49 30 1234567", false, false, false},
      {"7-15", "NO", "", "+49 30 1234567", false, true, false},
      {"7-15", "YES", "", "49 +30 1234567", false, true, false},
      {"7-15", "YES", "", "++49 30 1234567", false, true, false},
      // Whole-length prefixes, separators ignored on both sides.
      {"7-15", "YES", "20", "+49 30 1234567", true, false, false},
      {"7-15", "YES", "20", "+49 40 1234567", true, false, true},
      {"7-15", "", "20", "77 1234 56", true, false, false},
      {"7-15", "", "20", "030-1234-999", true, false, false},
      {"7-15", "", "20", "030-1244-999", true, false, true},
      {"7-15", "", "3", "0309999999", true, false, false},
  };
  for (const Row& r : rows) {
    const NumberVerdict v =
        check_number(r.phone, rules(r.digits, r.intl, r.plen), local, r.prefixes);
    EXPECT_EQ(v.wrong_digits, r.wrong_digits) << r.phone << " " << r.digits << r.intl << r.plen;
    EXPECT_EQ(v.not_local, r.not_local) << r.phone << " " << r.digits << r.intl << r.plen;
  }
}

// A number is queued only when it begins with a digit, or with the "+" that INTERNATIONAL
// allows: a sender would take "-5551234" for an option. Its digits alone may be right.
TEST(NumberRules, ANumberBeginsWithADigitOrAnAllowedPlus) {
  const struct {
    const char* phone;
    const char* intl;
    bool bad_start;
  } rows[] = {
      {"555-1234", "NO", false}, {"-5551234", "NO", true},      {"-5551234", "YES", true},
      {".5551234", "NO", true},  {"+4930123456", "YES", false}, {"+4930123456", "NO", true},
      {"", "NO", false},         {"x5551234", "NO", true},
  };
  for (const auto& r : rows) {
    const NumberVerdict v = check_number(r.phone, rules("7-15", r.intl, ""), {}, false);
    EXPECT_EQ(v.bad_start, r.bad_start) << r.phone << " " << r.intl;
    EXPECT_EQ(v.fails(), v.bad_start || v.wrong_digits) << r.phone;
  }
  EXPECT_FALSE(check_number("-5551234", rules("", "", ""), {}, false).wrong_digits);
  EXPECT_TRUE(check_number("-5551234", rules("", "", ""), {}, false).fails());
}

TEST(NumberRules, KeyValues) {
  NumberRules r;
  for (const char* bad : {"", "x", "0", "8-7", "7-", "-7", "7-21", "100", "7 -15"})
    EXPECT_FALSE(parse_digits_rule(bad, r)) << bad;
  EXPECT_EQ(r.min_digits, 7);
  EXPECT_EQ(r.max_digits, 7);
  EXPECT_FALSE(parse_international_rule("Y", r));
  EXPECT_FALSE(parse_prefix_length("0", r));
  EXPECT_FALSE(parse_prefix_length("21", r));
  EXPECT_EQ(number_digits("+49-30 12.3"), "4930123");
}

}  // namespace
