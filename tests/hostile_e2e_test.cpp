// Hostile files beside the runs: a symbolic link or a FIFO at each name that relaydoc or
// relaydoc-area reads, and links planted at the names they create. Every row runs the built
// program (under a time limit, so that a FIFO that is waited on fails the row instead of
// hanging it) and checks its exit code and message, and that nothing outside the scratch
// directory of the run was created, changed, read into a fax or removed: the decoys the
// links point to live in a directory of their own.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "tests/e2e_support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kIni =
    "[FAXDIRS]\r\nMSGAREAID=Fmsgs\r\nFAXOUT=out/\r\nHOLDDIR=hold/\r\nFAXDIR=./\r\n";
const std::string kDecoyText = "DECOY: the planter may not read this";

std::string area_tool_program() { return build_dir() + "/relaydoc-area"; }

// Runs `program` with a time limit of 20 s; 124 when it had to be stopped.
ProgramResult run_limited(const std::string& program, const std::string& dir,
                          const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"20", program};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program("/usr/bin/timeout", dir, argv, {kE2eClock});
}

// Every file under `root` with its bytes, and the kind of every entry (links not followed).
std::map<std::string, std::string> tree_state(const std::string& root) {
  std::map<std::string, std::string> state;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it); it.increment(ec)) {
    const std::string name = fs::relative(it->path(), root).string();
    const fs::file_status st = it->symlink_status();
    if (fs::is_regular_file(st)) {
      const Bytes b = read_bytes(it->path().string());
      state[name] = "file " + std::string(b.begin(), b.end());
    } else {
      state[name] = fs::is_symlink(st) ? "link " + fs::read_symlink(it->path()).string()
                                       : "other " + std::to_string(static_cast<int>(st.type()));
    }
  }
  return state;
}

// One scene: the work directory of a run (an area of a queued and a held request, its
// configuration, cover page and prefix list) and the decoys in a directory of their own.
struct Scene {
  Scene() {
    for (const char* sub : {"msgs", "out", "hold"}) make_dir(work.file(sub));
    write_text(work.file("RELAYDOC.INI"), kIni);
    write_text(work.file("RELAYDOC.CVP"), "Cover for $TN\r\n");
    write_text(work.file("PREFIX.LCL"), "555\r\n");
    message(1, "ZOZORUR: 555-1234/queued", "Body of one\r");
    message(2, "ZOZORUR: 12/held", "Body of two\r");
    // The decoys: a file the planter may not read, and a request elsewhere.
    write_text(decoys.file("secret"), kDecoyText + "\r\n");
    StoredMessage m;
    m.subject = "ZOZORUR: 555-9999/" + kDecoyText;
    m.body = kDecoyText + "\r";
    write_bytes(decoys.file("request.msg"), stored_message(m));
    decoys_before = tree_state(decoys.path());
  }
  void message(int n, const std::string& subject, const std::string& body) {
    StoredMessage m;
    m.subject = subject;
    m.body = body;
    write_bytes(work.file("msgs/" + std::to_string(n) + ".MSG"), stored_message(m));
  }
  // Replaces `name` (in the work directory) by a link to `target` or by a FIFO.
  void plant(const std::string& name, const std::string& target) {
    std::remove(work.file(name).c_str());
    if (target == "fifo") {
      ASSERT_EQ(mkfifo(work.file(name).c_str(), 0600), 0) << name;
    } else {
      ASSERT_EQ(symlink(target.c_str(), work.file(name).c_str()), 0) << name;
    }
  }
  // Nothing outside the work directory changed, and no fax holds a decoy's text.
  void expect_decoys_untouched() {
    EXPECT_EQ(tree_state(decoys.path()), decoys_before);
    for (const char* sub : {"out", "hold"})
      for (const std::string& name : list_dir(work.file(sub)))
        EXPECT_EQ(read_text(work.file(std::string(sub) + "/" + name)).find("DECOY"),
                  std::string::npos)
            << sub << "/" << name;
    // Read only when it is a regular file: a FIFO planted there must not hang the test.
    if (fs::is_regular_file(fs::symlink_status(work.file("RELAYDOC.LOG")))) {
      EXPECT_EQ(read_text(work.file("RELAYDOC.LOG")).find("DECOY"), std::string::npos);
    }
  }
  ScratchDir work, decoys;
  std::map<std::string, std::string> decoys_before;
};

struct ReadRow {
  const char* name;
  std::string planted;  // the name in the work directory
  bool fifo;            // a FIFO there, else a link to a decoy
  int exit_code;
  std::string said;                    // on standard error
  std::vector<std::string> area_left;  // messages still in the area
};

