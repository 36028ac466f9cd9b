// End-to-end tests of build/relaydoc-area: help, output forms, error lines and exit codes, and
// that failures leave no half-written message behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "msgbase/jam/jam_test_fixture.h"
#include "platform/version.h"
#include "tests/support/test_support.h"
#include "tools/tool_runner.h"

namespace {

// Runs the tool through run_tool with an argument list, sometimes with text for standard input and
// a string that makes a file operation fail, and compares exit code, output and error text. Each
// test has its own scratch directory: what one command leaves there is what the test's next
// command works on, and no other test sees it. Several tests also look at the directory or the
// stored bytes, because a correct message on the screen does not prove what was written. Areas
// come either from the tool's own create and post or from bytes laid out by hand.
class AreaToolRun : public ::testing::Test {
 protected:
  ScratchDir dir;
  // A *.MSG area is the simplest to check byte for byte.
  std::string msgs() const { return "F" + dir.path() + "/msgs"; }
};

TEST_F(AreaToolRun, HelpForTheToolAndEveryCommand) {
  ToolRun r = run_tool(dir.path(), {"--help"});
  EXPECT_EQ(r.code, 0);
  // rfind with position 0 can match only at the start, so this and the similar checks below mean
  // "begins with".
  EXPECT_EQ(r.out.rfind("Usage: relaydoc-area COMMAND", 0), 0u);
  EXPECT_EQ(r.err, "");
  for (const char* command : {"info", "list", "show", "post", "delete", "copy", "create"}) {
    r = run_tool(dir.path(), {command, "--help"});
    EXPECT_EQ(r.code, 0) << command;
    EXPECT_EQ(r.out.rfind(std::string("Usage: relaydoc-area ") + command, 0), 0u) << r.out;
    // The three ways of asking for a command's help have to print the very same text.
    EXPECT_EQ(run_tool(dir.path(), {"help", command}).out, r.out);
    EXPECT_EQ(run_tool(dir.path(), {command, "/?"}).out, r.out);
  }
  // The DOS forms of relaydoc and relaydoc-send.
  for (const char* help : {"/?", "-?", "-h"})
    EXPECT_EQ(run_tool(dir.path(), {help}).out, run_tool(dir.path(), {"--help"}).out) << help;
}

TEST_F(AreaToolRun, VersionIsTheProjectVersion) {
  for (const char* version : {"--version", "-V", "/V", "/v"}) {
    ToolRun r = run_tool(dir.path(), {version});
    EXPECT_EQ(r.code, 0) << version;
    EXPECT_EQ(r.out, std::string("relaydoc-area ") + RELAYDOC_VERSION + "\n") << version;
    EXPECT_EQ(r.err, "") << version;
  }
}

// No area "Fx" exists, yet these cases exit with 1 and not 2: arguments are checked before an area
// is opened.
TEST_F(AreaToolRun, UsageErrorsAreOneLineAndExitOne) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{}, "relaydoc-area: no command given"},
      {{"rename", "Fx"}, "relaydoc-area: unknown command 'rename'"},
      {{"list"}, "relaydoc-area: list takes one AREA"},
      {{"show", "Fx"}, "relaydoc-area: show takes an AREA and at least one NUMBER"},
      {{"show", "Fx", "two"}, "relaydoc-area: 'two' is not a message number"},
      {{"post", "Fx", "--to", "B"}, "relaydoc-area: post needs a non-empty --from"},
      {{"post", "Fx", "--from", "A", "--to", "B", "--time", "25:00"},
       "relaydoc-area: --time wants HH:MM, not '25:00'"},
      {{"post", "Fx", "--from", "A", "--to", "B", "--dest", "nowhere"},
       "relaydoc-area: --dest: bad address 'nowhere'"},
      {{"post", "Fx", "--from", "A", "--to", "B", "--kind", "fax"},
       "relaydoc-area: --kind wants local, echo or net, not 'fax'"},
      {{"post", "Fx", "--shout"}, "relaydoc-area: unknown option --shout"},
      {{"post", "Fx", "--from", "A", "--to", "B", "--control", "INTL 1:2/3 4:5/6"},
       "relaydoc-area: INTL, FMPT and TOPT lines come from --orig and --dest, not --control"},
      {{"create", "Fx", "--max-msgs", "70000"},
       "relaydoc-area: --max-msgs wants a number from 0 to 65535"},
  };
  for (const Case& c : cases) {
    ToolRun r = run_tool(dir.path(), c.args);
    EXPECT_EQ(r.code, 1) << c.first_line;
    // Only the text up to the first line end is compared; what may follow it is left open.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(list_dir(dir.path()).size(), 0u);  // nothing was created
}

