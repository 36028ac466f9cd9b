// relaydoc-send's pure parts: the command template, the pages of a fax file, its header block.
#include <gtest/gtest.h>

#include "tools/send/fax_senders.h"
#include "tools/send/hold_queue.h"

namespace {

TEST(CommandWords, EachTemplateWordIsOneArgumentWhateverTheValuesHold) {
  const SendJob job{"/var/fax/a b;$(x).001", "+49-30 1", "Eve \"; rm -rf / #", "2:280/1.5",
                    "$(id) price list",      "17"};
  struct Row {
    std::string templ;
    std::vector<std::string> words;
  } rows[] = {
      {"/usr/bin/sender %F %P", {"/usr/bin/sender", "/var/fax/a b;$(x).001", "+49-30 1"}},
      {"  send   -d%N  --file=%F ", {"send", "-d49301", "--file=/var/fax/a b;$(x).001"}},
      {"send 100%% %X %", {"send", "100%", "%X", "%"}},
      {"send %P%N", {"send", "+49-30 149301"}},
      // Who asked: each value one argument, as it stands.
      {"send --from=%S %A -s %T",
       {"send", "--from=Eve \"; rm -rf / #", "2:280/1.5", "-s", "$(id) price list"}},
      // STATUSCOMMAND's job id.
      {"status --job=%J %N", {"status", "--job=17", "49301"}},
      {"", {}},
  };
  for (const Row& r : rows) EXPECT_EQ(command_words(r.templ, job), r.words) << r.templ;
}

TEST(FaxPages, CutAtEachFormFeedLineNothingLost) {
  struct Row {
    std::string text;
    std::vector<std::string> pages;
  } rows[] = {
      {"one\r\n", {"one\r\n"}},
      {"", {""}},
      // The page break line of a cover page: a form feed alone on its line.
      {"cover\r\n\f\r\nbody\r\nend\r\n", {"cover\r\n", "body\r\nend\r\n"}},
      {"a\r\n\f\r\n\f\r\nb", {"a\r\n", "", "b"}},
      // A form feed inside a line ends the page there; the rest starts the next.
      {"a\fb\r\n", {"a", "b\r\n"}},
      {"a\r\n\f\r\n", {"a\r\n"}},
  };
  for (const Row& r : rows) EXPECT_EQ(fax_pages(r.text), r.pages) << r.text;
}

TEST(FaxHeader, TheFirstRunOfTheFourHeaderLines) {
  const std::string text =
      "From : not this, the cover's\r\n\f\r\n\r\n\r\n    Date : 12/21/26 09:15\r\n"
      "    From : Ann Sender          \r\n    To   : Bob\r\n    Phone: 555 1234\r\n\r\n"
      "Date : 01/01/26 00:00\r\nFrom : body\r\nTo   : body\r\nPhone: 1\r\n";
  const FaxHeader h = read_fax_header(text);
  EXPECT_TRUE(h.found);
  EXPECT_EQ(h.date, "12/21/26 09:15");
  EXPECT_EQ(h.sender, "Ann Sender");
  EXPECT_EQ(h.recipient, "Bob");
  EXPECT_EQ(h.phone, "555 1234");
  EXPECT_FALSE(read_fax_header("Date : x\r\nFrom : y\r\n").found);
}

}  // namespace
