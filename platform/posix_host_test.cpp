// Name resolution, files, locks, searches and processes of the POSIX host.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/host.h"
#include "tests/support/test_support.h"

using namespace platform;

namespace {

// posix_host() is taken directly, not host(), so neither an installed replacement nor the test
// environment variables change what is tested here. gtest builds a new fixture object for each
// test, so each has its own ScratchDir.
class PosixHostTest : public ::testing::Test {
 protected:
  Host& h = posix_host();
  ScratchDir dir;
};

TEST_F(PosixHostTest, FilesReadWriteSizeTruncateRenameDelete) {
  Handle f;
  ASSERT_EQ(h.create(dir.file("a.bin"), f), 0);
  // Writing past the end of an empty file must extend it: offset 10 plus 5 bytes gives the size of
  // 15.
  ASSERT_EQ(h.write_at(f, 10, "hello", 5), 0);
  int64_t size = 0;
  ASSERT_EQ(h.size(f, size), 0);
  EXPECT_EQ(size, 15);
  char buf[32] = {};
  size_t got = 0;
  // The read asks for 32 bytes but just 15 - 8 = 7 are left. A short read is a success that only
  // got reveals, and the text sits at buf + 2 because the read began 2 bytes before it.
  ASSERT_EQ(h.read_at(f, 8, buf, sizeof buf, got), 0);
  EXPECT_EQ(got, 7u);
  EXPECT_EQ(std::string(buf + 2, 5), "hello");
  ASSERT_EQ(h.truncate(f, 4), 0);
  ASSERT_EQ(h.size(f, size), 0);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(h.commit(f), 0);
  EXPECT_EQ(h.close(f), 0);

  Handle g;
  EXPECT_EQ(h.create_new(dir.file("A.BIN"), g), dos::kFileExists);  // same file, other case
  EXPECT_EQ(h.open(dir.file("missing"), Access::kRead, g), dos::kFileNotFound);
  // A directory exists but does not open as a file, and its code must differ from that of a
  // missing name.
  EXPECT_EQ(h.open(dir.path(), Access::kRead, g), dos::kAccessDenied);
  make_dir(dir.file("Sub"));
  EXPECT_EQ(h.open(dir.file("SUB"), Access::kRead, g), dos::kAccessDenied);  // found by its case

  write_text(dir.file("b.bin"), "b");
  // Plain POSIX rename() would overwrite b.bin here, so the host has to refuse an existing target
  // itself.
  EXPECT_EQ(h.rename(dir.file("A.BIN"), dir.file("b.bin")), dos::kFileExists);  // never replaces
  EXPECT_EQ(h.rename(dir.file("A.BIN"), dir.file("c.bin")), 0);
  EXPECT_TRUE(path_exists(dir.file("c.bin")));
  EXPECT_EQ(h.remove(dir.file("C.BIN")), 0);
  EXPECT_EQ(h.remove(dir.file("c.bin")), dos::kFileNotFound);
}

TEST_F(PosixHostTest, CreateNewTakesItsModeAndUniqueFilesAreDistinct) {
  // The umask belongs to the whole process and is taken off the mode that a new file asks for.
  // Fixing it at 022 makes the expected bits independent of the user's own setting.
  const mode_t saved = umask(022);
  Handle f;
  ASSERT_EQ(h.create_new(dir.file("secret"), f), 0);
  EXPECT_EQ(h.close(f), 0);
  ASSERT_EQ(h.create_new(dir.file("shared"), f, kSharedMode), 0);
  EXPECT_EQ(h.close(f), 0);
  umask(saved);
  struct stat st;
  ASSERT_EQ(stat(dir.file("secret").c_str(), &st), 0);
  // Without a mode argument the file is for its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.file("shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // less the umask
  std::string a, b;
  // create_unique makes the file itself, not just a name for it, and with the same owner-only
  // bits.
  ASSERT_EQ(h.create_unique(dir.path(), a), 0);
  ASSERT_EQ(h.create_unique(dir.path(), b), 0);
  EXPECT_NE(a, b);
  EXPECT_TRUE(path_exists(a));
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(h.create_unique(dir.file("none"), a), dos::kFileNotFound);
}

// Names looked up in a directory held open: found as resolve finds them, links taken names,
// directories no files, other spellings the file they name; the directory stays the one opened.
TEST_F(PosixHostTest, NamesInAnOpenDirectory) {
  make_dir(dir.file("out"));
  write_text(dir.file("out/Job.TXT"), "x");
  make_dir(dir.file("out/sub"));
  ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("out/link").c_str()), 0);
  Handle d = kNoHandle;
  ASSERT_EQ(h.open_directory(dir.file("out"), d), 0);
  const struct {
    const char* name;
    bool exists;
  } rows[] = {{"Job.TXT", true}, {"job.txt", true}, {"JOB.TXT", true},      {"link", true},
              {"sub", false},    {"none", false},   {"12345678.001", false}};
  for (const auto& row : rows) {
    bool exists = !row.exists;
    EXPECT_EQ(h.exists_in(d, row.name, exists), 0) << row.name;
    EXPECT_EQ(exists, row.exists) << row.name;
  }
  bool exists = false;
  EXPECT_EQ(h.exists_in(d, "../out/Job.TXT", exists), dos::kPathNotFound);
  Handle f = kNoHandle;
  EXPECT_EQ(h.create_new_in(d, "JOB.txt", f), dos::kFileExists);  // that file
  EXPECT_EQ(h.create_new_in(d, "link", f), dos::kFileExists);     // never followed
  EXPECT_FALSE(path_exists(dir.file("nowhere")));
  const mode_t saved = umask(022);
  ASSERT_EQ(h.create_new_in(d, "12345678.001", f, 0640), 0);
  umask(saved);
  EXPECT_EQ(h.close(f), 0);
  struct stat st;
  ASSERT_EQ(stat(dir.file("out/12345678.001").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~0022u);
  // Renamed meanwhile: the names are still those of the directory that was opened.
  ASSERT_EQ(rename(dir.file("out").c_str(), dir.file("moved").c_str()), 0);
  EXPECT_EQ(h.exists_in(d, "12345678.001", exists), 0);
  EXPECT_TRUE(exists);
  EXPECT_EQ(h.close(d), 0);
  EXPECT_EQ(h.open_directory(dir.file("out"), d), dos::kFileNotFound);
}