TEST_F(AreaToolRun, AreasThatDoNotOpenExitTwo) {
  ToolRun r = run_tool(dir.path(), {"list", "X/somewhere"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err,
            "relaydoc-area: 'X/somewhere' names no format (the first letter must be E, F, H, J or "
            "S)\n");
  r = run_tool(dir.path(), {"info", ""});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "relaydoc-area: empty area identifier\n");
  // H and E need their board or area digits between letter and path, as in "H001" or "E0001"
  // followed by the directory. Without them the identifier would not be well formed for these
  // formats.
  for (char letter : {'F', 'J', 'S', 'H', 'E'}) {
    std::string id = std::string(1, letter) +
                     (letter == 'H'   ? "001"
                      : letter == 'E' ? "0001"
                                      : "") +
                     dir.path() + "/none";
    r = run_tool(dir.path(), {"show", id, "1"});
    EXPECT_EQ(r.code, 2) << id;
    EXPECT_NE(r.err.find("no " + format_label(letter) + " area at"), std::string::npos) << r.err;
    // Posting into a missing area creates nothing (some formats would create it on open).
    r = run_tool(dir.path(), {"post", id, "--from", "A", "--to", "B"}, "text\n");
    EXPECT_EQ(r.code, 2);
  }
  // Covers both commands for all five formats: neither reading nor posting may leave a file or
  // directory behind.
  EXPECT_EQ(list_dir(dir.path()).size(), 0u);
}

// For info a missing area is an answer and not a failure, so the code is 0 where list, show and
// post exit with 2.
TEST_F(AreaToolRun, InfoOfAMissingAreaSaysSo) {
  ToolRun r = run_tool(dir.path(), {"info", msgs()});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Area: " + msgs() + "\nFormat: *.MSG\nExists: no\n");
}

