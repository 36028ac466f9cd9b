// relaydoc-send's pure parts: the command template, the pages of a fax file, its header block.
#include "tools/send/send_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tests/support/test_support.h"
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

// A sender that takes 8 seconds over each job, by the test host's fixed clock.
class SlowSenderHost : public platform::TestHost {
 public:
  using TestHost::TestHost;
  void run_argv(const std::vector<std::string>& argv, unsigned time_limit_s,
                platform::ProgramRun& result) override {
    pause_ms(8000);
    TestHost::run_argv(argv, time_limit_s, result);
  }
};

// Each log line shows the time it was written, not the time the run began.
TEST(SendLog, EachLineShowsTheClockWhenItIsWritten) {
  SlowSenderHost host{platform::posix_host()};
  install_test_host(host);
  ScratchDir dir;
  const std::string root = dir.path();
  for (const char* d : {"out", "sent"}) make_dir(root + "/" + d);
  write_text(root + "/stand-in", "#!/bin/sh\nexit 0\n");
  chmod((root + "/stand-in").c_str(), 0755);
  write_text(root + "/RELAYDOC.INI", "[FAXDIRS]\r\nFAXOUT=" + root + "/out/\r\nFAXDIR=" + root +
                                         "/\r\nLOGFILE=" + root +
                                         "/RELAYDOC.LOG\r\nSENDER=COMMAND\r\nSENDCOMMAND=" + root +
                                         "/stand-in %P %F\r\nSENTDIR=" + root + "/sent/\r\n");
  std::string batch;
  for (const char* name : {"22103015.001", "22103015.002"}) {
    write_text(root + "/out/" + name,
               "COVER\r\n\f\r\n\r\n\r\nDate : 12/21/26 09:15\r\nFrom : Ann Sender\r\nTo   : "
               "Bob Dest\r\nPhone: 5551234\r\n\r\nRe: x\r\n\r\nBody\r\n");
    batch += "@Call SENDFAX " + root + "/out/" + name + " 5551234\r\n";
  }
  write_text(root + "/SENDFAX.BAT", batch);
  setenv("RELAYDOC", (root + "/").c_str(), 1);
  const int code = run_send_tool({"/Q"});
  unsetenv("RELAYDOC");
  platform::set_host(nullptr);
  EXPECT_EQ(code, kSendOk);
  const std::string log = read_text(root + "/RELAYDOC.LOG");
  // Begun at 10:30:15; each hand-over takes 8 seconds.
  EXPECT_NE(log.find("12-22-26 10:30:15  RelayDoc Send, "), std::string::npos) << log;
  EXPECT_NE(log.find("12-22-26 10:30:23  Fax sent"), std::string::npos) << log;
  EXPECT_NE(log.find("12-22-26 10:30:31  Fax sent"), std::string::npos) << log;
  EXPECT_NE(log.find("12-22-26 10:30:31  end, RelayDoc Send"), std::string::npos) << log;
  EXPECT_EQ(host.paused_ms(), 16000u);
}

}  // namespace