// Both handles belong to one process. Classic fcntl() locks are owned by the process and would let
// the second one through, so this passes only if a lock belongs to the open file.
TEST_F(PosixHostTest, LocksExcludeASecondOpenOfTheSameFile) {
  write_text(dir.file("lock.bin"), "0123456789");
  Handle a, b;
  ASSERT_EQ(h.open(dir.file("lock.bin"), Access::kReadWrite, a), 0);
  ASSERT_EQ(h.open(dir.file("LOCK.BIN"), Access::kReadWrite, b), 0);
  EXPECT_EQ(h.lock(a, 0, 1), 0);
  EXPECT_EQ(h.lock(b, 0, 1), dos::kLockViolation);
  EXPECT_EQ(h.lock(b, 1, 1), 0);  // regions that do not overlap
  EXPECT_EQ(h.unlock(a, 0, 1), 0);
  // The byte that was refused to b above is free as soon as a gives it up, while b still holds
  // byte 1.
  EXPECT_EQ(h.lock(b, 0, 1), 0);
  EXPECT_EQ(h.close(a), 0);
  EXPECT_EQ(h.close(b), 0);
}

TEST_F(PosixHostTest, AppendGoesToTheEndAndRefusesALinkAtTheName) {
  Handle a = kNoHandle, b = kNoHandle;
  bool created = false;
  EXPECT_EQ(h.open_append(dir.file("q.txt"), false, a, created), dos::kFileNotFound);
  ASSERT_EQ(h.open_append(dir.file("q.txt"), true, a, created), 0);
  EXPECT_TRUE(created);
  // The other spelling must find the existing file. Were it missed, Q.TXT would be made beside
  // q.txt and created would be true.
  ASSERT_EQ(h.open_append(dir.file("Q.TXT"), true, b, created), 0);
  EXPECT_FALSE(created);
  // Offsets do not matter: each write lands at the end as it is then, also after a cut.
  ASSERT_EQ(h.write_at(a, 0, "one\n", 4), 0);
  ASSERT_EQ(h.write_at(b, 0, "two\n", 4), 0);
  // The cut goes through b, so a is not told of it. If a wrote at the end it had last seen, the
  // text would begin with a gap instead of at offset 0.
  ASSERT_EQ(h.truncate(b, 0), 0);
  ASSERT_EQ(h.write_at(a, 0, "three\n", 6), 0);
  EXPECT_EQ(read_text(dir.file("q.txt")), "three\n");
  (void)h.close(a);
  (void)h.close(b);

  write_text(dir.file("elsewhere"), "keep");
  ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), dir.file("link").c_str()), 0);
  // A dangling link needs its own case: an open that creates and follows links would make the file
  // it points to.
  ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
  EXPECT_EQ(h.open_append(dir.file("link"), true, a, created), dos::kPathNotFound);
  EXPECT_EQ(h.open_append(dir.file("dangling"), true, a, created), dos::kPathNotFound);
  EXPECT_EQ(read_text(dir.file("elsewhere")), "keep");
  EXPECT_FALSE(path_exists(dir.file("nowhere")));
}

