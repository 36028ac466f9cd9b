// Bad input through build/relaydoc: broken configurations, cover page templates, prefix lists
// and area identifiers, each with the console output, log and exit code it gives. Every row
// also shows that the program ends normally (no signal, nothing on standard error but the
// problems the log or the console shows, so the sanitizer build is clean) and that no message
// leaves the area unless its fax file exists.
#include <filesystem>
#include <functional>
#include <optional>

#include "msgbase/ezycom/ezycom_test_fixture.h"
#include "msgbase/hudson/hudson_test_fixture.h"
#include "tests/e2e_support.h"
#include "tests/support/fax_text.h"

namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::string>;

const std::string kHead = "[FAXDIRS]\r\nMSGAREAID=Fmsgs\r\nFAXOUT=out/\r\nHOLDDIR=hold/\r\n";
// What the console shows for kHead's keys in a run without /Q. A row that appends keys adds their
// lines after this text, and runs that get as far as the log end the list with one empty line.
const std::string kShown = "Msg Area ID : Fmsgs\nFax Out     : out/\nHold Dir    : hold/\n";

// kHead with the line of one of its keys given as `line` instead, so that a row that tests
// that key's value gives it once.
std::string head_with(const std::string& line) {
  // The "=" is kept in the key, so only a whole key name can match: "FAXOUT=nothere/" looks for
  // "FAXOUT=".
  const std::string key = line.substr(0, line.find('=') + 1);
  std::string head = kHead;
  // The "\n" in front ties the match to the start of a line, and the 1 steps over it. The key must
  // be one of kHead's: for another one find() gives npos, npos + 1 is 0, and the section line
  // would be replaced.
  const size_t at = head.find("\n" + key) + 1;
  // Replaces up to the "\r" and so keeps the line end. `line` is a std::string with its own
  // length, so a NUL inside it reaches the file.
  return head.replace(at, head.find('\r', at) - at, line);
}

// One line of the log. The stamp and its two blanks take 19 characters, so the cut at 80 leaves 61
// for the message, which is the 61 that run_row() uses to look up standard error lines. The stamp
// is fixed, so it holds only for runs started with kE2eClock.
std::string dl(const std::string& message) {
  return ("12-22-26 10:30:15  " + message).substr(0, 80) + "\r\n";
}
// The three lines logged for a request before its outcome. Notices such as kDigits and the queued
// or held line follow them.
std::string job(const std::string& phone) {
  return dl("Fax From : Ann Sender") + dl("Fax To   : Bob Dest") + dl("Fax Phone: " + phone);
}
// The begin line, and the warning about the default cover page, which these areas lack ("{CVP}"
// is the log line, "{cvp}" its text).
const std::string kBeginOnly = "\r\n" + dl("RelayDoc, Ver. 1.00, beta");
// The cover page warning names the scratch directory, which is not known until a row runs, so the
// marks stay in the text until with_dir() fills them in. "{CVP}" becomes a whole line with stamp
// and line end and must not be put through dl() again.
const std::string kBegin = kBeginOnly + "{CVP}";
const std::string kDigits = dl("Phone number has wrong number of digits.");
const std::string kNotLocal = dl("Phone number does not have a local prefix.");
const std::string kCopying = dl("Copying file to hold/.");
// The last line of each job: message 1 queued or held, message 2 held.
const std::string kQueued1 = dl("Fax queued: 555-1234 22103015.001, message 1");
// The extension counts the jobs of a run over both directories: message 2 gets .002 whether
// message 1 went to out/ or to hold/.
const std::string kHeld1 = dl("Fax held: 555-1234 22103015.001, message 1");
const std::string kHeld2 = dl("Fax held: 12 22103015.002, message 2");
// `read` counts requests, not messages: the usual area holds three messages and logs 2, as "Hello"
// is no request. `held` fills the "Error" figure. A request whose hold file could not be written
// counts as read and as nothing else, as in the row with the missing HOLDDIR, which expects
// stats(2, 1, 0).
std::string stats(int read, int good, int held) {
  return dl("Processed: Msgs Read: " + std::to_string(read) + "  Good: " + std::to_string(good) +
            "  Error: " + std::to_string(held)) +
         dl("end, RelayDoc");
}
// Warning lines logged after the begin line.
std::string warned(const std::vector<std::string>& warnings) {
  // "Warning: " takes 9 of the 61 characters that dl() leaves, so the log shows the first 52 of a
  // longer warning.
  std::string lines;
  for (const std::string& w : warnings) lines += dl("Warning: " + w);
  return lines;
}
// The log of a run that gives up: configuration warnings come before the cover page warning, then
// the error, the end line with the exit code and an empty line. A long error is cut by dl(), so in
// the rows with names of 300 characters the system's error text does not show. `code` must equal
// the row's exit_code.
std::string fatal(const std::string& line, int code = 3, const std::string& warnings = "") {
  return kBeginOnly + warnings + "{CVP}" + dl(line) +
         dl("end, RELAYDOC; fatal errors encountered.  ErrorLevel  " + std::to_string(code) + ".") +
         "\r\n";
}
// An area that does not open: the log of the run, and its standard error.
std::string area_fail(const std::string& id, const std::string& warnings = "") {
  return fatal("Unable to open message area " + id, 2, warnings);
}
// Standard error has no stamps and no cut at 80, so the text is given in full with the short mark
// "{cvp}". run_row() passes it through with_dir() and said() before it compares.
std::string area_fail_err(const std::string& id) {
  return "{cvp}\nUnable to open message area " + id +
         "\nend, RELAYDOC; fatal errors encountered.  ErrorLevel  2.\n";
}
// The area of every row: message 1 is queued, message 2 held for its digits, 3 is no request.
std::string exported(const std::string& warnings = "{CVP}") {
  // The argument replaces the default "{CVP}" and is not added to it. A caller with configuration
  // warnings must append "{CVP}" itself, and one whose cover page exists passes "".
  return kBeginOnly + warnings + job("555-1234") + kQueued1 + job("12") + kDigits + kCopying +
         kHeld2 + stats(2, 1, 1);
}
const std::string kExportedLog = exported();
// For an area that opens but holds no request. Such a run succeeds with zero counts and writes no
// batch file, so its files are kUntouched.
const std::string kNothingLog = kBegin + stats(0, 0, 0);
// Untouched means the messages: the log is in the list, so runs that end before they open one need
// a list of their own.
const Files kUntouched = {"RELAYDOC.INI", "RELAYDOC.LOG", "msgs/1.MSG", "msgs/2.MSG", "msgs/3.MSG"};
// Messages 1 and 2 are gone because their fax files exist; message 3 is no request and stays. The
// lock file and the job journal are left out here because run_row() adds them.
const Files kExported = {"RELAYDOC.INI",      "RELAYDOC.LOG", "SENDFAX.BAT",
                         "hold/22103015.002", "msgs/3.MSG",   "out/22103015.001"};
