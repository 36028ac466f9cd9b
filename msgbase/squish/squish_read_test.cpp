// Squish reading, seeking and deleting: the peer sample, areas built field by field, scans
// that delete, the free chain, last-read pointers, the recipient search and corrupt input.
#include "msgbase/squish/squish_base.h"
#include "msgbase/squish/squish_test_fixture.h"

using namespace squish;

using namespace squish_test;

namespace {

class SquishRead : public SquishAreaTest {
 protected:
  // All lines of the loaded message's body, as the fax job writer reads them.
  static std::vector<std::string> lines(SquishBase& base, uint8_t max = 80) {
    std::vector<std::string> out;
    ok(base.rewind_text());
    std::string line = base.read_line(max);
    while (!base.text_ended()) {
      out.push_back(line);
      line = base.read_line(max);
    }
    if (!line.empty()) out.push_back(line);
    return out;
  }
};

TEST_F(SquishRead, PeerSampleReadsAsWritten) {
  copy_peer_sample(prefix());
  SquishBase base;
  open(base);
  EXPECT_EQ(6, base.message_count());
  EXPECT_EQ(6, base.highest_number());
  std::vector<std::string> subjects;
  ok(base.seek_first(1));
  for (int n = 1; base.seek_found(); ++n, ok(base.seek_next())) {
    EXPECT_EQ(n, base.msg_number());
    EXPECT_EQ(n, base.display_number());
    ok(base.load_header());
    subjects.push_back(base.subject());
    EXPECT_EQ("Recipient " + std::to_string(n), base.to_name());
    EXPECT_EQ(n == 2, base.is_received()) << n;
    EXPECT_EQ(n == 1, base.is_private()) << n;
    EXPECT_EQ(n == 5, base.is_kill_sent()) << n;
    EXPECT_EQ(n == 5, base.is_sent()) << n;
    EXPECT_TRUE(base.is_local());
    EXPECT_FALSE(base.is_deleted());
    std::vector<std::string> text = lines(base);
    // The control area comes first, one line for each line led by byte 1 there.
    std::vector<std::string> control = {"\x01MSGID: 2:5020/100 0000100" + std::to_string(n),
                                        "\x01PID: lsmsg 1"};
    if (n == 1) control.push_back("\x01TZUTC: 0300");
    if (n == 3) {
      control.push_back("\x01REPLY: 2:5020/200 00001002");
      control.push_back(
          "\x01"
          "FLAGS DIR");
    }
    ASSERT_GT(text.size(), control.size());
    EXPECT_EQ(control, std::vector<std::string>(text.begin(), text.begin() + control.size()));
    text.erase(text.begin(), text.begin() + static_cast<long>(control.size()));
    if (n != 2) {
      EXPECT_EQ("Hello " + std::to_string(n), text[0]);
      EXPECT_EQ("Second line of message " + std::to_string(n), text[1]);
    }
    if (n == 1) {
      EXPECT_EQ("Sender 1", base.from_name());
      EXPECT_EQ("05-17-23", base.date_text());
      EXPECT_EQ("09:15:10", base.time_text());
      EXPECT_EQ(2u, text.size());
    }
    if (n == 2) {
      EXPECT_EQ("Alexander Maximilian Featherstoneha", base.from_name());
      EXPECT_EQ(71u, base.subject().size());
      NetAddress o, d;
      base.orig_addr(o);
      base.dest_addr(d);
      EXPECT_EQ((NetAddress{2, 5020, 100, 7}), o);
      EXPECT_EQ((NetAddress{1, 234, 56, 3}), d);
      EXPECT_EQ(76u, text.size());
      EXPECT_EQ("Long body line 0075: the quick brown fox jumps over the lazy dog", text.back());
    }
    if (n == 3) {
      EXPECT_EQ((std::vector<std::string>{"Hello 3", "Second line of message 3", "--- lsmsg",
                                          " * Origin: peer (2:5020/100)", "SEEN-BY: 5020/100 200",
                                          "\x01PATH: 5020/100"}),
                text);
    }
    if (n == 4) {
      EXPECT_EQ("03-05-96", base.date_text());
      EXPECT_EQ("14:30:58", base.time_text());
    }
  }
  EXPECT_EQ((std::vector<std::string>{"ZOZORUR: 555-1201 / sample 1",
                                      "A subject of seventy-one "
                                      "characters....................................",
                                      "ZOZORUR: 555-1203 / sample 3", "Subject 4",
                                      "ZOZORUR: 555-1205 / sample 5", "Subject 6"}),
            subjects);
  EXPECT_EQ("", chain_problems(prefix()));
}

TEST_F(SquishRead, PeerSampleDeletionsKeepTheAreaConsistent) {
  // The other program left a blank record behind num_msg; it is not a message.
  copy_peer_sample(prefix());
  Bytes index = read_bytes(prefix() + ".sqi");
  index.resize(index.size() + 12, 0);
  write_bytes(prefix() + ".sqi", index);
  SquishBase base;
  open(base);
  int seen = 0;
  std::vector<int32_t> left;
  for (ok(base.seek_first(1)); base.seek_found(); ok(base.seek_next())) {
    ++seen;
    ok(base.load_header());
    if (base.subject().rfind("ZOZORUR:", 0) == 0) {
      ok(base.delete_message());
      EXPECT_EQ("", chain_problems(prefix()));
    } else {
      left.push_back(base.msg_number());
    }
  }
  EXPECT_EQ(6, seen);
  EXPECT_EQ((std::vector<int32_t>{2, 4, 6}), left);
  EXPECT_EQ(3, base.message_count());
  EXPECT_EQ(36u, read_bytes(prefix() + ".sqi").size());
  // The received message keeps the hash with the high bit that the other program wrote.
  EXPECT_EQ(0x86FCFE32u, le32(read_bytes(prefix() + ".sqi"), 8));
}

TEST_F(SquishRead, SearchByRecipientSkipsReceivedMessages) {
  copy_peer_sample(prefix());
  SquishBase base;
  open(base);
  ok(base.find_addressed_first("RECIPIENT 2", "recipient 4"));
  ASSERT_TRUE(base.find_addressed_found());  // message 2 is received: only 4 matches
  EXPECT_EQ(4, base.msg_number());
  EXPECT_EQ("Subject 4", base.subject());
  ok(base.find_addressed_next());
  EXPECT_FALSE(base.find_addressed_found());
  ok(base.find_addressed_first("Nobody", ""));
  EXPECT_FALSE(base.find_addressed_found());
}

TEST_F(SquishRead, EmptyAreaAndSeeksOverTheNumbers) {
  AreaBuilder empty;
  empty.write(prefix());
  {
    SquishBase base;
    open(base);
    ok(base.seek_first(1));
    EXPECT_FALSE(base.seek_found());
    EXPECT_EQ(-1, base.msg_number());
    EXPECT_EQ(1, base.display_number());
    EXPECT_EQ(0, base.highest_active_number());
  }
  AreaBuilder a;
  a.messages.resize(3);
  a.messages[0].umsgid = 1;
  a.messages[1].umsgid = 2;
  a.messages[2].umsgid = 5;
  a.write(prefix());
  SquishBase base;
  open(base);
  ok(base.seek_first(3));
  EXPECT_EQ(5, base.msg_number());
  ok(base.seek_prior());
  EXPECT_EQ(2, base.msg_number());
  ok(base.seek_prior());
  ok(base.seek_prior());
  EXPECT_FALSE(base.seek_found());
  ok(base.seek_first(6));
  EXPECT_FALSE(base.seek_found());
  EXPECT_EQ(5, base.highest_active_number());
  base.set_position(2);
  EXPECT_EQ(2, base.position());
}

TEST_F(SquishRead, ConsecutiveDeletionsInAScanReachEveryMessage) {
  AreaBuilder a;
  a.messages.resize(5);
  for (int i = 0; i < 5; ++i) a.messages[i].subject = i == 1 || i == 2 ? "KILL" : "keep";
  a.write(prefix());
  SquishBase base;
  open(base);
  std::vector<int32_t> visited;
  for (ok(base.seek_first(1)); base.seek_found(); ok(base.seek_next())) {
    visited.push_back(base.msg_number());
    ok(base.load_header());
    if (base.subject() == "KILL") {
      ok(base.delete_message());
      EXPECT_EQ("", chain_problems(prefix()));
    }
  }
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5}), visited);
  const Bytes d = read_bytes(prefix() + ".sqd");
  EXPECT_EQ(3u, le32(d, 4));
  EXPECT_EQ(6u, le32(d, 20));  // numbers are not reused
  EXPECT_EQ(a.message_offsets[1], le32(d, 112));
  EXPECT_EQ(a.message_offsets[2], le32(d, 116));
  EXPECT_EQ(a.message_offsets[2], le32(d, a.message_offsets[1] + 4));
}

