// Squish areas that are damaged, half created or left by an interrupted change: opening never
// makes or rewrites files, links and ids are checked before they steer a write, only what an
// interrupted change of this library leaves is repaired, and the index is read only as far as
// the base header counts.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "msgbase/area_check.h"
#include "msgbase/area_factory.h"
#include "msgbase/squish/squish_base.h"
#include "msgbase/squish/squish_test_fixture.h"

using namespace squish;

using namespace squish_test;

namespace {

class SquishIntegrity : public SquishAreaTest {
 protected:
  // Loads message `number` and deletes it; the deletion's code.
  static uint16_t delete_number(SquishBase& base, int32_t number) {
    ok(base.seek_first(number));
    EXPECT_EQ(number, base.msg_number());
    ok(base.load_header());
    return base.delete_message();
  }
  static uint16_t store(SquishBase& base, const std::string& subject) {
    base.begin_new_message();
    base.set_to_name("To");
    base.set_subject(subject);
    base.write_line("text of " + subject);
    return base.store_message();
  }
  static std::vector<std::string> subjects(SquishBase& base) {
    std::vector<std::string> out;
    for (ok(base.seek_first(1)); base.seek_found(); ok(base.seek_next())) {
      ok(base.load_header());
      out.push_back(base.subject());
    }
    return out;
  }
  std::vector<std::string> check_faults() { return ::check_area("S" + prefix()).faults; }
  // An area of `count` messages with the subjects m1, m2, ..., and a free frame when
  // `had_free`.
  AreaBuilder write_numbered(size_t count, bool had_free) {
    AreaBuilder a;
    a.messages.resize(count);
    for (size_t i = 0; i < a.messages.size(); ++i)
      a.messages[i].subject = "m" + std::to_string(i + 1);
    if (had_free) a.free_lengths = {40};
    a.write(prefix());
    return a;
  }
};

TEST_F(SquishIntegrity, OpeningAPartOfAnAreaCreatesNothing) {
  AreaBuilder a;
  a.messages.resize(2);
  a.build();
  const struct {
    const char* name;
    bool sqd, sqi;
    uint16_t code;
  } cases[] = {{"data file alone", true, false, kErrNoIndexFile},
               {"index file alone", false, true, platform::dos::kFileNotFound}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    if (c.sqd) write_bytes(d.file("area.sqd"), a.sqd);
    if (c.sqi) write_bytes(d.file("area.sqi"), a.sqi);
    const std::vector<std::string> files = list_dir(d.path());
    SquishBase base;
    base.set_base_path(d.file("area"));
    EXPECT_EQ(c.code, base.open_base());
    EXPECT_EQ(files, list_dir(d.path()));
    if (c.sqd) {
      EXPECT_EQ(a.sqd, read_bytes(d.file("area.sqd")));
    }
    if (c.sqi) {
      EXPECT_EQ(a.sqi, read_bytes(d.file("area.sqi")));
    }
  }
}

TEST_F(SquishIntegrity, CreateBaseRefusesAnAreaOfWhichAFileExists) {
  for (const char* name : {"area.sqd", "area.SQI", "area.sql"}) {
    SCOPED_TRACE(name);
    ScratchDir d;
    write_bytes(d.file(name), Bytes{1, 2, 3});
    SquishBase base;
    base.set_base_path(d.file("area"));
    EXPECT_EQ(platform::dos::kFileExists, base.create_base(0, 0));
    EXPECT_EQ(std::vector<std::string>{name}, list_dir(d.path()));
    EXPECT_EQ((Bytes{1, 2, 3}), read_bytes(d.file(name)));
  }
}

TEST_F(SquishIntegrity, DamagedLinksRefuseTheChangesThatWouldWriteThroughThem) {
  // Three messages (the second one's body long enough to hold a frame's worth of bytes) and a
  // free frame; one link or count is damaged in each case. A deletion or store that would
  // follow it is refused with nothing written; the file never grows.
  const struct {
    const char* name;
    std::function<void(AreaBuilder&, Bytes&)> damage;
    int32_t deleted;  // the message whose deletion is tried; 0: a store is tried
  } cases[] = {
      {"next link into another message's body",
       [](AreaBuilder& a, Bytes& d) {
         put_u32(&d[a.message_offsets[0] + 4], a.message_offsets[1] + 28 + 238 + 100);
       },
       1},
      {"previous link near 2^31",
       [](AreaBuilder& a, Bytes& d) { put_u32(&d[a.message_offsets[2] + 8], 0x7FFFFFF0u); }, 3},
      {"neighbour that does not link back",
       [](AreaBuilder& a, Bytes& d) {
         put_u32(&d[a.message_offsets[2] + 8], a.message_offsets[0]);
       },
       2},
      {"last free frame that is a message",
       [](AreaBuilder& a, Bytes& d) { put_u32(&d[116], a.message_offsets[0]); }, 2},
      {"last free frame near 2^31", [](AreaBuilder&, Bytes& d) { put_u32(&d[116], 0x7FFFFF00u); },
       2},
      {"end_frame near 2^31", [](AreaBuilder&, Bytes& d) { put_u32(&d[120], 0x7FFFFF00u); }, 0},
      {"end_frame inside the last frame",
       [](AreaBuilder& a, Bytes& d) { put_u32(&d[120], a.message_offsets[2] + 10); }, 0},
      {"last frame that links on",
       [](AreaBuilder& a, Bytes& d) {
         put_u32(&d[a.message_offsets[2] + 4], a.message_offsets[0]);
       },
       0},
      {"last frame in the middle of a body",
       [](AreaBuilder& a, Bytes& d) { put_u32(&d[108], a.message_offsets[1] + 28 + 238 + 100); },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AreaBuilder a;
    a.messages.resize(3);
    a.messages[1].text = std::string(400, 'b');
    a.free_lengths = {50};  // too small to take the store
    a.build();
    Bytes d = a.sqd;
    c.damage(a, d);
    write_bytes(prefix() + ".sqd", d);
    write_bytes(prefix() + ".sqi", a.sqi);
    SquishBase base;
    open(base);
    if (c.deleted != 0)
      EXPECT_EQ(kErrBadLink, delete_number(base, c.deleted));
    else
      EXPECT_EQ(kErrBadLink, store(base, "new"));
    EXPECT_FALSE(base.locked());
    EXPECT_EQ(d, read_bytes(prefix() + ".sqd"));
    EXPECT_EQ(a.sqi, read_bytes(prefix() + ".sqi"));
    EXPECT_EQ(3, base.message_count());
    EXPECT_FALSE(check_faults().empty());
  }
}

TEST_F(SquishIntegrity, TwoEntriesWithOneUmsgidDeleteOnlyTheMessageLoaded) {
  // Entries 2 and 3 both carry umsgid 2: deleting the message at entry 3 takes that one, and
  // entry 2's message stays.
  AreaBuilder a;
  a.messages.resize(4);
  a.messages[1].subject = "innocent";
  a.messages[2].subject = "request";
  a.messages[2].umsgid = 2;
  a.messages[3].umsgid = 4;
  a.write(prefix());
  SquishBase base;
  open(base);
  ok(base.seek_first(1));
  ok(base.seek_next());
  ok(base.seek_next());
  ASSERT_EQ(2, base.msg_number());
  ok(base.load_header());
  ASSERT_EQ("request", base.subject());
  ok(base.delete_message());
  EXPECT_EQ((std::vector<std::string>{"Subject", "innocent", "Subject"}), subjects(base));
  const Bytes d = read_bytes(prefix() + ".sqd");
  EXPECT_EQ(1, le16(d, a.message_offsets[2] + 24));  // its frame went free
  EXPECT_EQ(0, le16(d, a.message_offsets[1] + 24));
}

TEST_F(SquishIntegrity, AFrameThatTwoEntriesNameIsNotFreed) {
  // Far behind it in a long index, entry 4000 names the frame of message 10 as well: freeing
  // that frame would leave entry 4000 naming a free frame. That deletion is refused with
  // nothing written; the other deletions of the same hold go on.
  const AreaBuilder a = write_numbered(5000, false);
  Bytes index = a.sqi;
  put_u32(&index[3999 * 12], le32(index, 9 * 12));
  write_bytes(prefix() + ".sqi", index);
  SquishBase base;
  open(base);
  ASSERT_TRUE(base.lock_base());
  EXPECT_EQ(0, delete_number(base, 9));
  EXPECT_EQ(kErrBadLink, delete_number(base, 10));
  EXPECT_EQ(0, delete_number(base, 11));
  ASSERT_TRUE(base.unlock_base());
  const Bytes d = read_bytes(prefix() + ".sqd");
  EXPECT_EQ(0, le16(d, a.message_offsets[9] + 24));  // still a message frame
  EXPECT_EQ(1, le16(d, a.message_offsets[10] + 24));
  const std::vector<std::string> left = subjects(base);
  EXPECT_EQ(4998u, left.size());
  EXPECT_EQ((std::vector<std::string>{"m8", "m10", "m12"}),
            std::vector<std::string>(left.begin() + 7, left.begin() + 10));
}

TEST_F(SquishIntegrity, AnEntryWhoseMessageHeaderNamesAnotherUmsgidIsNotDeleted) {
  // Other programs keep the umsgid in the message header too: the index entry says 2, the
  // header of the frame it names says 7.
  AreaBuilder a;
  a.messages.resize(3);
  a.build();
  put_u32(&a.sqd[a.message_offsets[1] + 28 + 214], 7);
  write_bytes(prefix() + ".sqd", a.sqd);
  write_bytes(prefix() + ".sqi", a.sqi);
  SquishBase base;
  open(base);
  EXPECT_EQ(kErrBadLink, delete_number(base, 2));
  load(base, 2);
  base.set_private(true);
  EXPECT_EQ(kErrBadLink, base.rewrite_header());
  EXPECT_EQ(a.sqd, read_bytes(prefix() + ".sqd"));
  EXPECT_EQ(a.sqi, read_bytes(prefix() + ".sqi"));
}

TEST_F(SquishIntegrity, ACorruptLinkIsNoInterruptedChangeAndIsLeftAlone) {
  // The second message links back to the third. No change of this library leaves that, so
  // opening and locking write nothing, every message stays listed, check names the fault,
  // and only the deletions that need the link are refused.
  AreaBuilder a;
  a.messages.resize(4);
  a.build();
  Bytes d = a.sqd;
  put_u32(&d[a.message_offsets[1] + 8], a.message_offsets[2]);
  write_bytes(prefix() + ".sqd", d);
  write_bytes(prefix() + ".sqi", a.sqi);
  SquishBase base;
  open(base);
  ASSERT_TRUE(base.lock_base());
  EXPECT_TRUE(base.unlock_base());
  EXPECT_EQ(d, read_bytes(prefix() + ".sqd"));
  EXPECT_EQ(a.sqi, read_bytes(prefix() + ".sqi"));
  EXPECT_EQ(4u, subjects(base).size());
  const std::vector<std::string> faults = check_faults();
  ASSERT_EQ(1u, faults.size());
  EXPECT_NE(std::string::npos,
            faults[0].find("links back to " + std::to_string(a.message_offsets[2])))
      << faults[0];
  EXPECT_EQ(kErrBadLink, delete_number(base, 2));
  EXPECT_EQ(kErrBadLink, delete_number(base, 1));  // its next one does not link back
  ok(delete_number(base, 4));
  EXPECT_EQ(3, base.message_count());
}

TEST_F(SquishIntegrity, AFailedWriteStopsTheStoreAndTheNextLockRepairsIt) {
  // A store at the end of the frames writes the last message, the new frame header, its
  // message header and its body, then the index and the base header; each fails in turn.
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    AreaBuilder a;
    a.messages.resize(2);
    a.free_lengths = {50};
    a.write(prefix());
    SquishBase base;
    open(base);
    test_host.add_fault({platform::Op::kWrite, platform::dos::kDiskFull, "", k, 1});
    EXPECT_EQ(platform::dos::kDiskFull, store(base, "new"));
    test_host.clear_faults();
    SquishBase again;
    open(again);
    ASSERT_TRUE(again.lock_base());
    EXPECT_TRUE(again.unlock_base());
    EXPECT_EQ("", squish_test::chain_problems(prefix()));
    // Once the index holds it, the message is there; before, the area is as it was.
    const std::vector<std::string> left = subjects(again);
    EXPECT_EQ(k == 5 ? 3u : 2u, left.size());
    if (k < 5) {
      const Bytes d = read_bytes(prefix() + ".sqd");
      EXPECT_EQ(a.sqd, Bytes(d.begin(), d.begin() + static_cast<long>(a.sqd.size())));
    }
    ASSERT_EQ(0, store(again, "after"));
    EXPECT_EQ("", squish_test::chain_problems(prefix()));
  }
}

// An export holds the lock across the deletions of a group: their frames are written at once,
// the index and the base header when the lock is given back. A stop at any write (here every
// write from the k-th on fails, and the object is left without giving the lock back, as a
// crash leaves it) takes the next lock back to the area before the group: every message is
// there and reads, the chains are sound, and the group can be deleted again.
TEST_F(SquishIntegrity, DeletionsUnderOneLockStoppedAnywhereAreUndoneWhole) {
  for (const bool had_free : {false, true}) {
    for (int k = 0;; ++k) {
      SCOPED_TRACE(std::to_string(k) + (had_free ? " with a free chain" : ""));
      const AreaBuilder a = write_numbered(6, had_free);
      bool all_written = false;
      {
        SquishBase base;
        open(base);
        ASSERT_TRUE(base.lock_base());
        test_host.add_fault({platform::Op::kWrite, platform::dos::kDiskFull, ".sqd", k, -1});
        uint16_t code = 0;
        for (int32_t number : {2, 3, 6, 1})
          if (code == 0) code = delete_number(base, number);
        test_host.clear_faults();
        all_written = code == 0;
        // Left without unlock_base: the lock goes with the files, nothing else is written.
      }
      const Bytes index = read_bytes(prefix() + ".sqi");
      EXPECT_EQ(a.sqi, index);
      SquishBase again;
      open(again);
      ASSERT_TRUE(again.lock_base());
      ASSERT_TRUE(again.unlock_base());
      EXPECT_EQ("", squish_test::chain_problems(prefix()));
      EXPECT_EQ(subjects(again), (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5", "m6"}));
      EXPECT_TRUE(check_faults().empty());
      ASSERT_TRUE(again.lock_base());
      for (int32_t number : {2, 3, 6, 1}) EXPECT_EQ(0, delete_number(again, number));
      ASSERT_TRUE(again.unlock_base());
      EXPECT_EQ(subjects(again), (std::vector<std::string>{"m4", "m5"}));
      EXPECT_EQ("", squish_test::chain_problems(prefix()));
      if (all_written) break;
    }
  }
}

// The same deletions, stopped when the lock is given back: the index written (perhaps not yet
// cut, so that old entries stand behind the new ones), the base header not. The next lock
// takes the area forward to the state after them: the messages deleted are gone, the others
// there and sound, whatever the stop met.
TEST_F(SquishIntegrity, DeletionsUnderOneLockStoppedAfterTheirIndexGoForward) {
  const struct {
    const char* name;
    std::vector<platform::FaultRule> faults;
  } stops[] = {
      {"index cut, base header not written",
       {{platform::Op::kWrite, platform::dos::kDiskFull, ".sqd", 0, -1}}},
      {"index not cut",
       {{platform::Op::kTruncate, platform::dos::kDiskFull, ".sqi", 0, -1},
        {platform::Op::kWrite, platform::dos::kDiskFull, ".sqd", 0, -1}}},
  };
  // Both ends of the message chain among the messages deleted, or neither (then without a
  // free chain before nothing in the base header or the index names a frame freed).
  const struct {
    std::vector<int32_t> gone;
    std::vector<std::string> kept;
  } deletions[] = {{{2, 3, 6, 1}, {"m4", "m5"}}, {{2, 5}, {"m1", "m3", "m4", "m6"}}};
  for (const bool had_free : {false, true}) {
    for (const auto& stop : stops) {
      for (const auto& deletion : deletions) {
        SCOPED_TRACE(std::string(stop.name) + (had_free ? " with a free chain" : "") + ", " +
                     deletion.kept.front() + " kept first");
        const AreaBuilder a = write_numbered(6, had_free);
        {
          SquishBase base;
          open(base);
          ASSERT_TRUE(base.lock_base());
          for (int32_t number : deletion.gone) ASSERT_EQ(0, delete_number(base, number));
          for (const platform::FaultRule& rule : stop.faults) test_host.add_fault(rule);
          EXPECT_FALSE(base.unlock_base());
          test_host.clear_faults();
        }
        EXPECT_NE(a.sqi, read_bytes(prefix() + ".sqi"));  // the index was written
        SquishBase again;
        open(again);
        ASSERT_TRUE(again.lock_base());
        ASSERT_TRUE(again.unlock_base());
        EXPECT_EQ(subjects(again), deletion.kept);
        EXPECT_EQ(std::vector<std::string>{}, check_faults());
      }
    }
  }
}

// A longer index is written a window at a time. Stopped between two windows, the file holds
// the new entries up to there and the old ones behind them, some of them twice; the next lock
// takes the area forward all the same.
TEST_F(SquishIntegrity, DeletionsWhoseIndexWriteStoppedBetweenWindowsGoForward) {
  const int32_t window = static_cast<int32_t>(SquishIndex::kWindow);
  const std::vector<int32_t> gone = {2, 3, window + 50, 2 * window + 90};
  for (const bool had_free : {false, true}) {
    SCOPED_TRACE(had_free ? "with a free chain" : "without");
    const AreaBuilder a = write_numbered(2 * window + 100, had_free);
    {
      SquishBase base;
      open(base);
      ASSERT_TRUE(base.lock_base());
      for (int32_t number : gone) ASSERT_EQ(0, delete_number(base, number));
      // The first window, from the first change on, is written; the next one fails.
      test_host.add_fault({platform::Op::kWrite, platform::dos::kDiskFull, ".sqi", 1, -1});
      EXPECT_FALSE(base.unlock_base());
      test_host.clear_faults();
    }
    const Bytes index = read_bytes(prefix() + ".sqi");
    ASSERT_EQ(a.sqi.size(), index.size());
    EXPECT_EQ(4u, le32(index, 1 * 12 + 4));
    EXPECT_EQ(uint32_t(window) + 3, le32(index, size_t(window) * 12 + 4));
    EXPECT_EQ(uint32_t(window) + 2, le32(index, size_t(window + 1) * 12 + 4));
    std::vector<std::string> kept;
    for (int32_t i = 1; i <= static_cast<int32_t>(a.messages.size()); ++i)
      if (std::find(gone.begin(), gone.end(), i) == gone.end())
        kept.push_back("m" + std::to_string(i));
    SquishBase again;
    open(again);
    ASSERT_TRUE(again.lock_base());
    ASSERT_TRUE(again.unlock_base());
    EXPECT_EQ(subjects(again), kept);
    EXPECT_EQ(std::vector<std::string>{}, check_faults());
  }
}

// A store into a free frame takes the frame out of the free chain (its previous free frame,
// then its next one), links the last message to it, writes the frame, the message header and
// the body, then the index and the base header. The process stops before each file operation
// of the store in turn; whatever it left, the next lock leaves both chains sound, the message
// is there exactly when the index holds it, and the other messages are untouched.
TEST_F(SquishIntegrity, AStoreIntoAFreeFrameStoppedAnywhereIsRepaired) {
  struct Case {
    const char* name;
    size_t messages;
    std::vector<uint32_t> free_lengths;  // the one of 300 is taken
  };
  const Case cases[] = {
      {"between two free frames", 2, {100, 300, 120}},
      {"first free frame", 2, {300, 100}},
      {"last free frame", 2, {100, 300}},
      {"only free frame", 2, {300}},
      {"into an empty area, first", 0, {300, 100}},
      {"into an empty area, last", 0, {100, 300}},
  };
  for (const Case& c : cases) {
    AreaBuilder a;
    a.messages.resize(c.messages);
    for (size_t i = 0; i < c.messages; ++i) a.messages[i].subject = "kept " + std::to_string(i);
    a.free_lengths = c.free_lengths;
    a.build();
    // The operations of a whole store, counted on a copy.
    uint64_t total = 0;
    {
      a.write(prefix());
      SquishBase base;
      open(base);
      const uint64_t before = test_host.file_operations();
      ASSERT_EQ(0, store(base, "new"));
      total = test_host.file_operations() - before;
      ASSERT_EQ("", squish_test::chain_problems(prefix()));
    }
    for (uint64_t k = 1; k <= total; ++k) {
      SCOPED_TRACE(std::string(c.name) + ", stopped before operation " + std::to_string(k));
      a.write(prefix());
      {
        SquishBase base;
        open(base);
        EXPECT_EXIT(
            {
              test_host.crash_at(test_host.file_operations() + k);
              (void)store(base, "new");
              std::_Exit(0);
            },
            ::testing::ExitedWithCode(platform::TestHost::kCrashExitCode), "");
      }
      SquishBase again;
      open(again);
      ASSERT_TRUE(again.lock_base());
      EXPECT_TRUE(again.unlock_base());
      EXPECT_EQ("", squish_test::chain_problems(prefix()));
      EXPECT_TRUE(check_faults().empty());
      std::vector<std::string> left = subjects(again);
      const bool stored = std::find(left.begin(), left.end(), "new") != left.end();
      EXPECT_EQ(c.messages + (stored ? 1 : 0), left.size());
      // Once the index names the new message it stays; before, it is not there.
      const Bytes sqi = read_bytes(prefix() + ".sqi");
      EXPECT_EQ(stored, sqi.size() == (c.messages + 1) * 12);
      for (size_t i = 0; i < c.messages; ++i) {
        EXPECT_EQ("kept " + std::to_string(i), left[i]);
        // The kept messages' frames, headers and bodies are byte for byte as they were, but
        // for the link of the last one, which a store that got in changes.
        const size_t at = a.message_offsets[i] + 28, end = i + 1 < a.message_offsets.size()
                                                               ? a.message_offsets[i + 1]
                                                               : a.free_offsets.front();
        const Bytes d = read_bytes(prefix() + ".sqd");
        EXPECT_TRUE(std::equal(a.sqd.begin() + static_cast<long>(at),
                               a.sqd.begin() + static_cast<long>(end),
                               d.begin() + static_cast<long>(at)));
      }
      if (!stored) {
        // The frame is free again and the base as it was: nothing the store wrote counts.
        const Bytes d = read_bytes(prefix() + ".sqd");
        EXPECT_EQ(squish_test::le32(a.sqd, 4), squish_test::le32(d, 4));
        EXPECT_EQ(a.free_offsets.size(),
                  static_cast<size_t>(std::count_if(
                      a.free_offsets.begin(), a.free_offsets.end(),
                      [&](uint32_t f) { return squish_test::le16(d, f + 24) == 1; })));
      }
      ASSERT_EQ(0, store(again, "after"));
      EXPECT_EQ("", squish_test::chain_problems(prefix()));
      EXPECT_EQ(c.messages + (stored ? 2 : 1), subjects(again).size());
    }
  }
}

// Whether a change was interrupted is known only from the frames: a frame that cannot be read
// while opening fails the open, and while the first lock walks the chains it refuses the
// change, with the read's code and nothing written.
TEST_F(SquishIntegrity, AFrameThatCannotBeReadWhileTheChainsAreCheckedChangesNothing) {
  AreaBuilder a = write_area(3);
  {
    // The open reads the base header, then the frames at the chain ends.
    SquishBase base;
    base.set_base_path(prefix());
    test_host.add_fault({platform::Op::kRead, platform::dos::kReadFault, ".sqd", 1, 1});
    EXPECT_EQ(platform::dos::kReadFault, base.open_base());
    test_host.clear_faults();
    EXPECT_EQ(a.sqd, read_bytes(prefix() + ".sqd"));
  }
  SquishBase base;
  open(base);
  load(base, 2);
  // The lock reads the base header, then walks the chains from the first frame.
  test_host.add_fault({platform::Op::kRead, platform::dos::kReadFault, ".sqd", 1, 1});
  EXPECT_EQ(platform::dos::kReadFault, base.delete_message());
  test_host.clear_faults();
  EXPECT_FALSE(base.locked());
  EXPECT_EQ(a.sqd, read_bytes(prefix() + ".sqd"));
  EXPECT_EQ(a.sqi, read_bytes(prefix() + ".sqi"));
  load(base, 2);
  ok(base.delete_message());
  EXPECT_EQ(2u, subjects(base).size());
  EXPECT_EQ("", squish_test::chain_problems(prefix()));
}

TEST_F(SquishIntegrity, AnIndexFarLongerThanItsCountIsReadOnlyAsFarAsTheCount) {
  // A sparse index file of a gigabyte behind a base header of three messages.
  AreaBuilder a = write_area(3);
  std::filesystem::resize_file(prefix() + ".sqi", uint64_t{89478485} * 12);
  SquishBase base;
  open(base);
  test_host.reset_calls();
  EXPECT_EQ(3u, subjects(base).size());
  EXPECT_LE(test_host.calls(platform::Op::kRead), 4u);
  const std::vector<std::string> faults = check_faults();
  ASSERT_EQ(1u, faults.size());
  EXPECT_EQ(
      "index holds 89478485 entries, 89478482 more than num_msg 3 and more than the data file "
      "has room for",
      faults[0]);
  // The first change writes the index as the base header counts it.
  ASSERT_EQ(0, store(base, "fourth"));
  EXPECT_EQ(48u, std::filesystem::file_size(prefix() + ".sqi"));
  EXPECT_TRUE(check_faults().empty());
}

TEST_F(SquishIntegrity, CheckTakesBlankEntriesBehindTheCountAsSpareRoomAndNothingElse) {
  // Other programs leave blank entries behind num_msg after deletions; a stale entry that
  // still names a frame is a fault.
  AreaBuilder a;
  a.messages.resize(3);
  a.num_msg = 2;
  a.build();
  write_bytes(prefix() + ".sqd", a.sqd);
  Bytes index = a.sqi;
  std::fill(index.begin() + 24, index.end(), 0);
  index.resize(index.size() + 12, 0);
  write_bytes(prefix() + ".sqi", index);
  std::vector<std::string> faults = check_faults();
  // The third frame is still linked: only the count disagrees, not the spare entries.
  ASSERT_EQ(1u, faults.size());
  EXPECT_EQ("num_msg is 2 but the message chain holds 3", faults[0]);
  write_bytes(prefix() + ".sqi", a.sqi);
  faults = check_faults();
  ASSERT_EQ(2u, faults.size());
  EXPECT_EQ("index entry 3 past num_msg 2 is not blank", faults[0]);
}

TEST_F(SquishIntegrity, CheckTakesTheSpareEntryOtherProgramsLeaveAsBlank) {
  // Two messages and a third index entry behind num_msg, as another library leaves it after a
  // deletion: frame 0, umsgid and name hash 0xFFFFFFFF.
  struct Case {
    const char* what;
    int32_t frame;
    uint32_t umsgid, hash;
    bool blank;
  };
  const Case cases[] = {
      {"zero", 0, 0, 0, true},
      {"frame 0, all ones", 0, 0xFFFFFFFF, 0xFFFFFFFF, true},
      {"frame 0, umsgid all ones only", 0, 0xFFFFFFFF, 0, false},
      {"a frame, all ones", 256, 0xFFFFFFFF, 0xFFFFFFFF, false},
  };
  AreaBuilder a;
  a.messages.resize(2);
  a.build();
  write_bytes(prefix() + ".sqd", a.sqd);
  for (const Case& c : cases) {
    Bytes index = a.sqi;
    index.resize(index.size() + 12);
    put_i32(index.data() + 24, c.frame);
    put_u32(index.data() + 28, c.umsgid);
    put_u32(index.data() + 32, c.hash);
    write_bytes(prefix() + ".sqi", index);
    std::vector<std::string> faults = check_faults();
    if (c.blank) {
      EXPECT_TRUE(faults.empty()) << c.what << ": " << (faults.empty() ? "" : faults[0]);
    } else {
      ASSERT_EQ(1u, faults.size()) << c.what;
      EXPECT_EQ("index entry 3 past num_msg 2 is not blank", faults[0]) << c.what;
    }
  }
}

}  // namespace