// relaydoc meets a link or a FIFO at each file it reads: it refuses it at once, says so, and
// ends with the code of that file; it never reads a decoy into a fax or waits on a FIFO.
TEST(HostileFiles, RelaydocRefusesLinksAndFifosAtEveryFileItReads) {
  const std::vector<std::string> both = {"1.MSG", "2.MSG"};
  const ReadRow rows[] = {
      {"configuration", "RELAYDOC.INI", false, 1,
       "Unable to read {W}RELAYDOC.INI: Too many levels of symbolic links.  Please correct and "
       "rerun.",
       both},
      {"configuration", "RELAYDOC.INI", true, 1,
       "Unable to read {W}RELAYDOC.INI: Not a regular file.  Please correct and rerun.", both},
      {"cover page", "RELAYDOC.CVP", false, 3,
       "Unable to read cover page {W}RELAYDOC.CVP: Too many levels of symbolic links", both},
      {"cover page", "RELAYDOC.CVP", true, 3,
       "Unable to read cover page {W}RELAYDOC.CVP: Not a regular file", both},
      {"prefix list", "PREFIX.LCL", false, 3,
       "Unable to read prefix list {W}PREFIX.LCL: Too many levels of symbolic links", both},
      {"prefix list", "PREFIX.LCL", true, 3,
       "Unable to read prefix list {W}PREFIX.LCL: Not a regular file", both},
      {"ledger", "RELAYDOC.LDG", false, 3,
       "Unable to read ledger file ./RELAYDOC.LDG: Too many levels of symbolic links", both},
      {"ledger", "RELAYDOC.LDG", true, 3,
       "Unable to read ledger file ./RELAYDOC.LDG: Not a regular file", both},
      // A message file: passed over and named; the other request is exported.
      {"message file", "msgs/2.MSG", false, 4, "Unable to read message 2", {"2.MSG"}},
      {"message file", "msgs/2.MSG", true, 4, "Unable to read message 2", {"2.MSG"}},
      // Files the run appends to are read too: a FIFO there is refused as well, as what it is.
      {"batch file", "SENDFAX.BAT", true, 3,
       "Unable to open batch file ./SENDFAX.BAT: Not a regular file", both},
      {"lock file", "RELAYDOC.LCK", true, 3,
       "Unable to open lock file ./RELAYDOC.LCK: Not a regular file", both},
      {"log",
       "RELAYDOC.LOG",
       true,
       3,
       "Warning: Unable to open log file RELAYDOC.LOG: Not a regular file",
       {}},
  };
  for (const ReadRow& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.fifo ? " as a FIFO" : " as a link"));
    Scene f;
    const std::string target =
        row.fifo ? "fifo" : f.decoys.file(row.planted == "msgs/2.MSG" ? "request.msg" : "secret");
    f.plant(row.planted, target);
    const ProgramResult r = run_limited(relaydoc_program(), f.work.path(), {"/Q"});
    EXPECT_EQ(r.exit_code, row.exit_code) << r.err;
    std::string said = row.said;
    if (said.find("{W}") != std::string::npos)
      said.replace(said.find("{W}"), 3, f.work.path() + "/");
    EXPECT_NE(r.err.find("relaydoc: " + said + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(list_dir(f.work.file("msgs")), row.area_left);
    f.expect_decoys_untouched();
  }
}

