// Fax jobs through build/relaydoc over *.MSG areas: which subjects are exported, queued or
// held, the fax file layout with margins and a cover page, file names, the hold directory,
// and the fatal paths that leave the message in the area.
#include <filesystem>

#include "tests/e2e_support.h"
#include "tests/support/fax_text.h"

namespace {

// Runs relaydoc on small *.MSG areas in a scratch directory and compares fax files, batch file,
// log and remaining messages with exact texts. A test writes a configuration, stores messages,
// starts the program and reads the results back. Expected logs are put together from begin,
// job_lines and done, whose lines pass through dl. It puts the fixed clock's 19-character stamp in
// front and cuts the line at 80, which leaves 61 characters for the message, so long paths and
// error texts lose their end here.
std::string dl(const std::string& message) {
  return ("12-22-26 10:30:15  " + message).substr(0, 80) + "\r\n";
}

class FaxE2e : public ::testing::Test {
 protected:
  // dir is declared last in the class but is initialised before this body runs, so it can be used
  // here.
  FaxE2e() {
    make_dir(dir.file("msgs"));
    make_dir(dir.file("out"));
    make_dir(dir.file("hold"));
  }
  void ini(const std::string& extra = "") {
    // The paths are relative and resolve against the scratch directory, where run_program starts
    // the program. extra follows HOLDDIR and so still belongs to the FAXDIRS section.
    write_text(dir.file("RELAYDOC.INI"),
               "[FAXDIRS]\r\nMSGAREAID=Fmsgs\r\nFAXOUT=out/\r\nHOLDDIR=hold/\r\n" + extra);
  }
  void message(int number, const std::string& subject, const std::string& body = "Body\r",
               const std::string& from = "Ann Sender") {
    // Recipient and date keep the defaults of StoredMessage; header and job_lines have the
    // matching values written in.
    StoredMessage m;
    m.subject = subject;
    m.body = body;
    m.from = from;
    write_bytes(dir.file("msgs/" + std::to_string(number) + ".MSG"), stored_message(m));
  }
  ProgramResult relaydoc(const std::vector<std::string>& args = {"/Q"},
                         std::vector<std::string> env = {}) {
    // The clock is added to whatever the caller passes, but args replaces the default, so a caller
    // with its own switches must repeat /Q.
    env.push_back(kE2eClock);
    return run_program(relaydoc_program(), dir.path(), args, env);
  }
  std::string file(const std::string& name) { return read_text(dir.file(name)); }
  std::vector<std::string> names(const std::string& sub) { return list_dir(dir.file(sub)); }

  // The header block of a fax file from Ann Sender to Bob Dest, without margins.
  static std::string header(const std::string& phone, const std::string& re) {
    // The date is the default "21 Dec 26  09:15:00" as a fax from this format shows it, without
    // seconds.
    return fax_header_block("", "12/21/26 09:15", "Ann Sender", "Bob Dest", phone, re);
  }
  // The begin line, and the warning about the cover page that the directory lacks.
  std::string begin() const {
    return "\r\n" + dl("RelayDoc, Ver. 1.00, beta") +
           dl("Warning: Cover page " + dir.path() + "/RELAYDOC.CVP not found, fax files get none");
  }
  static std::string job_lines(const std::string& phone) {
    return dl("Fax From : Ann Sender") + dl("Fax To   : Bob Dest") + dl("Fax Phone: " + phone);
  }
  // The last line of a job: the number without blanks, the fax file's name, the message.
  static std::string done(const std::string& how, const std::string& number, int file,
                          int message) {
    // The name comes from the fixed clock, day 22 at 10:30:15, and the extension from the file
    // number. Only one digit fits after "00", so file must be 1 to 9.
    return dl("Fax " + how + ": " + number + " 22103015.00" + std::to_string(file) + ", message " +
              std::to_string(message));
  }

