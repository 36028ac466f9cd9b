// Tests of creating, opening and closing JAM areas, the area lock and the factory letter J.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "msgbase/area_factory.h"
#include "msgbase/dos_dates.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_test_fixture.h"

using namespace jamtest;
using platform::Op;

namespace {

// The tests run against a counting host, so they can check which file calls were made as well as
// the results. Those that need a competing program play it with a second handle on the header
// file.
class JamOpenTest : public HostTest {
 protected:
  // The path carries no extension; the area's files are this prefix plus .jhr, .jdt, .jdx and
  // .jlr.
  std::string prefix() const { return dir.file("area"); }
  // A second open of the header file, as another program would hold it.
  platform::Handle hold_lock() {
    platform::Handle h = platform::kNoHandle;
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value.
    EXPECT_EQ(platform::host().open(prefix() + ".jhr", platform::Access::kReadWrite, h), 0);
    // Byte 0, length 1, is the region take_lock asks for. The caller owns the handle, and closing
    // it gives the lock up.
    EXPECT_EQ(platform::host().lock(h, 0, 1), 0);
    return h;
  }
};

TEST_F(JamOpenTest, CreateBaseMakesFourLowerCaseFilesAndAnEmptyArea) {
  JamBase base;
  base.set_base_path(dir.file("sub/dir/area"));
  EXPECT_FALSE(base.base_exists());
  ASSERT_EQ(base.create_base(100, 30), 0);  // the missing directories are made too
  EXPECT_EQ(list_dir(dir.file("sub/dir")),
            (std::vector<std::string>{"area.jdt", "area.jdx", "area.jhr", "area.jlr"}));
  EXPECT_TRUE(base.base_exists());
  Bytes h = read_bytes(dir.file("sub/dir/area.jhr"));
  // The reads at fixed offsets below need the full header, so a wrong size ends the test.
  ASSERT_EQ(h.size(), 1024u);
  EXPECT_EQ(Bytes(h.begin(), h.begin() + 4), (Bytes{'J', 'A', 'M', 0}));
  // 2026-12-22 10:30:15 of the fixed clock; DOS stamps keep even seconds.
  DateTimeParts created = jam::stamp_to_parts(u32_at(h, 4));
  EXPECT_EQ(created.year, 2026);
  EXPECT_EQ(created.month, 12);
  EXPECT_EQ(created.day, 22);
  EXPECT_EQ(created.hour, 10);
  EXPECT_EQ(created.minute, 30);
  EXPECT_EQ(created.second, 14);
  // From here on: modification counter, active count, password CRC (none set) and base number. The
  // other 1000 bytes, 24 to 1023, are zero.
  EXPECT_EQ(u32_at(h, 8), 0u);
  EXPECT_EQ(u32_at(h, 12), 0u);
  EXPECT_EQ(u32_at(h, 16), 0xFFFFFFFFu);
  EXPECT_EQ(u32_at(h, 20), 1u);
  EXPECT_EQ(Bytes(h.begin() + 24, h.end()), Bytes(1000, 0));

  ASSERT_EQ(base.open_base(), 0);
  // No records and base number 1 give 0 + 1 - 1 = 0.
  EXPECT_EQ(base.highest_number(), 0);
  EXPECT_EQ(base.message_count(), 0);
  // Running off the end is not an error: the seek returns 0, and only seek_found tells that there
  // is no message.
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_FALSE(base.seek_found());
  EXPECT_EQ(base.close_base(), 0);
}

// Creating over an area resets its counters and base number, so any file of it that exists
// (one alone, as while another program restores the area) makes create_base refuse.
TEST_F(JamOpenTest, CreateBaseRefusesAnAreaOfWhichAnyFileExists) {
  std::vector<Message> msgs = {simple("A", "one"), simple("B", "two")};
  // Each round leaves just the named file in place; "*" leaves all four.
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr", "*"}) {
    SCOPED_TRACE(ext);
    for (const std::string& name : list_dir(dir.path())) std::remove(dir.file(name).c_str());
    write_area(prefix(), msgs, 7, 2);
    write_bytes(prefix() + ".jlr", Bytes(16, 3));
    if (std::string(ext) != "*")
      for (const char* other : {".jhr", ".jdt", ".jdx", ".jlr"})
        if (std::string(other) != ext) std::remove((prefix() + other).c_str());
    // The listing and contents are kept to show that a refusal changes nothing. create_base looks
    // for all four files before it writes the first, so even a lone .jlr, checked last, stops it
    // in time.
    std::vector<std::string> names = list_dir(dir.path());
    std::vector<Bytes> before;
    for (const std::string& name : names) before.push_back(read_bytes(dir.file(name)));
    JamBase base;
    base.set_base_path(prefix());
    EXPECT_EQ(base.create_base(0, 0), jam::kErrExists);
    EXPECT_EQ(list_dir(dir.path()), names);
    for (size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(read_bytes(dir.file(names[i])), before[i]) << names[i];
  }
}

TEST_F(JamOpenTest, EmptyIndexGivesBaseMinusOneAndTheStoredCount) {
  write_area(prefix(), {}, 50, 3);
  JamBase base;
  base.set_base_path(prefix());
  ASSERT_EQ(base.open_base(), 0);
  // 0 records + 50 - 1 = 49.
  EXPECT_EQ(base.highest_number(), 49);
  // The count comes straight from the base header, though the index is empty: opening doesn't
  // count entries, which waits for the first deletion or store.
  EXPECT_EQ(base.message_count(), 3);
  EXPECT_EQ(base.board_number(), 0);
}

TEST_F(JamOpenTest, ShortHeaderFileFailsWithCode100AndMissingFilesWithTheirCode) {
  write_area(prefix(), {});
  // One byte short: open_base skips byte 0 and wants the other 1023, but finds 1022.
  write_bytes(prefix() + ".jhr", Bytes(1023, 0));
  JamBase base;
  base.set_base_path(prefix());
  EXPECT_EQ(base.open_base(), 100);

  // A required file missing fails the open with its code, and nothing is made in its place.
  struct Case {
    const char* missing;
    unsigned closes;  // files opened before the missing one, closed again
  };
  for (const Case& c : {Case{".jhr", 0}, Case{".jdt", 1}, Case{".jdx", 2}}) {
    SCOPED_TRACE(c.missing);
    // The area is written anew in each round, since the round before removed one of its files.
    write_area(prefix(), {simple("A", "one")});
    std::remove((prefix() + c.missing).c_str());
    std::vector<std::string> names = list_dir(dir.path());
    JamBase missing;
    missing.set_base_path(prefix());
    test_host.reset_calls();
    // 2 is the DOS code for a file not found.
    EXPECT_EQ(missing.open_base(), 2);
    // A failed open must release what it had opened, as no close_base follows. The files are
    // opened in the order .jhr, .jdt, .jdx, hence 0, 1 and 2 closes.
    EXPECT_EQ(test_host.calls(Op::kClose), c.closes);
    EXPECT_EQ(test_host.calls(Op::kCreate) + test_host.calls(Op::kCreateNew), 0u);
    EXPECT_EQ(list_dir(dir.path()), names);
  }
  // The last-read file is not required: other programs do not always write it.
  std::remove((prefix() + ".jlr").c_str());
  write_area(prefix(), {simple("A", "one")});
  JamBase no_last_read;
  no_last_read.set_base_path(prefix());
  EXPECT_EQ(no_last_read.open_base(), 0);
  // last_read opens the .jlr file itself on each call, and a failed open gives 0, the same as a
  // user without a record.
  EXPECT_EQ(no_last_read.last_read(1), 0);

  JamBase nowhere;
  nowhere.set_base_path(dir.file("none/area"));
  // 3 is the DOS code for a path not found: here the directory is missing, not just the file.
  EXPECT_EQ(nowhere.open_base(), 3);
}

TEST_F(JamOpenTest, FindsFilesInAnyCaseAndKeepsLongPathsWhole) {
  write_area(dir.file("AREA"), {simple("Someone", "Hello")});
  JamBase base;
  base.set_base_path(dir.file("area"));
  ASSERT_EQ(base.open_base(), 0);
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.subject(), "Hello");