TEST_F(PosixHostTest, WholeFileLockCoversWhatIsAppendedAndFollowsTheOpenFile) {
  Handle a = kNoHandle, b = kNoHandle;
  bool created = false;
  ASSERT_EQ(h.open_append(dir.file("batch"), true, a, created), 0);
  ASSERT_EQ(h.open_append(dir.file("batch"), true, b, created), 0);
  // The file is still empty, so this lock cannot be a range measured from its present size. It has
  // to cover bytes that do not exist yet, as the lock at 1000000 shows.
  ASSERT_EQ(h.lock_whole(a), 0);
  EXPECT_EQ(h.lock_whole(b), dos::kLockViolation);
  EXPECT_EQ(h.lock(b, 1000000, 1), dos::kLockViolation);  // beyond today's end too
  EXPECT_EQ(h.same_file(a, dir.file("batch")), 0);
  // After the move a still refers to the same file, now called taken. same_file compares that file
  // with whatever the name means at the moment, so a new file under the old name does not match
  // either.
  ASSERT_EQ(rename(dir.file("batch").c_str(), dir.file("taken").c_str()), 0);
  EXPECT_EQ(h.same_file(a, dir.file("batch")), dos::kFileNotFound);
  write_text(dir.file("batch"), "");
  EXPECT_EQ(h.same_file(a, dir.file("batch")), dos::kFileNotFound);  // another file now
  EXPECT_EQ(h.unlock_whole(a), 0);
  // b was opened before the move, so it shares the renamed file with a and gets the lock once a
  // lets go.
  EXPECT_EQ(h.lock_whole(b), 0);
  (void)h.close(a);
  (void)h.close(b);
}