  ScratchDir dir;
};

TEST_F(FaxE2e, SubjectsDecideBetweenQueueHoldAndSkip) {
  ini();
  message(1, "ZOZORUR: 555-1234 / Quarterly report");
  message(2, "ZOZORUR: 5551235");
  // An empty number is held too; its log line shows "-" in place of the number.
  message(3, "ZOZORUR: /");
  message(4, "ZOZORUR: 212-555-1234/ten digits");
  // The letter does not count as a digit, which leaves six: 5, 5, 5, 1, 2 and 4.
  message(5, "ZOZORUR: 555-12B4/letter");
  message(6, "zozorur: 555.1236/lower-case key");
  // The key counts only at the start of the subject, so a reply to a request is not a request.
  message(7, "Re: ZOZORUR: 555-1237");
  message(8, "Hello");
  ProgramResult r = relaydoc();
  EXPECT_EQ(r.exit_code, 0);
  // Held requests leave the area just as queued ones do; only the two messages without a leading
  // key remain.
  EXPECT_EQ(names("msgs"), (std::vector<std::string>{"7.MSG", "8.MSG"}));
  // One counter serves both directories: jobs 3 to 5 go to hold, so the next queued fax is 006.
  EXPECT_EQ(names("out"),
            (std::vector<std::string>{"22103015.001", "22103015.002", "22103015.006"}));
  EXPECT_EQ(names("hold"),
            (std::vector<std::string>{"22103015.003", "22103015.004", "22103015.005"}));
  EXPECT_EQ(file("SENDFAX.BAT"),
            "@Call SENDFAX out/22103015.001 555-1234\r\n"
            "@Call SENDFAX out/22103015.002 5551235\r\n"
            "@Call SENDFAX out/22103015.006 555.1236\r\n");
  // The blanks around the slash in the subject belong neither to the number nor to the text after
  // it.
  EXPECT_EQ(file("out/22103015.001"), header("555-1234", "Quarterly report") + "Body\r\n");
  EXPECT_EQ(file("out/22103015.002"), header("5551235", "") + "Body\r\n");
  EXPECT_EQ(file("hold/22103015.003"), header("", "") + "Body\r\n");
  const std::string digits = dl("Phone number has wrong number of digits.");
  const std::string copying = dl("Copying file to hold/.");
  // "Msgs Read" is 6, not 8, because messages without the key are not counted: three queued plus
  // three held.
  EXPECT_EQ(file("RELAYDOC.LOG"),
            begin() + job_lines("555-1234") + done("queued", "555-1234", 1, 1) +
                job_lines("5551235") + done("queued", "5551235", 2, 2) + job_lines("") + digits +
                copying + done("held", "-", 3, 3) + job_lines("212-555-1234") + digits + copying +
                done("held", "212-555-1234", 4, 4) + job_lines("555-12B4") + digits + copying +
                done("held", "555-12B4", 5, 5) + job_lines("555.1236") +
                done("queued", "555.1236", 6, 6) +
                dl("Processed: Msgs Read: 6  Good: 3  Error: 3") + dl("end, RelayDoc"));
}

TEST_F(FaxE2e, LocalPrefixList) {
  ini();
  // The file mixes a comment, an indented entry and an empty line. 444-1234 passes because its
  // digits 4441234 begin with 44412; the empty line must not act as a prefix that fits any number,
  // or message 1 would be queued.
  write_text(dir.file("PREFIX.LCL"), "; local exchanges\r\n555\r\n  44412\r\n\r\n");
  message(1, "ZOZORUR: 333-1234/far");
  message(2, "ZOZORUR: 444-1234/near");
  // Eight digits and a foreign prefix fail both checks, and the log gives both reasons, the digits
  // first.
  message(3, "ZOZORUR: 333-12345/far and long");
  EXPECT_EQ(relaydoc().exit_code, 0);
  EXPECT_EQ(file("SENDFAX.BAT"), "@Call SENDFAX out/22103015.002 444-1234\r\n");
  const std::string copying = dl("Copying file to hold/.");
  EXPECT_EQ(file("RELAYDOC.LOG"),
            begin() + job_lines("333-1234") + dl("Phone number does not have a local prefix.") +
                copying + done("held", "333-1234", 1, 1) + job_lines("444-1234") +
                done("queued", "444-1234", 2, 2) + job_lines("333-12345") +
                dl("Phone number has wrong number of digits.") +
                dl("Phone number does not have a local prefix.") + copying +
                done("held", "333-12345", 3, 3) + dl("Processed: Msgs Read: 3  Good: 1  Error: 2") +
                dl("end, RelayDoc"));
}

TEST_F(FaxE2e, LayoutWithMarginsAndCoverPage) {
  ini("LEFTMARGIN=4\r\nCOVERMARGIN=3\r\n");
  // A field is as wide as its code plus the blanks after it, and the value is padded or cut to
  // that: $FN with 8 blanks gives 11 characters, "Alexandra L". $PN ends its line and is not cut
  // to 3. $$ becomes a dollar sign padded to two characters, an unknown code stays as it is, and
  // $PAGE becomes a form feed without margin.
  write_text(dir.file("RELAYDOC.CVP"),
             "FAX COVER PAGE  $$1 fee  $XY stays\r\n"
             "\r\n"
             "To   : $TN                |Phone: $PN\r\n"
             "From : $FN        |\r\n"
             "Re   : [$SB              ]   Sent $DS      $TA      ($DL        $TD     )\r\n"
             "$PAGE this text is dropped\r\n"
             "page two\r\n");
  // The control line is left out, the empty line is kept and gets the margin, and the last line
  // gets a line end although the body has none.
  message(1, "ZOZORUR: 555-1234/Hello there",
          "\x01MSGID: 1:100/1 1234abcd\rFirst line\r\r  Indented\rLast line",
          "Alexandra Longname-Smithson");
  // No text follows the number, so the 17-character subject field must come out blank; the control
  // line at the end has no CR and must still be dropped.
  message(2, "ZOZORUR: 555-1235", "Body\r\x01PATH: 100/1");
  EXPECT_EQ(relaydoc().exit_code, 0);
  const std::string from = "Alexandra Longname-Smithson";
  EXPECT_EQ(
      file("out/22103015.001"),
      "   FAX COVER PAGE  $ 1 fee  $XY stays\r\n"
      "   \r\n"
      "   To   : Bob Dest           |Phone: 555-1234\r\n"
      "   From : Alexandra L|\r\n"
      "   Re   : [Hello there      ]   Sent 12-22-26 10:30 AM (12-22-2026 10:30:15)\r\n"
      "\f\r\n"
      "   page two\r\n" +
          fax_header_block("    ", "12/21/26 09:15", from, "Bob Dest", "555-1234", "Hello there") +
          "    First line\r\n"
          "    \r\n"
          "      Indented\r\n"
          "    Last line\r\n");
  const std::string second = file("out/22103015.002");
  EXPECT_NE(second.find("   Re   : [" + std::string(17, ' ') + "]   Sent"), std::string::npos);
  // Four blanks before "Phone" occur only in the header block, since the cover has a bar there.
  // Comparing to the end of the file shows that no Re line and nothing after the body was written.
  EXPECT_EQ(second.substr(second.find("    Phone: 555-1235")),
            "    Phone: 555-1235\r\n\r\n    Body\r\n");
}

TEST_F(FaxE2e, NamesNeverReplaceAFile) {
  ini();
  message(1, "ZOZORUR: 555-1234/first");
  message(2, "ZOZORUR: 555-1235/second");
  EXPECT_EQ(relaydoc().exit_code, 0);
  const std::string first = file("out/22103015.001");
  const std::string second = file("out/22103015.002");
  EXPECT_NE(first.find("Re: first"), std::string::npos);
  EXPECT_NE(second.find("Re: second"), std::string::npos);

  // A second run in the same second, with a held job waiting in the hold directory.
  write_text(dir.file("hold/22103015.003"), "held earlier");
  message(3, "ZOZORUR: 555-1236/third");
  message(4, "ZOZORUR: 555-1237/fourth");
  // The clock is fixed, so this run starts from the same names. 001 and 002 are taken in out and
  // 003 in hold, which leaves 004 and 005 for the new jobs.
  EXPECT_EQ(relaydoc().exit_code, 0);
  EXPECT_EQ(file("out/22103015.001"), first);
  EXPECT_EQ(file("out/22103015.002"), second);
  EXPECT_EQ(file("hold/22103015.003"), "held earlier");
  EXPECT_NE(file("out/22103015.004").find("Re: third"), std::string::npos);
  EXPECT_NE(file("out/22103015.005").find("Re: fourth"), std::string::npos);
  // The second run adds its lines after those of the first.
  EXPECT_EQ(file("SENDFAX.BAT"),
            "@Call SENDFAX out/22103015.001 555-1234\r\n"
            "@Call SENDFAX out/22103015.002 555-1235\r\n"
            "@Call SENDFAX out/22103015.004 555-1236\r\n"
            "@Call SENDFAX out/22103015.005 555-1237\r\n");
}

TEST_F(FaxE2e, FailedCopyToHoldKeepsTheMessageAndNoFaxFile) {
  write_text(dir.file("RELAYDOC.INI"),
             "[FAXDIRS]\r\nMSGAREAID=Fmsgs\r\nFAXOUT=out/\r\nHOLDDIR=nohold/\r\n");
  // Two digits are too few, so the job must go to the hold directory, which does not exist.
  message(1, "ZOZORUR: 12/held");
  // A failed copy ends with 4 and the run still finishes normally; the fatal paths below end with
  // 3.
  EXPECT_EQ(relaydoc().exit_code, 4);
  EXPECT_TRUE(names("out").empty());
  EXPECT_EQ(names("msgs"), std::vector<std::string>{"1.MSG"});
  EXPECT_FALSE(path_exists(dir.file("SENDFAX.BAT")));
  // The job counts as read but as neither good nor an error. The copy error is 66 characters long,
  // so dl cuts its last five, "tory.".
  EXPECT_EQ(file("RELAYDOC.LOG"),
            begin() + job_lines("12") + dl("Phone number has wrong number of digits.") +
                dl("Copying file to nohold/.") +
                dl("Error copying file nohold/22103015.001: No such file or directory.") +
                dl("Processed: Msgs Read: 1  Good: 0  Error: 0") + dl("end, RelayDoc"));
}

TEST_F(FaxE2e, DefaultsComeFromTheConfigurationDirectory) {
  // RELAYDOC names the directory of the configuration, the batch file, the fax files, the
  // cover page template and the prefix list.
  make_dir(dir.file("conf"));
  write_text(dir.file("conf/RELAYDOC.INI"), "[FAXDIRS]\r\nMSGAREAID=Fmsgs\r\n");
  write_text(dir.file("conf/RELAYDOC.CVP"), "Cover for $TN\r\n");
  write_text(dir.file("conf/PREFIX.LCL"), "444\r\n");
  message(1, "ZOZORUR: 555-1234/not local");
  message(2, "ZOZORUR: 444-1234/local");
  ProgramResult r = relaydoc({"/Q"}, {"RELAYDOC=" + dir.file("conf")});
  EXPECT_EQ(r.exit_code, 0);
  const std::string conf = dir.file("conf") + "/";
  // 22103015.001 is missing here because message 1 was held and went to the current directory.
  EXPECT_EQ(list_dir(dir.file("conf")),
            (std::vector<std::string>{"22103015.002", "PREFIX.LCL", "RELAYDOC.CVP", "RELAYDOC.INI",
                                      "RELAYDOC.JNL", "RELAYDOC.LCK", "SENDFAX.BAT"}));
  EXPECT_EQ(file("conf/SENDFAX.BAT"), "@Call SENDFAX " + conf + "22103015.002 444-1234\r\n");
  // 24 characters are the cover line of 18 plus three line ends.
  EXPECT_EQ(file("conf/22103015.002").substr(0, 24), "Cover for Bob Dest\r\n\r\n\r\n");
  // The default hold directory is the current one.
  EXPECT_EQ(file("22103015.001").substr(0, 24), "Cover for Bob Dest\r\n\r\n\r\n");

  // With /C (here with a blank before the name) the defaults are beside the named file as well,
  // while the paths inside it (the area, the hold directory) keep meaning the current
  // directory; /P names the cover page.
  write_text(dir.file("conf/other.ini"), "[FAXDIRS]\r\nMSGAREAID=Fmsgs\r\nHOLDDIR=hold/\r\n");
  write_text(dir.file("conf/other.cvp"), "Other cover\r\n");
  message(3, "ZOZORUR: 444-1235/third");
  message(4, "ZOZORUR: 555-1236/not local");
  // RELAYDOC is not set this time, so the defaults follow from the path given with /C. That path
  // is relative, and so is the fax file's path in the new batch line.
  r = relaydoc({"/Q", "/C", "conf/other.ini", "/Pconf/other.cvp"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  // Message 3 gets 001 because the earlier 001 lies in the scratch directory itself, which this
  // run uses for neither queued nor held faxes. Message 4 then skips the existing 002 and is held
  // as 003.
  EXPECT_EQ(file("conf/SENDFAX.BAT"), "@Call SENDFAX " + conf +
                                          "22103015.002 444-1234\r\n"
                                          "@Call SENDFAX conf/22103015.001 444-1235\r\n");
  EXPECT_EQ(file("conf/22103015.001").substr(0, 17), "Other cover\r\n\r\n\r\n");
  EXPECT_EQ(names("hold"), std::vector<std::string>{"22103015.003"});
  EXPECT_EQ(names("msgs"), std::vector<std::string>{});
  EXPECT_FALSE(path_exists(dir.file("SENDFAX.BAT")));
}

TEST_F(FaxE2e, FatalPathsLeaveTheMessageInTheArea) {
  struct Case {
    std::string fault, line;
    bool fax_stays;
  };
  // A fault gives an operation, a number and text from the name of the file it strikes; line is
  // the message the program must report for it.
  const Case cases[] = {
      {"create_new:5:22103015", "Unable to create output file out/22103015.001: Permission denied",
       false},
      // A fax file cut short by a full disk is not left behind for a sender to find.
      {"write:101:22103015", "Error closing output file out/22103015.001: No space left on device",
       false},
      // A fax file that no batch line names is taken back.
      {"write:101:SENDFAX.BAT",
       "Error writing batch file " + dir.path() + "/SENDFAX.BAT: No space left on device", false},
      {"commit:101:SENDFAX.BAT",
       "Error writing batch file " + dir.path() + "/SENDFAX.BAT: No space left on device", false},
  };
  for (const Case& c : cases) {
    std::remove(dir.file("RELAYDOC.LOG").c_str());
    std::remove(dir.file("out/22103015.001").c_str());
    // The earlier line lets the check below show that a failed write leaves the batch file exactly
    // as it was.
    write_text(dir.file("SENDFAX.BAT"), "@Call SENDFAX out/earlier.001 5550000\r\n");
    ini();
    message(1, "ZOZORUR: 555-1234/one");
    ProgramResult r = relaydoc({"/Q"}, {"RELAYDOC_TEST_FAULT=" + c.fault});
    EXPECT_EQ(r.exit_code, 3) << c.fault;
    // Said once, whole, with the system's reason, on standard error alone.
    EXPECT_EQ(r.out, "") << c.fault;
    // Standard error carries the whole text, while the log is cut by dl: the 64-character "Unable
    // to create" message loses its last three characters there.
    EXPECT_EQ(r.err, said("Warning: Cover page " + dir.path() +
                          "/RELAYDOC.CVP not found, fax files get none\n" + c.line +
                          "\nend, RELAYDOC; fatal errors encountered.  ErrorLevel  3.\n"))
        << c.fault;
    EXPECT_EQ(names("msgs"), std::vector<std::string>{"1.MSG"}) << c.fault;
    EXPECT_EQ(path_exists(dir.file("out/22103015.001")), c.fax_stays) << c.fault;
    EXPECT_EQ(file("SENDFAX.BAT"), "@Call SENDFAX out/earlier.001 5550000\r\n") << c.fault;
    const std::string log = file("RELAYDOC.LOG");
    const std::string tail =
        dl(c.line) + dl("end, RELAYDOC; fatal errors encountered.  ErrorLevel  3.") + "\r\n";
    // Without this check a shorter log would make the subtraction below wrap round, and substr
    // would throw instead of reporting a failure.
    ASSERT_GE(log.size(), tail.size()) << c.fault;
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << c.fault;
  }
}

}  // namespace

// A request whose fax file would be larger than relaydoc-send reads (16 MiB) is held, and says
// why; the next one is queued as ever.
TEST_F(FaxE2e, AFaxTooLargeToSendIsHeldWithItsReason) {
  ini();
  std::string body;
  // 80 bytes a line with its CR. The loop stops after 209767 lines, at 16781360 bytes, so the body
  // alone is already past the limit of 16777216.
  const std::string line = std::string(79, 'x') + "\r";
  while (body.size() <= (16u << 20) + 4096) body += line;
  message(1, "ZOZORUR: 555-1234/large", body);
  message(2, "ZOZORUR: 555-1235/small");
  ProgramResult r = relaydoc();
  EXPECT_EQ(r.exit_code, 0);
  // The number is valid, so size alone sends this fax to hold; the copy there is not shortened.
  EXPECT_EQ(names("hold"), std::vector<std::string>{"22103015.001"});
  EXPECT_GT(std::filesystem::file_size(dir.file("hold/22103015.001")), 16u << 20);
  EXPECT_EQ(file("SENDFAX.BAT"), "@Call SENDFAX out/22103015.002 555-1235\r\n");
  // The size reason stands where a wrong number of digits would be reported, and the held job
  // counts as an error.
  EXPECT_EQ(file("RELAYDOC.LOG"),
            begin() + job_lines("555-1234") +
                dl("Fax file is larger than 16 MiB, more than can be sent.") +
                dl("Copying file to hold/.") + done("held", "555-1234", 1, 1) +
                job_lines("555-1235") + done("queued", "555-1235", 2, 2) +
                dl("Processed: Msgs Read: 2  Good: 1  Error: 1") + dl("end, RelayDoc"));
}