// The index passes through the file in chunks of this many entries.
constexpr int kIndexChunk = 2048;

TEST_F(SquishRead, IndexLongerThanOneChunkLoadsAndStoresWhole) {
  // An area of two chunks and a part spans three, and deletions on both sides of a chunk
  // boundary shift entries across it.
  constexpr int kCount = 2 * kIndexChunk + 176;
  AreaBuilder a;
  a.messages.resize(kCount);
  for (int i = 0; i < kCount; ++i) {
    const bool kill = i == 10 || i == kIndexChunk - 1 || i == kIndexChunk || i == kCount - 1;
    a.messages[i].subject = kill ? "KILL" : "keep";
  }
  a.write(prefix());
  SquishBase base;
  open(base);
  int walked = 0;
  for (ok(base.seek_first(1)); base.seek_found(); ok(base.seek_next())) {
    ok(base.load_header());
    ++walked;
    if (base.subject() == "KILL") ok(base.delete_message());
  }
  EXPECT_EQ(kCount, walked);
  ok(base.close_base());
  EXPECT_EQ("", chain_problems(prefix()));
  const Bytes index = read_bytes(prefix() + ".sqi");
  ASSERT_EQ(size_t{kCount - 4} * 12, index.size());
  // Entry k holds umsgid k + 1 up to the first deleted one, then the numbers skip the gaps.
  std::vector<uint32_t> ids;
  for (size_t k = 0; k < kCount - 4; ++k) ids.push_back(le32(index, k * 12 + 4));
  EXPECT_EQ(10u, ids[9]);
  EXPECT_EQ(12u, ids[10]);
  EXPECT_EQ(uint32_t{kIndexChunk - 1}, ids[kIndexChunk - 3]);
  EXPECT_EQ(uint32_t{kIndexChunk + 2}, ids[kIndexChunk - 2]);
  EXPECT_EQ(uint32_t{kCount - 1}, ids[kCount - 5]);
  SquishBase again;
  open(again);
  int live = 0;
  for (ok(again.seek_first(1)); again.seek_found(); ok(again.seek_next())) ++live;
  EXPECT_EQ(kCount - 4, live);
}

