// Text helpers: a table per helper family, and the date masks.
#include "msgbase/text_helpers.h"

#include "msgbase/dos_dates.h"
#include "tests/support/test_support.h"

namespace {

// Checks the text helpers and the date functions of dos_dates.h on fixed inputs. The larger groups
// of cases stand in tables that a loop sends through the function, with the input as the failure
// message so that the failing row can be found. The date tests follow a date from its parts into a
// packed stamp and back, through masks into text, and from text into parts. The tests use no files
// and share no state.
TEST(TextHelpers, CaseTrimPad) {
  EXPECT_EQ(upper_text("abc\xe4Z1"), "ABC\xe4Z1");
  EXPECT_EQ(lower_char('Q'), 'q');
  // The byte is above 127, so it has no case here, just like \xe4 in the upper_text check.
  EXPECT_EQ(lower_char('\xc4'), '\xc4');
  EXPECT_EQ(trim_left("  a  ", ' '), "a  ");
  EXPECT_EQ(trim_right("  a  ", ' '), "  a");
  EXPECT_EQ(trim("xxaxx", 'x'), "a");
  EXPECT_EQ(trim("    ", ' '), "");
  EXPECT_EQ(pad_left("7", '0', 3), "007");
  EXPECT_EQ(pad_left("12345", '0', 3), "123");
  EXPECT_EQ(pad_right("ab", ' ', 4), "ab  ");
  EXPECT_EQ(pad_right("abcdef", ' ', 4), "abcd");
}

// A text with both separators, or with neither, gets "\\"; only "/" on its own leads to "/". The
// empty text must stay empty.
TEST(TextHelpers, BackslashFollowsTheTextsOwnSeparator) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"C:\\BBS", "C:\\BBS\\"},   {"C:\\BBS\\", "C:\\BBS\\"}, {"/srv/bbs", "/srv/bbs/"},
      {"/srv/bbs/", "/srv/bbs/"}, {"msgs", "msgs\\"},         {"", ""},
      {"C:\\a/b", "C:\\a/b\\"},
  };
  // Both forms are checked because one returns a changed copy and the other changes its argument
  // in place.
  for (const auto& c : cases) {
    EXPECT_EQ(with_backslash(c.in), c.out) << c.in;
    std::string s = c.in;
    add_backslash(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST(TextHelpers, PathPartsWithDotsResolved) {
  using Parts = std::vector<std::string>;
  EXPECT_EQ(resolved_path_parts("/a/./b//c/../d", 0, false), (Parts{"a", "b", "d"}));
  EXPECT_EQ(resolved_path_parts("/../../a", 0, false), (Parts{"a"}));  // nothing above the root
  EXPECT_EQ(resolved_path_parts("/a\\b/..", 0, false), (Parts{}));     // "\\" is a character here
  // Starting at 2 skips "C:", which would otherwise be the first part. "." adds nothing and ".."
  // takes out "MSGS", which leaves "BBS" and "SQ".
  EXPECT_EQ(resolved_path_parts("C:\\BBS\\.\\MSGS\\..\\SQ", 2, true), (Parts{"BBS", "SQ"}));
  EXPECT_EQ(resolved_path_parts("x/y", 1, false), (Parts{"y"}));  // from `start` on
}

TEST(TextHelpers, Numbers) {
  // text_to_long gives 0 for a text it can't read, so the rows with 0 are the rejected ones: stray
  // characters, a lone sign or "$", a tab, and 2147483648, which is one above the largest value.
  struct Case {
    std::string text;
    int32_t value;
  } cases[] = {
      {"  42  ", 42},
      {"+7", 7},
      {"-15", -15},
      {"$1F", 31},
      {"$ff", 255},
      {"12a", 0},
      {"", 0},
      {"-", 0},
      {"$", 0},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", 0},
      {"1 2", 0},
      {"\t5", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(text_to_long(c.text), c.value) << c.text;
  EXPECT_EQ(long_to_text(-305), "-305");
  EXPECT_EQ(long_to_text(0), "0");
}

TEST(TextHelpers, WordsFieldsPositions) {
  EXPECT_EQ(word_at("one two;three", 1), "one");
  EXPECT_EQ(word_at("one two;three", 2), "two");
  EXPECT_EQ(word_at("one two;three", 3), ";three");
  EXPECT_EQ(word_at(" \tone  ;two", 2), ";two");
  EXPECT_EQ(word_at("one", 2), "");
  EXPECT_EQ(month_abbrev(1), "Jan");
  EXPECT_EQ(month_abbrev(12), "Dec");
  EXPECT_EQ(month_abbrev(13), "???");
  EXPECT_EQ(month_abbrev(0), "???");

  const uint8_t raw[6] = {'a', 'b', 0, 'z', 'z', 'z'};
  EXPECT_EQ(fixed_to_text(raw, 6), "ab");
  // With n = 1 the zero at index 2 is never reached, so the length limit alone ends the text.
  EXPECT_EQ(fixed_to_text(raw, 1), "a");
  // The filler 0xEE shows which bytes text_to_fixed wrote and which it left alone.
  std::vector<uint8_t> field(36, 0xEE);
  text_to_fixed("0123456789", 36, field.data());
  EXPECT_EQ(field[10], 0);
  EXPECT_EQ(field[11], 0xEE);  // 11 bytes written, the rest untouched
  text_to_fixed(std::string(40, 'x'), 36, field.data());
  EXPECT_EQ(fixed_to_text(field.data(), 36), std::string(35, 'x'));
  EXPECT_EQ(field[35], 0);
}

TEST(TextHelpers, PackedStampsAndDateMasks) {
  // The stamp holds seconds in steps of two, so an even value such as 58 is needed to come back
  // unchanged.
  uint32_t stamp = pack_dos_time(DateTimeParts{1996, 3, 5, 9, 7, 58});
  EXPECT_EQ(packed_date_text(stamp), "03-05-96");
  EXPECT_EQ(packed_time_text(stamp), "09:07:58");
  DateTimeParts back = unpack_dos_time(stamp);
  EXPECT_EQ(back.year, 1996);
  EXPECT_EQ(back.second, 58);
  // Fields out of range keep to their bits; a year before 1980 is 1980.
  EXPECT_EQ(pack_dos_time(DateTimeParts{1979, 300, 40, 33, 70, 61}),
            ((12u << 5 | 8u) << 16) | (1u << 11 | 6u << 5 | 30u));
  // The year has seven bits, so 1980 + 128 wraps to 1980. In the check above, month 300 keeps 300
  // & 15 = 12, day 40 & 31 = 8, hour 33 & 31 = 1, minute 70 & 63 = 6, and second 61 is stored as
  // 61 / 2 = 30.
  EXPECT_EQ(pack_dos_time(DateTimeParts{1980 + 128, 1, 1, 0, 0, 0}), (1u << 5 | 1u) << 16);

  DateTimeParts p{1996, 3, 5, 9, 7, 4};
  // Minutes are "II" because "MM" is the month. The hour is padded with a blank and not a zero,
  // letter case doesn't matter, and only the first "MM" is replaced, so "MM MM" gives "03 MM".
  struct Case {
    std::string mask, out;
  } cases[] = {
      {"MM/DD/YY", "03/05/96"}, {"mm/dd/yy", "03/05/96"},   {"YYYY", "1996"},
      {"HH:II:SS", " 9:07:04"}, {"DD-NNN-YY", "05-Mar-96"}, {"dd nnn yyyy", "05 Mar 1996"},
      {"MM MM", "03 MM"},       {"Date: DD", "Date: 05"},   {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format_date_mask(p, c.mask), c.out) << c.mask;
  DateTimeParts late{2005, 12, 31, 23, 59, 0};
  EXPECT_EQ(format_date_mask(late, "YYYY-MM-DD HH:II:SS"), "2005-12-31 23:59:00");
  EXPECT_EQ(format_date_mask(DateTimeParts{7, 1, 2, 0, 0, 0}, "YYYY HH"), "0007  0");
  EXPECT_EQ(format_date_mask(DateTimeParts{7, 1, 2, 0, 0, 0}, "YY"), "07");
  // Two-digit years turn at 80: 79 becomes 2079 and 80 becomes 1980.
  EXPECT_EQ(date_text_to_mask("03-05-79", "YYYY-MM-DD"), "2079-03-05");
  EXPECT_EQ(date_text_to_mask("03-05-80", "YYYY-MM-DD"), "1980-03-05");
  EXPECT_EQ(date_text_to_mask("junk", "DD"), "00");
}

TEST(TextHelpers, DateAndTimeTextsIntoParts) {
  struct Case {
    const char* date;
    const char* time;
    DateTimeParts parts;
  } cases[] = {
      {"12-31-79", "23:59", {2079, 12, 31, 23, 59, 0}},  // the last year below the pivot
      {"01-01-80", "00:00", {1980, 1, 1, 0, 0, 0}},      // the pivot itself
      {"06-15-99", "12:30", {1999, 6, 15, 12, 30, 0}},
      {"03-05-00", "07:04", {2000, 3, 5, 7, 4, 0}},
      {"xx-01-05", "ab:07", {2005, 0, 1, 0, 7, 0}},  // a part that is no number is 0
      {" 3- 5-96", " 9: 7", {1996, 3, 5, 9, 7, 0}},  // blanks around a number are trimmed
      {"03-05", "", {2000, 3, 5, 0, 0, 0}},          // missing parts are 0, a missing year 2000
      {"", "", {2000, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const DateTimeParts p = date_time_parts(c.date, c.time);
    EXPECT_EQ(p.year, c.parts.year) << c.date;
    EXPECT_EQ(p.month, c.parts.month) << c.date;
    EXPECT_EQ(p.day, c.parts.day) << c.date;
    EXPECT_EQ(p.hour, c.parts.hour) << c.time;
    EXPECT_EQ(p.minute, c.parts.minute) << c.time;
    // The time text holds hours and minutes only, so the seconds must be 0 in each row.
    EXPECT_EQ(p.second, 0) << c.time;
  }
}

}  // namespace