// Only a regular file opens, for reading, writing or appending: a link at the final name is
// not followed, and a FIFO or device is refused at once instead of waited on (no writer ever
// opens this FIFO, so a blocking open would hang the test).
TEST_F(PosixHostTest, OnlyRegularFilesOpenAndNothingIsWaitedOn) {
  ScratchDir elsewhere;
  write_text(elsewhere.file("secret"), "secret");
  make_dir(dir.file("sub"));
  write_text(dir.file("sub/plain"), "plain");
  ASSERT_EQ(symlink(elsewhere.file("secret").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("sub").c_str(), dir.file("dirlink").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  struct Row {
    std::string name;
    uint16_t code;
    std::string reason;  // host_error_reason of the refusal: what the name is
  };
  // The device row uses a node of the zero device made in the scratch directory, never a name
  // under /dev; without the right to make one (not root) the FIFO stands in for it.
  const std::string zero = ::mknod(dir.file("zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0
                               ? dir.file("zero")
                               : dir.file("fifo");
  const std::string loop = "Too many levels of symbolic links";
  const Row rows[] = {{dir.file("link"), dos::kPathNotFound, loop},
                      {dir.file("LINK"), dos::kPathNotFound, loop},  // by its case, still a link
                      {dir.file("fifo"), dos::kAccessDenied, "Not a regular file"},
                      {zero, dos::kAccessDenied, "Not a regular file"},
                      {dir.file("sub"), dos::kAccessDenied, "Is a directory"},
                      {dir.file("dirlink/plain"), dos::kOk, ""}};  // links above it are followed
  for (const Row& row : rows) {
    for (Access access : {Access::kRead, Access::kReadWrite, Access::kWrite}) {
      Handle f = kNoHandle;
      const uint16_t code = h.open(row.name, access, f);
      EXPECT_EQ(code, row.code) << row.name;
      EXPECT_EQ(host_error_reason(code), row.reason) << row.name;
      if (f != kNoHandle) (void)h.close(f);
    }
    if (row.name == zero || row.code == dos::kOk) continue;
    Handle f = kNoHandle;
    uint16_t code = h.create(row.name, f);  // nor emptied or written through
    EXPECT_NE(code, 0) << row.name;
    EXPECT_EQ(host_error_reason(code), row.reason) << row.name;
    EXPECT_EQ(f, kNoHandle);
    bool created = false;
    code = h.open_append(row.name, true, f, created);
    EXPECT_NE(code, 0) << row.name;
    EXPECT_EQ(host_error_reason(code), row.reason) << row.name;
    EXPECT_EQ(f, kNoHandle);
  }
  EXPECT_EQ(read_text(elsewhere.file("secret")), "secret");

  // A search lists a link to a file as no regular file (no archive bit), one to a directory as
  // a directory, and a FIFO as neither.
  std::vector<DirEntry> entries;
  ASSERT_EQ(h.find(dir.file("*"), 0xFF, entries), 0);
  std::map<std::string, uint8_t> kinds;
  for (const DirEntry& e : entries)
    kinds[e.name] = e.attributes & (attr::kArchive | attr::kDirectory);
  EXPECT_EQ(kinds["link"], 0);
  EXPECT_EQ(kinds["fifo"], 0);
  EXPECT_EQ(kinds["dirlink"], attr::kDirectory);
  EXPECT_EQ(kinds["sub"], attr::kDirectory);
  ASSERT_EQ(h.find(dir.file("link"), 0xFF, entries), 0);  // a single name: the same rule
  EXPECT_EQ(entries.at(0).attributes & attr::kArchive, 0);
}

// A file opened in an open directory follows the rules of `open` for reading: one part,
// matched exactly, a regular file only, no link followed, nothing waited on.
TEST_F(PosixHostTest, OpenInADirectoryOpensItsRegularFilesOnly) {
  ScratchDir elsewhere;
  write_text(elsewhere.file("secret"), "secret");
  write_text(dir.file("5.msg"), "five");
  make_dir(dir.file("sub"));
  write_text(dir.file("sub/plain"), "plain");
  ASSERT_EQ(symlink(elsewhere.file("secret").c_str(), dir.file("6.msg").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("7.msg").c_str(), 0600), 0);
  Handle d = kNoHandle;
  ASSERT_EQ(h.open_directory(dir.path() + "/", d), 0);
  struct Row {
    std::string name;
    uint16_t code;
  };
  const Row rows[] = {{"5.msg", dos::kOk},
                      {"5.MSG", dos::kFileNotFound},  // exactly as written: no other case
                      {"6.msg", dos::kPathNotFound},  // a link
                      {"7.msg", dos::kAccessDenied},  // a FIFO: never waited on
                      {"sub", dos::kAccessDenied},    // a directory
                      {"sub/plain", dos::kPathNotFound},
                      {"..", dos::kPathNotFound},
                      {"", dos::kPathNotFound},
                      {"8.msg", dos::kFileNotFound}};
  for (const Row& row : rows) {
    Handle f = kNoHandle;
    EXPECT_EQ(h.open_in(d, row.name, f), row.code) << row.name;
    if (row.code != dos::kOk) {
      EXPECT_EQ(f, kNoHandle) << row.name;
      continue;
    }
    char got[8] = {};
    size_t n = 0;
    EXPECT_EQ(h.read_at(f, 0, got, sizeof got, n), 0);
    EXPECT_EQ(std::string(got, n), "five");
    EXPECT_EQ(h.write_at(f, 0, "x", 1), dos::kInvalidHandle);  // opened for reading only
    EXPECT_EQ(h.close(f), 0);
  }

  // A name that a search listed as a regular file is opened without asking its type: what
  // stands there instead by now gives nothing. A link is still refused; a FIFO or a directory
  // opens without waiting, and every read of it fails.
  const Row listed[] = {{"5.msg", dos::kOk},
                        {"6.msg", dos::kPathNotFound},
                        {"7.msg", dos::kOk},
                        {"sub", dos::kOk},
                        {"8.msg", dos::kFileNotFound}};
  for (const Row& row : listed) {
    Handle f = kNoHandle;
    ASSERT_EQ(h.open_in(d, row.name, f, true), row.code) << row.name;
    if (row.code != dos::kOk) continue;
    char got[8] = {};
    size_t n = 0;
    EXPECT_EQ(h.read_at(f, 0, got, sizeof got, n) == 0, row.name == "5.msg") << row.name;
    EXPECT_EQ(h.close(f), 0);
  }
  EXPECT_EQ(h.close(d), 0);
  EXPECT_EQ(h.open_directory(dir.file("5.msg"), d), dos::kPathNotFound);
  EXPECT_EQ(h.open_directory(dir.file("none"), d), dos::kFileNotFound);
  EXPECT_EQ(d, kNoHandle);
}

// What the host creates is never writable by others, whatever the umask.
TEST_F(PosixHostTest, NewFilesAndDirectoriesKeepOthersFromWritingUnderUmaskZero) {
  const mode_t saved = umask(0);
  Handle f = kNoHandle;
  bool created = false;
  ASSERT_EQ(h.open_append(dir.file("private"), true, f, created), 0);
  (void)h.close(f);
  ASSERT_EQ(h.open_append(dir.file("log"), true, f, created, 0640), 0);
  (void)h.close(f);
  ASSERT_EQ(h.create_new(dir.file("shared"), f, kSharedMode), 0);
  (void)h.close(f);
  ASSERT_EQ(h.make_directory(dir.file("made")), 0);
  umask(saved);
  const std::pair<const char*, mode_t> want[] = {
      {"private", 0600}, {"log", 0640}, {"shared", 0664}, {"made", 0775}};
  for (const auto& [name, mode] : want) {
    struct stat st;
    ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode) << name;
  }
}

// After catch_stop_signals a stop signal is recorded, not fatal; the first one counts. Run in
// a child, since the handlers stay for the whole process.
TEST_F(PosixHostTest, StopSignalsAreRecordedInsteadOfEndingTheProcess) {
  for (int first : {SIGTERM, SIGINT, SIGHUP}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (h.stop_requested() != 0) _exit(10);
      h.catch_stop_signals();
      raise(first);
      raise(first == SIGTERM ? SIGINT : SIGTERM);
      _exit(h.stop_requested() == first ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << first;
  }
}

TEST_F(PosixHostTest, ModesDirectoryCommitsAndWriteAccess) {
  Handle f = kNoHandle;
  ASSERT_EQ(h.create_new(dir.file("fax"), f), 0);
  ASSERT_EQ(h.set_mode(f, 0640), 0);
  (void)h.close(f);
  struct stat st;
  ASSERT_EQ(stat(dir.file("fax").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The name given is that of an entry, and the directory holding it is what gets committed. The
  // entry need not exist, but its directory must.
  EXPECT_EQ(h.commit_directory(dir.file("fax")), 0);
  EXPECT_EQ(h.commit_directory(dir.file("not-yet")), 0);  // the entry to come lives there
  EXPECT_EQ(h.commit_directory(dir.file("none/x")), dos::kPathNotFound);
  EXPECT_EQ(h.may_write(dir.path()), 0);
  EXPECT_EQ(h.may_write(dir.file("FAX")), 0);
  EXPECT_EQ(h.may_write(dir.file("none")), dos::kFileNotFound);
}

TEST_F(PosixHostTest, FindTakesWildcardsAndReportsAttributes) {
  write_text(dir.file("1.MSG"), "abc");
  write_text(dir.file("2.msg"), "");
  write_text(dir.file(".hidden.msg"), "");
  write_text(dir.file("readme"), "");
  make_dir(dir.file("sub.msg"));
  std::vector<DirEntry> e;
  // Hidden files and directories appear only when the mask asks for them, so .hidden.msg and
  // sub.msg are left out. Plain files need no bit in the mask.
  ASSERT_EQ(h.find(dir.file("*.MsG"), attr::kReadOnly | attr::kArchive, e), 0);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].name, "1.MSG");
  EXPECT_EQ(e[0].size, 3);
  EXPECT_EQ(e[0].attributes, attr::kArchive);
  EXPECT_EQ(e[1].name, "2.msg");
  // The mask adds to the plain files and does not filter them out: the two above plus .hidden.msg
  // and sub.msg make 4. Entries come sorted by name, and a dot sorts before the digits.
  ASSERT_EQ(h.find(dir.file("*.msg"), attr::kHidden | attr::kDirectory, e), 0);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].name, ".hidden.msg");
  EXPECT_EQ(e[0].attributes, attr::kHidden | attr::kArchive);
  EXPECT_EQ(e[3].name, "sub.msg");
  EXPECT_EQ(e[3].attributes, attr::kDirectory);
  ASSERT_EQ(h.find(dir.file("?.msg"), 0, e), 0);
  EXPECT_EQ(e.size(), 2u);
  ASSERT_EQ(h.find(dir.file("*.*"), 0, e), 0);
  EXPECT_EQ(e.size(), 3u);  // readme has no dot and still matches, as on DOS
  EXPECT_EQ(h.find(dir.file("*.jhr"), 0, e), dos::kFileNotFound);
  EXPECT_EQ(h.find(dir.file("none/*.msg"), 0, e), dos::kPathNotFound);
  // A NUL byte would end the pattern early and search the directory before it.
  EXPECT_EQ(h.find(dir.path() + std::string("\0/*", 3), 0, e), dos::kPathNotFound);
  EXPECT_TRUE(e.empty());
  // DOS finds the NUL device in any existing directory, though no such file was written here.
  ASSERT_EQ(h.find(dir.file("NUL"), attr::kArchive, e), 0);
  // Root passes write checks whatever the mode bits say, so the read-only attribute can be
  // expected only for other users.
  if (geteuid() != 0) {
    chmod(dir.file("readme").c_str(), 0444);
    ASSERT_EQ(h.find(dir.file("README"), 0, e), 0);
    EXPECT_EQ(e[0].attributes, attr::kReadOnly | attr::kArchive);
  }
}

// find serves as the reference. Both visitors must give its return code and its entries for each
// pattern and mask, including the patterns that fail and should visit nothing.
TEST_F(PosixHostTest, FindEachAndFindNamesVisitWhatFindListsAndStopWhenAsked) {
  for (const char* name : {"3.msg", "1.MSG", "2.msg", ".hidden.msg", "x.jhr"})
    write_text(dir.file(name), "");
  make_dir(dir.file("sub.msg"));
  // Links are listed as what they name.
  ASSERT_EQ(symlink("3.msg", dir.file("4.msg").c_str()), 0);
  ASSERT_EQ(symlink("sub.msg", dir.file("5.msg").c_str()), 0);
  for (const uint8_t mask :
       {uint8_t{attr::kReadOnly | attr::kArchive}, uint8_t{attr::kHidden | attr::kDirectory}}) {
    for (const std::string& pattern : {dir.file("*.msg"), dir.file("2.MSG"), dir.file("none/*.msg"),
                                       dir.file("*.sqd"), dir.file("NUL")}) {
      std::vector<DirEntry> listed;
      uint16_t listed_rc = h.find(pattern, mask, listed);
      // Names only: every attribute but read-only, which would cost a check per file.
      for (bool names_only : {false, true}) {
        const uint8_t shown = names_only ? uint8_t(~attr::kReadOnly) : uint8_t{0xFF};
        auto key = [&](const DirEntry& e) {
          return e.name + " " + std::to_string(e.attributes & shown);
        };
        std::vector<std::string> want, seen;
        for (const DirEntry& e : listed) want.push_back(key(e));
        auto visit = [&](const DirEntry& e) {
          seen.push_back(key(e));
          return true;
        };
        uint16_t rc =
            names_only ? h.find_names(pattern, mask, visit) : h.find_each(pattern, mask, visit);
        // The order of visits is left open, so only seen is sorted; want keeps the order of find,
        // which is sorted already.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(rc, listed_rc) << pattern;
        EXPECT_EQ(seen, want) << pattern << (names_only ? " (names only)" : "");
      }
    }
  }
  const uint8_t mask = attr::kReadOnly | attr::kArchive;
  int visits = 0;
  // Four files match (1.MSG, 2.msg, 3.msg and the link 4.msg), so a count of 2 proves that
  // returning false ended the search. Stopping early is still a success.
  EXPECT_EQ(h.find_each(dir.file("*.msg"), mask, [&](const DirEntry&) { return ++visits < 2; }), 0);
  EXPECT_EQ(visits, 2);
  visits = 0;
  EXPECT_EQ(h.find_names(dir.file("*.msg"), mask, [&](const DirEntry&) { return ++visits < 2; }),
            0);
  EXPECT_EQ(visits, 2);
}

TEST_F(PosixHostTest, RunsProgramsWithoutAShell) {
  write_text(dir.file("prog.sh"),
             "#!/bin/sh\n[ \"$1\" = a ] && [ \"$2\" = 'b;c' ] && exit 7\nexit 1\n");
  chmod(dir.file("prog.sh").c_str(), 0755);
  // Both start at 99, a value expected from no run, so a result that was not written would show.
  uint16_t start = 99, code = 99;
  // Runs of blanks separate the arguments and the semicolon stays an ordinary character. The
  // script exits with 7 only if it got exactly a and b;c, else with 1.
  h.run(dir.file("prog.sh"), "  a   b;c ", start, code);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(code, 7);
  write_text(dir.file("kill.sh"), "#!/bin/sh\nkill -9 $$\n");
  chmod(dir.file("kill.sh").c_str(), 0755);
  h.run(dir.file("kill.sh"), "", start, code);
  EXPECT_EQ(start, 0);
  // Death by a signal is reported as 0x100 plus its number, here 265, which no normal exit status
  // of 0 to 255 can equal.
  EXPECT_EQ(code, 0x100 + 9);
  h.run(dir.file("missing"), "", start, code);
  EXPECT_EQ(start, dos::kFileNotFound);
  write_text(dir.file("plain"), "not a program");
  chmod(dir.file("plain").c_str(), 0644);
  h.run(dir.file("plain"), "", start, code);
  EXPECT_EQ(start, dos::kAccessDenied);
}

TEST_F(PosixHostTest, RunsArgumentListsAndCollectsOutput) {
  write_text(dir.file("args.sh"),
             "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\necho oops >&2\nexit 3\n");
  chmod(dir.file("args.sh").c_str(), 0755);
  ProgramRun r;
  // Each element arrives as one argument, with its blanks, even when empty, and with the shell's
  // special characters untouched.
  h.run_argv({dir.file("args.sh"), "a b", "", "-x;$(y)"}, 0, r);
  EXPECT_EQ(r.start_error, 0);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.output, "[a b]\n[]\n[-x;$(y)]\n");
  EXPECT_EQ(r.error_output, "oops\n");

  // A program past its limit is killed, with what it started (which keeps the pipe open).
  write_text(dir.file("hang.sh"), "#!/bin/sh\nsleep 30 &\nsleep 30\n");
  chmod(dir.file("hang.sh").c_str(), 0755);
  const auto start = std::chrono::steady_clock::now();
  h.run_argv({dir.file("hang.sh")}, 1, r);
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0x100 + 9);
  // If only the shell were killed, the background sleep would hold the output pipe open for 30
  // seconds. Ending within 10 shows that it was killed too.
  EXPECT_LT(spent, std::chrono::seconds(10));

  h.run_argv({dir.file("missing")}, 0, r);
  EXPECT_EQ(r.start_error, dos::kFileNotFound);
}