  // A prefix longer than 124 characters is used whole.
  std::string deep = dir.file(std::string(60, 'd') + "/" + std::string(60, 'e'));
  make_dir(deep);
  std::string long_prefix = deep + "/" + std::string(20, 'a');
  // The parts below the test directory alone make 60 + 1 + 60 + 1 + 20 = 142 characters.
  ASSERT_GT(long_prefix.size(), 130u);
  write_area(long_prefix, {simple("X", "deep")});
  JamBase far;
  far.set_base_path(long_prefix);
  ASSERT_EQ(far.open_base(), 0);
  EXPECT_EQ(far.seek_first(1), 0);
  EXPECT_EQ(far.load_header(), 0);
  EXPECT_EQ(far.subject(), "deep");
  // A name beyond 255 characters is refused, not cut.
  JamBase too_long;
  too_long.set_base_path(dir.file(std::string(260, 'a')));
  EXPECT_EQ(too_long.open_base(), 3);
}

TEST_F(JamOpenTest, FactoryLetterJOpensTheArea) {
  write_area(prefix(), {simple("Fax Service", "ZOZORUR: 555-1234 / x")});
  std::unique_ptr<MessageBase> area;
  ASSERT_TRUE(open_message_area(area, "j" + prefix()));
  // The factory hands out a MessageBase, so the cast is what proves that the letter chose the JAM
  // class.
  ASSERT_NE(dynamic_cast<JamBase*>(area.get()), nullptr);
  ASSERT_EQ(area->seek_first(1), 0);
  ASSERT_TRUE(area->seek_found());
  ASSERT_EQ(area->load_header(), 0);
  EXPECT_EQ(area->to_name(), "Fax Service");
  EXPECT_TRUE(close_message_area(area));
  EXPECT_FALSE(open_message_area(area, "J" + dir.file("missing")));
  // A failed open leaves the caller no object to close.
  EXPECT_EQ(area, nullptr);
}