TEST_F(SquishRead, AScanReadsTheDataFileInBlocksAndEveryGetterSeesItsMessage) {
  constexpr int kCount = 400;
  AreaBuilder a;
  a.messages.resize(kCount);
  for (int i = 0; i < kCount; ++i) {
    FixtureMessage& m = a.messages[i];
    m.subject = "subject " + std::to_string(i);
    m.from = "From " + std::to_string(i);
    m.to = "To " + std::to_string(i);
    m.attr = i % 3 == 0 ? attr::kPrivate | attr::kLocal : attr::kScanned;
    m.orig[0] = 2;
    m.orig[3] = static_cast<uint16_t>(i);
    // Date word low (day i % 28 + 1 of March 1996), time word 14:30:58 high.
    m.date_written = (uint32_t{0x73DD} << 16) | (0x2060u + static_cast<uint32_t>(i % 28 + 1));
    m.text = std::string(static_cast<size_t>(i % 7) * 40, 'x') + "\r";
  }
  a.write(prefix());
  SquishBase base;
  open(base);
  test_host.reset_calls();
  int n = 0;
  for (ok(base.seek_first(1)); base.seek_found(); ok(base.seek_next()), ++n) {
    ok(base.load_header());
    ASSERT_EQ("subject " + std::to_string(n), base.subject());
    EXPECT_EQ("From " + std::to_string(n), base.from_name());
    EXPECT_EQ("To " + std::to_string(n), base.to_name());
    EXPECT_EQ(n % 3 == 0, base.is_private());
    EXPECT_EQ(n % 3 != 0, !base.is_echo_pending());
    NetAddress o;
    base.orig_addr(o);
    EXPECT_EQ((NetAddress{2, 0, 0, static_cast<uint16_t>(n)}), o);
    EXPECT_EQ((n % 28 + 1 < 10 ? "03-0" : "03-") + std::to_string(n % 28 + 1) + "-96",
              base.date_text());
    EXPECT_EQ("14:30:58", base.time_text());
  }
  EXPECT_EQ(kCount, n);
  // One read of the index and a few blocks of the data file, not one read per message.
  EXPECT_LT(test_host.calls(platform::Op::kRead), unsigned{kCount} / 10);
}

TEST_F(SquishRead, HeadersFarApartTakeOneReadEach) {
  // Long bodies between the headers: each header is read on its own, and read right.
  AreaBuilder a;
  a.messages.resize(20);
  for (int i = 0; i < 20; ++i) {
    a.messages[i].subject = "long " + std::to_string(i);
    a.messages[i].text = std::string(20000 + 1000 * static_cast<size_t>(i), 'y') + "\r";
  }
  a.write(prefix());
  SquishBase base;
  open(base);
  ok(base.seek_first(1));
  test_host.reset_calls();
  int n = 0;
  for (; base.seek_found(); ok(base.seek_next()), ++n) {
    ok(base.load_header());
    EXPECT_EQ("long " + std::to_string(n), base.subject());
  }
  EXPECT_EQ(20, n);
  EXPECT_LE(test_host.calls(platform::Op::kRead), 20u);
  load(base, 11);
  EXPECT_TRUE(body(base) == std::string(30000, 'y') + "\r");
}

TEST_F(SquishRead, TheFirstLockWalksTheChainsInBlocks) {
  AreaBuilder a;
  a.messages.resize(300);
  a.free_lengths = {100, 200};
  a.write(prefix());
  SquishBase base;
  open(base);
  test_host.reset_calls();
  ASSERT_TRUE(base.lock_base());
  EXPECT_LT(test_host.calls(platform::Op::kRead), 30u);
  EXPECT_TRUE(base.unlock_base());
  EXPECT_EQ(a.sqd, read_bytes(prefix() + ".sqd"));
  EXPECT_EQ(a.sqi, read_bytes(prefix() + ".sqi"));
}

