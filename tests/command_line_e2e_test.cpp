// The command line and the problems of a run through build/relaydoc: help, version and every
// mistyped option (which change nothing), /C with its name after a blank, the warnings, a run
// as cron starts it, and the exit codes of a dry run.
#include <filesystem>
#include <map>

#include "platform/version.h"
#include "tests/e2e_support.h"

namespace {

namespace fs = std::filesystem;

std::string dl(const std::string& message) {
  return ("12-22-26 10:30:15  " + message).substr(0, 80) + "\r\n";
}

const std::string kEarlierLog = "\r\n" + dl("end, RelayDoc");
const std::string kJob = dl("Fax From : Ann Sender") + dl("Fax To   : Bob Dest") +
                         dl("Fax Phone: 555-1234") +
                         dl("Fax queued: 555-1234 22103015.001, message 1");
const std::string kStats = dl("Processed: Msgs Read: 1  Good: 1  Error: 0") + dl("end, RelayDoc");

class CommandLineE2e : public ::testing::Test {
 protected:
  // One request for a local number in msgs/, an empty cover page, the log of an earlier run.
  CommandLineE2e() {
    make_dir(dir.file("msgs"));
    make_dir(dir.file("out"));
    make_dir(dir.file("hold"));
    StoredMessage m;
    m.subject = "ZOZORUR: 555-1234/Report";
    m.body = "Body\r";
    write_bytes(dir.file("msgs/1.MSG"), stored_message(m));
    write_text(dir.file("RELAYDOC.CVP"), "");
    write_text(dir.file("RELAYDOC.LOG"), kEarlierLog);
    ini();
  }
  void ini(const std::string& extra = "") {
    write_text(dir.file("RELAYDOC.INI"),
               "[FAXDIRS]\r\nMSGAREAID=Fmsgs\r\nFAXOUT=out/\r\nHOLDDIR=hold/\r\n" + extra);
  }
  ProgramResult relaydoc(const std::vector<std::string>& args, bool as_cron = false) {
    return run_program(relaydoc_program(), dir.path(), args, {kE2eClock}, as_cron);
  }
  std::map<std::string, Bytes> snapshot() const { return file_snapshot(dir.path()); }
  // The usage text as `/?` prints it, after the banner.
  std::string usage() {
    ProgramResult r = relaydoc({"/?"});
    return r.out.substr(kBanner.size());
  }