// One line for each queued job. The held message 2 gets none, as its number must not be dialled.
const std::string kBatch = "@Call SENDFAX out/22103015.001 555-1234\r\n";

// Takes its list by value, so the shared constants stay as they are. A name that is in both lists
// would appear twice and fail the comparison with tree().
Files plus(Files files, const Files& more) {
  files.insert(files.end(), more.begin(), more.end());
  std::sort(files.begin(), files.end());
  return files;
}
// A name that is not in the list is passed over without an error. The order of the rest is kept,
// so a sorted list stays sorted.
Files minus(Files files, const Files& gone) {
  for (const std::string& g : gone)
    files.erase(std::remove(files.begin(), files.end(), g), files.end());
  return files;
}

// The header block and body of a fax file of this area.
std::string fax_text(const std::string& phone, const std::string& re, int number,
                     const std::string& margin = "") {
  // The date in the header block is a day before the clock in dl(), so a run that put its own time
  // there would fail. The margin goes before the body line as well as the header lines, and the
  // body's stored "\r" has become "\r\n".
  return fax_header_block(margin, "12/21/26 09:15", "Ann Sender", "Bob Dest", phone, re) + margin +
         "Body of message " + std::to_string(number) + "\r\n";
}

// Every byte but Ctrl-Z (which ends a text file), `times` times over.
std::string binary(int times) {
  // One round holds 255 bytes, from 0 to 255 without 26. The counter is an int because an unsigned
  // char would wrap to 0 before it reached 256. LF (10) comes before CR (13), so no CR LF pair
  // arises inside a round.
  std::string once;
  for (int c = 0; c < 256; ++c)
    if (c != 26) once += static_cast<char>(c);
  std::string all;
  for (int i = 0; i < times; ++i) all += once;
  return all;
}

