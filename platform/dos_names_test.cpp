// DOS names: resolution of DOS and host names on this host, and DOS wildcards.
#include "platform/dos_names.h"

#include <cstdlib>

#include "platform/host.h"
#include "tests/support/test_support.h"

using namespace platform;

namespace {

// Checks name resolution against a real directory tree, and the wildcard, device name and pattern
// functions on plain texts. The resolution test builds its files and drive variables first, then
// sends each name through resolve_dos_name and compares the DOS code and the host path. It needs a
// case-sensitive file system, because several of its files differ only in letter case. The other
// tests touch no files.
TEST(DosNames, ResolveAsTheHostDecides) {
  ScratchDir dir;
  make_dir(dir.file("Bbs/Msgs"));
  write_text(dir.file("Bbs/Msgs/MSGINFO.BBS"), "x");
  // Seven letters are more than the variant search takes, so another spelling of this name is
  // found by reading the directory.
  write_text(dir.file("Bbs/Msgs/area.jhr"), "y");
  write_text(dir.file("Bbs/Msgs/Dup"), "upper");
  write_text(dir.file("Bbs/Msgs/dup"), "lower");
  // Three letters are few enough for the search by case variants. None of the files is spelled
  // "7.MSG", so that name must find "7.Msg": "M" sorts before "m", which puts it ahead of "7.mSg"
  // and "7.msg".
  for (const char* name : {"7.mSg", "7.msg", "7.Msg"}) write_text(dir.file("Bbs/Msgs/") + name, "");
  setenv("RELAYDOC_DRIVE_Q", dir.path().c_str(), 1);
  // The environment of the test run might define this drive, and the R: row expects it to have no
  // directory.
  unsetenv("RELAYDOC_DRIVE_R");
  // The name is a std::string because some rows hold NUL bytes, where a plain C string would end.
  // The row of 300 letters asks for creation on purpose: without the length limit it would pass as
  // a new name in the current directory. "MSGINFO.BBS/x" fails with kPathNotFound because a file
  // stands where a directory is needed.
  struct Case {
    std::string name;
    bool create;
    uint16_t code;
    std::string path;  // relative to the scratch directory; "" = not checked
  } cases[] = {
      {dir.file("Bbs/Msgs/MSGINFO.BBS"), false, 0, "Bbs/Msgs/MSGINFO.BBS"},
      {dir.path() + "\\bbs\\msgs\\msginfo.bbs", false, 0, "Bbs/Msgs/MSGINFO.BBS"},
      {dir.path() + "/BBS\\MSGS/MsgInfo.Bbs", false, 0, "Bbs/Msgs/MSGINFO.BBS"},
      {dir.file("bbs/msgs/AREA.JHR"), false, 0, "Bbs/Msgs/area.jhr"},
      {"Q:\\BBS\\MSGS\\AREA.JHR", false, 0, "Bbs/Msgs/area.jhr"},
      {"q:/bbs/msgs/area.jhr", false, 0, "Bbs/Msgs/area.jhr"},
      {"R:\\BBS\\MSGS\\AREA.JHR", false, dos::kPathNotFound, ""},
      {dir.file("bbs/msgs/DUP"), false, 0, "Bbs/Msgs/Dup"},      // first in byte order
      {dir.file("bbs/msgs/dup"), false, 0, "Bbs/Msgs/dup"},      // exact match first
      {dir.file("bbs/msgs/7.MSG"), false, 0, "Bbs/Msgs/7.Msg"},  // first of three in byte order
      {dir.file("bbs/msgs/7.msg"), true, 0, "Bbs/Msgs/7.msg"},
      {dir.file("bbs/msgs/77.MSG"), false, dos::kFileNotFound, ""},
      {dir.file("bbs/msgs/77.MSG"), true, 0, "Bbs/Msgs/77.MSG"},
      {dir.file("bbs/msgs/missing"), false, dos::kFileNotFound, ""},
      {dir.file("bbs/none/missing"), false, dos::kPathNotFound, ""},
      {dir.file("bbs/msgs/new.jdx"), true, 0, "Bbs/Msgs/new.jdx"},
      {dir.file("bbs/msgs/Area.JHR"), true, 0, "Bbs/Msgs/area.jhr"},  // existing in another case
      {dir.file("bbs/none/new.jdx"), true, dos::kPathNotFound, ""},
      // Device names are names like any other outside the existence probe.
      {dir.file("bbs/msgs/NUL"), false, dos::kFileNotFound, ""},
      {dir.file("bbs/msgs/nul.001"), true, 0, "Bbs/Msgs/nul.001"},
      {dir.file("bbs/msgs/Com1.txt"), true, 0, "Bbs/Msgs/Com1.txt"},
      {dir.file("bbs/none/NUL"), false, dos::kPathNotFound, ""},
      {dir.file("bbs/msgs/MSGINFO.BBS/x"), false, dos::kPathNotFound, ""},
      {std::string(300, 'a'), true, dos::kPathNotFound, ""},
      // A NUL byte would end the name early and reach the file before it.
      {dir.file("Bbs/Msgs/MSGINFO.BBS") + std::string("\0/x", 3), false, dos::kPathNotFound, ""},
      {dir.file("Bbs/Msgs") + std::string("\0/new.jdx", 9), true, dos::kPathNotFound, ""},
  };
  for (const auto& c : cases) {
    std::string path;
    EXPECT_EQ(resolve_dos_name(c.name, c.create, path), c.code) << c.name;
    if (!c.path.empty()) {
      EXPECT_EQ(path, dir.file(c.path)) << c.name;
    }
  }
  std::string nul;
  // The last argument turns on the existence probe; without it the same missing name gives
  // kFileNotFound, as in the table.
  ASSERT_EQ(resolve_dos_name(dir.file("bbs/msgs/nul"), false, nul, true), 0);
  EXPECT_EQ(nul, "/dev/null");
  // The probe must still fail when the directory is missing, since that is what a search for
  // "dir\NUL" asks.
  EXPECT_EQ(resolve_dos_name(dir.file("bbs/none/nul"), false, nul, true), dos::kPathNotFound);
}

// Only the last part counts, taken after the last separator or colon and up to its first dot:
// "aux.x.y" is judged as "aux" and "C:nul" as "nul".
TEST(DosNames, DeviceNamesWithAnyExtensionAndCase) {
  for (const char* name : {"NUL", "nul.001", "Nul.txt", "CON", "aux.x.y", "PRN", "com1", "COM9.BAT",
                           "lpt1", "LpT9.doc", "dir/NUL", "C:\\bbs\\con.txt", "C:nul"})
    EXPECT_TRUE(is_dos_device_name(name)) << name;
  // Near misses: COM and LPT need exactly one digit from 1 to 9, so "COM0", "COM10" and "LPT" are
  // ordinary names, and "nul/x" is judged by its last part, "x".
  for (const char* name :
       {"NULL", "NUL_", "CONS", "COM0", "COM10", "LPT", "xnul", "22103015.001", "nul/x", ""})
    EXPECT_FALSE(is_dos_device_name(name)) << name;
}

// "*.*" matches "readme" through a special rule: the first star takes the whole name, and a ".*"
// left over at the end of the name counts as a match. "?" needs a character, so it fails on an
// empty name, while "*" accepts one.
TEST(DosNames, WildcardsMatchAsOnDos) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.msg", "1.MSG", true},     {"*.MsG", "22.msg", true},  {"*.msg", "1.msgx", false},
      {"?.msg", "1.msg", true},     {"?.msg", "12.msg", false}, {"*.*", "readme", true},
      {"readme.*", "README", true}, {"*.*", ".hidden", true},   {"*", "", true},
      {"a*b*c", "aXXbYYc", true},   {"a*b*c", "aXXbYY", false}, {"msgh*.bbs", "MSGH001.BBS", true},
      {"1.msg", "1.msg", true},     {"1.msg", "11.msg", false}, {"?", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wild_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  EXPECT_TRUE(has_wildcards("a?"));
  EXPECT_FALSE(has_wildcards("a.msg"));
}

// The directory keeps its separator or colon, so directory and last part put together give the
// pattern again. The colon is the cut only when there is no separator.
TEST(DosNames, PatternsSplitAtTheLastSeparatorOrTheDrive) {
  struct Case {
    const char* pattern;
    const char* directory;
    const char* last;
  } cases[] = {
      {"C:\\BBS\\*.MSG", "C:\\BBS\\", "*.MSG"},
      {"/srv/bbs/*.msg", "/srv/bbs/", "*.msg"},
      {"C:*.MSG", "C:", "*.MSG"},
      {"*.msg", "", "*.msg"},
      {"dir/", "dir/", ""},
  };
  for (const Case& c : cases) {
    std::string directory, last;
    split_pattern(c.pattern, directory, last);
    EXPECT_EQ(directory, c.directory) << c.pattern;
    EXPECT_EQ(last, c.last) << c.pattern;
  }
}

}  // namespace