TEST_F(JamOpenTest, OpensWhileAnotherProgramHoldsTheLock) {
  write_area(prefix(), {simple("A", "one")});
  platform::Handle other = hold_lock();
  JamBase base;
  base.set_base_path(prefix());
  EXPECT_EQ(base.open_base(), 0);
  // Seeking and loading take no lock either, so the whole reading path works while byte 0 is held.
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.subject(), "one");
  EXPECT_EQ(platform::host().close(other), 0);
}

// A host on which the area's files may be read but not written, as for another user's area.
class ReadOnlyArea : public platform::TestHost {
 public:
  using TestHost::TestHost;
  uint16_t open(const std::string& name, platform::Access access,
                platform::Handle& handle) override {
    // Only opens that ask for more than reading are refused, so open_once gets kAccessDenied first
    // and then succeeds with its read-only retry.
    if (access != platform::Access::kRead && name.find("area.j") != std::string::npos) {
      handle = platform::kNoHandle;
      return platform::dos::kAccessDenied;
    }
    return TestHost::open(name, access, handle);
  }
};

TEST_F(JamOpenTest, AnAreaThatMayNotBeWrittenOpensForReadingAndRefusesEveryChange) {
  write_area(prefix(), {simple("Fax Service", "ZOZORUR: 555-1234 / x")});
  const Bytes before = read_bytes(prefix() + ".jhr");
  ReadOnlyArea host(platform::posix_host());
  platform::set_host(&host);
  {
    // The inner scope destroys the base while this host is still installed.
    JamBase base;
    base.set_base_path(prefix());
    ASSERT_EQ(base.open_base(), 0);
    ASSERT_EQ(base.seek_first(1), 0);
    ASSERT_TRUE(base.seek_found());
    ASSERT_EQ(base.load_header(), 0);
    EXPECT_EQ(base.subject(), "ZOZORUR: 555-1234 / x");
    // take_lock refuses before it counts a level or asks for the region, so the unlock that
    // follows finds nothing held and fails too.
    EXPECT_FALSE(base.lock_base());
    EXPECT_FALSE(base.unlock_base());
    EXPECT_EQ(base.delete_message(), platform::dos::kAccessDenied);
    EXPECT_EQ(base.rewrite_header(), platform::dos::kAccessDenied);
    base.begin_new_message();
    base.set_subject("new");
    EXPECT_EQ(base.store_message(), platform::dos::kAccessDenied);
    EXPECT_EQ(base.close_base(), 0);
  }
  // The shared host goes back in before the local one is destroyed at the end of the test.
  platform::set_host(&test_host);
  EXPECT_EQ(read_bytes(prefix() + ".jhr"), before);
}