// Deterministic noise for garbage message base files.
Bytes noise(size_t n, uint32_t seed) {
  Bytes b(n);
  for (auto& x : b) {
    // Unsigned 32-bit arithmetic wraps, so a seed gives the same bytes on each platform and a
    // failure can be repeated. Seed 1 becomes 1103527590; shifted right by 16 that is 16838, and
    // its low byte, 198, is the first byte. The bits come from the upper half because the lowest
    // bits of such a generator repeat after a few steps.
    seed = seed * 1103515245u + 12345u;
    x = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

// Each level adds two characters, so deep(150) is a path of 300. The one-letter names keep every
// component short: only the length of the whole path is put to the test, not that of a file name.
std::string deep(int levels) {
  std::string path;
  for (int i = 0; i < levels; ++i) path += "q/";
  return path;
}

// Rows are written as brace lists, so the order of the fields is part of the format: a new field
// belongs at the end, with a default, or the values of the existing rows shift.
struct Row {
  std::string name;
  std::string ini;  // RELAYDOC.INI as bytes
  // A row that gives {} here gets no arguments at all, not this default. It then runs without /Q,
  // and run_row() expects the banner and the echoed keys.
  std::vector<std::string> args = {"/Q"};
  std::function<void(const ScratchDir&)> setup = nullptr;  // further files
  // The rows use 0 for a run that did its work, 1 for a refused configuration, 2 for an area that
  // does not open, 3 for a file that could not be opened or created, the log included, and 4 for a
  // message that could not be read or held and so stays.
  int exit_code = 0;
  // With /Q it is empty in these tests, as problems then go to the log and to standard error.
  std::string console;  // after the banner; "{D}" stands for the scratch directory
  std::string log;      // RELAYDOC.LOG; "-": no log file
  // The order does not matter, as run_row() sorts a copy. Leave out RELAYDOC.LCK and RELAYDOC.JNL,
  // which run_row() adds itself.
  Files files;          // every file in the directory afterwards
  // Runs last, while the directory still stands, for what a list of names cannot show, such as the
  // bytes of a fax file.
  std::function<void(const ScratchDir&)> check = nullptr;
  // Standard error, when the row says it; otherwise each of its lines is a problem that the
  // log or the console shows too.
  std::optional<std::string> err = std::nullopt;
};

// Holds the steps that the four tests share. Each row gets a fresh directory with the same three
// messages, so rows do not depend on each other or on their order. The expected texts carry marks
// until the directory's path is known.
class BadInputE2e : public ::testing::Test {
 protected:
  // Each search starts again at the front and goes on until the mark is gone, so `by` must not
  // contain the mark, or the loop would not end.
  static std::string replaced(std::string text, const std::string& mark, const std::string& by) {
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), by);
    return text;
  }
  static std::string with_dir(const std::string& text, const std::string& dir) {
    // The full text goes to "{cvp}", for standard error. For "{CVP}" it passes through dl(), which
    // cuts it at 80 characters, so a long scratch path loses the end of the warning in the log but
    // not on standard error.
    const std::string warning =
        "Warning: Cover page " + dir + "/RELAYDOC.CVP not found, fax files get none";
    return replaced(replaced(replaced(text, "{CVP}", dl(warning)), "{cvp}", warning), "{D}", dir);
  }

  // Names are relative to the root, so they compare with the rows' lists. Directories are not
  // listed: a row that depends on one must test it in `check`, as the row with a directory as
  // BATCHFILE does.
  static Files tree(const std::string& root) {
    Files files;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (!e.is_directory()) files.push_back(fs::relative(e.path(), root).string());
    // The order in which a directory is walked is not specified, so the list is sorted before it
    // is compared.
    std::sort(files.begin(), files.end());
    return files;
  }

  // The number is both the file name and part of the body. run_row() relies on this when it
  // searches the fax files for the body of a message that is gone.
  static void message(const ScratchDir& d, int number, const std::string& subject) {
    StoredMessage m;
    m.subject = subject;
    // The stored line ends in "\r" alone; the fax file has "\r\n" there.
    m.body = "Body of message " + std::to_string(number) + "\r";
    write_bytes(d.file("msgs/" + std::to_string(number) + ".MSG"), stored_message(m));
  }

  // Sets up one directory, takes a copy of its messages, runs the program and then compares exit
  // code, console, log, standard error, files and messages. The checks are EXPECT ones, so a row
  // that fails in one place still reports the others.
  void run_row(const Row& row) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    make_dir(dir.file("msgs"));
    make_dir(dir.file("out"));
    make_dir(dir.file("hold"));
    // The subject holds the key, the phone number and, after the "/", the text that appears as the
    // subject in the fax header.
    message(dir, 1, "ZOZORUR: 555-1234/Queued");
    message(dir, 2, "ZOZORUR: 12/Held");
    message(dir, 3, "Hello");
    write_text(dir.file("RELAYDOC.INI"), row.ini);
    // Comes after the standard files, so that it can add to them, and before the copy of the
    // messages below, so that the .MSG files it writes are guarded too.
    if (row.setup) row.setup(dir);
    // The bytes of each file whose name ends in ".MSG" in capitals. Files of other message bases,
    // and "1.msg", are not covered, so rows with those compare them in their own `check`.
    std::vector<std::pair<std::string, Bytes>> messages;
    for (const std::string& f : tree(dir.path()))
      if (f.size() > 4 && f.substr(f.size() - 4) == ".MSG")
        messages.emplace_back(f, read_bytes(dir.file(f)));

    // Standard error goes to a file beside the directory, so that the tree shows only the run.
    const std::string err = aside.file("stderr.txt");
    // After the script of sh -c, the next argument is $0, here the program, and the rest are "$@".
    // With exec the program takes the place of the shell, so a signal that ends it is seen as such
    // and not as an exit code of the shell. The path for standard error comes through the
    // environment and needs no quoting.
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" 2>\"$BAD_INPUT_STDERR\"",
                                     relaydoc_program()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    // The program runs inside the scratch directory, so relative names such as out/ and msgs are
    // found there. kE2eClock keeps the stamps and fax file names the same in each run.
    ProgramResult r =
        run_program("/bin/sh", dir.path(), args, {kE2eClock, "BAD_INPUT_STDERR=" + err});

    EXPECT_EQ(r.exit_code, row.exit_code) << "-1: ended by a signal";
    const bool quiet = std::find(row.args.begin(), row.args.end(), "/Q") != row.args.end();
    const std::string console = with_dir(row.console, dir.path());
    // Compares the whole of standard output, so under /Q even the banner would be a failure.
    EXPECT_EQ(r.out, (quiet ? "" : kBanner) + console);
    const std::string log = with_dir(row.log, dir.path());
    if (row.log == "-") {
      EXPECT_FALSE(path_exists(dir.file("RELAYDOC.LOG")));
    } else {
      EXPECT_EQ(read_text(dir.file("RELAYDOC.LOG")), log);
    }
    const std::string errors = read_text(err);
    if (row.err) {
      // The stricter way: the text must match in full and in order. Rows without a log need it,
      // because their errors appear nowhere else.
      EXPECT_EQ(errors, said(with_dir(*row.err, dir.path())));
    } else {
      // Standard error shows control characters as "?"; a log line holds the first 61
      // characters of its message.
      auto shown = [](std::string text) {
        // Bytes from 128 up are negative where char is signed; without the cast they would count
        // as control characters.
        for (char& c : text)
          if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
        return text;
      };
      // The line ends become "?" too, so log and console turn into one long text in which each
      // line of standard error is searched.
      const std::string problems = shown(log) + shown(console);
      for (size_t at = 0, end; (end = errors.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = errors.substr(at, end - at);
        // After the program's name, which neither the log nor the console shows.
        EXPECT_EQ(line.rfind("relaydoc: ", 0), 0u) << line;
        // "relaydoc: " is 10 characters long. The minimum keeps substr() from throwing on a
        // shorter line, which the check above has already reported.
        line = line.substr(std::min<size_t>(line.size(), 10));
        // The log keeps 61 characters of a message (80 less the 19 of the stamp), so a longer line
        // is compared by its first 61. A shorter one is searched whole.
        EXPECT_NE(problems.find(line.substr(0, 61)), std::string::npos)
            << "on standard error only: " << line;
      }
    }
    // The two files added below are treated differently. The lock file is accepted where it is
    // found but not demanded; after exit code 1 it counts as a surplus file and fails the row. The
    // journal is demanded as soon as the row lists a file in out/ or hold/.
    Files expected = row.files;
    // A run past its configuration took the fax directory's run lock (the lock file stays).
    if (row.exit_code != 1 && path_exists(dir.file("RELAYDOC.LCK")))
      expected.push_back("RELAYDOC.LCK");
    // A run that queued or held a job put it on record in the job journal first.
    if (std::any_of(row.files.begin(), row.files.end(), [](const std::string& f) {
          // rfind() with position 0 looks at the start only, so this tests for a prefix.
          return f.rfind("out/", 0) == 0 || f.rfind("hold/", 0) == 0;
        }))
      expected.push_back("RELAYDOC.JNL");
    std::sort(expected.begin(), expected.end());
    const Files after = tree(dir.path());
    // Catches missing files as well as surplus ones, such as a file written under a shortened
    // name.
    EXPECT_EQ(after, expected);
    // A message is either where it was, unchanged, or its body is in a fax file of this run.
    for (const auto& [name, bytes] : messages) {
      if (path_exists(dir.file(name))) {
        // Staying is not enough: the bytes must be the same, so a message that was marked or
        // rewritten in place fails too.
        EXPECT_EQ(read_bytes(dir.file(name)), bytes) << name;
        continue;
      }
      // "msgs/2.MSG" has the stem "2", which gives "Body of message 2\r\n". The line end belongs
      // to the search, so that message 1 is not found in the text of a message 12. Fixture
      // messages must follow the same pattern.
      const std::string body =
          "Body of message " + fs::path(name).stem().string() + "\r\n";  // as a fax line
      bool faxed = false;
      // Both directories count, as a held job is kept just as a queued one is. A left margin does
      // no harm, because the body is searched anywhere in the file.
      for (const std::string& f : after)
        if (f.rfind("out/", 0) == 0 || f.rfind("hold/", 0) == 0)
          faxed = faxed || read_text(dir.file(f)).find(body) != std::string::npos;
      EXPECT_TRUE(faxed) << name << " was deleted without a fax file";
    }
    if (row.check) row.check(dir);
  }

  void run_rows(const std::vector<Row>& rows) {
    for (const Row& row : rows) run_row(row);
  }

  // One directory for the whole test. Its stderr.txt is emptied by the redirection of each run, so
  // a row reads only its own errors.
  ScratchDir aside;
};

