// The page renderer's layout and charset rules: what stands on each page before paps draws it.
#include "tools/send/page_renderer.h"

#include <gtest/gtest.h>

namespace {

const std::string kHeader =
    "\r\n\r\n  Date : 12/21/26 09:15\r\n  From : J\xC3\xBCrgen\r\n  To   : Bob Dest\r\n"
    "  Phone: 5550101\r\n";

PageLayoutOptions options(size_t lines = kPageLines) {
  PageLayoutOptions o;
  o.margin = "  ";
  o.date = "2027-01-04";
  o.lines = lines;
  return o;
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string body(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i) text += "  line " + std::to_string(i) + "\r\n";
  return text;
}

TEST(PageLayout, EveryPageAfterTheCoverCarriesItsNumberOfAllPages) {
  // A cover of two pages (its page break line), then the header block and a body longer than
  // two pages of 20 lines.
  const std::string text = "COVER one\r\n\f\r\nCOVER two\r\n\f\r\n" + kHeader +
                           "  Chrs : UTF-8\r\n\r\n  Re: Gr\xC3\xBC\xC3\x9F"
                           "e\r\n\r\n" +
                           body(40);
  const FaxLayout l = lay_out_fax(text, options(20));
  ASSERT_EQ(l.pages.size(), 5u);
  EXPECT_EQ(l.cover_pages, 2u);
  EXPECT_EQ(l.pages[0], std::vector<std::string>{"COVER one"});
  EXPECT_EQ(l.pages[1], std::vector<std::string>{"COVER two"});
  for (size_t p = 2; p < 5; ++p) {
    ASSERT_GE(l.pages[p].size(), 2u);
    EXPECT_LE(l.pages[p].size(), 20u);
    EXPECT_EQ(l.pages[p][0], page_line("Gr\xC3\xBC\xC3\x9F"
                                       "e",
                                       "2027-01-04", p + 1, 5, kPageColumns));
    EXPECT_EQ(l.pages[p][1], "");
  }
  // The charset line is for the renderer only; nothing of the text is lost or repeated.
  std::vector<std::string> shown;
  for (size_t p = 2; p < 5; ++p)
    shown.insert(shown.end(), l.pages[p].begin() + 2, l.pages[p].end());
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "  Chrs : UTF-8"), 0);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "  line 40"), 1);
  EXPECT_EQ(shown.size(), 9u + 40u);  // header block (without the charset line) and body
  // PAGELINE=NO: the same text, no page lines, pages of 20 lines.
  PageLayoutOptions off = options(20);
  off.page_line = false;
  const FaxLayout plain = lay_out_fax(text, off);
  ASSERT_EQ(plain.pages.size(), 5u);
  for (const auto& page : plain.pages)
    for (const std::string& line : page) EXPECT_EQ(line.find("Page "), std::string::npos) << line;
  EXPECT_EQ(plain.pages[2].size(), 20u);
  EXPECT_EQ(plain.pages[2][0], "");
}

TEST(PageLayout, WithoutACoverTheFirstPageIsNumberedAndTheTitleFallsBackToTheRecipient) {
  const FaxLayout l = lay_out_fax(kHeader + "\r\n" + body(3), options());
  ASSERT_EQ(l.pages.size(), 1u);
  EXPECT_EQ(l.cover_pages, 0u);
  EXPECT_EQ(l.pages[0][0], page_line("Bob Dest", "2027-01-04", 1, 1, kPageColumns));
  EXPECT_EQ(l.pages[0][0].substr(0, 8), "Bob Dest");
  EXPECT_EQ(l.pages[0][0].substr(kPageColumns - 24), "2027-01-04   Page 1 of 1");
}

