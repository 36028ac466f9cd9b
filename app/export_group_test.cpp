// Group commit over an in-memory area: what is committed when, against the deletions; a run
// in groups says and writes what a run of one job at a time does; a commit that fails in the
// middle of a group; a message changed before its deletion.
#include "app/export_group.h"

#include <unistd.h>

#include "app/app_test_fixture.h"

namespace {

// Records every commit (the name of the file, or "dir <name>" for a directory entry) with the
// deletions the area had made by then.
class CommitLog : public ConsoleHost {
 public:
  using ConsoleHost::ConsoleHost;
  uint16_t commit(platform::Handle handle) override {
    char path[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(handle);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    record(n > 0 ? std::string(path, static_cast<size_t>(n)) : "?");
    return ConsoleHost::commit(handle);
  }
  uint16_t commit_directory(const std::string& name) override {
    record("dir " + name);
    return ConsoleHost::commit_directory(name);
  }
  void record(const std::string& what) {
    const std::string base = what.substr(what.find_last_of('/') + 1);
    events.push_back((what.rfind("dir ", 0) == 0 ? "dir " : "") + base + " @" +
                     std::to_string(area ? area->deletions : -1));
    if (on_commit) on_commit();
  }
  MemoryBase* area = nullptr;
  std::vector<std::string> events;
  std::function<void()> on_commit;
};

// Refuses the deletion of one message, as a base locked by another program does.
class RefusingBase : public MemoryBase {
 public:
  int32_t refuse = 0;
  uint16_t delete_message() override {
    return msg_number() == refuse ? platform::dos::kAccessDenied : MemoryBase::delete_message();
  }
};

class ExportGroupTest : public RunTest {
 protected:
  ExportGroupTest() { install_test_host(commits); }
  void requests(int n) {
    for (int i = 1; i <= n; ++i)
      add("ZOZORUR: 555-12" + std::to_string(10 + i), "Body " + std::to_string(i));
    commits.area = area.get();
  }
  CommitLog commits{platform::posix_host()};
};

TEST_F(ExportGroupTest, FaxFilesThenDirectoryThenBatchLinesThenDeletionsPerGroup) {
  configure("GROUPCOMMIT=2\r\n");
  requests(5);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(area->deletions, 5);
  // Each group: its fax files, their directory once, the journal's entries once (its entry too
  // when the run created it), the batch file once (the same); no deletion before, all of the
  // group's after.
  const std::vector<std::string> want = {
      "22103015.001 @0",     "22103015.002 @0", "dir 22103015.001 @0", "RELAYDOC.JNL @0",
      "dir RELAYDOC.JNL @0", "SENDFAX.BAT @0",  "22103015.003 @2",     "22103015.004 @2",
      "dir 22103015.003 @2", "RELAYDOC.JNL @2", "SENDFAX.BAT @2",      "22103015.005 @4",
      "dir 22103015.005 @4", "RELAYDOC.JNL @4", "SENDFAX.BAT @4"};
  std::vector<std::string> seen;
  for (const std::string& e : commits.events)
    if (e.rfind("dir SENDFAX.BAT", 0) != 0) seen.push_back(e);  // the new batch file's entry
  EXPECT_EQ(seen, want);
}

TEST_F(ExportGroupTest, GroupsWriteWhatOneJobAtATimeWrites) {
  // Queued and held jobs, and a deletion that fails.
  auto fill = [this] {
    auto refusing = std::make_unique<RefusingBase>();
    refusing->refuse = 5;
    area = std::move(refusing);
    requests(3);
    add("ZOZORUR: 777-1234", "held");  // no local prefix
    requests(2);
  };
  write_text(dir.file("PREFIX.LCL"), "555\r\n");
  std::string logs[2], batches[2], consoles[2];
  std::vector<std::string> faxes[2];
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "GROUPCOMMIT=1" : "GROUPCOMMIT=4");
    std::filesystem::remove_all(dir.file("out"));
    std::filesystem::remove_all(dir.file("hold"));
    make_dir(dir.file("out"));
    make_dir(dir.file("hold"));
    std::filesystem::remove(dir.file("RELAYDOC.LOG"));
    std::filesystem::remove(dir.file("SENDFAX.BAT"));
    std::filesystem::remove(dir.file("RELAYDOC.LDG"));
    commits.errors.clear();
    commits.clear_faults();
    configure(pass == 0 ? "GROUPCOMMIT=1\r\n" : "GROUPCOMMIT=4\r\n");
    fill();
    EXPECT_EQ(run({"/Q", "/L"}), 4);
    EXPECT_EQ(area->deletions, 5);
    logs[pass] = log();
    batches[pass] = read_text(dir.file("SENDFAX.BAT"));
    for (const std::string& name : list_dir(dir.file("out")))
      faxes[pass].push_back(name + ":" + read_text(dir.file("out/" + name)));
    for (const std::string& name : list_dir(dir.file("hold")))
      faxes[pass].push_back("hold " + name + ":" + read_text(dir.file("hold/" + name)));
    for (const std::string& l : commits.lines) consoles[pass] += l + "\n";
    for (const std::string& l : commits.errors) consoles[pass] += "! " + l + "\n";
    commits.lines.clear();
  }
  EXPECT_NE(logs[0].find("Unable to delete message 5"), std::string::npos);
  EXPECT_EQ(logs[1], logs[0]);
  EXPECT_EQ(batches[1], batches[0]);
  EXPECT_EQ(faxes[1], faxes[0]);
  EXPECT_EQ(consoles[1], consoles[0]);
}

