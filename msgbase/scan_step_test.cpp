// SubjectKey: where a subject must carry the key, how much of it, and the letter case.
#include "msgbase/scan_step.h"

#include <gtest/gtest.h>

namespace {

TEST(SubjectKey, CarriesTheKeyFromItsStartAsFarAsItsLength) {
  const struct {
    size_t start, length;
    const char* text;
    const char* subject;
    bool matches;
  } cases[] = {
      {0, 8, "ZOZORUR:", "ZOZORUR: 5551234/Offer", true},
      {0, 8, "ZOZORUR:", "zOzOrUr: 5551234", true},  // letters in any case
      {0, 8, "ZOZORUR:", "AOZORUR: 5551234", false},
      {0, 8, "ZOZORUR:", "ZOZORUX: 5551234", false},
      {0, 8, "ZOZORUR:", "ZOZORUR", false},  // the subject ends first
      {0, 8, "ZOZORUR:", "", false},
      {0, 2, "[@", "{`", false},  // only letters change case
      {3, 3, "FAX", "Re fax now", true},
      {3, 3, "FAX", "Re", false},
      {0, 3, "ABCD", "ABCD", false},  // at most `length` characters are compared
      {5, 4, "", "abc", true},        // no characters there, and none asked for
      {0, 0, "", "anything", true},
  };
  for (const auto& c : cases) {
    const SubjectKey key{c.start, c.length, c.text};
    EXPECT_EQ(key.matches(c.subject), c.matches) << c.start << " " << c.text << " " << c.subject;
  }
}

}  // namespace
