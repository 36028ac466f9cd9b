// The run from start to exit, through build/relaydoc: usage, missing configuration, the
// configuration display, log styles and echo, the external program, the batch file's fate.
#include <sys/stat.h>

#include "tests/e2e_support.h"

namespace {

// The cast to unsigned char comes first because toupper is undefined for a negative char.
// LogStylesWithEcho uses the result to build the display line, which shows "binkley" as "BINKLEY".
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Compared character for character with what follows kBanner on standard output, so a changed
// blank or line break in the program's help has to be repeated here.
const std::string kUsage =
    "Command Line:\n"
    "\n"
    "  RELAYDOC [/C<filename>] [/Q] [/?]\n"
    "    where:\n"
    "      /C<filename> = alternate configuration file name\n"
    "      /P<filename> = alternate coverpage file name\n"
    "      /L           = display log to console\n"
    "      /Q           = quiet mode (suppress configuration display)\n"
    "      /?           = this help display\n"
    "      /N           = dry run: show each request's fate, change nothing\n"
    "      /V           = show the version\n"
    "    Options take \"-\" for \"/\" and either case, and the forms of this\n"
    "    host: -c FILE, --config=FILE, -p FILE, --cover FILE, -q, --quiet,\n"
    "    -l, --log-to-console, -n, --dry-run, -h, --help, -V, --version.\n"
    "    After a bare /C or /P the next argument is the name (/C /etc/x.ini).\n"
    "    /Q also drops this banner.\n"
    "    Exit codes: 0 done; 1 usage or configuration error; 2 message area\n"
    "    does not open or cannot be written; 3 a fax file, the batch file or\n"
    "    another file of the run not written or read; 4 some messages not\n"
    "    read, copied or deleted; 5 another run holds the fax directory.\n"
    "\n";

// Runs the program inside a scratch directory that is new for each test. Configuration, message
// area, scripts and log share that directory, so relative names in a test's INI text resolve there
// and list_dir shows what a run left behind.
class RunE2e : public ::testing::Test {
 protected:
  // The environment is taken by value, so adding the fixed clock leaves the caller's list alone.
  // Without that clock the stamps would differ from the 12-22-26 10:30:15 the expected log lines
  // carry.
  ProgramResult relaydoc(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    env.push_back(kE2eClock);
    return run_program(relaydoc_program(), dir.path(), args, env);
  }
  void ini(const std::string& text) { write_text(dir.file("RELAYDOC.INI"), text); }
  // An empty area and an empty cover page: a run that meets nothing to warn about.
  void quiet_setup() {
    make_dir(dir.file("msgs"));
    write_text(dir.file("RELAYDOC.CVP"), "");
  }
  std::string log(const std::string& name = "RELAYDOC.LOG") { return read_text(dir.file(name)); }
  void script(const std::string& name, const std::string& text, mode_t mode = 0755) {
    write_text(dir.file(name), text);
    // The mode is set after writing because chmod, unlike file creation, is not reduced by the
    // umask. The default 0755 makes the script startable; 0644 gives one that is there but cannot
    // be executed.
    chmod(dir.file(name).c_str(), mode);
  }
  // One log line of a template style at the fixed clock, cut to 80.
  static std::string line(const std::string& head, const std::string& message) {
    // The cut covers head and message together and comes before the CR LF. With the 19-character
    // head of dl, 61 characters of the message remain.
    return (head + message).substr(0, 80) + "\r\n";
  }
  static std::string dl(const std::string& message) { return line("12-22-26 10:30:15  ", message); }

