// relaydoc-send end to end: the built program over a scratch fax directory, with a stand-in
// sender (a shell script that records its arguments, one per line) and a fixed clock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "msgbase/file_helpers.h"
#include "tests/e2e_support.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

std::string send_program() { return build_dir() + "/relaydoc-send"; }

// A fax file as relaydoc lays it out: a cover page and its page break, two empty lines, the
// header block, the body.
std::string fax_text(const std::string& phone, const std::string& tag) {
  return "COVER " + tag + "\r\n\f\r\n\r\n\r\nDate : 12/21/26 09:15\r\nFrom : Ann Sender" +
         std::string(42, ' ') + "\r\nTo   : Bob Dest\r\nPhone: " + phone + "\r\n\r\nRe: " + tag +
         "\r\n\r\nBody of " + tag + "\r\n";
}

// A scratch fax directory: RELAYDOC.INI, out/, hold/, sent/ and the stand-in sender.
struct SendDir {
  ScratchDir dir;
  std::string root = dir.path();

  SendDir(const std::string& command = "", const std::string& extra = "") {
    for (const char* d : {"out", "hold", "sent"}) make_dir(root + "/" + d);
    // The stand-in: its arguments one per line, then "--", into calls.txt; it fails for the
    // numbers listed in refuse.txt, saying why on standard error after a line of its own (an
    // empty line last), as senders do.
    write_text(root + "/stand-in",
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> " + root +
                   "/calls.txt\necho -- >> " + root + "/calls.txt\nif grep -qx -- \"$1\" " + root +
                   "/refuse.txt 2>/dev/null; then echo \"stand-in: cannot send:\" >&2; "
                   "echo \"line busy for $1\" >&2; echo >&2; exit 3; fi\nexit 0\n");
    chmod((root + "/stand-in").c_str(), 0755);
    write_config(command.empty() ? root + "/stand-in %P %F %N" : command, extra);
  }
  void write_config(const std::string& command, const std::string& extra = "") {
    write_text(root + "/RELAYDOC.INI", "[FAXDIRS]\r\nFAXOUT=" + root + "/out/\r\nFAXDIR=" + root +
                                           "/\r\nHOLDDIR=" + root + "/hold/\r\nLOGFILE=" + root +
                                           "/RELAYDOC.LOG\r\nSENDER=COMMAND\r\nSENDCOMMAND=" +
                                           command + "\r\nSENTDIR=" + root + "/sent/\r\n" + extra);
  }
  // Queues a job as relaydoc does: the fax file in out/, its line in the batch file.
  std::string queue(const std::string& name, const std::string& phone) {
    const std::string path = root + "/out/" + name;
    write_text(path, fax_text(phone, name));
    std::string batch = path_exists(root + "/SENDFAX.BAT") ? read_text(root + "/SENDFAX.BAT") : "";
    write_text(root + "/SENDFAX.BAT", batch + "@Call SENDFAX " + path + " " + phone + "\r\n");
    return path;
  }
  ProgramResult send(std::vector<std::string> args = {"/Q"}, std::vector<std::string> env = {}) {
    env.push_back("RELAYDOC=" + root + "/");
    env.push_back(kE2eClock);
    return run_program(send_program(), root, args, env);
  }
  // relaydoc over an area of this one message (*.MSG), as cron runs it first.
  ProgramResult export_run(const StoredMessage& m) {
    make_dir(root + "/msgs");
    write_bytes(root + "/msgs/1.msg", stored_message(m));
    write_text(root + "/RELAYDOC.INI",
               read_text(root + "/RELAYDOC.INI") + "MSGAREAID=F" + root + "/msgs\r\n");
    return run_program(relaydoc_program(), root, {"/Q"}, {"RELAYDOC=" + root + "/", kE2eClock});
  }
  std::string calls() const {
    return path_exists(root + "/calls.txt") ? read_text(root + "/calls.txt") : "";
  }
  std::string batch() const {
    return path_exists(root + "/SENDFAX.BAT") ? read_text(root + "/SENDFAX.BAT") : "";
  }
  std::string log() const { return read_text(root + "/RELAYDOC.LOG"); }
};

// A log line as the log keeps it: at most 80 characters.
std::string log_line(const std::string& line) { return line.substr(0, 80) + "\r\n"; }

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(SendE2e, CommandGetsExactlyTheTemplateArgumentsAndSentFilesMove) {
  SendDir d;
  const std::string a = d.queue("22103015.001", "555-1234");
  // A name with blanks and shell characters stays one argument.
  const std::string b = d.queue("x y;$(id)'.002", "+49-30-1234567");
  ProgramResult r = d.send();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(d.calls(),
            "555-1234\n" + a + "\n5551234\n--\n+49-30-1234567\n" + b + "\n4930123456" + "7\n--\n");
  EXPECT_EQ(list_dir(d.root + "/out"), std::vector<std::string>{});
  EXPECT_EQ(list_dir(d.root + "/sent"),
            (std::vector<std::string>{"22103015.001", "x y;$(id)'.002"}));
  EXPECT_EQ(read_text(d.root + "/sent/22103015.001"), fax_text("555-1234", "22103015.001"));
  EXPECT_FALSE(path_exists(d.root + "/SENDFAX.BAT"));
  EXPECT_FALSE(path_exists(d.root + "/RELAYSND.WRK"));
  // The number first, then the fax file by its name: 80 columns hold both.
  EXPECT_NE(d.log().find(log_line("12-22-26 10:30:15  Fax sent to sender: 555-1234 22103015.001")),
            std::string::npos)
      << d.log();
  EXPECT_NE(d.log().find("Processed: Sent: 2  Queued again: 0"), std::string::npos);
  // The begin line names this program, where relaydoc's names relaydoc.
  EXPECT_EQ(d.log().rfind("\r\n12-22-26 10:30:15  RelayDoc Send, Ver. 1.00, beta\r\n", 0), 0u)
      << d.log();

  // Nothing queued: nothing to do, exit 0.
  r = d.send();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count_of(d.calls(), "--\n"), 2);
}

TEST(SendE2e, WithoutSentDirTheFileIsRemoved) {
  SendDir d;
  d.write_config(d.root + "/stand-in %P %F");
  std::string ini = read_text(d.root + "/RELAYDOC.INI");
  ini.erase(ini.find("SENTDIR="));
  write_text(d.root + "/RELAYDOC.INI", ini);
  d.queue("22103015.001", "5551234");
  EXPECT_EQ(d.send().exit_code, 0);
  EXPECT_EQ(list_dir(d.root + "/out"), std::vector<std::string>{});
  EXPECT_EQ(list_dir(d.root + "/sent"), std::vector<std::string>{});
}