// Rows without /Q also pin how each value was read, as the console echoes the keys in file order.
// A key given twice takes its last value: LEFTMARGIN goes from 20 to 0 and back to 20, and the fax
// file has 20 blanks. The start of SEARCHKEY is echoed as 32767, 0 and 1 for 99999, "x1" and
// -100000, and the message is still exported.
TEST_F(BadInputE2e, Configurations) {
  // The search for the section fails before a log is opened, so this text appears on standard
  // error alone and rows must give it as `err`. The rows expect "[faxdirs]" to be found, but not
  // the name followed by a blank, a NUL or a bare CR.
  const std::string section_missing =
      "INI Section name [FAXDIRS] was not found in {D}/RELAYDOC.INI.\n";
  // Like kUntouched without the log, for runs that end before one is written.
  const Files only_ini = {"RELAYDOC.INI", "msgs/1.MSG", "msgs/2.MSG", "msgs/3.MSG"};
  const std::string long_batch = deep(120) + "SENDFAX.BAT";  // "./" and this: 253 characters
  run_rows({
      {"binary garbage",
       binary(8),
       {"/Q"},
       nullptr,
       1,
       "",
       "-",
       only_ini,
       nullptr,
       section_missing},
      {"keys without the section line",
       "MSGAREAID=Fmsgs\r\nFAXOUT=out/\r\n[FAXDIRS] \r\n",
       {"/Q"},
       nullptr,
       1,
       "",
       "-",
       only_ini,
       nullptr,
       section_missing},
      {"section line only", "[FAXDIRS]\r\n", {}, nullptr, 2, "\n", area_fail(""), kUntouched},
      {"keys without \"=\"",
       "[faxdirs]\r\nMSGAREAID Fmsgs\r\nFAXOUT\r\n=Fmsgs\r\n",
       {},
       nullptr,
       2,
       "\n",
       area_fail("", warned({"Line 2: not KEY=value, ignored", "Line 3: not KEY=value, ignored",
                             "Line 4: not KEY=value, ignored"})),
       kUntouched},
      {"absurd margins",
       kHead + "LEFTMARGIN=1000\r\nCOVERMARGIN=-99999\r\nLEFTMARGIN=99999999999\r\n"
               "COVERMARGIN=12abc\r\nLEFTMARGIN=$7FFFFFFF\r\n",
       {},
       nullptr,
       0,
       kShown + "Left Margin : 20\nCover Margin: 0\nLeft Margin : 0\nCover Margin: 0\n"
                "Left Margin : 20\n\n",
       exported(
           warned({"Line 5: LEFTMARGIN 1000 is cut to 20", "Line 6: COVERMARGIN -99999 is cut to 0",
                   "Line 7: LEFTMARGIN is not a number: 99999999999",
                   "Line 7: LEFTMARGIN given again, replaces line 5",
                   "Line 8: COVERMARGIN is not a number: 12ABC",
                   "Line 8: COVERMARGIN given again, replaces line 6",
                   "Line 9: LEFTMARGIN $7FFFFFFF is cut to 20",
                   "Line 9: LEFTMARGIN given again, replaces line 7"}) +
           "{CVP}"),
       kExported,
       [](const ScratchDir& d) {
         // The last of the three LEFTMARGIN lines, $7FFFFFFF, is cut to 20 and is the one in
         // force, so the header block and the body are both indented by 20 blanks.
         EXPECT_EQ(read_text(d.file("out/22103015.001")),
                   fax_text("555-1234", "Queued", 1, std::string(20, ' ')));
       }},
      {"huge lines",
       std::string(100000, 'x') + "\r\n[FAXDIRS]" + std::string(300, ' ') + "\r\n" + kHead +
           std::string(100000, '=') + "\r\nLOGSTYLE=" + std::string(5000, 'b') + "\r\n",
       {},
       nullptr,
       0,
       kShown + "Log Style   : BBBBBBBBBBBB\n\n",
       exported(warned({"Line 7: not KEY=value, ignored"}) + "{CVP}"),
       kExported},
      {"LOGSTYLE unknown",
       kHead + "LOGSTYLE=Opus\r\n",
       {},
       nullptr,
       0,
       kShown + "Log Style   : OPUS\n\n",
       kExportedLog,
       kExported},
      // The default, as the warning says, not the width of the line before.
      {"LOGWIDTH that is no width after one that is",
       kHead + "LOGWIDTH=0\r\nLOGWIDTH=wide\r\n",
       {},
       nullptr,
       0,
       kShown + "Log Width   : 0\nLog Width   : 80\n\n",
       exported(warned({"Line 6: LOGWIDTH is not a width of 0 or more: WIDE, 80 kept",
                        "Line 6: LOGWIDTH given again, replaces line 5"}) +
                "{CVP}"),
       kExported},
      {"FAXOUT directory missing",
       head_with("FAXOUT=nothere/"),
       {"/Q"},
       nullptr,
       3,
       "",
       fatal("Unable to create output file nothere/22103015.001: No such file or directory"),
       kUntouched},
      {"HOLDDIR directory missing",
       head_with("HOLDDIR=nothere/"),
       {"/Q"},
       nullptr,
       4,  // the held request stays in the area, without a fax file
       "",
       kBegin + job("555-1234") + kQueued1 + job("12") + kDigits + dl("Copying file to nothere/.") +
           dl("Error copying file nothere/22103015.002: No such file or directory.") +
           stats(2, 1, 0),
       {"RELAYDOC.INI", "RELAYDOC.LOG", "SENDFAX.BAT", "msgs/2.MSG", "msgs/3.MSG",
        "out/22103015.001"}},
      {"FAXDIR directory missing",
       kHead + "FAXDIR=nothere/\r\n",
       {"/Q"},
       nullptr,
       3,
       "",
       fatal("Unable to open lock file nothere/RELAYDOC.LCK: No such file or directory"),
       kUntouched},
      {"LOGFILE directory missing (the log is lost, the jobs are not; the run says so with 3)",
       kHead + "LOGFILE=nothere/RELAYDOC.LOG\r\n",
       {"/Q"},
       nullptr,
       3,
       "",
       "-",
       minus(kExported, {"RELAYDOC.LOG"}),
       nullptr,
       "Warning: Unable to open log file nothere/RELAYDOC.LOG: No such file or directory\n{cvp}\n"
       "Fax From : Ann Sender\n"
       "Fax To   : Bob Dest\nFax Phone: 12\nPhone number has wrong number of digits.\n"
       "Copying file to hold/.\nFax held: 12 22103015.002, message 2\n"},
      {"MSGAREAID directory missing",
       head_with("MSGAREAID=Fnothere"),
       {"/Q"},
       nullptr,
       2,
       "",
       area_fail("Fnothere"),
       kUntouched},
      {"FAXOUT of 300 characters",
       head_with("FAXOUT=out/" + std::string(289, 'o')),
       {"/Q"},
       nullptr,
       3,
       "",
       fatal("Unable to create output file out/" + std::string(289, 'o')),
       kUntouched},
      {"area of 300 characters: refused, its request stays",
       head_with("MSGAREAID=F" + deep(150)),
       {"/Q"},
       [](const ScratchDir& d) {
         // The deep directory really exists and holds a proper request. If the area were opened
         // after all, 7.MSG would be exported and both the log and the file list would differ.
         fs::create_directories(d.file(deep(150)));
         StoredMessage m;
         m.subject = "ZOZORUR: 555-7777/Deep";
         m.body = "Body of message 7\r";
         write_bytes(d.file(deep(150) + "7.MSG"), stored_message(m));
       },
       2,
       "",
       area_fail("F" + deep(150)),
       plus(kUntouched, {deep(150) + "7.MSG"})},
      {"batch file whose line is longer than 255: the whole name is used",
       kHead + "FAXDIR=./\r\nBATCHFILE=" + long_batch + "\r\n",
       {"/Q"},
       [](const ScratchDir& d) { fs::create_directories(d.file(deep(120))); },
       0,
       "",
       kExportedLog,
       plus(minus(kExported, {"SENDFAX.BAT"}), {long_batch}),
       [long_batch](const ScratchDir& d) { EXPECT_EQ(read_text(d.file(long_batch)), kBatch); }},
      {"BATCHFILE of 300 characters",
       kHead + "FAXDIR=./\r\nBATCHFILE=" + std::string(300, 'b') + "\r\n",
       {"/Q"},
       nullptr,
       3,
       "",
       fatal("Unable to open batch file ./" + std::string(300, 'b')),
       kUntouched},
      {"BATCHFILE naming a directory: refused, the directory stays",
       kHead + "FAXDIR=./\r\nBATCHFILE=spool\r\n",
       {"/Q"},
       [](const ScratchDir& d) { make_dir(d.file("spool")); },
       3,
       "",
       fatal("Unable to open batch file ./spool: Is a directory"),
       kUntouched,
       [](const ScratchDir& d) { EXPECT_TRUE(fs::is_directory(d.file("spool"))); }},
      {"SEARCHKEY empty: the default key",
       kHead + "SEARCHKEY=\r\n",
       {},
       nullptr,
       0,
       kShown + "\n",
       kExportedLog,
       kExported},
      {"SEARCHKEY of blanks: an empty key would take every message, so nothing is done",
       kHead + "SEARCHKEY=   ,5\r\n",
       {},
       nullptr,
       1,
       kShown + "Search Key  :   Start: 5  Length: 0\n",
       "-",
       {"RELAYDOC.INI", "msgs/1.MSG", "msgs/2.MSG", "msgs/3.MSG"},
       nullptr,
       "SEARCHKEY must not be empty.\n"},
      {"SEARCHKEY start beyond the subjects",
       kHead + "SEARCHKEY=zozorur:,40\r\n",
       {},
       nullptr,
       0,
       kShown + "Search Key  : ZOZORUR:  Start: 40  Length: 8\n\n",
       kNothingLog,
       kUntouched},
      // Read whole, not in 16 bits: neither wraps to another start.
      {"SEARCHKEY start beyond 16 bits, a start that is no number, one far below 1",
       kHead +
           "SEARCHKEY=ZOZORUR:,99999\r\nSEARCHKEY=ZOZORUR:,x1\r\nSEARCHKEY=ZOZORUR:,-100000\r\n",
       {},
       nullptr,
       0,
       kShown + "Search Key  : ZOZORUR:  Start: 32767  Length: 8\n"
                "Search Key  : ZOZORUR:  Start: 0  Length: 8\n"
                "Search Key  : ZOZORUR:  Start: 1  Length: 8\n\n",
       exported(warned({"Line 5: SEARCHKEY start 99999 is beyond column 80",
                        "Line 6: SEARCHKEY start is not a number: X1",
                        "Line 6: SEARCHKEY given again, replaces line 5",
                        "Line 7: SEARCHKEY start -100000 counts as 1",
                        "Line 7: SEARCHKEY given again, replaces line 6"}) +
                "{CVP}"),
       kExported},
      {"SEARCHKEY longer than 20: cut, it matches the first 20 of a subject",
       kHead + "SEARCHKEY=ZOZORUR: 555-1234/Queued, 1,2,3,4\r\n",
       {},
       nullptr,
       0,
       kShown + "Search Key  : ZOZORUR: 555-1234/QU  Start: 1  Length: 20\n\n",
       kBegin + job("555-1234") + kQueued1 + stats(1, 1, 0),
       {"RELAYDOC.INI", "RELAYDOC.LOG", "SENDFAX.BAT", "msgs/2.MSG", "msgs/3.MSG",
        "out/22103015.001"}},
      {"Ctrl-Z in the middle ends the file",
       "[FAXDIRS]\r\nFAXOUT=out/\r\nHOLDDIR=hold/\r\n\x1aMSGAREAID=Fmsgs\r\n",
       {},
       nullptr,
       2,
       "Fax Out     : out/\nHold Dir    : hold/\n\n",
       area_fail(""),
       kUntouched},
      {"Ctrl-Z before the section line",
       "\x1a" + kHead,
       {"/Q"},
       nullptr,
       1,
       "",
       "-",
       only_ini,
       nullptr,
       section_missing},
      {"CR-only line ends: one line, no section",
       "[FAXDIRS]\rMSGAREAID=Fmsgs\rFAXOUT=out/\r",
       {"/Q"},
       nullptr,
       1,
       "",
       "-",
       only_ini,
       nullptr,
       section_missing},
      {"CR-only line ends after the section: one value",
       "[FAXDIRS]\r\nMSGAREAID=Fmsgs\rFAXOUT=out/\r",
       {},
       nullptr,
       2,
       "Msg Area ID : Fmsgs\rFAXOUT=out/\r\n\n",
       area_fail("Fmsgs?FAXOUT=out/?"),  // a log line shows no control character
       kUntouched},
      {"NUL in the section line",
       std::string("[FAXDIRS]\0\r\n", 12) + kHead.substr(11),
       {"/Q"},
       nullptr,
       1,
       "",
       "-",
       only_ini,
       nullptr,
       section_missing},
      {"NUL in the area: refused, not the shorter name",
       head_with(std::string("MSGAREAID=Fmsgs\0x", 17)),
       {"/Q"},
       nullptr,
       2,
       "",
       area_fail("Fmsgs?x"),
       kUntouched},
      {"NUL in the hold directory: the message it names is not replaced",
       head_with(std::string("HOLDDIR=msgs/3.MSG\0", 19)),
       {"/Q"},
       nullptr,
       4,
       "",
       kBegin + job("555-1234") + kQueued1 + job("12") + kDigits +
           dl("Copying file to msgs/3.MSG?/.") +
           dl("Error copying file msgs/3.MSG?/22103015.002: No such file or directory.") +
           stats(2, 1, 0),
       {"RELAYDOC.INI", "RELAYDOC.LOG", "SENDFAX.BAT", "msgs/2.MSG", "msgs/3.MSG",
        "out/22103015.001"}},
      {"NUL in the log and batch names: neither is written under a shorter name",
       kHead + std::string("LOGFILE=LOG\0.TXT\r\nBATCHFILE=SEND\0.BAT\r\n", 38),
       {"/Q"},
       nullptr,
       3,
       "",
       "-",
       only_ini,
       nullptr,
       "Warning: Unable to open log file LOG?.TXT: No such file or directory\n{cvp}\nUnable to "
       "open batch file {D}/SEND?.BAT?: No such file or directory\nend, RELAYDOC; fatal errors "
       "encountered.  ErrorLevel  3.\n"},
  });
}