  ScratchDir dir;
};

TEST_F(RunE2e, UsageAnywhereEndsWithZeroAndLeavesNoLog) {
  ini("[FAXDIRS]\r\n");
  // The help switch stands first, in the middle and after a group of letters, with a missing
  // configuration file and a stray argument beside it. The banner is expected even where /Q is
  // given.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"/?"}, {"/Q", "-?", "/Cnothing.ini"}, {"/Lq", "/?more", "x"}, {"-h"}, {"--help"}}) {
    ProgramResult r = relaydoc(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kBanner + kUsage);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(path_exists(dir.file("RELAYDOC.LOG")));
}

TEST_F(RunE2e, MissingConfigurationOrSectionEndsWithOne) {
  // Said once, on standard error only, with the system's reason.
  const std::string not_found = dir.path() +
                                "/RELAYDOC.INI not found: No such file or directory.  Please "
                                "correct and rerun.\n";
  ProgramResult r = relaydoc({"/Q"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, said(not_found));

  // A name given with /C is reported as typed, while the default name above is reported with its
  // directory. Without /Q the banner goes to standard output, and the error stays on standard
  // error.
  r = relaydoc({"/cOther.Ini"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err,
            said("Other.Ini not found: No such file or directory.  Please correct and rerun.\n"));

  // The blank after the bracket keeps this line from counting as the section, so the file opens
  // and the run still ends with the missing-section message.
  ini("[FAXDIRS] \r\nFAXOUT=out/\r\n[OTHER]\r\n");
  const std::string missing =
      "INI Section name [FAXDIRS] was not found in " + dir.path() + "/RELAYDOC.INI.\n";
  for (const char* quiet : {"/Q", "/L"}) {
    r = relaydoc({quiet});
    EXPECT_EQ(r.exit_code, 1);
    // The second character tells the two switches apart: "/Q" expects empty output, "/L" the
    // banner.
    EXPECT_EQ(r.out, quiet[1] == 'Q' ? "" : kBanner);
    EXPECT_EQ(r.err, said(missing));
  }
  EXPECT_FALSE(path_exists(dir.file("RELAYDOC.LOG")));
}

// The configuration file: the first of the RELAYDOC directory, the current directory and the
// system directory that has RELAYDOC.INI; each file names its own area, which the display shows.
TEST_F(RunE2e, ConfigurationLookupOrder) {
  make_dir(dir.file("conf"));
  make_dir(dir.file("etc"));
  make_dir(dir.file("run"));
  // Cuts the value out of the display: the label is 14 characters long, and the value runs from
  // there to the line's end. When the label is missing the whole output is returned, so a failed
  // comparison shows what the program printed.
  auto area_of = [](const ProgramResult& r) {
    const size_t at = r.out.find("Msg Area ID : ");
    return at == std::string::npos ? r.out : r.out.substr(at + 14, r.out.find('\n', at) - at - 14);
  };
  const std::vector<std::string> env = {"RELAYDOC=" + dir.file("conf"),
                                        "RELAYDOC_SYSCONFDIR=" + dir.file("etc")};
  // The working directory is one of the places searched, so this starts the program in a
  // subdirectory instead of using relaydoc(). /Q is left out because area_of reads the display.
  auto run_in = [&](const std::string& sub) {
    std::vector<std::string> e = env;
    e.push_back(kE2eClock);
    return run_program(relaydoc_program(), dir.file(sub), {"/N"}, e);
  };
  // Nowhere: the message names the first place looked at.
  ProgramResult r = run_in("run");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, said(dir.file("conf") +
                        "/RELAYDOC.INI not found: No such file or directory.  Please correct and "
                        "rerun.\n"));
  // The files are added from the last place searched to the first. Each new one must therefore win
  // over those already there; in the opposite order the later files would prove nothing.
  write_text(dir.file("etc/RELAYDOC.INI"), "[FAXDIRS]\r\nMSGAREAID=Fetc\r\n");
  EXPECT_EQ(area_of(run_in("run")), "Fetc");
  // The lower-case file name is found as well.
  write_text(dir.file("run/relaydoc.ini"), "[FAXDIRS]\r\nMSGAREAID=Frun\r\n");
  EXPECT_EQ(area_of(run_in("run")), "Frun");
  write_text(dir.file("conf/RELAYDOC.INI"), "[FAXDIRS]\r\nMSGAREAID=Fconf\r\n");
  EXPECT_EQ(area_of(run_in("run")), "Fconf");
  // The directory where the file was found is the configuration directory.
  r = run_in("run");
  EXPECT_NE(r.err.find("Warning: Cover page " + dir.file("conf") + "/RELAYDOC.CVP not found"),
            std::string::npos);
}

TEST_F(RunE2e, ConfigurationDisplayAndUnknownAreaLetter) {
  ini("; RelayDoc settings\r\n"
      "[faxdirs]\r\n"
      "; comment=not a key\r\n"
      "faxout=Fax/Out\r\n"
      "faxout=fax/Out\r\n"
      "msgareaid=Xsomewhere\r\n"
      "faxdir =ignored\r\n"
      "faxdir=.\r\n"
      "holddir=Hold\\Dir\r\n"
      "logfile=Relay.Log\r\n"
      "logstyle=orvid\r\n"
      "extexport=nothere.sh -x Y\r\n"
      "batchfile=Send.Bat\r\n"
      "searchkey=,2\r\n"
      "searchkey=fax:,12\r\n"
      "leftmargin=25\r\n"
      "covermargin=-3\r\n"
      "unknown=value\r\n"
      "novalue\r\n");
  ProgramResult r = relaydoc({});
  EXPECT_EQ(r.exit_code, 2);
  // Both FAXOUT lines appear, although the second replaces the first. A directory gets a closing
  // separator of the kind it already uses: "Fax/Out" gains "/", "Hold\Dir" gains "\", and "."
  // gains "\". The key "fax:,12" shows start 12 and length 4, the length of "FAX:"; an empty key
  // has length 0. Margins appear after the cut to 20 and 0.
  EXPECT_EQ(r.out, kBanner +
                       "Fax Out     : Fax/Out/\n"
                       "Fax Out     : fax/Out/\n"
                       "Msg Area ID : Xsomewhere\n"
                       "Fax Dir     : .\\\n"
                       "Hold Dir    : Hold\\Dir\\\n"
                       "Log File    : Relay.Log\n"
                       "Log Style   : ORVID\n"
                       "Ext Export  : nothere.sh -x Y\n"
                       "Batch File  : Send.Bat\n"
                       "Search Key  :   Start: 2  Length: 0\n"
                       "Search Key  : FAX:  Start: 12  Length: 4\n"
                       "Left Margin : 20\n"
                       "Cover Margin: 0\n"
                       "\n");
  // The lines that are no key, the keys given again (the line with a blank before its "=" is
  // none), the margins cut to their limits, the cover page and the program that are not there
  // are warned about; the area letter no format has
  // ends the run; the created batch file is gone.
  const std::vector<std::string> problems = {
      "Warning: Line 5: FAXOUT given again, replaces line 4",
      "Warning: Line 7: not KEY=value, ignored",
      "Warning: Line 15: SEARCHKEY given again, replaces line 14",
      "Warning: Line 16: LEFTMARGIN 25 is cut to 20",
      "Warning: Line 17: COVERMARGIN -3 is cut to 0",
      "Warning: Line 18: unknown key UNKNOWN, ignored",
      "Warning: Line 19: not KEY=value, ignored",
      "Warning: Cover page " + dir.path() + "/RELAYDOC.CVP not found, fax files get none",
      "Warning: EXTEXPORT program not found: nothere.sh",
      "Unable to open message area Xsomewhere",
      "end, RELAYDOC; fatal errors encountered.  ErrorLevel  2."};
  // The same problems are expected in two forms: stamped, cut to 80 and ended by CR LF in the log,
  // but whole and ended by LF on standard error.
  std::string logged, problems_said;
  for (const std::string& p : problems) {
    logged += dl(p);
    problems_said += p + "\n";
    // The result of the failed start follows its warning in the log but is not repeated on
    // standard error.
    if (p.find("EXTEXPORT") != std::string::npos)
      logged += dl("Returning: DOS Error: 2  ErrorLevel: 0");
  }
  EXPECT_EQ(log("Relay.Log"), "\r\n" + dl("RelayDoc, Ver. 1.00, beta") + logged + "\r\n");
  EXPECT_EQ(r.err, ::said(problems_said));
  // The lock file remains after the run, while Send.Bat, which this run created, does not.
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"RELAYDOC.INI", "RELAYDOC.LCK", "Relay.Log"}));

  // A batch file that existed before the run stays, also when nothing was added.
  write_text(dir.file("Send.Bat"), "@Echo off\r\n");
  r = relaydoc({"/Q"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_text(dir.file("Send.Bat")), "@Echo off\r\n");
}

