// cmake --install of this build into a scratch DESTDIR: the tree holds exactly the programs,
// the manual pages and the examples, each file as the build or the source has it, and the
// installed programs run the demo from the installed examples.
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "platform/version.h"
#include "tests/demo_check.h"
#include "tests/support/run_command.h"

namespace {

namespace fs = std::filesystem;

// Starts with a slash and ends without one: installed() joins it straight after the scratch path,
// and the expected-file map skips its first character to get a relative path.
constexpr const char* kPrefix = "/usr";

// Every file below `root` (relative, sorted) with its permission bits.
std::map<std::string, unsigned> installed_files(const std::string& root) {
  std::map<std::string, unsigned> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory()) continue;
    // lstat reads the entry itself, so a symlink installed in place of a program would report the
    // link's own bits, not those of its target.
    struct stat st {};
    lstat(entry.path().c_str(), &st);
    // The mask drops the file type but keeps setuid, setgid and sticky next to the rwx bits, so a
    // stray special bit also fails the comparison with 0755 or 0644.
    files[fs::relative(entry.path(), root).string()] = st.st_mode & 07777;
  }
  return files;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again. `from` must not be empty, or the loop would never end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class InstallE2e : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture, so each test gets its own install. A failed assertion
  // here keeps the test body from running on a partial tree.
  void SetUp() override {
    CommandResult r =
        run_command({RELAYDOC_CMAKE_COMMAND, "--install", build_dir(), "--prefix", kPrefix}, "",
                    {"DESTDIR=" + dest.path()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  // `path` needs its own leading slash: "/bin/relaydoc" becomes dest + "/usr/bin/relaydoc".
  std::string installed(const std::string& path) const { return dest.path() + kPrefix + path; }

  ScratchDir dest;
};

TEST_F(InstallE2e, TreeHoldsEachFileAsBuilt) {
  const std::string src = source_dir() + "/examples/";
  const std::string man = build_dir() + "/man/";
  const std::string bin = std::string(kPrefix) + "/bin";
  struct Expected {
    std::string path;  // below the prefix
    unsigned mode;
    Bytes content;
  };
  std::vector<Expected> expected = {
      {"bin/relaydoc", 0755, read_bytes(build_dir() + "/relaydoc")},
      {"bin/relaydoc-area", 0755, read_bytes(build_dir() + "/relaydoc-area")},
      {"bin/relaydoc-send", 0755, read_bytes(build_dir() + "/relaydoc-send")},
      {"share/man/man1/relaydoc.1.gz", 0644, read_bytes(man + "relaydoc.1.gz")},
      {"share/man/man1/relaydoc-area.1.gz", 0644, read_bytes(man + "relaydoc-area.1.gz")},
      {"share/man/man1/relaydoc-send.1.gz", 0644, read_bytes(man + "relaydoc-send.1.gz")},
      {"share/man/man5/relaydoc.ini.5.gz", 0644, read_bytes(man + "relaydoc.ini.5.gz")},
      // What Debian asks of every package, and the log rotation (below the prefix here: this
      // build is not configured for /usr).
      {"share/doc/relaydoc/copyright", 0644, read_bytes(build_dir() + "/packaging/copyright")},
      {"share/doc/relaydoc/changelog.gz", 0644,
       read_bytes(build_dir() + "/packaging/changelog.gz")},
      {"etc/logrotate.d/relaydoc", 0644,
       read_bytes(source_dir() + "/packaging/relaydoc.logrotate")},
  };
  for (const char* name :
       {"RELAYDOC.INI", "RELAYDOC.CVP", "RELAYDOC.RCP", "PREFIX.LCL", "relaydoc.timer",
        "msgs/1.MSG", "msgs/2.MSG", "msgs/3.MSG", "msgs/4.MSG"})
    expected.push_back(
        {std::string("share/doc/relaydoc/examples/") + name, 0644, read_bytes(src + name)});
  // The cron line and the service name the installed program.
  for (const char* name : {"relaydoc.cron", "relaydoc.service"}) {
    const std::string text = replaced(read_text(src + name + ".in"), "@RELAYDOC_BINDIR@", bin);
    expected.push_back({std::string("share/doc/relaydoc/examples/") + name, 0644,
                        Bytes(text.begin(), text.end())});
  }

  const std::map<std::string, unsigned> files = installed_files(dest.path());
  std::map<std::string, unsigned> wanted;
  for (const Expected& e : expected) wanted[std::string(kPrefix + 1) + "/" + e.path] = e.mode;
  EXPECT_EQ(files, wanted);
  for (const Expected& e : expected) {
    EXPECT_FALSE(e.content.empty()) << e.path;
    EXPECT_EQ(read_bytes(installed("/" + e.path)), e.content) << e.path;
  }
  EXPECT_NE(read_text(installed("/share/doc/relaydoc/examples/relaydoc.service"))
                .find("ExecStart=/usr/bin/relaydoc /Q\n"),
            std::string::npos);
}

TEST_F(InstallE2e, InstalledProgramsRunTheDemo) {
  ScratchDir tmp;
  expect_demo_runs(installed("/bin/relaydoc"), installed("/share/doc/relaydoc/examples"),
                   tmp.path());
  CommandResult r = run_command({installed("/bin/relaydoc-area"), "--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, std::string("relaydoc-area ") + RELAYDOC_VERSION + "\n");
  // The area is a single argument, the letter F directly followed by the directory.
  r = run_command({installed("/bin/relaydoc-area"), "list",
                   "F" + installed("/share/doc/relaydoc/examples/msgs")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("ZOZORUR: 555-0142"), std::string::npos) << r.out;
}

}  // namespace