  ScratchDir dir;
};

TEST_F(CommandLineE2e, HelpVersionAndMistakesChangeNothing) {
  const std::string text = usage();
  ASSERT_EQ(text.rfind("Command Line:\n", 0), 0u);
  const std::string version = std::string("relaydoc ") + RELAYDOC_VERSION + "\n";
  struct Row {
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
  };
  auto mistake = [&text](const std::string& line) { return "relaydoc: " + line + "\n" + text; };
  const std::vector<Row> rows = {
      {{"/?"}, 0, kBanner + text, ""},
      {{"-?"}, 0, kBanner + text, ""},
      {{"-h"}, 0, kBanner + text, ""},
      {{"/H"}, 0, kBanner + text, ""},
      {{"--help"}, 0, kBanner + text, ""},
      {{"/Q", "/L", "/?", "--bogus"}, 0, kBanner + text, ""},
      {{"--version"}, 0, version, ""},
      {{"/V"}, 0, version, ""},
      {{"-v", "/?"}, 0, version, ""},
      {{"-V"}, 0, version, ""},
      {{"-qh"}, 0, kBanner + text, ""},
      {{"--hepl"}, 1, "", mistake("Unknown option: --hepl")},
      {{"--co", "x.ini"}, 1, "", mistake("Ambiguous option: --co")},
      {{"--dry-run=yes"}, 1, "", mistake("--dry-run takes no value")},
      {{"-x"}, 1, "", mistake("Unknown option: -x")},
      {{"/Z", "/?"}, 1, "", mistake("Unknown option: /Z")},
      {{"/Q", "RELAYDOC.INI"}, 1, "", mistake("Unknown argument: RELAYDOC.INI")},
      {{"/Q", "-"}, 1, "", mistake("Unknown argument: -")},
      {{"--", "/Q"}, 1, "", mistake("Unknown argument: /Q")},
      {{"/Q", "/C"}, 1, "", mistake("/C: a FILE is needed")},
      {{"-q", "-c"}, 1, "", mistake("-c: a FILE is needed")},
      {{"--config"}, 1, "", mistake("--config: a FILE is needed")},
      {{"--config="}, 1, "", mistake("--config: a FILE is needed")},
      {{"/P"}, 1, "", mistake("/P: a FILE is needed")},
      {{"/N", "/C", "RELAYDOC.INI", "extra"}, 1, "", mistake("Unknown argument: extra")},
  };
  const std::map<std::string, Bytes> before = snapshot();
  for (const Row& row : rows) {
    const std::string trace = ::testing::PrintToString(row.args);
    ProgramResult r = relaydoc(row.args);
    EXPECT_EQ(r.exit_code, row.exit_code) << trace;
    EXPECT_EQ(r.out, row.out) << trace;
    EXPECT_EQ(r.err, row.err) << trace;
    EXPECT_TRUE(snapshot() == before) << trace << " changed a file";
  }
  // The same area with a known option: the request is exported (the fixture is live).
  EXPECT_EQ(relaydoc({"/Q"}).exit_code, 0);
  EXPECT_FALSE(snapshot() == before);
}

// The configuration named in each form: joined to /C, after a blank, and as getopt reads
// -c, --config and --config= (a path that starts with "/" is a name, not an option). Each run
// uses the named file with its cover page and batch file beside it; the area and directories
// it names are relative to the current directory.
TEST_F(CommandLineE2e, ConfigurationNamedInEachForm) {
  ini("MSGAREAID=Fnothere\r\n");  // used only if the name were passed over
  make_dir(dir.file("other"));
  write_text(dir.file("other/RELAYDOC.INI"),
             "[FAXDIRS]\r\nMSGAREAID=Fmsgs\r\nFAXOUT=out/\r\nHOLDDIR=hold/\r\n");
  write_text(dir.file("other/RELAYDOC.CVP"), "Other cover\r\n");
  const std::string absolute = dir.file("other/RELAYDOC.INI");
  const std::vector<std::vector<std::string>> forms = {
      {"/Q", "/C", "other/RELAYDOC.INI"}, {"/Q", "/Cother/RELAYDOC.INI"},   {"-q", "-c", absolute},
      {"--quiet", "--config", absolute},  {"--qu", "--config=" + absolute}, {"-qc", absolute},
  };
  const Bytes request = read_bytes(dir.file("msgs/1.MSG"));
  for (const auto& args : forms) {
    const std::string trace = ::testing::PrintToString(args);
    write_bytes(dir.file("msgs/1.MSG"), request);
    std::filesystem::remove(dir.file("other/SENDFAX.BAT"));
    std::filesystem::remove(dir.file("out/22103015.001"));
    ProgramResult r = relaydoc(args);
    EXPECT_EQ(r.exit_code, 0) << trace << r.err;
    EXPECT_EQ(r.out, "") << trace;
    EXPECT_EQ(r.err, "") << trace;
    EXPECT_EQ(read_text(dir.file("other/SENDFAX.BAT")),
              "@Call SENDFAX out/22103015.001 555-1234\r\n")
        << trace;
    EXPECT_EQ(read_text(dir.file("out/22103015.001")).substr(0, 17), "Other cover\r\n\r\n\r\n")
        << trace;
    EXPECT_EQ(list_dir(dir.file("msgs")), std::vector<std::string>{}) << trace;
  }
}

// Each warning on standard error and in the log after the begin line; the run goes on and
// exports the request, and a warning does not change the exit code. A log that cannot be
// opened is said the same way, but the run, having lost its log, ends with 3.
TEST_F(CommandLineE2e, Warnings) {
  struct Row {
    std::string name, extra;
    std::vector<std::string> args;
    std::string warning;     // "{D}" stands for the scratch directory
    std::string after = "";  // a further log line after the warning
    bool logged = true;
    int exit_code = 0;
  };
  const std::vector<Row> rows = {
      {"unknown key", "FAXOTU=elsewhere/\r\n", {"/Q"}, "Line 5: unknown key FAXOTU, ignored"},
      {"blank before \"=\"", "FAXDIR =x/\r\n", {"/Q"}, "Line 5: not KEY=value, ignored"},
      {"no \"=\"", "LEFTMARGIN 4\r\n", {"/Q"}, "Line 5: not KEY=value, ignored"},
      {"margin that is no number",
       "LEFTMARGIN=four\r\n",
       {"/Q"},
       "Line 5: LEFTMARGIN is not a number: FOUR"},
      {"cover margin with trailing letters",
       "COVERMARGIN=2x\r\n",
       {"/Q"},
       "Line 5: COVERMARGIN is not a number: 2X"},
      {"margin beyond its limit",
       "COVERMARGIN=40\r\n",
       {"/Q"},
       "Line 5: COVERMARGIN 40 is cut to 20"},
      // An empty value is no value given: only the second SENDER with a value replaces one.
      {"key given again",
       "FAXOUT=\r\nSENDER=\r\nSENDER=EFAX\r\nsender=hylafax\r\n",
       {"/Q"},
       "Line 8: SENDER given again, replaces line 7"},
      {"search key start that is no number",
       "SEARCHKEY=zozorur:,one\r\n",
       {"/Q"},
       "Line 5: SEARCHKEY start is not a number: ONE"},
      {"cover page named with /P missing",
       "",
       {"/Q", "/P", "nothere.cvp"},
       "Cover page nothere.cvp not found, fax files get none"},
      {"EXTEXPORT program not found",
       "EXTEXPORT=nothere.sh -a\r\n",
       {"/Q"},
       "EXTEXPORT program not found: nothere.sh",
       dl("Returning: DOS Error: 2  ErrorLevel: 0")},
      {"log that cannot be opened",
       "LOGFILE=nothere/RELAYDOC.LOG\r\n",
       {"/Q"},
       "Unable to open log file nothere/RELAYDOC.LOG: No such file or directory",
       "",
       false,
       3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_text(dir.file("RELAYDOC.LOG"), kEarlierLog);
    std::remove(dir.file("SENDFAX.BAT").c_str());
    StoredMessage m;
    m.subject = "ZOZORUR: 555-1234/Report";
    m.body = "Body\r";
    write_bytes(dir.file("msgs/1.MSG"), stored_message(m));
    fs::remove_all(dir.file("out"));
    make_dir(dir.file("out"));
    ini(row.extra);
    ProgramResult r = relaydoc(row.args);
    EXPECT_EQ(r.exit_code, row.exit_code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, said("Warning: " + row.warning + "\n"));
    const std::string run_log = "\r\n" + dl("RelayDoc, Ver. 1.00, beta") +
                                dl("Warning: " + row.warning) + row.after + kJob + kStats;
    EXPECT_EQ(read_text(dir.file("RELAYDOC.LOG")), kEarlierLog + (row.logged ? run_log : ""));
    EXPECT_EQ(read_text(dir.file("SENDFAX.BAT")), "@Call SENDFAX out/22103015.001 555-1234\r\n");
  }
  // The default cover page missing.
  std::remove(dir.file("RELAYDOC.CVP").c_str());
  write_text(dir.file("RELAYDOC.LOG"), "");
  ini();
  ProgramResult r = relaydoc({"/Q"});
  const std::string warning =
      "Warning: Cover page " + dir.path() + "/RELAYDOC.CVP not found, fax files get none";
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, said(warning + "\n"));
  EXPECT_EQ(read_text(dir.file("RELAYDOC.LOG")), "\r\n" + dl("RelayDoc, Ver. 1.00, beta") +
                                                     dl(warning) +
                                                     dl("Processed: Msgs Read: 0"
                                                        "  Good: 0  Error: 0") +
                                                     dl("end, RelayDoc"));
}

// As cron starts it (no terminal, standard input closed) with /Q: a good run prints nothing
// on either stream; one that meets an error says it on standard error and ends non-zero.
TEST_F(CommandLineE2e, RunFromCron) {
  ProgramResult r = relaydoc({"/Q"}, true);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_text(dir.file("SENDFAX.BAT")), "@Call SENDFAX out/22103015.001 555-1234\r\n");