TEST_F(ExportGroupTest, ACommitThatFailsTakesBackItsJobAndThoseAfterIt) {
  configure("GROUPCOMMIT=3\r\n");
  requests(4);
  commits.add_fault({platform::Op::kCommit, 101, "22103015.002", 0, -1});
  EXPECT_EQ(run(), 3);
  // The first job is done; the second and third are gone, their messages stay.
  EXPECT_EQ(area->deletions, 1);
  EXPECT_EQ(list_dir(dir.file("out")), std::vector<std::string>{"22103015.001"});
  EXPECT_EQ(read_text(dir.file("SENDFAX.BAT")),
            "@Call SENDFAX " + dir.file("out/22103015.001") + " 555-1211\r\n");
  const std::string l = log();
  EXPECT_NE(l.find(logline("Fax Phone: 555-1211") +
                   logline("Fax queued: 555-1211 22103015.001, message 1") +
                   logline("Fax From : Ann Sender") + logline("Fax To   : Bob Dest") +
                   logline("Fax Phone: 555-1212") +
                   logline("Error closing output file " + dir.file("out/22103015.002") +
                           ": No space left on device") +
                   logline("end, RELAYDOC; fatal errors encountered.  ErrorLevel  3.")),
            std::string::npos)
      << l;
  EXPECT_EQ(l.find("555-1213"), std::string::npos);  // the third job is not told of
}

TEST_F(ExportGroupTest, AMessageChangedBeforeItsDeletionStaysAndTheLedgerKeepsItsJob) {
  configure("GROUPCOMMIT=2\r\n");
  requests(2);
  // Another program rewrites the first message while the group is committed.
  commits.on_commit = [this] {
    if (commits.area) commits.area->messages[0].body = "Another text";
  };
  EXPECT_EQ(run(), 4);
  EXPECT_EQ(area->deletions, 1);
  EXPECT_FALSE(area->messages[0].deleted);
  EXPECT_TRUE(area->messages[1].deleted);
  EXPECT_NE(log().find(logline("Fax Phone: 555-1211") +
                       logline("Fax queued: 555-1211 22103015.001, message 1") +
                       logline("Unable to delete message 1") + logline("Fax From : Ann Sender")),
            std::string::npos);
  EXPECT_NE(read_text(dir.file("RELAYDOC.LDG")).find("+ "), std::string::npos);
}

}  // namespace