TEST_F(SquishRead, OwnWritesUnderTheLockAreSeenByTheNextLoad) {
  AreaBuilder a = write_area(5);
  SquishBase base;
  open(base);
  ASSERT_TRUE(base.lock_base());
  for (ok(base.seek_first(1)); base.seek_found(); ok(base.seek_next())) ok(base.load_header());

  load(base, 2);
  base.set_subject("Changed");
  ok(base.rewrite_header());
  // Only the subject changed: every other field of the header went back as it was loaded.
  {
    const size_t at = a.message_offsets[1] + 28;
    Bytes want(a.sqd.begin() + at, a.sqd.begin() + at + 238);
    std::fill(want.begin() + 76, want.begin() + 148, 0);
    std::copy_n("Changed", 7, want.begin() + 76);
    const Bytes d = read_bytes(prefix() + ".sqd");
    EXPECT_EQ(want, Bytes(d.begin() + at, d.begin() + at + 238));
  }
  ok(base.load_header());
  EXPECT_EQ("Changed", base.subject());
  EXPECT_EQ(a.message_offsets[2], base.next_frame_offset());

  // Deleting message 3 links 2 to 4 in the file.
  load(base, 3);
  ok(base.delete_message());
  load(base, 2);
  EXPECT_EQ(a.message_offsets[3], base.next_frame_offset());

  // A new message takes the freed frame and follows message 5.
  base.begin_new_message();
  base.set_subject("New");
  base.write_line("hi");
  ASSERT_EQ(0, base.store_message());
  load(base, 5);
  EXPECT_EQ(a.message_offsets[2], base.next_frame_offset());
  load(base, 6);
  EXPECT_EQ("New", base.subject());
  EXPECT_EQ(0u, base.next_frame_offset());
  EXPECT_TRUE(base.unlock_base());
  EXPECT_EQ("", chain_problems(prefix()));
}

TEST_F(SquishRead, AMessageAppendedElsewhereDuringAScanIsSeen) {
  // The count of messages comes with the base header, which the lock reloads: a deletion in
  // the scan brings the message another program appended meanwhile.
  AreaBuilder a;
  a.messages.resize(3);
  a.messages[1].subject = "KILL";
  a.write(prefix());
  SquishBase mine, theirs;
  open(mine);
  open(theirs);
  std::vector<std::string> subjects;
  for (ok(mine.seek_first(1)); mine.seek_found(); ok(mine.seek_next())) {
    ok(mine.load_header());
    subjects.push_back(mine.subject());
    if (mine.subject() != "KILL") continue;
    theirs.begin_new_message();
    theirs.set_subject("Late");
    theirs.write_line("late");
    ASSERT_EQ(0, theirs.store_message());
    ok(mine.delete_message());
  }
  EXPECT_EQ((std::vector<std::string>{"Subject", "KILL", "Subject", "Late"}), subjects);
  EXPECT_EQ(0, mine.last_error());
  EXPECT_EQ("", chain_problems(prefix()));
}

TEST_F(SquishRead, TakingTheLockReadsTheHeaderFromTheFile) {
  AreaBuilder a = write_area(3);
  SquishBase base;
  open(base);
  for (ok(base.seek_first(1)); base.seek_found(); ok(base.seek_next())) ok(base.load_header());
  // Another program changes the subject of message 2 in place.
  Bytes d = a.sqd;
  const size_t subject_at = a.message_offsets[1] + 28 + 76;
  d[subject_at] = 'X';
  write_bytes(prefix() + ".sqd", d);
  ASSERT_TRUE(base.lock_base());
  load(base, 2);
  EXPECT_EQ("Xubject", base.subject());
  EXPECT_TRUE(base.unlock_base());
}

TEST_F(SquishRead, AHeaderThatDoesNotLoadLeavesNoMessageToActOn) {
  // After message 59 loaded, 60 fails to load: nothing may act on 59 in its place.
  AreaBuilder a;
  a.messages.resize(60);
  for (FixtureMessage& m : a.messages) m.from = "Someone";
  a.messages[58].text = std::string(20000, 'x');  // far apart: 60 is read on its own
  a.build();
  Bytes cut = a.sqd;
  cut.resize(a.message_offsets[59] + 28 + 60);  // the file ends inside the last header
  const struct {
    const char* name;
    bool cut_file;
    uint16_t code;
  } cases[] = {{"failed read", false, platform::dos::kGeneralFailure},
               {"file cut inside the header", true, platform::dos::kReadFault}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(prefix() + ".sqd", c.cut_file ? cut : a.sqd);
    write_bytes(prefix() + ".sqi", a.sqi);
    const Bytes before = read_bytes(prefix() + ".sqd");
    SquishBase base;
    open(base);
    load(base, 59);
    ok(base.seek_next());
    if (!c.cut_file)
      test_host.add_fault({platform::Op::kRead, platform::dos::kGeneralFailure, ".sqd", 0, 1});
    EXPECT_EQ(c.code, base.load_header());
    EXPECT_EQ(c.code, base.last_error());
    EXPECT_EQ("", base.from_name());
    EXPECT_FALSE(base.is_local());
    EXPECT_EQ(kErrNotLoaded, base.rewind_text());
    EXPECT_EQ(kErrNotLoaded, base.text_error());
    EXPECT_EQ(kErrNotLoaded, base.delete_message());
    EXPECT_EQ(kErrNotLoaded, base.rewrite_header());
    EXPECT_EQ(before, read_bytes(prefix() + ".sqd"));
    EXPECT_EQ(a.sqi, read_bytes(prefix() + ".sqi"));
    if (!c.cut_file) {
      ok(base.load_header());  // read again, now without the fault
      EXPECT_EQ("Someone", base.from_name());
    }
  }
}