// A sender that fails, one past its time limit, one that is missing: the job stays queued with
// its fax file, the log says why, exit 4; once the sender works, the next run sends it.
TEST(SendE2e, FailingHangingOrMissingSenderKeepsTheJobQueued) {
  struct Case {
    const char* name;
    std::string command;  // "{root}" stands for the directory
    const char* logged;
  };
  const Case cases[] = {
      {"refused", "{root}/stand-in %P %F", "Sender exit code 3: line busy for 5550002"},
      {"hangs", "{root}/hang %F", "Sender stopped after 1 s: {root}/hang"},
      {"missing", "{root}/no-such-sender %F", "Sender did not start: {root}/no-such-sender"},
      {"not in PATH", "no-such-sender-anywhere %F",
       "Sender did not start: no-such-sender-anywhere not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendDir d;
    auto fill = [&d](std::string text) {
      for (size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, d.root);
      return text;
    };
    write_text(d.root + "/hang", "#!/bin/sh\nsleep 30\n");
    chmod((d.root + "/hang").c_str(), 0755);
    write_text(d.root + "/refuse.txt", "5550002\n");
    d.write_config(fill(c.command), "SENDTIMEOUT=1\r\n");
    const std::string file = d.queue("22103015.002", "5550002");
    const std::string line = "@Call SENDFAX " + file + " 5550002\r\n";
    ProgramResult r = d.send();
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_EQ(d.batch(), line);
    EXPECT_TRUE(path_exists(file));
    EXPECT_FALSE(path_exists(d.root + "/RELAYSND.WRK"));
    const std::string logged = fill(c.logged);
    EXPECT_NE(d.log().find(log_line("12-22-26 10:30:15  Fax left queued: 5550002 22103015.002")),
              std::string::npos)
        << d.log();
    EXPECT_NE(d.log().find(log_line("12-22-26 10:30:15  " + logged)), std::string::npos) << d.log();
    EXPECT_NE(r.err.find("relaydoc-send: Fax left queued: 5550002 22103015.002\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(logged), std::string::npos) << r.err;

    // The sender mended: the next run hands the job over.
    write_text(d.root + "/refuse.txt", "");
    d.write_config(d.root + "/stand-in %P %F");
    r = d.send();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(d.batch(), "");
    EXPECT_TRUE(path_exists(d.root + "/sent/22103015.002"));
  }
}

// The status lines show each requester's name in the locale's charset, from the charset of the
// request: its CHRS line's, kept in the journal, else TEXTCHARSET (CP437); hold list and show
// show a held fax file's names and text from the fax file's charset.
TEST(SendE2e, StatusAndHoldNamesInTheLocalesCharset) {
  SendDir d;
  make_dir(d.root + "/msgs");
  write_bytes(d.root + "/msgs/2.msg", stored_message(latin1_request("ZOZORUR: 12/Cafe")));
  ASSERT_EQ(d.export_run(cp437_request("ZOZORUR: 5551234/Report")).exit_code, 0);
  ASSERT_TRUE(path_exists(d.root + "/hold/22103015.002"));
  for (const auto& [locale, first, second] :
       {std::tuple<std::string, std::string, std::string>{"LC_ALL=C.UTF-8", kCp437NameUtf8,
                                                          kLatin1NameUtf8},
        {"LC_ALL=C", kCp437NameAscii, kLatin1NameAscii}}) {
    SCOPED_TRACE(locale);
    ProgramResult r = d.send({"/Q", "status"}, {locale});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("  " + first + " (1:100/1)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  " + second + " (1:100/1)  wrong number of digits\n"), std::string::npos)
        << r.out;
    r = d.send({"/Q", "hold", "list"}, {locale});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("  " + second + " -> Bob Dest  12  "), std::string::npos) << r.out;
    r = d.send({"/Q", "hold", "show", "22103015.002"}, {locale});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("From : " + second + " "), std::string::npos) << r.out;
  }
}