TEST_F(RunE2e, LogStylesWithEcho) {
  struct Style {
    std::string name, begin, normal;
  };
  const Style styles[] = {
      {"", "12-22-26 10:30:15  RelayDoc, Ver. 1.00, beta", "12-22-26 10:30:15  "},
      {"FrontDoor", "---------- Tue 22 Dec 26, RelayDoc, Ver. 1.00, beta", "  10:30:15  "},
      {"binkley", "+ 22 Dec 10:30:15 RLDC begin, RelayDoc, Ver. 1.00, beta",
       "+ 22 Dec 10:30:15 RLDC "},
  };
  quiet_setup();
  for (const Style& s : styles) {
    // Removed so that the comparison with log() below sees the lines of a single run.
    std::remove(dir.file("RELAYDOC.LOG").c_str());
    ini("[FAXDIRS]\r\nMSGAREAID=Fmsgs\r\nLOGSTYLE=" + s.name + "\r\n");
    const std::string lines = s.begin + "\n" + s.normal +
                              "Processed: Msgs Read: 0  Good: 0  Error: 0\n" + s.normal +
                              "end, RelayDoc\n";
    ProgramResult r = relaydoc({"/L", "/Q"});
    EXPECT_EQ(r.out, lines) << s.name;
    EXPECT_EQ(r.err, "") << s.name;
    std::string crlf;
    // The log differs from the echo in two ways: it opens with an empty line, and its lines end in
    // CR LF.
    for (char c : "\n" + lines) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(log(), crlf) << s.name;
    r = relaydoc({"-l"});
    // An empty LOGSTYLE selects the default style and leaves no line in the display.
    const std::string shown = s.name.empty() ? "" : "Log Style   : " + upper(s.name) + "\n";
    EXPECT_EQ(r.out, kBanner + "Msg Area ID : Fmsgs\n" + shown + "\n" + lines) << s.name;
  }
}