// The jobs come out the same in each row; only the lines in front of the fax header block change.
// So a bad template may spoil the cover text, but it must not stop or hold a fax.
TEST_F(BadInputE2e, CoverPageTemplates) {
  const std::string head = kHead;
  // Writes the name the program looks for when /P is not given. The text is captured by value,
  // because the returned function runs long after this call has ended.
  auto cover = [](const std::string& text) {
    return [text](const ScratchDir& d) { write_text(d.file("RELAYDOC.CVP"), text); };
  };
  // The fax file of the queued job starts with `lines` and then has its header block.
  auto starts = [](const std::string& lines) {
    // Compares the whole file, so starts("") says that the fax begins directly with its header
    // block.
    return [lines](const ScratchDir& d) {
      EXPECT_EQ(read_text(d.file("out/22103015.001")), lines + fax_text("555-1234", "Queued", 1));
    };
  };
  const Files with_cvp = plus(kExported, {"RELAYDOC.CVP"});
  // Rows with a template pass "" to exported(), as the warning is then not logged. The limit of
  // 100 applies after the codes are filled in: "$TN" becomes "Bob Dest", 8 characters, and 92 of
  // the 300 blanks follow. Codes are matched by case: "$FN" is replaced while "$fn" stays.
  run_rows({
      {"template named with /P missing",
       head,
       {"/Q", "/Pnothere.cvp"},
       nullptr,
       0,
       "",
       exported(warned({"Cover page nothere.cvp not found, fax files get none"})),
       kExported,
       starts("")},
      {"template that is a directory",
       head,
       {"/Q", "/Pcvpdir"},
       [](const ScratchDir& d) { make_dir(d.file("cvpdir")); },
       0,
       "",
       exported(warned({"Cover page cvpdir not found, fax files get none"})),
       kExported,
       starts("")},
      {"empty template", head, {"/Q"}, cover(""), 0, "", exported(""), with_cvp, starts("")},
      {"\"$\" at the end of lines",
       head,
       {"/Q"},
       cover("Fee $\r\nA$F\r\n$\r\n$$\r\n"),
       0,
       "",
       exported(""),
       with_cvp,
       starts("Fee $\r\nA$F\r\n$\r\n$ \r\n")},
      {"unknown codes",
       head,
       {"/Q"},
       cover("$QQ $fn $ZZZ $FN\r\n$page two\r\n$PAG\r\n"),
       0,
       "",
       exported(""),
       with_cvp,
       starts("$QQ $fn $ZZZ Ann Sender\r\n$page two\r\n$PAG\r\n")},
      {"huge lines are cut to 100",
       head,
       {"/Q"},
       cover(std::string(5000, 'x') + "$FN\r\n$TN" + std::string(300, ' ') + "|\r\n"),
       0,
       "",
       exported(""),
       with_cvp,
       starts(std::string(100, 'x') + "\r\nBob Dest" + std::string(92, ' ') + "\r\n")},
      {"binary template",
       head,
       {"/Q"},
       cover(binary(1) + "\r\n\x1a$FN after the end\r\n"),
       0,
       "",
       exported(""),
       with_cvp,
       [](const ScratchDir& d) {
         // Line ends at LF; every other byte, "$" included, goes through as it stands.
         const std::string all = binary(1);
         // The LF is byte 10, so the first line is the bytes 0 to 9, and the LF itself is written
         // as "\r\n".
         const size_t lf = all.find('\n');
         const std::string second = all.substr(lf + 1);
         // The second line has 244 bytes, 11 to 255 without 26, and is cut to its first 100, which
         // end with byte 111. The CR among them does not end the line. Nothing of "$FN after the
         // end" may appear, because the Ctrl-Z before it ends the template.
         EXPECT_EQ(read_text(d.file("out/22103015.001")), all.substr(0, lf) + "\r\n" +
                                                              second.substr(0, 100) + "\r\n" +
                                                              fax_text("555-1234", "Queued", 1));
       }},
  });
}