TEST_F(AreaToolRun, PostConvertsLineEndsAndUsesTheClock) {
  ASSERT_EQ(run_tool(dir.path(), {"create", msgs()}).out, "Created *.MSG area " + msgs() + "\n");
  // The body mixes CR LF and LF and has no line end after "three". The stored text checked below
  // uses CR throughout and gains a closing one.
  ToolRun r = run_tool(dir.path(),
                       {"post", msgs(), "--from", "Alice", "--to", "Bob", "--subject", "Hi",
                        "--control", "MSGID: 1:2/3 abc", "--private"},
                       "one\r\ntwo\nthree");
  ASSERT_EQ(r.code, 0) << r.err;
  // Standard output holds the new number and nothing else.
  EXPECT_EQ(r.out, "1\n");
  // The stored file, byte for byte: header fields at their offsets, body with CR line ends.
  Bytes file = read_bytes(dir.path() + "/msgs/1.msg");
  ASSERT_GE(file.size(), 190u);
  // The explicit length 6 keeps the NUL after "Alice" in the expected value; without it the string
  // would end before the NUL.
  EXPECT_EQ(std::string(file.begin(), file.begin() + 6), std::string("Alice\0", 6));
  // The date field starts at 144, after names of 36 and 36 bytes and a subject of 72. Neither
  // --date nor --time was given, so the expected text relies on run_tool giving the tool a fixed
  // clock.
  EXPECT_EQ(std::string(file.begin() + 144, file.begin() + 164),
            std::string("22 Dec 26  10:30:00\0", 20));
  // The 20-byte date ends at 164; 22 bytes of numbers follow, which puts the low byte of the
  // attribute word at 186.
  EXPECT_EQ(file[186] & 1, 1);  // private
  // The length of 33 is 17 bytes of control line with its \x01, a CR, then 4, 4 and 6 bytes of
  // body lines with their CRs, and the final NUL.
  EXPECT_EQ(std::string(file.begin() + 190, file.end()),
            std::string("\x01MSGID: 1:2/3 abc\rone\rtwo\rthree\r\0", 33));

  r = run_tool(dir.path(), {"show", msgs(), "1"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "Number: 1\nFrom: Alice\nTo: Bob\nSubject: Hi\nDate: 12-22-26\nTime: 10:30\n"
            "Origin: 1:0/0\nDestination: 1:0/0\nAttributes: private\nReply to: 0\n"
            "First reply: 0\nNext reply: 0\nCost: 0\n--\n^AMSGID: 1:2/3 abc\none\ntwo\nthree\n");
  // Cutting at the "--" line leaves out the header fields, so the comparison shows that only the
  // control line is gone from the body.
  r = run_tool(dir.path(), {"show", "--no-control", msgs(), "1"});
  EXPECT_EQ(r.out.substr(r.out.find("--\n")), "--\none\ntwo\nthree\n");
  r = run_tool(dir.path(), {"list", msgs()});
  EXPECT_EQ(r.out,
            "     1  12-22-26 10:30  Alice                 Bob                   Hi  [private]\n");
}

TEST_F(AreaToolRun, ShowOfMissingNumbersExitsThreeAfterShowingTheOthers) {
  run_tool(dir.path(), {"create", msgs()});
  run_tool(dir.path(), {"post", msgs(), "--from", "A", "--to", "B"}, "x\n");
  // The missing number comes first on purpose: message 1 must still be shown after it, and the
  // exit code must still be 3.
  ToolRun r = run_tool(dir.path(), {"show", msgs(), "4", "1"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "relaydoc-area: message 4 does not exist\n");
  EXPECT_EQ(parse_show(r.out).size(), 1u);
}

TEST_F(AreaToolRun, FailedStoreExitsFourAndLeavesNoMessage) {
  run_tool(dir.path(), {"create", msgs()});
  run_tool(dir.path(), {"post", msgs(), "--from", "A", "--to", "B"}, "x\n");
  // Every rename into the area fails: the composed message never becomes a message file.
  ToolRun r = run_tool(dir.path(), {"post", msgs(), "--from", "A", "--to", "B"}, "y\n", "rename:5");
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(
      r.err.rfind(
          "relaydoc-area: storing the message in '" + msgs() + "' failed: Permission denied", 0),
      0u)
      << r.err;
  // The full listing also rules out a leftover temporary file, not just a second message.
  EXPECT_EQ(list_dir(dir.path() + "/msgs"), std::vector<std::string>{"1.msg"});
  // A failing delete is said once, with its reason.
  r = run_tool(dir.path(), {"delete", msgs(), "1"}, "", "delete:5");
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, "relaydoc-area: message 1 could not be deleted: Permission denied\n");
  // After the failed delete the message must still be there and readable.
  EXPECT_EQ(run_tool(dir.path(), {"show", msgs(), "1"}).code, 0);
}

TEST_F(AreaToolRun, CopyIntoAnUncreatableDestinationExitsFour) {
  run_tool(dir.path(), {"create", msgs()});
  run_tool(dir.path(), {"post", msgs(), "--from", "A", "--to", "B"}, "x\n");
  // A regular file stands where the path needs a directory, so "sub" cannot be made below it on
  // any host.
  write_text(dir.path() + "/blocker", "a file where the directory would go");
  ToolRun r = run_tool(dir.path(), {"copy", msgs(), "F" + dir.path() + "/blocker/sub"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err.rfind("relaydoc-area: cannot create the area", 0), 0u) << r.err;
  // No "Copied" line may appear, since the copy never began.
  EXPECT_EQ(r.out, "");
}

TEST_F(AreaToolRun, CopyStopsAtTheFirstFailedStore) {
  run_tool(dir.path(), {"create", msgs()});
  for (int i = 0; i < 3; ++i)
    run_tool(dir.path(), {"post", msgs(), "--from", "A", "--to", "B"}, "x\n");
  std::string copy = "F" + dir.path() + "/copy";
  // The first rename (message 1 of the copy) works, the second fails.
  ToolRun r = run_tool(dir.path(), {"copy", msgs(), copy}, "", "rename:5::1");
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err,
            "relaydoc-area: storing message 2 in '" + copy + "' failed: Permission denied\n");
  // The count covers what was stored before the failure and goes to standard output, while the
  // error goes to the other stream.
  EXPECT_EQ(r.out, "Copied 1 message\n");
  // One file in the destination also proves that message 3 was not tried after message 2 had
  // failed.
  EXPECT_EQ(list_dir(dir.path() + "/copy"), std::vector<std::string>{"1.msg"});
}

TEST_F(AreaToolRun, CreateLeavesAnExistingAreaAlone) {
  run_tool(dir.path(), {"create", msgs()});
  run_tool(dir.path(), {"post", msgs(), "--from", "A", "--to", "B"}, "x\n");
  ToolRun r = run_tool(dir.path(), {"create", msgs()});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, "relaydoc-area: the area '" + msgs() + "' already exists; it was left alone\n");
  EXPECT_EQ(run_tool(dir.path(), {"show", msgs(), "1"}).code, 0);
}