TEST_F(RunE2e, ExternalProgram) {
  quiet_setup();
  // The script records its arguments and exits with 7. That code is expected in the log as
  // ErrorLevel, while the run itself still ends with 0.
  script("Exit7.sh", "#!/bin/sh\necho \"$@\" > args.txt\nexit 7\n");
  ini("[FAXDIRS]\r\nMSGAREAID=Fmsgs\r\nEXTEXPORT=Exit7.sh A b\r\n");
  ProgramResult r = relaydoc({"/L"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string executing = dl("Executing: " + dir.file("Exit7.sh") + " A b");
  const std::string returning = dl("Returning: DOS Error: 0  ErrorLevel: 7");
  EXPECT_EQ(log(), "\r\n" + dl("RelayDoc, Ver. 1.00, beta") + executing + returning +
                       dl("Processed: Msgs Read: 0  Good: 0  Error: 0") + dl("end, RelayDoc"));
  EXPECT_EQ(read_text(dir.file("args.txt")), "A b\n");
  // The console shows the echo and an empty line after the program (not with /Q).
  auto lf = [](std::string s) { return s.substr(0, s.size() - 2) + "\n"; };
  EXPECT_NE(r.out.find(lf(executing) + "\n" + lf(returning)), std::string::npos);

  // A message of 100 characters gives an 80-character line.
  std::remove(dir.file("RELAYDOC.LOG").c_str());
  ini("[FAXDIRS]\r\nMSGAREAID=Fmsgs\r\nEXTEXPORT=Exit7.sh " + std::string(100, 'a') + "\r\n");
  relaydoc({"/Q"});
  const std::string l = log();
  const size_t at = l.find("Executing: ");
  ASSERT_NE(at, std::string::npos);
  // The message starts 19 characters into its line, after the stamp, so at - 19 is the line's
  // start and the difference is its length without CR LF.
  EXPECT_EQ(l.find("\r\n", at) - (at - 19), 80u);

  // One that cannot be started shows its start error.
  script("NoExec.sh", "#!/bin/sh\nexit 1\n", 0644);
  std::remove(dir.file("RELAYDOC.LOG").c_str());
  ini("[FAXDIRS]\r\nMSGAREAID=Fmsgs\r\nEXTEXPORT=NoExec.sh\r\n");
  relaydoc({"/Q"});
  EXPECT_NE(log().find(dl("Executing: " + dir.file("NoExec.sh") + " ") +
                       dl("Returning: DOS Error: 5  ErrorLevel: 0")),
            std::string::npos);
}

TEST_F(RunE2e, FaxDirectoryThatCannotBeOpenedIsFatal) {
  // The script leaves ran.txt behind if it is started, which lets the test show that the run ends
  // before the external program.
  script("Marker.sh", "#!/bin/sh\ntouch ran.txt\n");
  quiet_setup();
  StoredMessage m;
  // A request that could be exported, so the message still being there afterwards shows that the
  // run stopped before handling it.
  m.subject = "ZOZORUR: 555-1234";
  m.body = "Body\r";
  write_bytes(dir.file("msgs/1.MSG"), stored_message(m));
  ini("[FAXDIRS]\r\nMSGAREAID=Fmsgs\r\nFAXDIR=missing/\r\nFAXOUT=./\r\nEXTEXPORT=Marker.sh\r\n");
  ProgramResult r = relaydoc({"/Q"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, said("Unable to open lock file missing/RELAYDOC.LCK: No such file or directory\n"
                        "end, RELAYDOC; fatal errors encountered.  ErrorLevel  3.\n"));
  // The log has the error cut to 61 characters, ending in "No such file o", whereas standard error
  // above has it whole.
  EXPECT_EQ(log(),
            "\r\n" + dl("RelayDoc, Ver. 1.00, beta") +
                dl("Unable to open lock file missing/RELAYDOC.LCK: No such file or directory") +
                dl("end, RELAYDOC; fatal errors encountered.  ErrorLevel  3.") + "\r\n");
  EXPECT_FALSE(path_exists(dir.file("ran.txt")));
  EXPECT_TRUE(path_exists(dir.file("msgs/1.MSG")));
  // FAXOUT is this directory, so a fax file written despite the error would show up in the list,
  // as would a batch file.
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"Marker.sh", "RELAYDOC.CVP", "RELAYDOC.INI", "RELAYDOC.LOG",
                                      "msgs"}));
}

}  // namespace
