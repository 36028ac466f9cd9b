// The fields of a request's subject: the number, the fax subject and the checks, from the
// subject and the prefix list alone.
#include "app/fax_subject.h"

#include <gtest/gtest.h>

namespace {

struct SubjectCase {
  std::string subject;
  std::vector<std::string> prefixes;  // {"-"}: no prefix list loaded
  std::string phone, fax_subject;
  bool wrong_digits, not_local, hold;
};

TEST(FaxSubject, FieldsAndChecksFromTheSubject) {
  const std::vector<std::string> none = {"-"};
  const std::vector<std::string> two = {"555", "444"};
  const std::string long_subject = "ZOZORUR: 555-1234 " + std::string(70, 'x') + "/late";
  const SubjectCase cases[] = {
      {"ZOZORUR: 555-1234 / Quarterly report", none, "555-1234", "Quarterly report", false, false,
       false},
      {"ZOZORUR: 555 12.34", none, "555 12.34", "   ", false, false, false},
      {"ZOZORUR: /", none, "", "", true, false, true},
      {"", none, "", "   ", true, false, true},
      {"ZOZORUR: 212-555-1234/x", none, "212-555-1234", "x", true, false, true},
      {"ZOZORUR: 555-12A4/x", none, "555-12A4", "x", true, false, true},
      // No blank: the whole subject is the number.
      {"ZOZORUR:5551234", none, "ZOZORUR:5551234", "   ", true, false, true},
      {"ZOZORUR:    5551234   /   hi", none, "5551234", "hi", false, false, false},
      {"ZOZORUR: 123456789012345678901234/x", none, "12345678901234567890", "x", true, false, true},
      // The subject is cut to 80 before it is read: a "/" beyond that is not seen.
      {long_subject, none, ("555-1234 " + std::string(70, 'x')).substr(0, 20), "   ", true, false,
       true},
      {"ZOZORUR: 444-1234", two, "444-1234", "   ", false, false, false},
      {"ZOZORUR: 333-1234", two, "333-1234", "   ", false, true, true},
      // The prefix is compared as written, separators included.
      {"ZOZORUR: 44-41234", two, "44-41234", "   ", false, true, true},
      {"ZOZORUR: 55", two, "55", "   ", true, true, true},
      {"ZOZORUR: 555-1234", {}, "555-1234", "   ", false, true, true},
  };
  for (const SubjectCase& c : cases) {
    LocalPrefixTable table;
    if (c.prefixes != none) {
      table.loaded = true;
      table.entries = c.prefixes;
    }
    const FaxSubject f = parse_fax_subject(c.subject, table);
    EXPECT_EQ(f.phone, c.phone) << c.subject;
    EXPECT_EQ(f.subject, c.fax_subject) << c.subject;
    EXPECT_EQ(f.wrong_digits, c.wrong_digits) << c.subject;
    EXPECT_EQ(f.not_local, c.not_local) << c.subject;
    EXPECT_EQ(f.hold_job, c.hold) << c.subject;
  }
}

}  // namespace