// The dry run: one line per job a run would hand over, with its number, its file and the
// sender's command, the work file's jobs not yet done first; no file changes and nothing is
// handed over.
TEST(SendE2e, DryRunShowsEachJobAndChangesNothing) {
  SendDir d;
  const std::string first = d.queue("22103015.001", "5551234");
  const std::string second = d.queue("22103015.002", "5551235");
  // A work file that a stopped run left: its first job done, its second not.
  write_text(d.root + "/RELAYSND.WRK", "@Call SENDFAX " + d.root +
                                           "/out/22103015.003 5551236\r\n@Call SENDFAX " + d.root +
                                           "/out/22103015.004 5551237\r\n@Rem done 1\r\n");
  const auto before = file_snapshot(d.root);
  for (const char* option : {"/N", "--dry-run", "-n"}) {
    ProgramResult r = d.send({"/Q", option});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string stand_in = d.root + "/stand-in";
    EXPECT_EQ(r.out, "Job 1: 5551237 22103015.004: " + stand_in + " 5551237 " + d.root +
                         "/out/22103015.004 5551237\n"
                         "Job 2: 5551234 22103015.001: " +
                         stand_in + " 5551234 " + first +
                         " 5551234\n"
                         "Job 3: 5551235 22103015.002: " +
                         stand_in + " 5551235 " + second +
                         " 5551235\n"
                         "Dry run: jobs 3; nothing was changed.\n")
        << option;
    EXPECT_TRUE(file_snapshot(d.root) == before) << option << " changed a file";
    EXPECT_EQ(d.calls(), "");
  }
  // A leading "+" dialled as INTERNATIONALPREFIX says: the sender's words have the number as
  // the hand-over dials it, and the line both numbers; a number without "+" is dialled as queued.
  d.write_config(d.root + "/stand-in %P %F %N", "INTERNATIONALPREFIX=00\r\n");
  const std::string plus = d.queue("22103015.005", "+4930123456");
  const auto with_plus = file_snapshot(d.root);
  ProgramResult r = d.send({"/Q", "/N"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\nJob 2: 5551234 22103015.001: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nJob 4: +4930123456 (dialled 004930123456) 22103015.005: " + d.root +
                       "/stand-in 004930123456 " + plus + " 004930123456\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(file_snapshot(d.root) == with_plus);
  EXPECT_EQ(d.calls(), "");
  r = d.send({"/N", "hold", "list"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "relaydoc-send: --dry-run belongs to send\nTry 'relaydoc-send --help'.\n");
}

TEST(SendE2e, UsageVersionAndConfigurationMistakes) {
  SendDir d;
  d.queue("22103015.001", "5551234");
  const std::string batch = d.batch();
  ProgramResult r = d.send({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Usage: relaydoc-send"), std::string::npos);
  r = d.send({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("relaydoc-send ", 0), 0u);
  r = d.send({"-V"});
  EXPECT_EQ(r.out.rfind("relaydoc-send ", 0), 0u);
  EXPECT_EQ(d.send({"/?"}).out, d.send({"-h"}).out);
  // Each mistake named on standard error, nothing on standard output, no file changed.
  const struct {
    std::vector<std::string> args;
    std::string says;
  } mistakes[] = {
      {{"/X"}, "Unknown option: /X"},
      {{"--bogus"}, "Unknown option: --bogus"},
      {{"--quiet=1"}, "--quiet takes no value"},
      {{"sned"}, "Unknown command: sned"},
      {{"send", "now"}, "send: unexpected argument: now"},
      {{"hold"}, "hold: a command is needed (list, show, release or drop)"},
      {{"hold", "list", "extra"}, "hold list: unexpected argument: extra"},
      {{"hold", "frob"}, "Unknown command: hold frob"},
      {{"hold", "show"}, "hold show: a FILE is needed"},
      {{"hold", "release"}, "hold release: a FILE is needed"},
      {{"hold", "release", "--phone", "5551234"}, "hold release: a FILE is needed"},
      {{"hold", "drop"}, "hold drop: a FILE is needed"},
      {{"hold", "drop", "a", "b"}, "hold drop: unexpected argument: b"},
      {{"hold", "release", "22103015.001", "--phone"}, "--phone: a NUMBER is needed"},
      {{"hold", "list", "--phone", "5551234"}, "--phone belongs to hold release"},
      {{"preview"}, "preview: a FILE is needed"},
      {{"/C"}, "/C: a FILE is needed"},
      {{"-q", "--config"}, "--config: a FILE is needed"},
  };
  const auto before = file_snapshot(d.root);
  for (const auto& m : mistakes) {
    const std::string trace = ::testing::PrintToString(m.args);
    r = d.send(m.args);
    EXPECT_EQ(r.exit_code, 1) << trace;
    EXPECT_EQ(r.out, "") << trace;
    EXPECT_EQ(r.err, "relaydoc-send: " + m.says + "\nTry 'relaydoc-send --help'.\n") << trace;
    EXPECT_TRUE(file_snapshot(d.root) == before) << trace << " changed a file";
  }
  // "--" makes a word of what follows: a hold file named like an option.
  r = d.send({"hold", "show", "--", "-odd"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(r.err.find("-odd"), std::string::npos) << r.err;
  d.write_config("");
  std::string ini = read_text(d.root + "/RELAYDOC.INI");
  ini.replace(ini.find("SENDER=COMMAND"), 14, "SENDER=CARRIER-PIGEON");
  write_text(d.root + "/RELAYDOC.INI", ini);
  r = d.send();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("SENDER must be"), std::string::npos);
  EXPECT_EQ(d.batch(), batch);  // nothing taken
  EXPECT_EQ(d.calls(), "");
}

TEST(SendE2e, AnotherSendHoldingTheFaxDirectoryEndsWithFive) {
  SendDir d;
  d.queue("22103015.001", "5551234");
  const int fd = ::open((d.root + "/RELAYSND.LCK").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lk), 0);
  ProgramResult r = d.send();
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_NE(r.err.find("Another relaydoc-send"), std::string::npos);
  EXPECT_EQ(d.calls(), "");
  EXPECT_NE(d.batch(), "");
  ::close(fd);
  EXPECT_EQ(d.send().exit_code, 0);
}

// The cron line: relaydoc exports a request from an area, relaydoc-send hands it over.
TEST(SendE2e, ExportThenSend) {
  SendDir d;
  StoredMessage m;
  m.subject = "ZOZORUR: 555 1234 / Hello";
  m.body = "Line one\r";
  ProgramResult r = d.export_run(m);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = d.send();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> sent = list_dir(d.root + "/sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(d.calls(), "5551234\n" + d.root + "/out/" + sent[0] + "\n5551234\n--\n");
  EXPECT_NE(read_text(d.root + "/sent/" + sent[0]).find("Line one"), std::string::npos);
}

// The number rules in an export run: unset, an international number is held as before; with
// DIGITS, INTERNATIONAL and a long prefix entry it is queued, without its blanks.
TEST(SendE2e, NumberRulesInTheExportRun) {
  const std::string intl = "DIGITS=7-15\r\nINTERNATIONAL=YES\r\n";
  struct Row {
    std::string keys, phone;
    bool queued;
    std::string logged;
  } rows[] = {
      {"", "+49 30 1234567", false, "Phone number has wrong number of digits."},
      {"DIGITS=7-15\r\n", "+49 30 1234567", false, "Phone number has wrong number of digits."},
      // The classic prefix check looks at three characters: "+49" of any German number.
      {intl, "+49 40 1234567", true, "Fax Phone: +49 40 1234567"},
      {intl + "PREFIXLENGTH=20\r\n", "+49 40 1234567", false,
       "Phone number does not have a local prefix."},
      {intl + "PREFIXLENGTH=20\r\n", "+49 30 1234567", true, "Fax Phone: +49 30 1234567"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys + row.phone);
    SendDir d("", row.keys);
    write_text(d.root + "/PREFIX.LCL", "+4930\r\n555\r\n");
    StoredMessage m;
    m.subject = "ZOZORUR: " + row.phone + " / Hallo";
    m.body = "Zeile\r";
    ProgramResult r = d.export_run(m);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(d.log().find(row.logged), std::string::npos) << d.log();
    EXPECT_EQ(list_dir(d.root + "/hold").size(), row.queued ? 0u : 1u);
    if (row.queued) {
      std::string queued = row.phone;
      queued.erase(std::remove(queued.begin(), queued.end(), ' '), queued.end());
      EXPECT_NE(d.batch().find(" " + queued + "\r\n"), std::string::npos) << d.batch();
      EXPECT_EQ(d.send().exit_code, 0);
      EXPECT_EQ(d.calls().substr(0, 13), queued + "\n");
    }
  }
}

// Charsets in an export run: a CP437 body (its CHRS line says so, or TEXTCHARSET's default
// where it has none) and a CP437 sender name come out in the fax file's charset; without
// FAXCHARSET the bytes stay as stored.
TEST(SendE2e, CharsetsInTheExportRun) {
  const std::string cp437_body =
      "Gr\x81\xE1"
      "e aus M\x81nchen \xC4\xC4";
  const std::string utf8_body =
      "Gr\xC3\xBC\xC3\x9F"
      "e aus M\xC3\xBCnchen \xE2\x94\x80\xE2\x94\x80";
  struct Row {
    std::string keys, chrs, body_line, sender;
  } rows[] = {
      {"",
       "\x01"
       "CHRS: IBMPC 2\r",
       cp437_body, "M\x81ller"},
      {"", "", cp437_body, "M\x81ller"},
      {"FAXCHARSET=UTF-8\r\n",
       "\x01"
       "CHRS: IBMPC 2\r",
       utf8_body, "M\xC3\xBCller"},
      {"FAXCHARSET=UTF-8\r\n", "", utf8_body, "M\xC3\xBCller"},
      {"FAXCHARSET=LATIN-1\r\n",
       "\x01"
       "CHRS: IBMPC 2\r",
       "Gr\xFC\xDF"
       "e aus M\xFCnchen ??",
       "M\xFCller"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys + (row.chrs.empty() ? "without CHRS" : "with CHRS"));
    SendDir d("", row.keys);
    StoredMessage m;
    m.from = "M\x81ller";
    m.subject = "ZOZORUR: 555-1234 / Hallo";
    m.body = row.chrs + cp437_body + "\r";
    ProgramResult r = d.export_run(m);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> out = list_dir(d.root + "/out");
    ASSERT_EQ(out.size(), 1u);
    const std::string fax = read_text(d.root + "/out/" + out[0]);
    EXPECT_NE(fax.find("\r\n" + row.body_line + "\r\n"), std::string::npos) << fax;
    EXPECT_NE(fax.find("From : " + row.sender + " "), std::string::npos) << fax;
    EXPECT_EQ(fax.find("CHRS"), std::string::npos);
  }
}

// The hold queue end to end: list, show, release (with a number checked by the rules), drop.
TEST(SendE2e, HoldCommands) {
  SendDir d("", "DIGITS=7-15\r\nINTERNATIONAL=YES\r\n");
  write_text(d.root + "/PREFIX.LCL", "; local\r\n555\r\n");
  write_text(d.root + "/hold/22103015.001", fax_text("777-1234", "first"));
  write_text(d.root + "/hold/22103015.002", fax_text("12", "second"));
  write_text(d.root + "/hold/notes.txt", "not a fax file");
  ProgramResult r = d.send({"/Q", "hold", "list"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "22103015.001  12/21/26 09:15  Ann Sender -> Bob Dest  777-1234  no local prefix\n"
            "22103015.002  12/21/26 09:15  Ann Sender -> Bob Dest  12  wrong number of digits, no "
            "local prefix\n");

  r = d.send({"/Q", "hold", "show", "22103015.001"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("COVER first\n--- page ---\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Body of first\n"), std::string::npos);

  // Names outside the hold directory are refused; so is a number that fails the rules.
  // The log aside, nothing changes.
  auto files = [&d] {
    auto snapshot = file_snapshot(d.root);
    snapshot.erase("RELAYDOC.LOG");
    return snapshot;
  };
  const auto before = files();
  const struct {
    std::vector<std::string> args;
    int code;
  } refused[] = {
      {{"hold", "show", "../RELAYDOC.INI"}, 1},
      {{"hold", "drop", "sub/22103015.001"}, 1},
      {{"hold", "show", "x\\y"}, 1},
      {{"hold", "drop", ".."}, 1},
      {{"hold", "release", "C:foo"}, 1},
      {{"hold", "release", "22103015.009"}, 4},
      {{"hold", "drop", "22103015.009"}, 4},
  };
  // A refused release or drop is said on standard error and writes no log lines.
  const std::string log_before = d.log();
  for (const auto& row : refused) {
    r = d.send(row.args);
    EXPECT_EQ(r.exit_code, row.code) << row.args[2];
    EXPECT_NE(r.err, "");
  }
  EXPECT_EQ(d.log(), log_before);
  r = d.send({"hold", "release", "22103015.001", "--phone", "777 9999"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("no local prefix"), std::string::npos) << r.err;
  r = d.send({"hold", "release", "22103015.001", "--phone", "555 12x4"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(files() == before);

  // Released with a new number: moved to FAXOUT and queued; the next send hands it over.
  r = d.send({"/Q", "hold", "release", "22103015.001", "--phone", "555 1234 99"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(path_exists(d.root + "/hold/22103015.001"));
  // Its header block says the number dialled now.
  EXPECT_EQ(read_text(d.root + "/out/22103015.001"), fax_text("555 1234 99", "first"));
  EXPECT_EQ(d.batch(), "@Call SENDFAX " + d.root + "/out/22103015.001 555123499\r\n");
  EXPECT_NE(d.log().find("Held fax released: 555123499 22103015.001"), std::string::npos);
  // Released as it is, a held number that fails the rules is refused; with --force it is the
  // operator's decision, the held number queued.
  r = d.send({"/Q", "hold", "release", "22103015.002"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Number 12 fails the number rules: wrong number of digits"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(path_exists(d.root + "/hold/22103015.002"));
  r = d.send({"/Q", "hold", "release", "22103015.002", "--force"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count_of(d.batch(), "@Call SENDFAX "), 2);
  EXPECT_NE(d.batch().find("/out/22103015.002 12\r\n"), std::string::npos);
  write_text(d.root + "/hold/22103015.003", fax_text("1", "third"));
  r = d.send({"/Q", "hold", "drop", "22103015.003"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(list_dir(d.root + "/hold"), std::vector<std::string>{"notes.txt"});
  EXPECT_NE(d.log().find("Held fax dropped: 22103015.003"), std::string::npos);
  EXPECT_EQ(d.send().exit_code, 0);
  EXPECT_EQ(count_of(d.calls(), "--\n"), 2);
  // A new number reaches the cover page too, wherever it names the number.
  write_text(d.root + "/hold/22103015.007",
             "To Bob at Phone: 777-1234 (777-1234)\r\n" + fax_text("777-1234", "third"));
  r = d.send({"/Q", "hold", "release", "22103015.007", "--phone", "555-4321"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_text(d.root + "/out/22103015.007"),
            "To Bob at Phone: 555-4321 (555-4321)\r\n" + fax_text("555-4321", "third"));
}

// Killed before any of its file operations, relaydoc-send loses no job: after the next two
// runs (the first takes up the work file, the second the jobs put back) every job was handed
// over at least once, or, refused, is still queued with its fax file.
// The journal line of a job as the file has it (the last one of the name), or "".
std::string journal_line(const SendDir& d, const std::string& name) {
  const std::string path = d.root + "/RELAYDOC.JNL";
  if (!path_exists(path)) return "";
  const std::string text = read_text(path);
  const size_t at = text.rfind("job " + name + " ");
  return at == std::string::npos ? "" : text.substr(at, text.find("\r\n", at) - at);
}

// A job's life with a sender that refuses it: queued by relaydoc with its requester, refused
// MAXTRIES times and then held (the sender not called again), released, handed over.
TEST(SendE2e, RefusedJobIsHeldAfterMaxTriesAndItsStatesAreOnRecord) {
  SendDir d("", "MAXTRIES=2\r\n");
  write_text(d.root + "/refuse.txt", "555-1234\n");
  StoredMessage m;
  m.subject = "ZOZORUR: 555-1234/Price list";
  m.body = "\x01MSGID: 2:280/1 1a2b3c4d\rPlease fax\r";
  ASSERT_EQ(d.export_run(m).exit_code, 0);
  const std::string name = "22103015.001";
  EXPECT_NE(journal_line(d, name).find(" state=queued tries=0 number=555-1234 from=Ann%20Sender"),
            std::string::npos)
      << journal_line(d, name);
  EXPECT_NE(journal_line(d, name).find(" msgid=2:280/1%201a2b3c4d "), std::string::npos);

  ProgramResult r = d.send();
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(journal_line(d, name).find(" state=queued tries=1 "), std::string::npos);
  r = d.send({"/Q", "status"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(name + "  queued       555-1234         tries 1  2026-12-22 10:30:15  "
                              "Ann Sender (1:100/1)  Sender exit code 3: "),
            std::string::npos)
      << r.out;
  // Its tries given back: two more refusals before it is held.
  r = d.send({"/Q", "queue", "retry", name});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(journal_line(d, name).find(" state=queued tries=0 "), std::string::npos);
  EXPECT_EQ(d.send().exit_code, 4);

  r = d.send();
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(d.log().find("Fax held after 2 refusals: 555-1234 " + name), std::string::npos)
      << d.log();
  EXPECT_EQ(list_dir(d.root + "/hold"), std::vector<std::string>{name});
  EXPECT_EQ(list_dir(d.root + "/out"), std::vector<std::string>{});
  EXPECT_EQ(d.batch(), "");
  EXPECT_NE(journal_line(d, name).find(" state=held tries=2 "), std::string::npos);
  r = d.send();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(count_of(d.calls(), "--\n"), 3) << "a held job is not handed over";
  r = d.send({"/Q", "hold", "list"});
  EXPECT_NE(r.out.find("held after 2 refusals: Sender exit code 3"), std::string::npos) << r.out;
  r = d.send({"/Q", "status"});
  EXPECT_NE(r.out.find(name + "  held  "), std::string::npos) << r.out;

  std::filesystem::remove(d.root + "/refuse.txt");
  r = d.send({"hold", "release", name});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\nHeld fax released: 555-1234 " + name + "\n")) << r.out;
  EXPECT_NE(journal_line(d, name).find(" state=queued tries=0 number=555-1234 "),
            std::string::npos);
  EXPECT_EQ(d.send().exit_code, 0);
  // The command's exit code 0 is its last word: sent.
  EXPECT_NE(journal_line(d, name).find(" state=sent tries=0 "), std::string::npos);
  EXPECT_EQ(count_of(d.calls(), "--\n"), 4);
}

// A job whose fax file is gone is dropped once; a job dropped by the operator is passed over;
// status shows the unfinished jobs, --all the finished ones too.
TEST(SendE2e, GoneFilesAndDroppedJobsEndOnce) {
  SendDir d;
  write_text(d.root + "/refuse.txt", "5550002\n");
  std::filesystem::remove(d.queue("22103015.001", "5550001"));
  d.queue("22103015.002", "5550002");
  ProgramResult r = d.send();
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(count_of(d.log(), "Fax file gone, job dropped: 5550001 22103015.001"), 1);
  EXPECT_EQ(count_of(d.calls(), "--\n"), 1);
  r = d.send({"/Q", "status"});
  EXPECT_EQ(r.out.find("22103015.001"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("22103015.002  queued"), std::string::npos) << r.out;

  r = d.send({"queue", "drop", "22103015.002"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\nQueued fax dropped: 5550002 22103015.002\n")) << r.out;
  EXPECT_FALSE(path_exists(d.root + "/out/22103015.002"));
  r = d.send({"/Q", "queue", "drop", "22103015.002"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(r.err.find("No queued fax job 22103015.002"), std::string::npos);
  EXPECT_EQ(r.out, "");

  // Its batch line is passed over, and the gone file is not said again.
  r = d.send();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count_of(d.calls(), "--\n"), 1);
  EXPECT_EQ(count_of(d.log(), "Fax file gone"), 1);
  EXPECT_EQ(d.send({"/Q", "status"}).out, "");
  r = d.send({"/Q", "status", "--all"});
  EXPECT_NE(r.out.find("22103015.001  dropped      5550001 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("fax file gone"), std::string::npos);
  EXPECT_NE(r.out.find("22103015.002  dropped      5550002 "), std::string::npos);
  EXPECT_NE(r.out.find("dropped by the operator"), std::string::npos);
  // Finished more than a week ago: not shown.
  r = d.send({"/Q", "status", "--all"}, {"RELAYDOC_TEST_CLOCK=2027-01-05 10:00:00.00"});
  EXPECT_EQ(r.out, "") << r.out;

  // Usage: --all belongs to status, queue needs a known command and a file.
  EXPECT_EQ(d.send({"hold", "list", "--all"}).exit_code, 1);
  EXPECT_EQ(d.send({"queue", "push", "x"}).exit_code, 1);
  EXPECT_EQ(d.send({"queue", "retry"}).exit_code, 1);
  EXPECT_EQ(d.send({"queue", "retry", "../out/x"}).exit_code, 1);
}

// relaydoc-send refuses a HOLDDIR that is FAXOUT as relaydoc does: every queued job would be
// listed as held, and one dropped there would leave its batch line behind.
TEST(SendE2e, HoldDirectoryThatIsTheOutputDirectoryIsAConfigurationError) {
  SendDir d("", "HOLDDIR=" + std::string("out/./") + "\r\n");
  d.queue("22103015.001", "5550001");
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"/Q"}, {"/Q", "hold", "list"}}) {
    ProgramResult r = d.send(command);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("HOLDDIR and FAXOUT must be two directories"), std::string::npos);
  }
  EXPECT_EQ(d.calls(), "");
  EXPECT_EQ(list_dir(d.root + "/out"), std::vector<std::string>{"22103015.001"});
}

// The sender learns who asked: the requester's name and address and the fax subject, each one
// argument; INTERNATIONALPREFIX dials a leading "+" as the digits given.
TEST(SendE2e, TheSenderGetsTheRequesterAndTheNumberAsDialled) {
  SendDir d;
  d.write_config(d.root + "/stand-in %P %F %S %A %T", "INTERNATIONALPREFIX=00\r\n");
  StoredMessage m;
  m.from = "Ann \"Sender\"; $(id)";
  m.subject = "ZOZORUR: 555-1234/Price list";
  m.body = "Please fax\r";
  ASSERT_EQ(d.export_run(m).exit_code, 0);
  const std::string later = d.queue("22103015.002", "+4930123");
  ProgramResult r = d.send();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(d.calls(), "555-1234\n" + d.root + "/out/22103015.001\nAnn \"Sender\"; $(id)\n" +
                           "1:100/1\nPrice list\n--\n004930123\n" + later + "\n\n\n\n--\n");
}

TEST(SendE2e, CrashPointsLoseNoJob) {
  const std::vector<std::string> phones = {"5550001", "5550002", "5550003", "5550004"};
  auto prepare = [&](SendDir& d) {
    write_text(d.root + "/refuse.txt", "5550003\n");
    for (size_t i = 0; i < phones.size(); ++i)
      d.queue("2210301" + std::to_string(5 + i) + ".00" + std::to_string(i + 1), phones[i]);
  };
  uint64_t total = 0;
  {
    SendDir d;
    prepare(d);
    ProgramResult r = d.send({"/Q"}, {"RELAYDOC_TEST_OPS_FILE=" + d.root + "/ops"});
    ASSERT_EQ(r.exit_code, 4) << r.err;
    total = std::stoull(read_text(d.root + "/ops"));
  }
  ASSERT_GT(total, 20u);
  int twice = 0;
  for (uint64_t k = 1; k <= total; ++k) {
    SendDir d;
    prepare(d);
    ProgramResult r = d.send({"/Q"}, {"RELAYDOC_TEST_CRASH_AT=" + std::to_string(k)});
    ASSERT_EQ(r.exit_code, 86) << k;
    d.send();
    d.send();
    const std::string calls = d.calls();
    for (size_t i = 0; i < phones.size(); ++i) {
      const std::string name = "2210301" + std::to_string(5 + i) + ".00" + std::to_string(i + 1);
      const int handed = count_of(calls, phones[i] + "\n" + d.root + "/out/" + name + "\n");
      if (phones[i] == "5550003") {
        EXPECT_GE(count_of(d.batch(), name + " " + phones[i]), 1) << "k=" << k;
        EXPECT_TRUE(path_exists(d.root + "/out/" + name)) << "k=" << k;
        EXPECT_NE(journal_line(d, name).find(" state=queued "), std::string::npos) << "k=" << k;
      } else {
        EXPECT_GE(handed, 1) << "k=" << k << " " << name;
        if (handed > 1) ++twice;
        // Handed over: in SENTDIR, or left in the output directory by a stop before the move.
        EXPECT_TRUE(path_exists(d.root + "/sent/" + name) || path_exists(d.root + "/out/" + name))
            << "k=" << k << " " << name;
        // On record as sent (the command's exit code is final), also when the stop came before
        // the journal had the hand-over.
        EXPECT_NE(journal_line(d, name).find(" state=sent "), std::string::npos)
            << "k=" << k << " " << name;
      }
    }
    if (HasFailure()) break;
  }
  std::cout << "[ crash    ] relaydoc-send: " << total << " operations, " << twice
            << " jobs handed over twice over all crash points\n";
}

}  // namespace

// A log that cannot be written and a search for the work file that fails: the run says so and
// does not end as if all went well; a failed search touches neither the batch nor the work file.
TEST(SendE2e, AnUnwrittenLogOrAFailedSearchIsNoSuccess) {
  const struct {
    const char* name;
    std::string fault;
    int code;
    const char* said;
    bool handed;
  } rows[] = {
      {"log does not open", "open:5:RELAYDOC.LOG", 3, "Unable to open log file", true},
      {"log write fails", "write:101:RELAYDOC.LOG:1", 3, "Unable to write log file", true},
      {"work file search fails", "find:31:RELAYSND.WRK", 4, "Unable to search for work file",
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SendDir d;
    const std::string file = d.queue("22103015.001", "5551234");
    const std::string batch = d.batch();
    ProgramResult r = d.send({"/Q"}, {"RELAYDOC_TEST_FAULT=" + row.fault});
    EXPECT_EQ(r.exit_code, row.code) << r.err;
    EXPECT_NE(r.err.find(row.said), std::string::npos) << r.err;
    EXPECT_EQ(d.calls() != "", row.handed);
    if (!row.handed) {
      EXPECT_EQ(d.batch(), batch);
      EXPECT_TRUE(path_exists(file));
      EXPECT_FALSE(path_exists(d.root + "/RELAYSND.WRK"));
    }
  }
  // A hold command that did its work but could not log it ends with 3 too.
  SendDir d;
  write_text(d.root + "/hold/22103015.003", fax_text("5551234", "third"));
  ProgramResult r =
      d.send({"/Q", "hold", "drop", "22103015.003"}, {"RELAYDOC_TEST_FAULT=open:5:RELAYDOC.LOG"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_FALSE(path_exists(d.root + "/hold/22103015.003"));
}

// A hand-over the journal cannot take stops the run with its done mark on disk: the next run
// puts the job on record from the mark and hands it over no second time.
TEST(SendE2e, AHandOverTheJournalCannotTakeIsNeverHandedOverTwice) {
  SendDir d;
  d.queue("22103015.001", "5551234");
  d.queue("22103015.002", "5551235");
  ProgramResult r = d.send({"/Q"}, {"RELAYDOC_TEST_FAULT=commit:101:RELAYDOC.JNL"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("Unable to write journal file"), std::string::npos) << r.err;
  EXPECT_EQ(d.calls(), "5551234\n" + d.root + "/out/22103015.001\n5551234\n--\n");
  r = d.send();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count_of(d.calls(), "/out/22103015.001\n"), 1);
  EXPECT_EQ(count_of(d.calls(), "/out/22103015.002\n"), 1);
  // Handed over, and sent by now for a command without a status command.
  EXPECT_NE(journal_line(d, "22103015.001").find(" state=sent "), std::string::npos)
      << journal_line(d, "22103015.001");
}

namespace hostile {

// A decoy outside the configured directories: what a planted link or a forged line aims at.
struct Decoy {
  std::string path, text;
  bool intact() const { return path_exists(path) && read_text(path) == text; }
};

Decoy make_decoy(const SendDir& d) {
  make_dir(d.root + "/outside");
  Decoy decoy{d.root + "/outside/secret", "SECRET decoy text\r\n"};
  write_text(decoy.path, decoy.text);
  return decoy;
}

// relaydoc-send with a time limit, so that a FIFO it waited on would show as a failure.
ProgramResult send_bounded(SendDir& d, const std::vector<std::string>& args,
                           std::vector<std::string> env = {}) {
  std::vector<std::string> all{"20", send_program()};
  all.insert(all.end(), args.begin(), args.end());
  env.push_back("RELAYDOC=" + d.root + "/");
  env.push_back(kE2eClock);
  return run_program("/usr/bin/timeout", d.root, all, env);
}

}  // namespace hostile

// Planted links at every name relaydoc-send creates or replaces, and links and FIFOs at every
// file it reads: nothing outside the configured directories is created, changed, read into a
// fax or removed; each row's message and exit code.
TEST(SendE2e, PlantedLinksAndSpecialFilesAreNeverFollowed) {
  using hostile::Decoy;
  struct Row {
    const char* name;
    // Lays out the hostile state; may queue jobs. Returns extra environment.
    std::function<std::vector<std::string>(SendDir&, const Decoy&)> plant;
    std::vector<std::string> args;
    int code;
    const char* said;
    bool decoy_may_exist;  // false: the decoy's name was aimed at before it existed
  };
  const std::string fax = "22103015.001";
  const Row rows[] = {
      {"SENTDIR name a dangling link, copied across file systems",
       [&](SendDir& d, const Decoy& decoy) {
         d.queue(fax, "5551234");
         symlink((decoy.path + ".new").c_str(), (d.root + "/sent/" + fax).c_str());
         return std::vector<std::string>{"RELAYDOC_TEST_FAULT=rename:17:sent"};
       },
       {"/Q"},
       0,
       "",
       true},
      {"FAXOUT name of a held fax a dangling link",
       [&](SendDir& d, const Decoy& decoy) {
         write_text(d.root + "/hold/" + fax, fax_text("5551234", "held"));
         symlink((decoy.path + ".new").c_str(), (d.root + "/out/" + fax).c_str());
         return std::vector<std::string>{"RELAYDOC_TEST_FAULT=rename:17:out"};
       },
       {"/Q", "hold", "release", fax},
       4,
       "A fax file of that name waits",
       true},
      {"send lock a link",
       [&](SendDir& d, const Decoy& decoy) {
         d.queue(fax, "5551234");
         symlink((decoy.path + ".new").c_str(), (d.root + "/RELAYSND.LCK").c_str());
         return std::vector<std::string>{};
       },
       {"/Q"},
       3,
       "Unable to open lock file",
       true},
      {"batch file put back through a dangling link",
       [&](SendDir& d, const Decoy& decoy) {
         d.queue(fax, "5551234");
         write_text(d.root + "/refuse.txt", "5551234\n");
         rename((d.root + "/SENDFAX.BAT").c_str(), (d.root + "/RELAYSND.WRK").c_str());
         symlink((decoy.path + ".new").c_str(), (d.root + "/SENDFAX.BAT").c_str());
         return std::vector<std::string>{};
       },
       {"/Q"},
       3,
       "Error writing batch file",
       true},
      {"log a link",
       [&](SendDir& d, const Decoy& decoy) {
         d.queue(fax, "5551234");
         symlink(decoy.path.c_str(), (d.root + "/RELAYDOC.LOG").c_str());
         return std::vector<std::string>{};
       },
       {"/Q"},
       3,
       "Unable to open log file",
       true},
      {"queued fax file a link to the decoy",
       [&](SendDir& d, const Decoy& decoy) {
         d.queue(fax, "5551234");
         ::unlink((d.root + "/out/" + fax).c_str());
         symlink(decoy.path.c_str(), (d.root + "/out/" + fax).c_str());
         return std::vector<std::string>{};
       },
       {"/Q"},
       4,
       "Batch line refused, not a regular file",
       true},
      {"queued fax file a FIFO",
       [&](SendDir& d, const Decoy&) {
         d.queue(fax, "5551234");
         ::unlink((d.root + "/out/" + fax).c_str());
         mkfifo((d.root + "/out/" + fax).c_str(), 0600);
         return std::vector<std::string>{};
       },
       {"/Q"},
       4,
       "Batch line refused, not a regular file",
       true},
      {"queued fax file a hard link to a file elsewhere",
       [&](SendDir& d, const Decoy& decoy) {
         d.queue(fax, "5551234");
         ::unlink((d.root + "/out/" + fax).c_str());
         if (::link(decoy.path.c_str(), (d.root + "/out/" + fax).c_str()) != 0) ADD_FAILURE();
         return std::vector<std::string>{};
       },
       {"/Q"},
       4,
       "Batch line refused, linked elsewhere",
       true},
      {"batch file a FIFO",
       [&](SendDir& d, const Decoy&) {
         mkfifo((d.root + "/SENDFAX.BAT").c_str(), 0600);
         return std::vector<std::string>{};
       },
       {"/Q"},
       3,
       "SENDFAX.BAT: Not a regular file",
       true},
      {"held fax a link: show",
       [&](SendDir& d, const Decoy& decoy) {
         symlink(decoy.path.c_str(), (d.root + "/hold/" + fax).c_str());
         return std::vector<std::string>{};
       },
       {"/Q", "hold", "show", fax},
       4,
       "Not a held fax, not a regular file: 22103015.001",
       true},
      {"held fax a link: release",
       [&](SendDir& d, const Decoy& decoy) {
         symlink(decoy.path.c_str(), (d.root + "/hold/" + fax).c_str());
         return std::vector<std::string>{};
       },
       {"/Q", "hold", "release", fax},
       4,
       "Not a held fax, not a regular file",
       true},
      {"held fax a link: list",
       [&](SendDir& d, const Decoy& decoy) {
         symlink(decoy.path.c_str(), (d.root + "/hold/" + fax).c_str());
         return std::vector<std::string>{};
       },
       {"/Q", "hold", "list"},
       4,
       "Passed over, not a regular file",
       true},
      {"held fax a link: preview",
       [&](SendDir& d, const Decoy& decoy) {
         symlink(decoy.path.c_str(), (d.root + "/hold/" + fax).c_str());
         return std::vector<std::string>{};
       },
       {"/Q", "preview", fax, "--png", "png"},
       4,
       "Not a held fax, not a regular file",
       true},
      {"refused lines file a dangling link",
       [&](SendDir& d, const Decoy& decoy) {
         write_text(d.root + "/SENDFAX.BAT", "@Call SENDFAX " + decoy.path + " 5551234\r\n");
         chmod((d.root + "/SENDFAX.BAT").c_str(), 0600);
         symlink((decoy.path + ".new").c_str(), (d.root + "/RELAYSND.REF").c_str());
         return std::vector<std::string>{};
       },
       {"/Q"},
       3,
       "Unable to write",
       true},
      {"release journal a dangling link",
       [&](SendDir& d, const Decoy& decoy) {
         write_text(d.root + "/hold/" + fax, fax_text("5551234", "held"));
         symlink((decoy.path + ".new").c_str(), (d.root + "/RELAYSND.JNL").c_str());
         return std::vector<std::string>{};
       },
       {"/Q", "hold", "release", fax},
       3,
       "Unable to write journal",
       true},
      {"work file a link to the decoy",
       [&](SendDir& d, const Decoy& decoy) {
         symlink(decoy.path.c_str(), (d.root + "/RELAYSND.WRK").c_str());
         return std::vector<std::string>{};
       },
       {"/Q"},
       3,
       "Unable to read work file",
       true},
      {"work file a FIFO",
       [&](SendDir& d, const Decoy&) {
         mkfifo((d.root + "/RELAYSND.WRK").c_str(), 0600);
         return std::vector<std::string>{};
       },
       {"/Q"},
       3,
       "RELAYSND.WRK: Not a regular file",
       true},
      {"configuration a FIFO",
       [&](SendDir& d, const Decoy&) {
         ::unlink((d.root + "/RELAYDOC.INI").c_str());
         mkfifo((d.root + "/RELAYDOC.INI").c_str(), 0600);
         return std::vector<std::string>{};
       },
       {"/Q"},
       1,
       "RELAYDOC.INI: Not a regular file.  Please correct and rerun.",
       true},
      {"prefix list a FIFO",
       [&](SendDir& d, const Decoy&) {
         write_text(d.root + "/hold/" + fax, fax_text("5551234", "held"));
         mkfifo((d.root + "/PREFIX.LCL").c_str(), 0600);
         return std::vector<std::string>{};
       },
       {"/Q", "hold", "release", fax, "--phone", "7771234"},
       4,
       "PREFIX.LCL: Not a regular file",
       true},
      {"prefix list a link to the decoy",
       [&](SendDir& d, const Decoy& decoy) {
         write_text(d.root + "/hold/" + fax, fax_text("5551234", "held"));
         symlink(decoy.path.c_str(), (d.root + "/PREFIX.LCL").c_str());
         return std::vector<std::string>{};
       },
       {"/Q", "hold", "list"},
       4,
       "PREFIX.LCL: Too many levels of symbolic links",
       true},
      {"held fax a FIFO: show",
       [&](SendDir& d, const Decoy&) {
         mkfifo((d.root + "/hold/" + fax).c_str(), 0600);
         return std::vector<std::string>{};
       },
       {"/Q", "hold", "show", fax},
       4,
       "Not a held fax, not a regular file",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SendDir d;
    const Decoy decoy = hostile::make_decoy(d);
    const std::vector<std::string> env = row.plant(d, decoy);
    ProgramResult r = hostile::send_bounded(d, row.args, env);
    EXPECT_EQ(r.exit_code, row.code) << r.err;
    if (*row.said) {
      EXPECT_NE(r.err.find(row.said), std::string::npos) << r.err;
    }
    EXPECT_TRUE(decoy.intact());
    EXPECT_FALSE(path_exists(decoy.path + ".new"));
    EXPECT_EQ(list_dir(d.root + "/outside"), std::vector<std::string>{"secret"});
    // Its text reached neither a sender nor the console.
    EXPECT_EQ(d.calls().find(decoy.path), std::string::npos);
    EXPECT_EQ(r.out.find("SECRET"), std::string::npos);
    if (row.code == 4 && std::string(row.said).rfind("Batch line refused", 0) == 0) {
      EXPECT_EQ(d.calls(), "");
      EXPECT_EQ(read_text(d.root + "/RELAYSND.REF"),
                "@Call SENDFAX " + d.root + "/out/" + fax + " 5551234\r\n");
    }
  }
}

// Forged batch lines and batch files: a line whose file is outside FAXOUT (or reaches out with
// ".."), whose number would be an option, or a batch file that another user wrote or may
// write. Each line is kept aside, never handed over, its file never removed; exit 4.
TEST(SendE2e, ForgedBatchLinesAreKeptAsideNeverHandedOver) {
  struct Row {
    const char* name;
    std::string line;  // "{root}" stands for the directory
    std::function<void(SendDir&)> change;
    const char* reason;
  };
  const bool root = geteuid() == 0;
  std::vector<Row> rows = {
      {"outside FAXOUT", "@Call SENDFAX {root}/outside/secret 5551234", nullptr, "outside FAXOUT"},
      {"through ..", "@Call SENDFAX {root}/out/../outside/secret 5551234", nullptr,
       "outside FAXOUT"},
      {"a relative name", "@Call SENDFAX secret 5551234", nullptr, "outside FAXOUT"},
      {"a number like an option", "@Call SENDFAX {root}/out/22103015.001 --help", nullptr,
       "number does not begin with a digit"},
      {"batch file writable by others", "@Call SENDFAX {root}/out/22103015.001 5551234",
       [](SendDir& d) { chmod((d.root + "/SENDFAX.BAT").c_str(), 0666); },
       "batch file writable by others"},
  };
  if (root) {
    // Another user's batch file in a fax directory that anyone may write.
    rows.push_back({"another user's batch file", "@Call SENDFAX {root}/out/22103015.001 5551234",
                    [](SendDir& d) {
                      chmod(d.root.c_str(), 01777);
                      if (chown((d.root + "/SENDFAX.BAT").c_str(), 65534, 65534) != 0)
                        ADD_FAILURE();
                    },
                    "batch file owned by uid 65534"});
    rows.push_back({"another user's fax file", "@Call SENDFAX {root}/out/22103015.001 5551234",
                    [](SendDir& d) {
                      if (chown((d.root + "/out/22103015.001").c_str(), 65534, 65534) != 0)
                        ADD_FAILURE();
                    },
                    "owned by uid 65534"});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SendDir d;
    const hostile::Decoy decoy = hostile::make_decoy(d);
    write_text(d.root + "/out/22103015.001", fax_text("5551234", "queued"));
    std::string line = row.line;
    for (size_t at; (at = line.find("{root}")) != std::string::npos;) line.replace(at, 6, d.root);
    write_text(d.root + "/SENDFAX.BAT", line + "\r\n");
    chmod((d.root + "/SENDFAX.BAT").c_str(), 0600);
    if (row.change) row.change(d);
    ProgramResult r = d.send();
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_NE(r.err.find(std::string("Batch line refused, ") + row.reason + ": " + line),
              std::string::npos)
        << r.err;
    EXPECT_EQ(d.calls(), "");
    EXPECT_TRUE(decoy.intact());
    EXPECT_TRUE(path_exists(d.root + "/out/22103015.001"));
    EXPECT_EQ(read_text(d.root + "/RELAYSND.REF"), line + "\r\n");
    EXPECT_FALSE(path_exists(d.root + "/RELAYSND.WRK"));
    EXPECT_EQ(d.batch(), "");
    // The next run has nothing to do: a refused line is not tried again.
    EXPECT_EQ(d.send().exit_code, 0);
    EXPECT_EQ(d.calls(), "");
  }
  if (!root) return;
  // Where relaydoc runs as another user, QUEUEOWNER names that user (or their group).
  for (const char* owner : {"nobody", ":65534", "65534"}) {
    SCOPED_TRACE(owner);
    SendDir d("", std::string("QUEUEOWNER=") + owner + "\r\n");
    const std::string file = d.queue("22103015.001", "5551234");
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((d.root + "/SENDFAX.BAT").c_str(), 65534, 65534), 0);
    chmod((d.root + "/SENDFAX.BAT").c_str(), 0600);
    ProgramResult r = d.send();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(d.calls(), "5551234\n" + file + "\n5551234\n--\n");
  }
  SendDir d("", "QUEUEOWNER=no-such-user-here\r\n");
  ProgramResult r = d.send();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("QUEUEOWNER must name a user"), std::string::npos) << r.err;
}

// DOS device names as hold and preview names: "Not a held fax", exit 1, and no device is ever
// reached. Run as an unprivileged user under strace, so that a fault would show in the trace
// without harm.
TEST(SendE2e, DeviceNamesAreNotHeldFaxes) {
  SendDir d;
  const bool root = geteuid() == 0;
  if (root) {
    // nobody must be able to work in the scratch directory.
    chmod(d.root.c_str(), 0777);
    for (const char* sub : {"out", "hold", "sent"}) chmod((d.root + "/" + sub).c_str(), 0777);
    chmod((d.root + "/RELAYDOC.INI").c_str(), 0644);
  }
  int row = 0;
  for (const std::string name : {"NUL", "nul.001", "Nul.txt", "CON", "aux", "PRN.log", "COM1",
                                 "com9.x", "LPT1", "LpT9.doc"}) {
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"hold", "drop", name},
                                               {"hold", "show", name},
                                               {"hold", "release", name},
                                               {"preview", name, "--png", d.root + "/png"}}) {
      SCOPED_TRACE(command[0] + " " + command[1] + " " + name);
      const std::string trace = d.root + "/trace" + std::to_string(row++);
      std::vector<std::string> args;
      if (root) args = {"--reuid=65534", "--regid=65534", "--clear-groups"};
      // LeakSanitizer cannot work under ptrace; the other checks of a sanitized build stay.
      const char* asan = getenv("ASAN_OPTIONS");
      const std::string asan_options =
          std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
      args.insert(args.end(), {"strace", "-f", "-qq", "-o", trace, "-E", asan_options, "-e",
                               "trace=%file,%desc", send_program(), "/Q"});
      args.insert(args.end(), command.begin(), command.end());
      ProgramResult r = run_program(root ? "/usr/bin/setpriv" : "/usr/bin/env", d.root, args,
                                    {"RELAYDOC=" + d.root + "/", kE2eClock});
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_NE(r.err.find("Not a held fax: " + name), std::string::npos) << r.err;
      ASSERT_TRUE(path_exists(trace));
      // No system call of the program named a device.
      const std::string calls = read_text(trace);
      EXPECT_EQ(calls.find("\"/dev/"), std::string::npos) << calls;
      EXPECT_EQ(calls.find("unlink"), std::string::npos) << calls;
    }
  }
  EXPECT_TRUE(path_exists("/dev/null"));
  EXPECT_EQ(list_dir(d.root + "/hold"), std::vector<std::string>{});
}

// A stop signal while the sender has the first job: that job is waited for and marked done,
// the run ends with 6 and says so, and the next run hands over the rest; each job once.
TEST(SendE2e, AStopSignalEndsTheRunAfterTheJobAtHand) {
  for (const char* signal_name : {"TERM", "INT", "HUP"}) {
    SCOPED_TRACE(signal_name);
    SendDir d;
    // The stand-in signals relaydoc-send (its parent) on its first call, then takes its time.
    write_text(d.root + "/signaller",
               "#!/bin/sh\nif [ ! -e " + d.root + "/signalled ]; then touch " + d.root +
                   "/signalled; kill -" + signal_name + " $PPID; sleep 1; fi\nexec " + d.root +
                   "/stand-in \"$@\"\n");
    chmod((d.root + "/signaller").c_str(), 0755);
    d.write_config(d.root + "/signaller %P %F");
    std::vector<std::string> files;
    for (int i = 1; i <= 3; ++i)
      files.push_back(d.queue("2210301" + std::to_string(i) + ".00" + std::to_string(i),
                              "555000" + std::to_string(i)));
    ProgramResult r = d.send();
    EXPECT_EQ(r.exit_code, 6) << r.err;
    EXPECT_NE(r.err.find("Run stopped by signal "), std::string::npos) << r.err;
    EXPECT_NE(d.log().find("Run stopped by signal"), std::string::npos);
    EXPECT_EQ(count_of(d.calls(), "--\n"), 1);
    EXPECT_TRUE(path_exists(d.root + "/sent/" + files[0].substr(files[0].rfind('/') + 1)));
    EXPECT_TRUE(path_exists(d.root + "/RELAYSND.WRK"));
    r = d.send();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const std::string& file : files) EXPECT_EQ(count_of(d.calls(), file + "\n"), 1) << file;
    EXPECT_FALSE(path_exists(d.root + "/RELAYSND.WRK"));
  }
}

// hold release cut short before any of its file operations: once the next send run has ended
// it (and handed over what is queued), the job is held or was handed over once; never both,
// never neither. Also across file systems (the copy path).
TEST(SendE2e, HoldReleaseCutShortAnywhereIsHeldOrQueued) {
  const std::string fax = "22103015.001";
  for (const std::string fault : {"", "RELAYDOC_TEST_FAULT=rename:17:hold"}) {
    SCOPED_TRACE(fault);
    auto prepare = [&](SendDir& d) {
      write_text(d.root + "/hold/" + fax, fax_text("5551234", "held"));
    };
    auto env = [&](std::vector<std::string> e) {
      if (!fault.empty()) e.push_back(fault);
      return e;
    };
    uint64_t total = 0;
    {
      SendDir d;
      prepare(d);
      ProgramResult r = d.send({"/Q", "hold", "release", fax},
                               env({"RELAYDOC_TEST_OPS_FILE=" + d.root + "/ops"}));
      ASSERT_EQ(r.exit_code, 0) << r.err;
      total = std::stoull(read_text(d.root + "/ops"));
    }
    ASSERT_GT(total, 10u);
    int held = 0, queued = 0;
    for (uint64_t k = 1; k <= total; ++k) {
      SCOPED_TRACE("k=" + std::to_string(k));
      SendDir d;
      prepare(d);
      ProgramResult r = d.send({"/Q", "hold", "release", fax},
                               env({"RELAYDOC_TEST_CRASH_AT=" + std::to_string(k)}));
      ASSERT_EQ(r.exit_code, 86) << r.err;
      r = d.send();
      EXPECT_TRUE(r.exit_code == 0) << r.err;
      const bool in_hold = path_exists(d.root + "/hold/" + fax);
      const int handed = count_of(d.calls(), d.root + "/out/" + fax + "\n");
      EXPECT_TRUE((in_hold && handed == 0) || (!in_hold && handed == 1))
          << "held " << in_hold << ", handed over " << handed;
      EXPECT_FALSE(path_exists(d.root + "/out/" + fax));  // no fax file without its line
      EXPECT_EQ(d.batch(), "");
      in_hold ? ++held : ++queued;
      if (HasFailure()) break;
    }
    EXPECT_GT(held, 0);
    EXPECT_GT(queued, 0);
    std::cout << "[ crash    ] hold release: " << total << " operations, " << held << " held, "
              << queued << " queued\n";
  }
}

// The mode of every file relaydoc-send creates, under umask 000 and 022, with FAXMODE unset
// and 0640: never writable by others, owner-only or as FAXMODE lets the group read.
TEST(SendE2e, ModesOfEveryCreatedFileWhateverTheUmask) {
  const std::string fax = "22103015.001";
  for (const mode_t mask : {mode_t{0}, mode_t{022}}) {
    for (const char* fax_mode : {"", "0640", "0660"}) {
      SCOPED_TRACE(std::string("umask ") + std::to_string(mask) + " FAXMODE " + fax_mode);
      const uint32_t faxes = *fax_mode ? std::stoul(fax_mode, nullptr, 8) : 0600;
      const uint32_t queue = faxes;
      SendDir d("", *fax_mode ? std::string("FAXMODE=") + fax_mode + "\r\n" : "");
      write_text(d.root + "/refuse.txt", "5550002\n");
      const mode_t before = ::umask(mask);
      // Sent to another file system (a copy), one refused and put back into a new batch file,
      // one forged line kept aside; then a held fax released by a copy.
      d.queue(fax, "5551234");
      d.queue("22103015.002", "5550002");
      write_text(d.root + "/SENDFAX.BAT",
                 d.batch() + "@Call SENDFAX " + d.root + "/RELAYDOC.INI 5551234\r\n");
      chmod((d.root + "/SENDFAX.BAT").c_str(), 0600);
      ProgramResult r = d.send({"/Q"}, {"RELAYDOC_TEST_FAULT=rename:17:sent"});
      EXPECT_EQ(r.exit_code, 4) << r.err;
      write_text(d.root + "/hold/22103015.003", fax_text("5551234", "held"));
      chmod((d.root + "/hold/22103015.003").c_str(), 0600);
      r = d.send({"/Q", "hold", "release", "22103015.003"}, {"RELAYDOC_TEST_FAULT=rename:17:hold"});
      EXPECT_EQ(r.exit_code, 0) << r.err;
      ::umask(before);
      const struct {
        std::string file;
        uint32_t mode;
      } created[] = {
          {"RELAYSND.LCK", queue & ~mask}, {"RELAYDOC.LOG", 0640},      {"SENDFAX.BAT", queue},
          {"RELAYSND.REF", queue},         {"RELAYSND.JNL", queue},     {"RELAYDOC.JNL", queue},
          {"sent/" + fax, faxes},          {"out/22103015.003", faxes},
      };
      for (const auto& c : created) {
        struct stat st;
        ASSERT_EQ(::stat((d.root + "/" + c.file).c_str(), &st), 0) << c.file;
        EXPECT_EQ(st.st_mode & 0777, c.mode) << c.file;
      }
    }
  }
}

namespace {

// A journal line laid out by hand: the record, then the CRC-32 of it as its check.
std::string checked_line(const std::string& body) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : body) crc = crc32_update(crc, static_cast<uint8_t>(c));
  char check[16];
  snprintf(check, sizeof check, "%08X", static_cast<unsigned>(~crc));
  return body + " check=" + check + "\r\n";
}

// A send run over a journal of thousands of jobs finished weeks ago rewrites it with the jobs
// that still matter; status and status --all say the same before and after, and the next
// run finds nothing more to gain.
TEST(SendE2e, ASendRunCompactsAJournalOfLongFinishedJobs) {
  SendDir d;
  std::string text;
  for (int n = 0; n < 3000; ++n) {
    char name[16];
    snprintf(name, sizeof name, "%08d.001", n);
    const std::string head = std::string("job ") + name + " tries=0 number=5551234 from=Ann ";
    text += checked_line(head + "state=queued queued=2026-11-01%2008:00:00");
    text += checked_line(head +
                         "state=sent queued=2026-11-01%2008:00:00 "
                         "changed=2026-11-02%2008:00:00");
  }
  text += checked_line(
      "job 22101500.001 state=held tries=2 number=12 reason=wrong queued=2026-10-15%2008:00:00 "
      "changed=2026-10-15%2008:00:00");
  text += checked_line(
      "job 22121800.001 state=failed tries=0 number=5550002 queued=2026-12-18%2008:00:00 "
      "changed=2026-12-18%2009:00:00");
  write_text(d.root + "/RELAYDOC.JNL", text);
  chmod((d.root + "/RELAYDOC.JNL").c_str(), 0600);
  const ProgramResult status = d.send({"/Q", "status"});
  const ProgramResult all = d.send({"/Q", "status", "--all"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  ASSERT_NE(all.out.find("22121800.001"), std::string::npos) << all.out;

  ProgramResult r = d.send();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(d.log().find("Journal compacted: 6002 lines to 2"), std::string::npos) << d.log();
  EXPECT_EQ(count_of(read_text(d.root + "/RELAYDOC.JNL"), "\r\n"), 2);
  EXPECT_FALSE(path_exists(d.root + "/RELAYDOC.JNC"));
  EXPECT_EQ(d.send({"/Q", "status"}).out, status.out);
  EXPECT_EQ(d.send({"/Q", "status", "--all"}).out, all.out);
  r = d.send();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count_of(d.log(), "Journal compacted"), 1);
}

}  // namespace