TEST_F(SquishRead, AnEntryThatNamesNoFrameLoadsNothing) {
  // The second entry points into the first message's body: no frame id there.
  AreaBuilder a;
  a.messages.resize(2);
  a.messages[0].text = std::string(200, 'x') + "\r";
  a.build();
  put_u32(&a.sqi[12], a.message_offsets[0] + 28 + 238 + 40);
  write_bytes(prefix() + ".sqd", a.sqd);
  write_bytes(prefix() + ".sqi", a.sqi);
  SquishBase base;
  open(base);
  ok(base.seek_first(2));
  EXPECT_EQ(kErrBadLink, base.load_header());
  EXPECT_EQ(kErrNotLoaded, base.delete_message());
  EXPECT_EQ(a.sqd, read_bytes(prefix() + ".sqd"));
}

TEST_F(SquishRead, ADeletionWritesTheIndexOnlyFromTheRemovedEntryOn) {
  // Three chunks of the index file: removing the first entry rewrites all of them, removing
  // the last one rewrites none and only cuts the file.
  constexpr int kCount = 2 * kIndexChunk + 176;
  auto writes_to_delete = [&](int victim) {
    AreaBuilder a;
    a.messages.resize(kCount);
    for (int i = 0; i < kCount; ++i) a.messages[i].subject = i == victim ? "KILL" : "keep";
    a.write(prefix());
    SquishBase base;
    open(base);
    load(base, victim + 1);
    EXPECT_EQ("KILL", base.subject());
    test_host.reset_calls();
    ok(base.delete_message());
    unsigned writes = test_host.calls(platform::Op::kWrite);
    ok(base.close_base());
    EXPECT_EQ("", chain_problems(prefix()));
    EXPECT_EQ(size_t{kCount - 1} * 12, read_bytes(prefix() + ".sqi").size());
    return writes;
  };
  unsigned first = writes_to_delete(0);
  unsigned last = writes_to_delete(kCount - 1);
  EXPECT_EQ(first, last + 3) << "first " << first << ", last " << last;
}

TEST_F(SquishRead, DeletingTheOnlyMessageEmptiesBothChainEnds) {
  AreaBuilder a = write_area(1);
  SquishBase base;
  open(base);
  load(base, 1);
  ok(base.delete_message());
  const Bytes d = read_bytes(prefix() + ".sqd");
  EXPECT_EQ(0u, le32(d, 4));
  EXPECT_EQ(0u, le32(d, 104));
  EXPECT_EQ(0u, le32(d, 108));
  EXPECT_EQ(256u, le32(d, 112));
  EXPECT_EQ(256u, le32(d, 116));
  EXPECT_EQ(1, le16(d, 256 + 24));
  EXPECT_TRUE(read_bytes(prefix() + ".sqi").empty());
  EXPECT_EQ("", chain_problems(prefix()));
  ok(base.seek_next());
  EXPECT_FALSE(base.seek_found());
}

TEST_F(SquishRead, DeletionAppendsToAnExistingFreeChain) {
  AreaBuilder a;
  a.messages.resize(3);
  a.free_lengths = {100, 200};
  a.write(prefix());
  SquishBase base;
  open(base);
  load(base, 2);
  ok(base.delete_message());
  EXPECT_EQ("", chain_problems(prefix()));
  const Bytes d = read_bytes(prefix() + ".sqd");
  const uint32_t f = a.message_offsets[1];
  EXPECT_EQ(a.free_offsets[0], le32(d, 112));
  EXPECT_EQ(f, le32(d, 116));
  EXPECT_EQ(f, le32(d, a.free_offsets[1] + 4));
  EXPECT_EQ(a.free_offsets[1], le32(d, f + 8));
  EXPECT_EQ(0u, le32(d, f + 4));
  // The neighbours in the message chain are joined.
  EXPECT_EQ(a.message_offsets[2], le32(d, a.message_offsets[0] + 4));
  EXPECT_EQ(a.message_offsets[0], le32(d, a.message_offsets[2] + 8));
  ok(base.seek_next());
  ok(base.load_header());
  EXPECT_EQ(3, base.msg_number());
}

TEST_F(SquishRead, AMessageDeletedElsewhereIsNotDeletedAgain) {
  AreaBuilder a = write_area(3);
  SquishBase mine, theirs;
  open(mine);
  open(theirs);
  load(mine, 2);
  load(theirs, 2);
  ok(theirs.delete_message());
  const Bytes d = read_bytes(prefix() + ".sqd");
  ok(mine.delete_message());
  EXPECT_EQ(d, read_bytes(prefix() + ".sqd"));
  EXPECT_EQ(2, mine.message_count());
}