// A JAM or Squish base that has lost some of its files is no free place: creating it anew
// would empty the files that are left.
TEST_F(AreaToolRun, CreateRefusesWhereAnyFileOfTheBaseIsLeft) {
  for (const char* left : {"area.jdt", "area.sqi"}) {
    // A fresh directory for each round, so the second leftover file is not seen beside the first.
    ScratchDir place;
    write_text(place.file(left), "bodies of other programs");
    // Position 5 is the first letter after "area.": 'j' of "jdt" selects JAM, and 's' of "sqi"
    // selects Squish.
    const std::string id = std::string(left[5] == 'j' ? "J" : "S") + place.file("area");
    ToolRun r = run_tool(place.path(), {"create", id});
    EXPECT_EQ(r.code, 4) << left;
    EXPECT_EQ(read_text(place.file(left)), "bodies of other programs");
    // Still one entry: the refused create has not added the other files of the base either.
    EXPECT_EQ(list_dir(place.path()).size(), 1u) << left;
  }
}

TEST_F(AreaToolRun, CopyRenumbersReplyLinks) {
  run_tool(dir.path(), {"create", msgs()});
  for (int i = 0; i < 3; ++i)
    run_tool(dir.path(), {"post", msgs(), "--from", "A", "--to", "B"}, "x\n");
  // The fourth message replies to number 3. Once 1 and 2 are deleted, 3 and 4 remain and become 1
  // and 2 in the copy, so the link has to change from 3 to 1.
  run_tool(dir.path(), {"post", msgs(), "--from", "A", "--to", "B", "--reply-to", "3"}, "y\n");
  run_tool(dir.path(), {"delete", msgs(), "1", "2"});
  std::string copy = "F" + dir.path() + "/copy";
  ToolRun r = run_tool(dir.path(), {"copy", msgs(), copy});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Copied 2 messages\n");
  std::vector<ShownMessage> shown = parse_show(run_tool(dir.path(), {"show", copy, "1", "2"}).out);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].fields["Reply to"], "1");  // message 3 of the source became 1
}

// Hudson keeps export lists of messages still to be sent: --pending decides, copies never join.
TEST_F(AreaToolRun, PendingMessagesJoinTheExportLists) {
  std::string base = dir.path() + "/hudson", area = "H001" + base;
  ASSERT_EQ(run_tool(dir.path(), {"create", area}).code, 0);
  const std::vector<std::string> post = {"post", area, "--from", "A", "--to", "B"};
  // Adds the extra options to the common post command and returns just the exit code, so each line
  // below stores one message and takes the next record number.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = post;
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tool(dir.path(), args, "x\n").code;
  };
  EXPECT_EQ(with({"--kind", "net", "--dest", "1:2/3"}), 0);                  // record 0
  EXPECT_EQ(with({"--kind", "net", "--dest", "1:2/3", "--no-pending"}), 0);  // record 1
  EXPECT_EQ(with({"--kind", "echo"}), 0);                                    // record 2
  EXPECT_EQ(with({"--pending"}), 0);  // local mail has no export list
  // Each entry is a 16-bit record number with the low byte first. Only record 0 is listed, because
  // record 1 was posted with --no-pending.
  EXPECT_EQ(read_bytes(base + "/netmail.bbs"), (Bytes{0, 0}));
  // {2, 0} is record 2, which joined without --pending because echo mail is pending by default.
  EXPECT_EQ(read_bytes(base + "/echomail.bbs"), (Bytes{2, 0}));
  // The copy goes to board 2 of the same base and so shares its list files; unchanged bytes
  // afterwards prove that no copy was added.
  ASSERT_EQ(run_tool(dir.path(), {"copy", area, "H002" + base}).code, 0);
  EXPECT_EQ(read_bytes(base + "/netmail.bbs"), (Bytes{0, 0}));
  EXPECT_EQ(read_bytes(base + "/echomail.bbs"), (Bytes{2, 0}));
}

// A *.MSG file laid out field by field, as another program would write it.
Bytes stored_message(const std::string& from, const std::string& to, const std::string& subject,
                     const std::string& body) {
  RecordBuilder b;
  b.fixed(from, 36).fixed(to, 36).fixed(subject, 72).fixed("05 Mar 96  14:30:58", 20);
  // The values give origin net 280, node 1 and destination net 105, node 2, which show prints as
  // 1:280/1 and 1:105/2.
  b.u16(0).u16(2).u16(1).u16(0).u16(280).u16(105);  // times read, dest node, orig node, cost, nets
  // In 0x0101 the low bit means private and bit 8 means local.
  b.u32(0).u32(0).u16(0).u16(0x0101).u16(0);        // stamps, reply to, private + local, reply
  b.raw(body).u8(0);
  return b.data();
}