// A program starts with the run's signal mask and ignored signals (all are blocked in the run
// while it starts), in a process group of its own, with empty input, also after the run has
// caught its stop signals; a missing program is a start error and no process left behind.
TEST_F(PosixHostTest, StartedProgramsGetTheRunsSignalStateAndTheirOwnGroup) {
  write_text(dir.file("state.sh"),
             "#!/bin/sh\n"
             // Read by the shell itself: dash blocks every signal around a fork, so a child
             // reading the shell's status could catch it in that moment.
             "while read -r key value; do case $key in SigBlk:|SigIgn:) printf '%s\\t%s\\n' "
             "\"$key\" \"$value\";; esac; done < /proc/$$/status\n"
             "set -- $(cat /proc/$$/stat)\n"
             "[ \"$1\" = \"$5\" ] && echo own group\n"
             "read line || echo no input\n"
             "kill -TERM $$\n"
             "echo not reached\n");
  chmod(dir.file("state.sh").c_str(), 0755);
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR2, &ignore, &saved), 0);
  h.catch_stop_signals();
  ProgramRun r;
  h.run_argv({dir.file("state.sh")}, 10, r);
  sigaction(SIGUSR2, &saved, nullptr);
  EXPECT_EQ(r.start_error, 0);
  EXPECT_EQ(r.exit_code, 0x100 + SIGTERM);  // SIGTERM is the program's own again
  EXPECT_EQ(r.output,
            "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000800\nown group\nno input\n");
  h.run_argv({dir.file("none"), "x"}, 0, r);
  EXPECT_EQ(r.start_error, dos::kFileNotFound);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // nothing left to reap
  EXPECT_EQ(errno, ECHILD);
}

