// Charsets: bodies in CP437, CP866, Latin-1 and UTF-8 into Latin-1 and UTF-8 fax files, each
// expected text written byte by byte from the code tables.
#include "app/charsets.h"

#include <gtest/gtest.h>

namespace {

TEST(Charsets, NamesOfChrsLinesAndTheKey) {
  struct Row {
    std::string line, charset;
  } rows[] = {
      {"CHRS: IBMPC 2", "CP437"}, {"CHRS: CP866 2", "CP866"},  {"chrs: latin-1 2", "ISO-8859-1"},
      {"CHRS: UTF-8 4", "UTF-8"}, {"CHARSET: CP850", "CP850"}, {"CHRS:   KOI8-R 2", "KOI8-R"},
      {"CHRS: KLINGON 2", ""},    {"MSGID: 1:2/3 abc", ""},    {"CHRS:", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(chrs_charset(r.line), r.charset) << r.line;
  EXPECT_EQ(iconv_charset("LATIN-1"), "ISO-8859-1");
  EXPECT_EQ(iconv_charset("utf-8"), "UTF-8");
  EXPECT_EQ(iconv_charset(""), "");
}

TEST(Charsets, TableOfConversions) {
  // "Grüße aus München": ü is 0x81 in CP437, 0xFC in Latin-1, C3 BC in UTF-8; ß is 0xE1 in
  // CP437, 0xDF in Latin-1, C3 9F in UTF-8.
  const std::string cp437 =
      "Gr\x81\xE1"
      "e aus M\x81nchen";
  const std::string latin1 =
      "Gr\xFC\xDF"
      "e aus M\xFCnchen";
  const std::string utf8 =
      "Gr\xC3\xBC\xC3\x9F"
      "e aus M\xC3\xBCnchen";
  // "Привет" in CP866 (8F E0 A8 A2 A5 E2) and UTF-8; Latin-1 has none of it.
  const std::string cp866 = "\x8F\xE0\xA8\xA2\xA5\xE2!";
  const std::string cp866_utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82!";
  struct Row {
    const char* from;
    const char* to;
    std::string in, out;
  } rows[] = {
      {"CP437", "ISO-8859-1", cp437, latin1},
      {"CP437", "UTF-8", cp437, utf8},
      {"ISO-8859-1", "UTF-8", latin1, utf8},
      {"UTF-8", "ISO-8859-1", utf8, latin1},
      {"UTF-8", "UTF-8", utf8, utf8},
      {"CP866", "UTF-8", cp866, cp866_utf8},
      {"CP866", "ISO-8859-1", cp866, std::string(6, '?') + "!"},
      // A box-drawing character of CP437 (0xC4) is no Latin-1 character.
      {"CP437", "ISO-8859-1", "a\xC4z", "a?z"},
      // A byte that is no UTF-8 becomes one "?", the rest stays.
      {"UTF-8", "ISO-8859-1", "a\xFF\xC3\xBC", "a?\xFC"},
      {"UTF-8", "ISO-8859-1", "cut \xC3", "cut ?"},
      {"", "UTF-8", cp437, cp437},
      {"CP437", "", cp437, cp437},
  };
  for (const Row& r : rows) {
    CharsetConverter c(r.from, r.to);
    EXPECT_TRUE(c.usable()) << r.from << " " << r.to;
    EXPECT_EQ(c.convert(r.in), r.out) << r.from << " -> " << r.to;
  }
  EXPECT_FALSE(CharsetConverter("NO-SUCH-CHARSET", "UTF-8").usable());
}

}  // namespace

TEST(Charsets, CutsCountCharactersAndSplitNone) {
  const std::string e = "\xC3\xA9", euro = "\xE2\x82\xAC";
  struct Row {
    std::string text;
    size_t n;
    bool utf8;
    std::string cut;
  } rows[] = {
      {"abc", 2, false, "ab"},
      {e + e + e, 2, false, e},  // bytes: two of them
      {e + e + e, 2, true, e + e},
      {"a" + euro + "b", 2, true, "a" + euro},
      {"ab", 5, true, "ab"},
      // A text an earlier byte cut left with a broken last character loses that character.
      {"ab" + euro.substr(0, 2), 10, true, "ab"},
      {"ab\xC3", 10, true, "ab"},
      {"ab" + euro, 10, true, "ab" + euro},
  };
  for (const Row& r : rows) EXPECT_EQ(cut_characters(r.text, r.n, r.utf8), r.cut) << r.text;
}