// A missing list and an empty one mean opposite things: without PREFIX.LCL there is no local
// check, while an empty file makes no number local, so both requests are held.
TEST_F(BadInputE2e, PrefixLists) {
  auto prefixes = [](const std::string& text) {
    return [text](const ScratchDir& d) { write_text(d.file("PREFIX.LCL"), text); };
  };
  // The two checks are independent: "12" fails both and logs both notices, while 555-1234 fails
  // only the prefix check.
  const std::string all_held = kBegin + job("555-1234") + kNotLocal + kCopying + kHeld1 +
                               job("12") + kDigits + kNotLocal + kCopying + kHeld2 + stats(2, 0, 2);
  // No SENDFAX.BAT, as no job was queued.
  const Files held = {"PREFIX.LCL",        "RELAYDOC.INI",      "RELAYDOC.LOG",
                      "hold/22103015.001", "hold/22103015.002", "msgs/3.MSG"};
  // With 555 in the list message 1 is queued, but message 2 still gets the notice about its
  // prefix, which sets this log apart from kExportedLog.
  const std::string queued = kBegin + job("555-1234") + kQueued1 + job("12") + kDigits + kNotLocal +
                             kCopying + kHeld2 + stats(2, 1, 1);
  // The entries run from 100 to 999 and start again, so 5000 of them name 555 six times, first at
  // i = 455. Repeated entries must do no harm.
  std::string thousands;
  for (int i = 0; i < 5000; ++i) thousands += std::to_string(100 + i % 900) + "\r\n";
  // The same list without those six entries, 4994 lines. The size stays nearly the same, so the
  // different outcome comes from the prefix and not from the length.
  std::string thousands_without;
  for (int i = 0; i < 5000; ++i)
    if (100 + i % 900 != 555) thousands_without += std::to_string(100 + i % 900) + "\r\n";
  // The long line starts with three blanks and goes on with 100000 fives; the row expects it to
  // count as the prefix 555. The garbage holds its digits in rising order, so "555" does not occur
  // in it.
  run_rows({
      {"missing: no local check", kHead, {"/Q"}, nullptr, 0, "", kExportedLog, kExported},
      {"empty: every number is held", kHead, {"/Q"}, prefixes(""), 0, "", all_held, held},
      {"garbage", kHead, {"/Q"}, prefixes(binary(4)), 0, "", all_held, held},
      {"very long line",
       kHead,
       {"/Q"},
       prefixes("   " + std::string(100000, '5') + "\r\n"),
       0,
       "",
       queued,
       plus(kExported, {"PREFIX.LCL"})},
      {"thousands of entries",
       kHead,
       {"/Q"},
       prefixes(thousands),
       0,
       "",
       queued,
       plus(kExported, {"PREFIX.LCL"})},
      {"thousands of entries without the prefix",
       kHead,
       {"/Q"},
       prefixes(thousands_without),
       0,
       "",
       all_held,
       held},
  });
}