TEST_F(SquishRead, BodyEndsAtNulAndStartsAfterControlInformation) {
  AreaBuilder a;
  a.messages.resize(3);
  a.messages[0].text = std::string("before\0after\r", 13);
  a.messages[1].control = "\x01MSGID: 1:2/3 12345678\x01PID: x" + std::string(30 - 29, 'y');
  ASSERT_EQ(30u, a.messages[1].control.size());
  a.messages[1].text = "First\rSecond";
  a.messages[2].text = std::string(50000, 'x');
  a.messages[2].terminator = 0;
  a.write(prefix());
  SquishBase base;
  open(base);
  load(base, 1);
  EXPECT_EQ("before", body(base));
  ok(base.seek_next());
  ok(base.load_header());
  // The control area reads as its lines, ahead of the text; the fax body leaves them out.
  EXPECT_EQ(
      (std::vector<std::string>{"\x01MSGID: 1:2/3 12345678", "\x01PID: xy", "First", "Second"}),
      lines(base));
  EXPECT_TRUE(base.last_line_wrapped());  // the last line had no CR
  ok(base.rewind_text());
  EXPECT_EQ("First", base.read_visible_line(80));
  ok(base.seek_next());
  ok(base.load_header());
  EXPECT_EQ(50000u, body(base).size());
  EXPECT_EQ(0, base.text_error());
}

TEST_F(SquishRead, BodiesOfAnyLengthAreReadWhole) {
  // Lengths around the read window and the old buffer, and a megabyte, each after 30 bytes of
  // control information; the text is numbered so that a lost or repeated window shows.
  const size_t lengths[] = {
      0, 1, kBodyWindow - 31, kBodyWindow - 30, kBodyWindow - 29, 33999, 34000, 34001, 1 << 20};
  AreaBuilder a;
  std::vector<std::string> texts;
  for (size_t n : lengths) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('A' + (i / 7) % 26));
    texts.push_back(text);
    FixtureMessage m;
    m.control = std::string("\x01MSGID: 2:5020/100 1234abcd") + std::string(3, '\x01');
    m.text = text;
    a.messages.push_back(m);
  }
  ASSERT_EQ(30u, a.messages[0].control.size());
  a.write(prefix());
  SquishBase base;
  open(base);
  ok(base.seek_first(1));
  for (size_t k = 0; k < texts.size(); ++k, ok(base.seek_next())) {
    ok(base.load_header());
    EXPECT_TRUE(body(base) == "\x01MSGID: 2:5020/100 1234abcd\r" + texts[k]) << lengths[k];
    EXPECT_EQ(0, base.text_error()) << lengths[k];
  }
  // A position taken in one window is restored from another.
  load(base, 9);
  ok(base.rewind_text());
  for (int i = 0; i < 100000; ++i) base.read_char();
  const int32_t p = base.text_position();
  const char next = base.read_char();
  for (int i = 0; i < 500000; ++i) base.read_char();
  base.set_text_position(p);
  EXPECT_EQ(next, base.read_char());
}

TEST_F(SquishRead, ABodyCutShortInTheFileIsAReadFailure) {
  // The frame gives 5000 bytes of text without a NUL; the file ends after 3000 of them. Short
  // of that, a failed read of the second window: either way the text is not whole.
  AreaBuilder a;
  a.messages.resize(1);
  a.messages[0].text = std::string(5000, 't');
  a.messages[0].terminator = 0;
  a.build();
  Bytes cut = a.sqd;
  cut.resize(cut.size() - 2000);
  write_bytes(prefix() + ".sqd", cut);
  write_bytes(prefix() + ".sqi", a.sqi);
  {
    SquishBase base;
    open(base);
    load(base, 1);
    EXPECT_EQ(3000u, body(base).size());
    EXPECT_EQ(platform::dos::kReadFault, base.text_error());
  }
  a.messages[0].text = std::string(kBodyWindow + 100, 't');
  a.write(prefix());
  SquishBase base;
  open(base);
  load(base, 1);
  ok(base.rewind_text());
  test_host.add_fault({platform::Op::kRead, platform::dos::kGeneralFailure, ".sqd", 0, 1});
  size_t n = 0;
  while (base.read_char() != 0) ++n;
  EXPECT_EQ(size_t{kBodyWindow}, n);
  EXPECT_EQ(platform::dos::kGeneralFailure, base.text_error());
  // Rewinding reads it again, whole.
  EXPECT_EQ(size_t{kBodyWindow} + 100, body(base).size());
  EXPECT_EQ(0, base.text_error());
}