  write_text(dir.file("RELAYDOC.INI"), "[FAXDIRS]\r\nMSGAREAID=Fnothere\r\n");
  r = relaydoc({"/Q"}, true);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, said("Unable to open message area Fnothere\n"
                        "end, RELAYDOC; fatal errors encountered.  ErrorLevel  2.\n"));

  std::remove(dir.file("RELAYDOC.INI").c_str());
  r = relaydoc({"/Q"}, true);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            said(dir.path() + "/RELAYDOC.INI not found: No such file or directory.  Please correct "
                              "and rerun.\n"));
}

// A dry run ends with the code a real run would give for the configuration and the area, and
// changes nothing on the way (a Hudson base that is not there is not created, only announced).
TEST_F(CommandLineE2e, DryRunExitCodes) {
  struct Row {
    std::string name, ini;  // "-": no configuration file
    int exit_code;
    std::string err;
  };
  const std::vector<Row> rows = {
      {"no configuration", "-", 1,
       "{D}/RELAYDOC.INI not found: No such file or directory.  Please correct and rerun.\n"},
      {"no section", "MSGAREAID=Fmsgs\r\n", 1,
       "INI Section name [FAXDIRS] was not found in {D}/RELAYDOC.INI.\n"},
      {"area that does not open", "[FAXDIRS]\r\nMSGAREAID=Jmsgs/none\r\n", 2,
       "Unable to open message area Jmsgs/none\n"
       "end, RELAYDOC; fatal errors encountered.  ErrorLevel  2.\n"},
      {"Hudson base that is not there", "[FAXDIRS]\r\nMSGAREAID=H001out\r\n", 0,
       "Warning: would create an empty Hudson base in out\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::remove(dir.file("RELAYDOC.INI").c_str());
    if (row.ini != "-") write_text(dir.file("RELAYDOC.INI"), row.ini);
    const std::map<std::string, Bytes> before = snapshot();
    ProgramResult r = relaydoc({"/Q", "--dry-run"});
    EXPECT_EQ(r.exit_code, row.exit_code);
    std::string err = row.err;
    for (size_t at; (at = err.find("{D}")) != std::string::npos;) err.replace(at, 3, dir.path());
    EXPECT_EQ(r.err, said(err));
    EXPECT_TRUE(snapshot() == before) << "the dry run changed a file";
  }
  // The request as planned, with the configuration display and without /Q the banner; the
  // external program is named, not run.
  write_text(dir.file("Mark.sh"), "#!/bin/sh\ntouch ran.txt\n");
  fs::permissions(dir.file("Mark.sh"), fs::perms::owner_all);
  ini("EXTEXPORT=Mark.sh -x\r\n");
  const std::map<std::string, Bytes> before = snapshot();
  ProgramResult r = relaydoc({"/N"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner +
                       "Msg Area ID : Fmsgs\nFax Out     : out/\nHold Dir    : hold/\n"
                       "Ext Export  : Mark.sh -x\n\n"
                       "Would run " +
                       dir.file("Mark.sh") +
                       " -x\n"
                       "Message 1: Ann Sender to Bob Dest, phone 555-1234: queued\n"
                       "Dry run: requests 1, queued 1, held 0; nothing was changed.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(snapshot() == before) << "the dry run changed a file";
}

// A run whose Hudson MSGAREAID names no base creates an empty one, as the format's open does,
// and says so on standard error and in the log; the next run opens it without a word.
TEST_F(CommandLineE2e, ARunThatCreatesAnEmptyHudsonBaseSaysSo) {
  write_text(dir.file("RELAYDOC.INI"),
             "[FAXDIRS]\r\nMSGAREAID=H001new/base\r\nFAXOUT=out/\r\nHOLDDIR=hold/\r\n");
  ProgramResult r = relaydoc({"/Q"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, said("Warning: created an empty Hudson base in new/base\n"));
  EXPECT_NE(read_text(dir.file("RELAYDOC.LOG"))
                .find("  Warning: created an empty Hudson base in new/base\r\n"),
            std::string::npos);
  EXPECT_EQ(list_dir(dir.file("new/base")),
            (std::vector<std::string>{"msghdr.bbs", "msgidx.bbs", "msginfo.bbs", "msgtoidx.bbs",
                                      "msgtxt.bbs"}));
  r = relaydoc({"/Q"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

// A dry run checks every place the real run would write: with FAXDIR, FAXOUT, HOLDDIR or the
// log's directory missing it ends with the code of the real run and says the same reason, and
// still changes nothing.
TEST_F(CommandLineE2e, DryRunEndsWithTheCodeOfTheRealRunWhereItCouldNotWrite) {
  StoredMessage held;
  held.subject = "ZOZORUR: 12/Held";
  held.body = "Body\r";
  write_bytes(dir.file("msgs/2.MSG"), stored_message(held));
  const Bytes queued = read_bytes(dir.file("msgs/1.MSG"));
  const struct {
    const char* name;
    std::string extra;
    int exit_code;
  } rows[] = {
      {"FAXDIR missing", "FAXDIR=nothere/\r\n", 3},
      {"FAXOUT missing", "FAXOUT=nothere/\r\n", 3},
      {"HOLDDIR missing", "HOLDDIR=nothere/\r\n", 4},
      {"log directory missing", "LOGFILE=nothere/RELAYDOC.LOG\r\n", 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ini(row.extra);
    write_bytes(dir.file("msgs/1.MSG"), queued);
    write_bytes(dir.file("msgs/2.MSG"), stored_message(held));
    const std::map<std::string, Bytes> before = snapshot();
    ProgramResult dry = relaydoc({"/Q", "/N"});
    EXPECT_TRUE(snapshot() == before) << "the dry run changed a file";
    ProgramResult real = relaydoc({"/Q"});
    EXPECT_EQ(dry.exit_code, row.exit_code) << dry.err;
    EXPECT_EQ(real.exit_code, row.exit_code) << real.err;
    const std::string reason = "nothere/";
    EXPECT_NE(dry.err.find(reason), std::string::npos) << dry.err;
    EXPECT_NE(dry.err.find(": No such file or directory"), std::string::npos) << dry.err;
    EXPECT_NE(real.err.find(reason), std::string::npos) << real.err;
    // The directory is there again for the next row.
    for (const char* sub : {"out", "hold"})
      if (!path_exists(dir.file(sub))) make_dir(dir.file(sub));
    fs::remove_all(dir.file("out"));
    fs::remove_all(dir.file("hold"));
    make_dir(dir.file("out"));
    make_dir(dir.file("hold"));
    std::remove(dir.file("SENDFAX.BAT").c_str());
  }
}

}  // namespace

namespace {

// Names and subjects on the console in the locale's charset, each from its message's charset
// (its CHRS line, else CP437): relaydoc /N and relaydoc-area list and show, under a UTF-8
// locale, under the C locale ("?" for what ASCII lacks) and under a locale this host does not
// have (the bytes as stored). Nothing of the area changes.
TEST_F(CommandLineE2e, ConsoleTextInTheLocalesCharset) {
  const StoredMessage cp437 = cp437_request(
      "ZOZORUR: 555-1234/Gr\x81\xE1"
      "e");  // ß is 0xE1 in CP437
  write_bytes(dir.file("msgs/1.MSG"), stored_message(cp437));
  const StoredMessage latin1 = latin1_request("ZOZORUR: 555-1235/Caf\xE9");
  write_bytes(dir.file("msgs/2.MSG"), stored_message(latin1));
  const std::map<std::string, Bytes> before = snapshot();
  const std::string area_tool = build_dir() + "/relaydoc-area";
  const std::string area = "F" + dir.file("msgs");
  struct Row {
    std::string locale, first, second, subject;
  };
  const Row rows[] = {
      {"LC_ALL=C.UTF-8", kCp437NameUtf8, kLatin1NameUtf8,
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"LC_ALL=C", kCp437NameAscii, kLatin1NameAscii, "Gr??e"},
      {"LANG=xx_NO.SUCH-LOCALE", cp437.from, latin1.from,
       "Gr\x81\xE1"
       "e"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locale);
    const std::vector<std::string> env = {kE2eClock, row.locale};
    ProgramResult r = run_program(relaydoc_program(), dir.path(), {"/N"}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Message 1: " + row.first + " to Bob Dest, phone 555-1234: queued\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Message 2: " + row.second + " to Bob Dest, phone 555-1235: queued\n"),
              std::string::npos)
        << r.out;

    r = run_program(area_tool, dir.path(), {"list", area}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The name's column is 20 characters wide in every charset.
    EXPECT_NE(
        r.out.find("  " + row.first + std::string(7, ' ') + "  Bob Dest" + std::string(12, ' ') +
                   "  ZOZORUR: 555-1234/" + row.subject + "  [local]\n"),
        std::string::npos)
        << r.out;

    r = run_program(area_tool, dir.path(), {"show", area, "2"}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("From: " + row.second + "\n"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(snapshot() == before) << "a file changed";
}

}  // namespace