TEST(DosErrors, MapAsTheTableSays) {
  EXPECT_EQ(dos_error_from_errno(ENOENT), 2);
  EXPECT_EQ(dos_error_from_errno(ENOTDIR), 3);
  EXPECT_EQ(dos_error_from_errno(EMFILE), 4);
  EXPECT_EQ(dos_error_from_errno(EROFS), 5);
  EXPECT_EQ(dos_error_from_errno(EBADF), 6);
  EXPECT_EQ(dos_error_from_errno(ENOMEM), 8);
  EXPECT_EQ(dos_error_from_errno(ENOEXEC), 11);
  EXPECT_EQ(dos_error_from_errno(EXDEV), 17);
  EXPECT_EQ(dos_error_from_errno(EEXIST), 80);
  // For EIO the second argument chooses between 100 and 101; ENOSPC gives 101 without it.
  EXPECT_EQ(dos_error_from_errno(EIO, false), 100);
  EXPECT_EQ(dos_error_from_errno(EIO, true), 101);
  EXPECT_EQ(dos_error_from_errno(ENOSPC), 101);
  EXPECT_EQ(dos_error_from_errno(EPIPE), 31);
}

TEST(DosTime, PacksDateHighTimeLowSecondsHalved) {
  LocalTime t;
  t.year = 1996;
  t.month = 3;
  t.day = 5;
  t.hour = 14;
  t.minute = 30;
  t.second = 59;
  // The year counts from 1980, so 1996 is 16 and the date word is 0x2065. The 59 seconds are
  // halved to 29, losing the odd one, which makes the time word 0x73DD.
  EXPECT_EQ(pack_dos_time(t), ((16u << 9 | 3u << 5 | 5u) << 16) | (14u << 11 | 30u << 5 | 29u));
}

}  // namespace