// relaydoc-area over an area with a link to a request elsewhere, a FIFO and a zero-padded name
// among its messages: list and show name the two and print nothing of the decoy, check names
// all three, and nothing waits on the FIFO.
TEST(HostileFiles, RelaydocAreaNamesLinksFifosAndZeroPaddedNamesAndReadsNone) {
  Scene s;
  s.plant("msgs/3.MSG", s.decoys.file("request.msg"));
  s.plant("msgs/4.MSG", "fifo");
  write_bytes(s.work.file("msgs/0005.MSG"), read_bytes(s.work.file("msgs/1.MSG")));
  const std::string area = "F" + s.work.file("msgs");

  ProgramResult list = run_limited(area_tool_program(), s.work.path(), {"list", area});
  EXPECT_EQ(list.exit_code, 4) << list.err;
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 2) << list.out;
  EXPECT_EQ(list.out.find("DECOY"), std::string::npos);
  // The link does not open (a link at the name), nor does the FIFO, each said as what it is.
  EXPECT_EQ(list.err,
            "relaydoc-area: the message after number 2 cannot be read: Too many levels of "
            "symbolic links\n"
            "relaydoc-area: the message after number 2 cannot be read: Not a regular file\n");

  for (const char* number : {"3", "4"}) {
    ProgramResult show = run_limited(area_tool_program(), s.work.path(), {"show", area, number});
    EXPECT_EQ(show.exit_code, 4) << number << " " << show.err;
    EXPECT_EQ(show.out.find("DECOY"), std::string::npos);
  }

  ProgramResult check = run_limited(area_tool_program(), s.work.path(), {"check", area});
  EXPECT_EQ(check.exit_code, 5) << check.err;
  for (const char* line : {"0005.MSG: a zero-padded name, not a message\n",
                           "3.MSG: not a regular file (a link or a special file), never read\n",
                           "4.MSG: not a regular file (a link or a special file), never read\n"})
    EXPECT_NE(check.out.find(line), std::string::npos) << line << check.out;
  s.expect_decoys_untouched();

  // The run passes over all three and exports the two messages that are messages.
  const ProgramResult run = run_limited(relaydoc_program(), s.work.path(), {"/Q"});
  EXPECT_EQ(run.exit_code, 4) << run.err;
  const std::string tail =
      "relaydoc: Unable to read message 3\nrelaydoc: Unable to read message 4\n";
  ASSERT_GE(run.err.size(), tail.size());
  EXPECT_EQ(run.err.substr(run.err.size() - tail.size()), tail) << run.err;
  EXPECT_EQ(list_dir(s.work.file("msgs")),
            (std::vector<std::string>{"0005.MSG", "3.MSG", "4.MSG"}));
  s.expect_decoys_untouched();
}

struct CreateRow {
  const char* name;
  std::function<void(Scene&)> arrange;  // plants the link
  std::string program;                  // "relaydoc" or "relaydoc-area"
  std::vector<std::string> args;
  int exit_code;
};

// Links planted at names that relaydoc and relaydoc-area create where nothing is yet (a
// Hudson base the run creates, the next message of a *.MSG area, a JAM area's files): the
// link's target is never created or written.
TEST(HostileFiles, LinksPlantedAtNamesTheProgramsCreateAreNotFollowed) {
  const CreateRow rows[] = {
      {"Hudson base that the run creates",
       [](Scene& f) {
         make_dir(f.work.file("hudson"));
         f.plant("hudson/msginfo.bbs", f.decoys.file("created"));
         write_text(f.work.file("RELAYDOC.INI"), std::string(kIni) + "MSGAREAID=H001hudson\r\n");
       },
       "relaydoc",
       {"/Q"},
       2},
      {"next message of a *.MSG area",
       [](Scene& f) { f.plant("msgs/3.msg", f.decoys.file("created")); },
       "relaydoc-area",
       {"post", "Fmsgs", "--from", "A", "--to", "B", "--subject", "S"},
       0},
      {"JAM area files that create makes",
       [](Scene& f) {
         make_dir(f.work.file("jam"));
         f.plant("jam/area.jhr", f.decoys.file("created"));
       },
       "relaydoc-area",
       {"create", "Jjam/area"},
       4},
  };
  for (const CreateRow& row : rows) {
    SCOPED_TRACE(row.name);
    Scene f;
    row.arrange(f);
    const std::string program =
        row.program == "relaydoc" ? relaydoc_program() : area_tool_program();
    const ProgramResult r = run_limited(program, f.work.path(), row.args);
    EXPECT_EQ(r.exit_code, row.exit_code) << r.out << r.err;
    f.expect_decoys_untouched();
    EXPECT_FALSE(path_exists(f.decoys.file("created")));
  }
}

}  // namespace

namespace {

// The permission bits of every file and directory under `root` (links not followed).
std::map<std::string, unsigned> modes_under(const std::string& root) {
  std::map<std::string, unsigned> modes;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    if (lstat(e.path().c_str(), &st) == 0)
      modes[fs::relative(e.path(), root).string()] = st.st_mode & 07777;
  }
  return modes;
}

struct ModeCase {
  unsigned umask_bits;
  std::string fax_mode;  // FAXMODE, "" for the default
};

