// Cover page fields: fixed widths, fields at the end of a line, "$$" and unknown codes.
#include "app/cover_page.h"

#include "tests/support/test_support.h"

namespace {

// One template line and the text it has to become; the name identifies the row when it fails.
struct CoverCase {
  const char* name;
  std::string line, want;
};

TEST(CoverFields, Table) {
  FaxFields fax;
  fax.sender = "Alexander Longname-Smithson of Somewhere";  // 40 characters
  fax.recipient = "Bo";
  fax.phone = "555-1234";
  // Blanks are still a value: the three of them overwrite "$SB" one by one, without going through
  // the branch for empty values.
  fax.subject = "   ";
  ClockSnapshot clock;
  clock.short_date = "12-22-26";
  clock.long_date = "12-22-2026";
  clock.time_12 = "10:30 AM";
  clock.time_24 = "10:30:15";
  const std::string long_end = "From: $FN";
  // A field is the "$", its two letters and the blanks after them. "$TD   x" has six positions, so
  // "10:30:15" is cut to "10:30:" before the "x". "Bo" covers only "$T", which leaves the "N"
  // standing.
  const CoverCase cases[] = {
      {"field cut at its end", "|$FN                    |", "|Alexander Longname-Smit|"},
      {"field at line end grows", long_end, "From: " + fax.sender},
      {"short value keeps code letters", "[$TN   ]", "[BoN   ]"},
      {"two fields", "$PN         $DS      .", "555-1234    12-22-26 ."},
      {"dollar pair", "Cost $$5 $TD   x", "Cost $ 5 10:30:x"},
      {"subject without slash", "<$SB>", "<   >"},
      {"unknown code stays, next field filled", "$XY $$ $DL        |", "$XY $  12-22-2026 |"},
      {"field of the code alone", "$TA|", "10:|"},
      {"lone dollar at end", "price $", "price $"},
      {"dollar and one char", "price $X", "price $X"},
  };
  for (const auto& c : cases) {
    // A copy, since the fields are filled in place and the table is const.
    std::string line = c.line;
    expand_cover_fields(line, line.find('$'), fax, clock);
    EXPECT_EQ(line, c.want) << c.name;
  }
}

TEST(CoverFields, LineGrowsToNinetyNineAtMost) {
  FaxFields fax;
  fax.sender = std::string(52, 'S');
  ClockSnapshot clock;
  std::string line = std::string(60, '.') + "$FN";
  expand_cover_fields(line, line.find('$'), fax, clock);
  // Three characters replace "$FN" at positions 60 to 62 and 36 more are appended, which makes 99;
  // the last 13 of the 52 are dropped.
  EXPECT_EQ(line, std::string(60, '.') + std::string(39, 'S'));
}

TEST(CoverFields, EmptyValueBlanksTheField) {
  FaxFields fax;  // empty sender
  ClockSnapshot clock;
  std::string line = "[$FN    ] $TD  ";
  clock.time_24 = "10:30:15";
  expand_cover_fields(line, line.find('$'), fax, clock);
  EXPECT_EQ(line, "[       ] 10:30:15");
}

}  // namespace