TEST(PageLayout, TabsStopEveryEightColumnsAfterTheMarginAndLongLinesGoOnBetweenCharacters) {
  struct Row {
    std::string line;
    std::vector<std::string> shown;
  } rows[] = {
      {"  a\tb", {"  a       b"}},
      {"  \tx", {"          x"}},
      {"  12345678\tx", {"  12345678        x"}},
      {"no margin\tx", {"no margin       x"}},
      {"  \xC3\xA4\tx", {"  \xC3\xA4       x"}},  // a character of two bytes is one column
      {"  bell\x07", {"  bell "}},
      // A Chinese character takes two columns: 43 on a line of 86.
      {repeat("\xE4\xB8\xAD", 50), {repeat("\xE4\xB8\xAD", 43), repeat("\xE4\xB8\xAD", 7)}},
      {"  \xE4\xB8\xAD\tx", {"  \xE4\xB8\xAD      x"}},
      // 90 characters of two bytes: 86 on the line, 4 on the next.
      {repeat("\xC3\xA9", 90), {repeat("\xC3\xA9", 86), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}},
  };
  for (const Row& r : rows) {
    const FaxLayout l = lay_out_fax(kHeader + "\r\n" + r.line + "\r\n", options());
    ASSERT_EQ(l.pages.size(), 1u);
    const std::vector<std::string>& page = l.pages[0];
    const std::vector<std::string> tail(page.end() - static_cast<std::ptrdiff_t>(r.shown.size()),
                                        page.end());
    EXPECT_EQ(tail, r.shown) << r.line;
  }
}

TEST(PageLayout, ControlCharactersOfTheSubjectStayOffThePageLine) {
  const FaxLayout l = lay_out_fax(kHeader + "\r\n  Re: a\tb\x1b[2J\r\n\r\nbody\r\n", options());
  ASSERT_EQ(l.pages.size(), 1u);
  EXPECT_EQ(l.pages[0][0].substr(0, 16), "a       b [2J   ");
}

TEST(PageLayout, ThePageLineKeepsDateAndNumberWhenTheTitleIsLong) {
  const std::string title(200, 'x');
  const std::string line = page_line(title, "2027-01-04", 7, 1005, kPageColumns);
  EXPECT_EQ(line.size(), kPageColumns);
  EXPECT_EQ(line.substr(line.size() - 27), "2027-01-04   Page 7 of 1005");
  // A title of multibyte characters is cut between them.
  std::string umlauts;
  for (int i = 0; i < 100; ++i) umlauts += "\xC3\xBC";
  const std::string cut = page_line(umlauts, "2027-01-04", 1, 2, kPageColumns);
  EXPECT_EQ(cut.substr(cut.size() - 24), "2027-01-04   Page 1 of 2");
  EXPECT_EQ(cut.find("\xC3 "), std::string::npos);
}

TEST(FaxTextCharset, FaxCharsetThenTheFilesCharsetLineThenTextCharset) {
  DeliverySettings s;
  const std::string named = kHeader + "  Chrs : CP866\r\n\r\nbody\r\n";
  EXPECT_EQ(fax_text_charset(named, s), "CP866");
  EXPECT_EQ(fax_text_charset(kHeader + "\r\nbody\r\n", s), "CP437");
  s.text_charset = "ISO-8859-1";
  EXPECT_EQ(fax_text_charset(kHeader + "\r\nbody\r\n", s), "ISO-8859-1");
  // A line that names no charset this system knows, or that could steer iconv elsewhere, and a
  // "Chrs : " line in the body rather than below the number, are not taken.
  for (const char* line : {"  Chrs : ../../tmp/x\r\n", "  Chrs : NOSUCH-9\r\n"})
    EXPECT_EQ(fax_text_charset(kHeader + line, s), "ISO-8859-1") << line;
  EXPECT_EQ(fax_text_charset(kHeader + "\r\n  Chrs : CP866\r\n", s), "ISO-8859-1");
  s.fax_charset = "UTF-8";
  EXPECT_EQ(fax_text_charset(named, s), "UTF-8");
}

TEST(RenderForm, TheFormsRenderFormatNames) {
  PageForm form = PageForm::kPngPages;
  EXPECT_TRUE(parse_render_form("ps", form));
  EXPECT_EQ(form, PageForm::kPostScript);
  EXPECT_TRUE(parse_render_form("TIFF", form));
  EXPECT_EQ(form, PageForm::kTiffPages);
  EXPECT_TRUE(parse_render_form("PDF", form));
  EXPECT_EQ(form, PageForm::kPdf);
  EXPECT_FALSE(parse_render_form("PNG", form));
}

}  // namespace