// Every file relaydoc creates (the log, the run lock, the batch file, the ledger, a queued fax
// file and a held copy), the base files relaydoc-area creates and the directories both make:
// none is writable by others under umask 000 or 022.
TEST(HostileFiles, NothingCreatedIsWritableByOthersWhateverTheUmask) {
  const ModeCase cases[] = {{000, ""},     {022, ""},     {000, "0640"},
                            {022, "0640"}, {000, "0660"}, {022, "0660"}};
  for (const ModeCase& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask_bits) + " FAXMODE " + c.fax_mode);
    Scene s;
    if (!c.fax_mode.empty())
      write_text(s.work.file("RELAYDOC.INI"), std::string(kIni) + "FAXMODE=" + c.fax_mode + "\r\n");
    // Message 1's deletion fails, so that the ledger is created as well.
    const std::string umask_text = c.umask_bits == 0 ? "000" : "022";
    const ProgramResult run = run_program(
        "/bin/sh", s.work.path(),
        {"-c", "umask " + umask_text + " && exec \"$0\" \"$@\"", relaydoc_program(), "/Q"},
        {kE2eClock, "RELAYDOC_TEST_FAULT=delete:5:1.msg"});
    EXPECT_EQ(run.exit_code, 4) << run.err;
    const std::string area_tool = area_tool_program();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"create", "Jnew/area"},
          std::vector<std::string>{"create", "Fposted/msgs"},
          std::vector<std::string>{"post", "Fposted/msgs", "--from", "A", "--to", "B"}}) {
      std::vector<std::string> argv = {"-c", "umask " + umask_text + " && exec \"$0\" \"$@\"",
                                       area_tool};
      argv.insert(argv.end(), args.begin(), args.end());
      const ProgramResult r = run_program("/bin/sh", s.work.path(), argv, {});
      EXPECT_EQ(r.exit_code, 0) << args[0] << " " << r.err;
    }

    // The queue's files take FAXMODE's group bits: 0660 lets relaydoc-send run as another user
    // of the group and write them.
    const unsigned queue = c.fax_mode.empty() ? 0600 : std::stoul(c.fax_mode, nullptr, 8);
    // The lock and the ledger, which relaydoc alone writes, take them less the umask.
    const unsigned lock = queue & ~c.umask_bits;
    const unsigned shared = 0664 & ~c.umask_bits, made_dir = 0775 & ~c.umask_bits;
    const std::map<std::string, unsigned> want = {
        {"RELAYDOC.LOG", 0640},    {"RELAYDOC.LCK", lock},      {"SENDFAX.BAT", queue},
        {"RELAYDOC.LDG", lock},    {"out/22103015.001", queue}, {"hold/22103015.002", queue},
        {"RELAYDOC.JNL", queue},   {"new/area.jhr", shared},    {"new/area.jdt", shared},
        {"new/area.jdx", shared},  {"new", made_dir},           {"posted", made_dir},
        {"posted/msgs", made_dir}, {"posted/msgs/1.msg", 0600},  // a *.MSG message is made private,
                                                                 // as a fax file
    };
    const std::map<std::string, unsigned> modes = modes_under(s.work.path());
    for (const auto& [name, mode] : want) {
      ASSERT_TRUE(modes.count(name)) << name;
      EXPECT_EQ(modes.at(name), mode) << name;
    }
    // And no file at all, made by the test or the programs, that others may write.
    for (const auto& [name, mode] : modes) EXPECT_EQ(mode & 0002, 0u) << name;
  }
}

}  // namespace

namespace {

// A JAM area whose header file is a FIFO or a link to another area's: the run ends with 2
// without waiting, and check names the file instead of reading it.
TEST(HostileFiles, AFifoOrALinkAmongAJamAreasFilesIsNamedAndNeverReadThrough) {
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link");
    Scene s;
    make_dir(s.work.file("jam"));
    for (const char* ext : {".jdt", ".jdx"})
      write_text(s.work.file(std::string("jam/area") + ext), "");
    write_bytes(s.decoys.file("other.jhr"), read_bytes(s.decoys.file("request.msg")));
    s.decoys_before = tree_state(s.decoys.path());
    s.plant("jam/area.jhr", fifo ? "fifo" : s.decoys.file("other.jhr"));
    write_text(s.work.file("RELAYDOC.INI"), std::string(kIni) + "MSGAREAID=Jjam/area\r\n");
    const ProgramResult run = run_limited(relaydoc_program(), s.work.path(), {"/Q"});
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_NE(run.err.find("Unable to open message area Jjam/area\n"), std::string::npos)
        << run.err;
    const ProgramResult check =
        run_limited(area_tool_program(), s.work.path(), {"check", "Jjam/area"});
    EXPECT_EQ(check.exit_code, 5) << check.out << check.err;
    EXPECT_NE(
        check.out.find("area.jhr: not a regular file (a link or a special file), never read\n"),
        std::string::npos)
        << check.out;
    s.expect_decoys_untouched();
  }
}

}  // namespace