TEST_F(SquishRead, ReadLineWrapsAtTheLastSpace) {
  AreaBuilder a;
  a.messages.resize(1);
  a.messages[0].text = std::string("abc def ghi\rabcd  efg\rabcdefgh\r\n\x8Dz\r");
  a.write(prefix());
  SquishBase base;
  open(base);
  load(base, 1);
  ok(base.rewind_text());
  const struct {
    uint8_t max;
    const char* line;
    bool wrapped;
  } steps[] = {{6, "abc ", true},  {6, "def ", true}, {6, "ghi", false},
               {5, "abcd ", true}, {5, "efg", false}, {4, "abcd", true},
               {4, "efgh", true},  {4, "", false},    {80, "z", false}};
  for (const auto& s : steps) {
    EXPECT_EQ(s.line, base.read_line(s.max));
    EXPECT_EQ(s.wrapped, base.last_line_wrapped()) << s.line;
  }
  EXPECT_EQ("", base.read_line(80));
  EXPECT_TRUE(base.text_ended());
  // Positions can be taken and restored.
  ok(base.rewind_text());
  base.read_line(80);
  const int32_t p = base.text_position();
  EXPECT_EQ("abcd  efg", base.read_line(80));
  base.set_text_position(p);
  EXPECT_EQ("abcd  efg", base.read_line(80));
  EXPECT_EQ(0, base.read_line(0).size());
}

TEST_F(SquishRead, RewriteHeaderStoresAttributesAndTheHash) {
  AreaBuilder a;
  a.messages.resize(2);
  a.messages[1].to = "Fax Service";
  a.write(prefix());
  SquishBase base;
  open(base);
  load(base, 2);
  EXPECT_TRUE(base.is_echo_pending());
  base.set_received(true);
  base.set_echo_pending(false);
  ok(base.rewrite_header());
  Bytes d = read_bytes(prefix() + ".sqd");
  const uint32_t f = a.message_offsets[1];
  EXPECT_EQ(attr::kReceived | attr::kScanned, le32(d, f + 28));
  EXPECT_EQ(0u, le32(read_bytes(prefix() + ".sqi"), 12 + 8));
  EXPECT_EQ("", chain_problems(prefix()));

  ok(base.load_header());
  EXPECT_TRUE(base.is_received());
  EXPECT_FALSE(base.is_echo_pending());
  base.set_received(false);
  ok(base.rewrite_header());
  EXPECT_EQ(reference_hash("Fax Service"), le32(read_bytes(prefix() + ".sqi"), 12 + 8));
  d = read_bytes(prefix() + ".sqd");
  EXPECT_EQ(a.message_offsets[0], le32(d, f + 8));
  EXPECT_EQ("", chain_problems(prefix()));
}

TEST_F(SquishRead, RewriteHeaderKeepsLinksChangedElsewhere) {
  AreaBuilder a = write_area(2);
  SquishBase mine, theirs;
  open(mine);
  open(theirs);
  load(mine, 2);
  // Meanwhile another program appends a message behind the one loaded here.
  theirs.begin_new_message();
  theirs.set_to_name("Late");
  theirs.write_line("late");
  ASSERT_EQ(0, theirs.store_message());
  mine.set_private(true);
  ok(mine.rewrite_header());
  EXPECT_EQ("", chain_problems(prefix()));
  EXPECT_EQ(3, mine.message_count());
}

TEST_F(SquishRead, LastReadPointers) {
  AreaBuilder a;
  a.write(prefix());
  SquishBase base;
  open(base);
  EXPECT_EQ(0, base.last_read(3));
  base.set_last_read(10, 0x01020304);
  Bytes l = read_bytes(prefix() + ".sql");
  ASSERT_EQ(44u, l.size());
  EXPECT_EQ(Bytes(40, 0), Bytes(l.begin(), l.begin() + 40));
  EXPECT_EQ(0x01020304u, le32(l, 40));
  EXPECT_EQ(0x01020304, base.last_read(10));
  EXPECT_EQ(0, base.last_read(11));
  EXPECT_EQ(0, base.last_read(2));
  base.set_last_read(2, 7);
  EXPECT_EQ(7, base.last_read(2));
  EXPECT_EQ(44u, read_bytes(prefix() + ".sql").size());
  EXPECT_EQ(0, base.last_read(-1));
}

TEST_F(SquishRead, CorruptOffsetsAndLengthsGiveEmptyResults) {
  AreaBuilder a;
  a.messages.resize(3);
  a.messages[0].msg_length = 0xFFFFFFF0u;
  a.messages[0].control_length = 0xFFFFFFFFu;
  a.messages[1].msg_length = 10;  // shorter than a message header
  a.build();
  // The third entry points far beyond the file, a fourth is negative.
  Bytes index = a.sqi;
  put_u32(&index[24], 0x7FFFFF00u);
  RecordBuilder extra;
  extra.i32(-40).u32(9).u32(0);
  index.insert(index.end(), extra.data().begin(), extra.data().end());
  Bytes data = a.sqd;
  put_u32(&data[4], 4);  // num_msg
  write_bytes(prefix() + ".sqd", data);
  write_bytes(prefix() + ".sqi", index);
  SquishBase base;
  open(base);
  std::vector<uint16_t> codes;
  for (ok(base.seek_first(1)); base.seek_found(); ok(base.seek_next())) {
    codes.push_back(base.load_header());
    if (codes.back() != 0) continue;
    base.subject();
    // A length past the file still ends at the text's NUL; one below a header holds nothing.
    EXPECT_EQ(
        base.msg_number() == 1 ? std::vector<std::string>{"Text"} : std::vector<std::string>{},
        lines(base));
    EXPECT_EQ(0, base.text_error());
  }
  EXPECT_EQ((std::vector<uint16_t>{0, 0, platform::dos::kReadFault, kErrBadLink}), codes);
  ok(base.seek_first(10));
  EXPECT_EQ(kErrNotLoaded, base.load_header());
  EXPECT_EQ("", base.subject());
  EXPECT_EQ(kErrNotLoaded, base.rewind_text());
  EXPECT_EQ(0, base.read_char());
  EXPECT_TRUE(base.text_ended());
  // Neither the message past the end of the file nor the one at a negative offset is deleted.
  for (int32_t n : {9, 3}) {
    ok(base.seek_first(n));
    EXPECT_NE(0, base.load_header());
    EXPECT_EQ(kErrNotLoaded, base.delete_message());
    EXPECT_EQ(4, base.message_count());
  }
  EXPECT_EQ(data, read_bytes(prefix() + ".sqd"));
}