TEST_F(AreaToolRun, CopyReportsCopiesTheDestinationCannotFind) {
  make_dir(dir.path() + "/msgs");
  write_bytes(dir.path() + "/msgs/1.msg", stored_message("Ann", "Ben", "kept", "one\r"));
  write_bytes(dir.path() + "/msgs/2.msg", stored_message("Ann", "", "no recipient", "two\r"));
  ToolRun r = run_tool(dir.path(), {"show", msgs(), "1"});
  // The stored "05 Mar 96  14:30:58" comes out as 03-05-96 and 14:30: the month moves to the front
  // and the seconds are dropped.
  EXPECT_NE(r.out.find("Date: 03-05-96\nTime: 14:30\nOrigin: 1:280/1\nDestination: 1:105/2\n"
                       "Attributes: local private\n"),
            std::string::npos)
      << r.out;
  std::string jam = "J" + dir.path() + "/jam";
  r = run_tool(dir.path(), {"copy", msgs(), jam});
  // JAM never finds a message without a recipient, so the copy says so.
  EXPECT_EQ(r.code, 4);
  // Both stores succeed, so the count is 2; the exit code 4 comes from looking for the copies
  // afterwards, when just one is found.
  EXPECT_EQ(r.out, "Copied 2 messages\n");
  EXPECT_EQ(r.err, "relaydoc-area: only 1 of the 2 copies can be found in '" + jam + "'\n");
}

}  // namespace

// Control bytes in the fields and the body of a message (laid out field by field): `list`
// gives one line per message and no control byte at all, `show` shows them as "?", and only
// `show --raw` prints the body's bytes as they are.
TEST_F(AreaToolRun, ControlBytesOfAMessageNeverReachTheTerminal) {
  // Built by count because a "\0" literal added to a string would append nothing.
  const std::string nul(1, '\0');
  jamtest::Message hostile;
  // Each pair is a subfield number and its text. As the output below shows, 2 becomes the sender
  // and 3 the recipient; 6 is the subject, which here imitates a whole extra line of the listing.
  hostile.subfields = {{2, "Ann\x1b]0;owned\x07" + nul + "Sender"},
                       {3, "Fax\x1b[31mService\r"},
                       {6, "ZOZORUR: 555-1234\r     9  12-22-26 10:30  Forged line\n\x1b[2J"}};
  hostile.body = "Clear\x1b[2J screen\tand tab\x07" + nul + "end\r";
  jamtest::write_area(dir.file("area"),
                      {hostile, jamtest::simple("Bob", "Plain subject", "Plain body\r")});
  const std::string area = "J" + dir.file("area");
  // Returns the codes of control bytes that are not in allowed, so a failed check names the bytes
  // it met. The cast matters: with a signed char, bytes above 127 would be negative and count as
  // below 32.
  auto control_bytes = [](const std::string& text, const std::string& allowed) {
    std::string found;
    for (char c : text)
      if ((static_cast<unsigned char>(c) < 32 || c == 127) && allowed.find(c) == std::string::npos)
        found += std::to_string(static_cast<unsigned char>(c)) + " ";
    return found;
  };

  ToolRun list = run_tool(dir.path(), {"list", area});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(control_bytes(list.out, "\n"), "");
  // Two messages, two line ends: the CR and LF inside the subject have not produced a third line.
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 2) << list.out;
  // Each byte is replaced by its own "?", so the LF and the escape byte after "line" show as two.
  EXPECT_NE(list.out.find("ZOZORUR: 555-1234?     9  12-22-26 10:30  Forged line??[2J"),
            std::string::npos)
      << list.out;

  ToolRun show = run_tool(dir.path(), {"show", area, "1"});
  EXPECT_EQ(show.code, 0) << show.err;
  EXPECT_EQ(control_bytes(show.out, "\n\t"), "");
  // In the sender both the \x07 and the NUL become "?", giving two; in the body the NUL disappears
  // and one "?" is left before "end".
  for (const char* line : {"From: Ann?]0;owned??Sender\n", "To: Fax?[31mService?\n",
                           "Clear?[2J screen\tand tab?end\n"})  // body NULs are dropped
    EXPECT_NE(show.out.find(line), std::string::npos) << line << "\n" << show.out;

  ToolRun raw = run_tool(dir.path(), {"show", "--raw", area, "1"});
  EXPECT_EQ(raw.code, 0) << raw.err;
  EXPECT_NE(raw.out.find("Clear\x1b[2J screen\tand tab\x07"), std::string::npos) << raw.out;
  // --raw changes the body only, so the sender is masked just as before.
  EXPECT_NE(raw.out.find("From: Ann?]0;owned??Sender\n"), std::string::npos);  // fields stay
}