TEST_F(JamOpenTest, NestedLocksReadTheBaseHeaderOnceAndWriteItOnce) {
  write_area(prefix(), {}, 1, 0);
  JamBase base;
  base.set_base_path(prefix());
  ASSERT_EQ(base.open_base(), 0);
  // Another program changes the counters before we lock: the lock sees them.
  Bytes h = read_bytes(prefix() + ".jhr");
  // Byte 12 is the low byte of the active count, 0 until now.
  h[12] = 9;
  write_bytes(prefix() + ".jhr", h);
  test_host.reset_calls();
  ASSERT_TRUE(base.lock_base());
  ASSERT_TRUE(base.lock_base());
  EXPECT_EQ(base.message_count(), 9);
  // Only the outermost lock reads and takes the region; the second call just raises the depth from
  // 1 to 2.
  EXPECT_EQ(test_host.calls(Op::kRead), 1u);
  EXPECT_EQ(test_host.calls(Op::kLock), 1u);
  EXPECT_TRUE(base.unlock_base());
  // The first unlock lowers the depth to 1 and touches no file; the second reaches 0, writes the
  // header back and then releases.
  EXPECT_EQ(test_host.calls(Op::kWrite), 0u);
  EXPECT_EQ(test_host.calls(Op::kUnlock), 0u);
  EXPECT_TRUE(base.unlock_base());
  EXPECT_EQ(test_host.calls(Op::kWrite), 1u);
  EXPECT_EQ(test_host.calls(Op::kUnlock), 1u);
  // The 9 survives the write-back. Writing the copy from open_base would have put the old 0 back.
  EXPECT_EQ(read_bytes(prefix() + ".jhr"), h);
  EXPECT_FALSE(base.unlock_base());  // nothing left to release
}

TEST_F(JamOpenTest, LockHeldElsewhereWaitsFifteenSecondsThenGivesUp) {
  write_area(prefix(), {}, 1, 4);
  JamBase base;
  base.set_base_path(prefix());
  ASSERT_EQ(base.open_base(), 0);
  platform::Handle other = hold_lock();
  Bytes before = read_bytes(prefix() + ".jhr");
  test_host.reset_calls();
  // The host's pause total is cumulative, so the wait is measured as a difference.
  uint64_t paused = test_host.paused_ms();
  EXPECT_FALSE(base.lock_base());
  EXPECT_EQ(test_host.calls(Op::kLock), 150u);
  // 150 tries have 149 pauses between them; at 100 ms each that makes the 14900 ms lower bound.
  EXPECT_GE(test_host.paused_ms() - paused, 14900u);
  // The failed lock already gave back the level it counted. Nothing was read under the lock, so
  // nothing may be written either.
  EXPECT_FALSE(base.unlock_base());
  EXPECT_EQ(test_host.calls(Op::kWrite), 0u);
  EXPECT_EQ(read_bytes(prefix() + ".jhr"), before);
  ASSERT_EQ(platform::host().close(other), 0);
  // Once released, locking works again.
  EXPECT_TRUE(base.lock_base());
  EXPECT_TRUE(base.unlock_base());
}

}  // namespace