TEST_F(SquishRead, AnIndexThatDoesNotLoadIsNeverTakenForAnEmptyOne) {
  // Read and size query of the index failing: the walks report it, and a change refuses
  // rather than write back an index of none.
  const platform::Op ops[] = {platform::Op::kRead, platform::Op::kSize};
  for (platform::Op op : ops) {
    SCOPED_TRACE(static_cast<int>(op));
    AreaBuilder a = write_area(2);
    SquishBase base;
    open(base);
    load(base, 1);
    test_host.add_fault({op, platform::dos::kReadFault, ".sqi", 0, -1});
    EXPECT_EQ(platform::dos::kReadFault, base.delete_message());
    EXPECT_EQ(platform::dos::kReadFault, base.rewrite_header());
    base.begin_new_message();
    base.write_line("text");
    EXPECT_EQ(platform::dos::kReadFault, base.store_message());
    EXPECT_EQ(platform::dos::kReadFault, base.seek_first(1));
    EXPECT_FALSE(base.seek_found());
    EXPECT_EQ(platform::dos::kReadFault, base.find_addressed_first("Recipient", ""));
    EXPECT_FALSE(base.find_addressed_found());
    EXPECT_EQ(a.sqd, read_bytes(prefix() + ".sqd"));
    EXPECT_EQ(a.sqi, read_bytes(prefix() + ".sqi"));
    test_host.clear_faults();
    SquishBase again;
    again.set_base_path(prefix());
    test_host.add_fault({op, platform::dos::kReadFault, ".sqi", 0, -1});
    EXPECT_EQ(platform::dos::kReadFault, again.open_base());
    test_host.clear_faults();
  }
}

TEST_F(SquishRead, AFailedWriteStopsTheDeletionAndTheNextLockRepairsIt) {
  // The deletion of message 2 writes message 1, message 3, the last free frame and its own
  // frame, then the index and the base header; each of those writes fails in turn.
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    AreaBuilder a;
    a.messages.resize(3);
    a.messages[1].subject = "KILL";
    a.free_lengths = {300};
    a.write(prefix());
    SquishBase base;
    open(base);
    load(base, 2);
    test_host.add_fault({platform::Op::kWrite, platform::dos::kDiskFull, "", k, 1});
    EXPECT_EQ(platform::dos::kDiskFull, base.delete_message());
    EXPECT_FALSE(base.locked());
    test_host.clear_faults();
    ASSERT_TRUE(base.lock_base());
    EXPECT_TRUE(base.unlock_base());
    EXPECT_EQ("", chain_problems(prefix()));
    // Until the index was written the message stays; after it, it is gone.
    std::vector<std::string> subjects;
    for (ok(base.seek_first(1)); base.seek_found(); ok(base.seek_next())) {
      ok(base.load_header());
      subjects.push_back(base.subject());
    }
    EXPECT_EQ(k < 5 ? 3u : 2u, subjects.size());
    EXPECT_EQ(k < 5, std::count(subjects.begin(), subjects.end(), "KILL") == 1);
  }
}

TEST_F(SquishRead, ABaseHeaderThatCannotBeReadUnderTheLockChangesNothing) {
  AreaBuilder a = write_area(2);
  SquishBase base;
  open(base);
  load(base, 1);
  test_host.add_fault({platform::Op::kRead, platform::dos::kReadFault, ".sqd", 0, 1});
  EXPECT_FALSE(base.lock_base());
  ok(base.delete_message());  // takes the lock again, and reads the header this time
  EXPECT_EQ(1, base.message_count());
  EXPECT_EQ("", chain_problems(prefix()));
  test_host.add_fault({platform::Op::kRead, platform::dos::kReadFault, ".sqd", 0, 1});
  base.begin_new_message();
  base.write_line("text");
  EXPECT_EQ(platform::dos::kReadFault, base.store_message());
  EXPECT_EQ(1, base.message_count());
  EXPECT_EQ("", chain_problems(prefix()));
  // The lock was released again.
  SquishBase other;
  open(other);
  EXPECT_TRUE(other.lock_base());
  EXPECT_TRUE(other.unlock_base());
}

}  // namespace
