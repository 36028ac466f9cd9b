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

// Console texts: converted to the locale's charset where it is known, raw where it is not;
// control characters of every kind, in any charset, are "?".
TEST(Charsets, ConsoleTextsInTheTerminalsCharset) {
  const std::string cp437 = "J\x81rgen M\x81ller";  // ü is 0x81 in CP437
  const std::string utf8 = "J\xC3\xBCrgen M\xC3\xBCller";
  const std::string c_locale = "ANSI_X3.4-1968";  // nl_langinfo's name under LC_ALL=C
  struct Row {
    const char* name;
    std::string console, from, in, out;
  } rows[] = {
      {"CP437 on a UTF-8 terminal", "UTF-8", "CP437", cp437, utf8},
      {"UTF-8 on a Latin-1 terminal", "ISO-8859-1", "UTF-8", utf8, "J\xFCrgen M\xFCller"},
      {"the C locale shows what it can", c_locale, "CP437", cp437, "J?rgen M?ller"},
      {"a console charset not known: the bytes", "", "CP437", cp437, cp437},
      {"a console charset iconv lacks: the bytes", "NO-SUCH-CHARSET", "CP437", cp437, cp437},
      {"C0 controls and DEL", "UTF-8", "CP437", "a\x1b[2Jb\x7f", "a?[2Jb?"},
      {"C0 controls, charset not known", "", "CP437", "a\x1b[2J", "a?[2J"},
      // 0x9B is CSI among the C1 controls of Latin-1: never a sequence on the terminal.
      {"C1 controls of Latin-1", "UTF-8", "ISO-8859-1",
       "a\x9b"
       "31m",
       "a?31m"},
      {"C1 controls written as UTF-8", "ISO-8859-1", "UTF-8",
       "a\xC2\x9B"
       "31m",
       "a?31m"},
      // CP437 has graphics where Latin-1 has C1 controls: 0x9B is a cent sign there.
      {"CP437 0x9B is no control", "UTF-8", "CP437", "5\x9b", "5\xC2\xA2"},
  };
  for (const Row& r : rows) {
    ConsoleText console(r.console);
    EXPECT_EQ(console.show(r.in, r.from), r.out) << r.name;
  }
  // Columns count characters, not bytes, and cut none in two.
  ConsoleText terminal("UTF-8");
  EXPECT_EQ(terminal.column(cp437, "CP437", 8), "J\xC3\xBCrgen M");
  EXPECT_EQ(terminal.column(cp437, "CP437", 15), utf8 + "  ");
  EXPECT_EQ(ConsoleText(c_locale).column(cp437, "CP437", 15), "J?rgen M?ller  ");
}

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