// The first letter of an identifier picks the format, H is followed by a three-digit board, E by a
// four-digit area, and the rest is the path. The standard messages in msgs/ are not in most of
// these areas and have to survive each row.
TEST_F(BadInputE2e, AreaIdentifiers) {
  // MSGAREAID comes last here, unlike in kHead, so a run without /Q echoes the area after the two
  // directories.
  auto id = [](const std::string& area) {
    return "[FAXDIRS]\r\nFAXOUT=out/\r\nHOLDDIR=hold/\r\nMSGAREAID=" + area + "\r\n";
  };
  const Files hudson_files = {"msghdr.bbs", "msgidx.bbs", "msginfo.bbs", "msgtoidx.bbs",
                              "msgtxt.bbs"};
  // Puts the directory in front of each name. `sub` has to bring its own "/" at the end.
  auto in = [](const std::string& sub, const Files& files) {
    Files out;
    for (const std::string& f : files) out.push_back(sub + f);
    return out;
  };
  // Garbage files of each format; the run reads them, exports nothing and changes nothing.
  // Squish refuses to open these (exit code 2); the others open and find no request. A
  // message that cannot be read is said so and left (exit code 4).
  struct Garbage {
    std::string area;
    Files files;
    // One size for each entry of `files`, in the same order. The loop below reads both by the same
    // index, so a size left out would be read past the end.
    std::vector<size_t> sizes;
    // False expects exit code 2 and the log of area_fail(); true expects a normal run with zero
    // counts.
    bool opens = true;
    // If this is not empty the row expects exit code 4, and these lines between the begin line and
    // the statistics.
    std::string unreadable = "";  // the log lines of messages that could not be read
  };
  const std::vector<Garbage> garbage = {
      {"Jbase/area", {"base/area.jhr", "base/area.jdt", "base/area.jdx"}, {3000, 2000, 480}},
      {"Jbase/area", {"base/area.jhr", "base/area.jdt", "base/area.jdx"}, {1024, 7, 8}},
      {"Sbase/area", {"base/area.sqd", "base/area.sqi"}, {4000, 120}, false},
      {"Sbase/area", {"base/area.sqd", "base/area.sqi"}, {256, 12}, false},
      {"H001base", in("base/", hudson_files), {187 * 4, 3 * 4, 406, 36 * 4, 256 * 6}},
      {"E0001base/", {"base/area1/msgh001.bbs", "base/area1/msgt001.bbs"}, {186 * 5, 900}},
      {"Fbase",
       {"base/1.msg", "base/2.MSG", "base/3.MSG"},
       {10, 190, 1200},
       true,
       dl("Unable to read message 1")},  // 10 bytes hold no whole header
  };
  // Most rows give `err` in full, so the errors are pinned word for word and not just found in the
  // log. "F alone" reads the scratch directory itself, which shows that msgs/ below it is not
  // searched: its two requests stay.
  std::vector<Row> rows = {
      {"unknown letter",
       id("Qmsgs"),
       {"/Q"},
       nullptr,
       2,
       "",
       area_fail("Qmsgs"),
       kUntouched,
       nullptr,
       area_fail_err("Qmsgs")},
      {"empty",
       id("   "),
       {},
       nullptr,
       2,
       "Fax Out     : out/\nHold Dir    : hold/\nMsg Area ID : \n\n",
       area_fail(""),
       kUntouched,
       nullptr,
       area_fail_err("")},
      // A directory without messages is an empty area (every request of it exported).
      {"F alone: the current directory, which holds no messages",
       id("F"),
       {"/Q"},
       nullptr,
       0,
       "",
       kNothingLog,
       kUntouched,
       nullptr,
       "{cvp}\n"},
      {"F to an empty directory", id("Fout"), {"/Q"}, nullptr, 0, "", kNothingLog, kUntouched},
      {"J alone",
       id("J"),
       {"/Q"},
       nullptr,
       2,
       "",
       area_fail("J"),
       kUntouched,
       nullptr,
       area_fail_err("J")},
      {"S alone",
       id("S"),
       {"/Q"},
       nullptr,
       2,
       "",
       area_fail("S"),
       kUntouched,
       nullptr,
       area_fail_err("S")},
      {"E alone: area 0 is no area",
       id("E"),
       {"/Q"},
       nullptr,
       2,
       "",
       area_fail("E"),
       kUntouched,
       nullptr,
       area_fail_err("E")},
      {"H alone: board 0 of a new base in the current directory",
       id("H"),
       {"/Q"},
       nullptr,
       0,
       "",
       kBegin + dl("Warning: created an empty Hudson base in .") + stats(0, 0, 0),
       plus(kUntouched, hudson_files)},
      {"F to a missing directory",
       id("Fnothere"),
       {"/Q"},
       nullptr,
       2,
       "",
       area_fail("Fnothere"),
       kUntouched,
       nullptr,
       area_fail_err("Fnothere")},
      {"F to a file",
       id("Fmsgs/1.MSG"),
       {"/Q"},
       nullptr,
       2,
       "",
       area_fail("Fmsgs/1.MSG"),
       kUntouched,
       nullptr,
       area_fail_err("Fmsgs/1.MSG")},
      {"J to a missing directory",
       id("Jnothere/area"),
       {"/Q"},
       nullptr,
       2,
       "",
       area_fail("Jnothere/area"),
       kUntouched,
       nullptr,
       area_fail_err("Jnothere/area")},
      {"J to a missing base",
       id("Jmsgs/area"),
       {"/Q"},
       nullptr,
       2,
       "",
       area_fail("Jmsgs/area"),
       kUntouched,
       nullptr,
       area_fail_err("Jmsgs/area")},
      {"S to a missing directory",
       id("Snothere/area"),
       {"/Q"},
       nullptr,
       2,
       "",
       area_fail("Snothere/area"),
       kUntouched,
       nullptr,
       area_fail_err("Snothere/area")},
      {"E to a missing directory",
       id("E0001nothere/"),
       {"/Q"},
       nullptr,
       2,
       "",
       area_fail("E0001nothere/"),
       kUntouched,
       nullptr,
       area_fail_err("E0001nothere/")},
      {"H to a missing directory: a new empty base there",
       id("H001nothere"),
       {"/Q"},
       nullptr,
       0,
       "",
       kBegin + dl("Warning: created an empty Hudson base in nothere") + stats(0, 0, 0),
       plus(kUntouched, in("nothere/", hudson_files))},
      {"H with only some of its files",
       id("H001msgs"),
       {"/Q"},
       [](const ScratchDir& d) { write_bytes(d.file("msgs/MSGINFO.BBS"), Bytes(406, 0)); },
       2,
       "",
       area_fail("H001msgs"),
       plus(kUntouched, {"msgs/MSGINFO.BBS"}),
       nullptr,
       area_fail_err("H001msgs")},
  };
  for (size_t g = 0; g < garbage.size(); ++g) {
    const Garbage& gb = garbage[g];
    std::vector<Bytes> contents;
    // Each file gets its own seed as long as a base has at most ten files: the third file of the
    // fifth base has 4 * 10 + 2 + 1 = 43. The contents are made before the run, so the same bytes
    // are written and later compared.
    for (size_t i = 0; i < gb.files.size(); ++i)
      contents.push_back(noise(gb.sizes[i], static_cast<uint32_t>(g * 10 + i + 1)));
    // The index is part of the name because an area such as "Jbase/area" is listed twice with
    // different sizes. The functions capture copies, as they run after this loop has ended.
    rows.push_back({"garbage " + gb.area + " #" + std::to_string(g),
                    id(gb.area),
                    {"/Q"},
                    [gb, contents](const ScratchDir& d) {
                      for (size_t i = 0; i < gb.files.size(); ++i) {
                        fs::create_directories(fs::path(d.file(gb.files[i])).parent_path());
                        write_bytes(d.file(gb.files[i]), contents[i]);
                      }
                    },
                    gb.opens ? (gb.unreadable.empty() ? 0 : 4) : 2,
                    "",
                    gb.opens ? kBegin + gb.unreadable + stats(0, 0, 0) : area_fail(gb.area),
                    plus(kUntouched, gb.files),
                    [gb, contents](const ScratchDir& d) {
                      // Needed because run_row() guards only names ending in ".MSG"; the other
                      // garbage files would go unchecked.
                      for (size_t i = 0; i < gb.files.size(); ++i)
                        EXPECT_EQ(read_bytes(d.file(gb.files[i])), contents[i]) << gb.files[i];
                    }});
  }

  // A Hudson base with a request on board 1 and an Ezycom area 1 with one: a board or area
  // that is no number selects nothing, and the request stays.
  auto hudson = [](const ScratchDir& d) {
    // One proper request on board 1, and nothing on another board, so what is exported depends on
    // the board in the identifier alone.
    make_dir(d.file("hud"));
    FixtureMessage m;
    m.board = 1;
    m.from = "Ann Sender";
    m.to = "Bob Dest";
    m.subject = "ZOZORUR: 555-4444/Hudson";
    m.blocks = {"Body of message H\r"};
    write_fixture_base(d.file("hud"), {m});
  };
  auto ezycom = [](const ScratchDir& d) {
    fs::create_directories(d.file("ezy/AREA1"));
    HeaderFields h;
    h.who_from = "Ann Sender";
    h.who_to = "Bob Dest";
    h.subject = "ZOZORUR: 555-4444/Ezycom";
    h.body = "Body of message E\r";
    // The 18 equals the length of the body above with its "\r". Keep the two in step when the text
    // changes.
    write_bytes(d.file("ezy/AREA1/MsgH001.BBS"), header_bytes(h, 0, 18));
    write_text(d.file("ezy/AREA1/MsgT001.BBS"), h.body);
  };
  const Files hud = plus(kUntouched, in("hud/", hudson_files));
  const Files ezy = plus(kUntouched, {"ezy/AREA1/MsgH001.BBS", "ezy/AREA1/MsgT001.BBS"});
  // Compares the base with a fresh copy of its fixture.
  auto unchanged = [](std::function<void(const ScratchDir&)> make, const Files& files) {
    // Builds the fixture a second time in an empty directory and compares the files byte by byte.
    // This works because the fixtures hold no clock time or random data of their own; `make` must
    // give the same bytes at each call.
    return [make, files](const ScratchDir& d) {
      ScratchDir fresh;
      make(fresh);
      for (const std::string& f : files)
        EXPECT_EQ(read_bytes(d.file(f)), read_bytes(fresh.file(f))) << f;
    };
  };
  // "ABC" stands where the three digits of the board belong, and "hud" is the path. The base
  // opens, no message is selected and the run ends with 0 and zero counts.
  rows.push_back({"H with a board that is no number",
                  id("HABChud"),
                  {"/Q"},
                  hudson,
                  0,
                  "",
                  kNothingLog,
                  hud,
                  unchanged(hudson, in("hud/", hudson_files))});
  // Unlike H, an area that is no number is refused with exit code 2, in line with the row "E
  // alone", where area 0 is no area.
  rows.push_back({"E with an area that is no number",
                  id("EABCDezy"),
                  {"/Q"},
                  ezycom,
                  2,
                  "",
                  area_fail("EABCDezy"),
                  ezy,
                  unchanged(ezycom, {"ezy/AREA1/MsgH001.BBS", "ezy/AREA1/MsgT001.BBS"}),
                  area_fail_err("EABCDezy")});
  // The same bases with their numbers: the request is exported, so the fixtures hold one.
  rows.push_back({"H with its board (control)",
                  id("H001hud"),
                  {"/Q"},
                  hudson,
                  0,
                  "",
                  kBegin + dl("Fax From : Ann Sender") + dl("Fax To   : Bob Dest") +
                      dl("Fax Phone: 555-4444") +
                      dl("Fax queued: 555-4444 22103015.001, message 1") + stats(1, 1, 0),
                  plus(hud, {"SENDFAX.BAT", "out/22103015.001"})});
  // Has no `unchanged` check, since an exported request leaves the base and its files may differ.
  // The file names stay, so `ezy` is still part of the expected list.
  rows.push_back({"E with its area (control)",
                  id("E0001ezy"),
                  {"/Q"},
                  ezycom,
                  0,
                  "",
                  kBegin + dl("Fax From : Ann Sender") + dl("Fax To   : Bob Dest") +
                      dl("Fax Phone: 555-4444") +
                      dl("Fax queued: 555-4444 22103015.001, message 1") + stats(1, 1, 0),
                  plus(ezy, {"SENDFAX.BAT", "out/22103015.001"})});
  // Runs the list only here, after the garbage and fixture rows have been added, while the things
  // the rows were made from are still in scope.
  run_rows(rows);
}

}  // namespace
