// Squish message writing: frame placement, best fit from the free chain, trimming to max_msg,
// cuts of body and names, a refused store, and mixed stores and deletions that must keep both
// chains and the index consistent.
#include <filesystem>
#include <random>

#include "msgbase/area_factory.h"
#include "msgbase/squish/squish_base.h"
#include "msgbase/squish/squish_test_fixture.h"

using namespace squish;

using namespace squish_test;

namespace {

// Fixture for tests that write through SquishBase and then judge the result twice: from the raw
// bytes of the .sqd and .sqi files, and by reading the message back through the same object. The
// raw checks use fixed offsets: a base header of 256 bytes, frame headers of 28 bytes, message
// headers of 238 bytes and index entries of 12 bytes. An area comes either from create_and_open,
// which starts empty, or from an AreaBuilder or the peer sample, which gives a known layout to
// store into. chain_problems returns an empty string when it finds nothing wrong.
class SquishWrite : public SquishAreaTest {
 protected:
  // A new, empty area at prefix(), opened.
  void create_and_open(SquishBase& base) {
    base.set_base_path(prefix());
    ASSERT_EQ(0, base.create_base(0, 0));
    ASSERT_EQ(0, base.open_base());
  }
  // Composes and stores a message whose text is `text` (no CR added).
  static uint16_t store(SquishBase& base, const std::string& to, const std::string& text) {
    // begin_new_message comes first, so the fields and text set below belong to this message. The
    // result of store_message is returned rather than asserted, because some tests expect a
    // refusal.
    base.begin_new_message();
    base.set_from_name("Writer");
    base.set_to_name(to);
    base.set_subject("About " + to);
    base.set_date_text("12-22-26");
    base.set_time_text("10:30");
    base.write_text(text);
    return base.store_message();
  }
};

TEST_F(SquishWrite, FirstMessageOfANewArea) {
  SquishBase base;
  create_and_open(base);
  base.begin_new_message();
  base.set_from_name("Alice Sender");
  base.set_to_name("Fax Service");
  base.set_subject("ZOZORUR: 555-0101 / Invoice");
  base.set_orig_addr({2, 5020, 100, 1});
  base.set_dest_addr({2, 5020, 200, 0});
  base.set_date_text("05-17-23");
  base.set_time_text("09:15");
  base.set_private(true);
  base.set_local(true);
  base.set_reply_to(7);
  base.set_first_reply(9);
  base.write_line("Hello");
  base.write_control_line("\x01PATH: 5020/100");
  ASSERT_EQ(0, base.store_message());
  EXPECT_FALSE(base.locked());
  EXPECT_EQ("", chain_problems(prefix()));

  const std::string text = "Hello\r\x01PATH: 5020/100\r";
  // Message header, text and the closing NUL: 238 + 22 + 1 = 261. The frame header's 28 bytes are
  // not part of this length, so the file ends at 256 + 28 + 261 = 545.
  const uint32_t needed = 238 + static_cast<uint32_t>(text.size()) + 1;
  const Bytes d = read_bytes(prefix() + ".sqd");
  EXPECT_EQ(1u, le32(d, 4));
  // The number the next message will get, already one past the message just stored.
  EXPECT_EQ(2u, le32(d, 20));
  // A single message is both the first and the last of the chain, so both links name the frame at
  // 256, right behind the base header.
  EXPECT_EQ(256u, le32(d, 104));
  EXPECT_EQ(256u, le32(d, 108));
  EXPECT_EQ(256u + 28 + needed, le32(d, 120));
  EXPECT_EQ(size_t{256 + 28 + needed}, d.size());
  // Frame header and message header, field by field.
  EXPECT_EQ(0xAFAE4453u, le32(d, 256));
  // The room in the frame and the length in use are equal here, because a frame placed at the end
  // is made exactly as long as needed.
  EXPECT_EQ(needed, le32(d, 256 + 12));
  EXPECT_EQ(needed, le32(d, 256 + 16));
  // No control line came before the text, so the control area is empty, without even a NUL.
  EXPECT_EQ(0u, le32(d, 256 + 20));
  const size_t h = 256 + 28;
  EXPECT_EQ(attr::kPrivate | attr::kLocal, le32(d, h));
  // An address is four 16-bit words: zone, net, node and point at +0, +2, +4 and +6. The sender's
  // starts at 148 and the recipient's at 156.
  EXPECT_EQ(5020, le16(d, h + 148 + 2));
  EXPECT_EQ(1, le16(d, h + 148 + 6));
  EXPECT_EQ(200, le16(d, h + 156 + 4));
  // 2023-05-17 09:15:00: date word first.
  EXPECT_EQ(((2023 - 1980) << 9 | 5 << 5 | 17), le16(d, h + 164));
  // A packed time holds the hour from bit 11, the minute from bit 5 and half the seconds below
  // that; "09:15" has no seconds, so the low bits are 0.
  EXPECT_EQ((9 << 11 | 15 << 5), le16(d, h + 166));
  // The fixed clock: 2026-12-22 10:30:14 as packed.
  EXPECT_EQ(((2026 - 1980) << 9 | 12 << 5 | 22), le16(d, h + 168));
  EXPECT_EQ(7u, le32(d, h + 174));
  EXPECT_EQ(9u, le32(d, h + 178));
  EXPECT_EQ(0u, le32(d, h + 214));
  EXPECT_EQ("17 May 23  09:15:00", std::string(reinterpret_cast<const char*>(&d[h + 218])));
  EXPECT_EQ(text, std::string(reinterpret_cast<const char*>(&d[h + 238])));
  const Bytes x = read_bytes(prefix() + ".sqi");
  ASSERT_EQ(12u, x.size());
  // An index entry is the frame's offset, the message number and the hash of the recipient's name.
  EXPECT_EQ(256u, le32(x, 0));
  EXPECT_EQ(1u, le32(x, 4));
  EXPECT_EQ(reference_hash("Fax Service"), le32(x, 8));

  EXPECT_EQ(1, base.msg_number());  // the cursor stands on the new message
  load(base, 1);
  EXPECT_EQ("Alice Sender", base.from_name());
  EXPECT_EQ("05-17-23", base.date_text());
  EXPECT_EQ("09:15:00", base.time_text());
  EXPECT_EQ(7, base.reply_to());
  EXPECT_EQ(9, base.first_reply());
  EXPECT_EQ(text, body(base));
}

// The first text line decides where control lines go: those written before it are gathered in the
// control area without CRs, each opened by its byte 1, while later ones stay in the text and end
// in CR.
TEST_F(SquishWrite, ControlLinesBeforeTheTextGoIntoTheControlArea) {
  SquishBase base;
  create_and_open(base);
  base.begin_new_message();
  base.set_to_name("Fax Service");
  base.write_control_line("\x01MSGID: 2:5020/100 12345678");
  base.write_control_line("PID: RelayDoc 1.0");  // without its byte 1
  base.write_line("Hello");
  base.write_control_line("\x01PATH: 5020/100");  // after the text: it stays there
  ASSERT_EQ(0, base.store_message());
  EXPECT_EQ("", chain_problems(prefix()));

  // As the layout has it: the control area after the message header, ended by a NUL.
  const std::string control =
      "\x01MSGID: 2:5020/100 12345678\x01PID: RelayDoc 1.0" + std::string(1, '\0');
  // The NUL is appended as a counted string, because one inside a literal would end the conversion
  // to std::string; the comparisons below pass explicit lengths for the same reason.
  const std::string text = "Hello\r\x01PATH: 5020/100\r" + std::string(1, '\0');
  const Bytes d = read_bytes(prefix() + ".sqd");
  ASSERT_EQ(size_t{256 + 28 + 238} + control.size() + text.size(), d.size());
  // The length in use covers header, control area and text: 238 + 46 + 23 = 307. The control
  // length at +20 counts its own NUL: 27 + 18 + 1 = 46.
  EXPECT_EQ(238u + control.size() + text.size(), le32(d, 256 + 16));
  EXPECT_EQ(control.size(), le32(d, 256 + 20));
  EXPECT_EQ(control,
            std::string(reinterpret_cast<const char*>(&d[256 + 28 + 238]), control.size()));
  EXPECT_EQ(text, std::string(reinterpret_cast<const char*>(&d[256 + 28 + 238 + control.size()]),
                              text.size()));

  // Read back: the control lines first, then the text with its own.
  load(base, 1);
  ok(base.rewind_text());
  std::vector<std::string> lines;
  // The end shows after a read that found nothing more, so the loop tests it after reading and
  // drops that last result.
  for (std::string line = base.read_line(80); !base.text_ended(); line = base.read_line(80))
    lines.push_back(line);
  EXPECT_EQ((std::vector<std::string>{"\x01MSGID: 2:5020/100 12345678", "\x01PID: RelayDoc 1.0",
                                      "Hello", "\x01PATH: 5020/100"}),
            lines);
  ok(base.rewind_text());
  // Both leading control lines are passed over on the way to the first visible one.
  EXPECT_EQ("Hello", base.read_visible_line(80));
}

TEST_F(SquishWrite, APeerMessageCopiedKeepsItsControlLines) {
  // Message 1 of the other program's area into a JAM area, line by line as a copy makes it.
  copy_peer_sample(prefix());
  SquishBase base;
  open(base);
  load(base, 1);
  ok(base.rewind_text());
  std::unique_ptr<MessageBase> jam = make_message_base("J" + dir.file("jam"));
  ASSERT_TRUE(jam);
  jam->set_base_path(dir.file("jam"));
  ASSERT_EQ(0, jam->create_base(0, 0));
  ASSERT_EQ(0, jam->open_base());
  jam->begin_new_message();
  jam->set_to_name(base.to_name());
  jam->set_subject(base.subject());
  for (std::string line = base.read_line(80); !base.text_ended(); line = base.read_line(80)) {
    // The line must be known not to be empty before its first byte is looked at; a blank line of
    // the text is copied as text.
    if (!line.empty() && line[0] == kControlChar)
      jam->write_control_line(line);
    else
      jam->write_line(line);
  }
  ASSERT_EQ(0, jam->store_message());
  ok(jam->seek_first(1));
  ok(jam->load_header());
  ok(jam->rewind_text());
  std::vector<std::string> kept;
  for (std::string line = jam->read_line(80); !jam->text_ended(); line = jam->read_line(80))
    if (!line.empty() && line[0] == kControlChar) kept.push_back(line);
  // The lines are searched for rather than compared in order, so the test does not depend on where
  // JAM puts them. The message prints want + 1 to leave out the unprintable byte 1.
  for (const char* want : {"\x01MSGID: 2:5020/100 00001001", "\x01PID: lsmsg 1", "\x01TZUTC: 0300"})
    EXPECT_NE(kept.end(), std::find(kept.begin(), kept.end(), want)) << want + 1;
  EXPECT_EQ(0, jam->close_base());
}

// A free frame must be strictly larger than needed to be reused. With needed = 238 + 101 = 339, a
// frame of 339 is passed over and one of 340 is taken; of 839, 389, 389 and 339 the first 389
// wins; of 338 and 348 it is the 348.
TEST_F(SquishWrite, BestFitTakesTheSmallestFreeFrameLargerThanNeeded) {
  const std::string text(100, 't');
  const uint32_t needed = 238 + 101;
  const struct {
    std::vector<uint32_t> free_lengths;
    int taken;  // index into the free frames, -1: placed at the end
  } cases[] = {
      {{needed}, -1},
      {{needed + 1}, 0},
      {{needed + 500, needed + 50, needed + 50, needed}, 1},
      {{needed - 1, needed + 9}, 1},
  };
  for (const auto& c : cases) {
    AreaBuilder a;
    a.messages.resize(2);
    a.free_lengths = c.free_lengths;
    a.write(prefix());
    SquishBase base;
    open(base);
    ASSERT_EQ(0, store(base, "To", text));
    EXPECT_EQ("", chain_problems(prefix()));
    const Bytes d = read_bytes(prefix() + ".sqd");
    const Bytes x = read_bytes(prefix() + ".sqi");
    // The area starts with two messages, so the new one has the third index entry, at 2 * 12 = 24.
    const uint32_t at = le32(x, 24);
    if (c.taken < 0) {
      // No frame fits: the new one starts where the file ended, and the end of frames moves on by
      // 28 + 339.
      EXPECT_EQ(a.sqd.size(), at);
      EXPECT_EQ(a.sqd.size() + 28 + needed, le32(d, 120));
    } else {
      EXPECT_EQ(a.free_offsets[c.taken], at);
      // The reused frame is not split: its room stays as it was, the used length becomes 339, and
      // the end of frames does not move.
      EXPECT_EQ(c.free_lengths[c.taken], le32(d, at + 12));  // keeps its room
      EXPECT_EQ(needed, le32(d, at + 16));
      EXPECT_EQ(a.sqd.size(), le32(d, 120));
    }
    load(base, 3);
    EXPECT_EQ(text, body(base));
  }
}

// With max_msg at 3, a fourth message pushes out the oldest one that skip_msg does not protect.
// Skip 0 removes message 1; skip 1 spares message 1 and removes message 2.
TEST_F(SquishWrite, TrimsToMaxMsgLeavingTheSparedOnes) {
  const struct {
    uint32_t skip;
    std::vector<int32_t> left;
  } cases[] = {{0, {2, 3, 4}}, {1, {1, 3, 4}}};
  for (const auto& c : cases) {
    AreaBuilder a;
    a.messages.resize(3);
    a.max_msg = 3;
    a.skip_msg = c.skip;
    a.write(prefix());
    SquishBase base;
    open(base);
    ASSERT_EQ(0, store(base, "Fourth", "text"));
    EXPECT_EQ("", chain_problems(prefix()));
    EXPECT_EQ(3, base.message_count());
    std::vector<int32_t> left;
    for (ok(base.seek_first(1)); base.seek_found(); ok(base.seek_next()))
      left.push_back(base.msg_number());
    EXPECT_EQ(c.left, left);
    const Bytes d = read_bytes(prefix() + ".sqd");
    // The message removed has index c.skip, counted from 0. Its frame now heads the free chain,
    // and the 1 at +24 marks it as free.
    EXPECT_EQ(a.message_offsets[c.skip], le32(d, 112));
    EXPECT_EQ(1, le16(d, a.message_offsets[c.skip] + 24));
  }
}

// One body is above 32767 bytes and the other above 65535, so a length held in 16 bits would show.
// Names are cut to 34 characters and the subject to 71.
TEST_F(SquishWrite, BodiesAreStoredWholeAndNamesAreCut) {
  SquishBase base;
  create_and_open(base);
  const std::string to(40, 'r');
  std::string text;
  // The pattern repeats every 23 bytes, which shares no factor with a power of two, so a block
  // written at a place off by such a distance would not match.
  for (size_t i = 0; i < (1u << 20); ++i) text.push_back(static_cast<char>('a' + i % 23));
  // Start of the frame under test. Nothing is deleted here, so the frames follow one another: the
  // first at 256, the second at 256 + 28 + 238 + 40001 = 40523.
  uint32_t at = 256;
  for (const std::string& t : {std::string(40000, 'b'), text}) {
    base.begin_new_message();
    base.set_to_name(to);
    base.set_from_name(std::string(50, 'f'));
    base.set_subject(std::string(80, 's'));
    base.write_text(t);
    ASSERT_EQ(0, base.store_message());
    EXPECT_EQ("", chain_problems(prefix()));
    const Bytes d = read_bytes(prefix() + ".sqd");
    EXPECT_EQ(238u + t.size() + 1, le32(d, at + 16));
    EXPECT_EQ(t, std::string(reinterpret_cast<const char*>(&d[at + 28 + 238]), t.size()));
    EXPECT_EQ(0, d[at + 28 + 238 + t.size()]);
    load(base, base.msg_number());
    EXPECT_EQ(to.substr(0, 34), base.to_name());
    EXPECT_EQ(std::string(34, 'f'), base.from_name());
    EXPECT_EQ(std::string(71, 's'), base.subject());
    EXPECT_TRUE(body(base) == t);
    // No date or time given: year 2000, month and day 0.
    EXPECT_EQ((2000 - 1980) << 9, le16(d, at + 28 + 164));
    at += 28 + 238 + static_cast<uint32_t>(t.size()) + 1;
  }
  // The hash is taken from the name as stored, after the cut to 34 characters, not from the 40
  // characters passed in.
  EXPECT_EQ(reference_hash(to.substr(0, 34)), le32(read_bytes(prefix() + ".sqi"), 8));
}

TEST_F(SquishWrite, ABodyThatWouldEndPastTheLastOffsetIsRefused) {
  // The frames end 600 bytes below 2^31 (a sparse data file): a body of 300 bytes fits there,
  // one of 400 would end where no index entry or position can name it.
  AreaBuilder a;
  a.messages.resize(1);
  // Built in memory and not written yet, so that the end of frames in the header can be patched
  // before the files are made.
  a.build();
  const uint32_t end = 0x7FFFFFFFu - 600;
  put_u32(&a.sqd[120], end);
  write_bytes(prefix() + ".sqd", a.sqd);
  write_bytes(prefix() + ".sqi", a.sqi);
  // Gives the file the size that the patched header claims, without writing two gigabytes of data.
  std::filesystem::resize_file(prefix() + ".sqd", end);
  SquishBase base;
  open(base);
  // With its NUL this body takes 28 + 238 + 400 = 666 bytes, 66 more than the 600 left. The body
  // of 300 further down takes 566 and fits.
  EXPECT_EQ(kErrTooLong, store(base, "To", std::string(400 - 1, 'x')));
  // A refused store must change neither file, and the same open base must still accept the smaller
  // message afterwards.
  EXPECT_EQ(uint64_t{end}, std::filesystem::file_size(prefix() + ".sqd"));
  EXPECT_EQ(a.sqi, read_bytes(prefix() + ".sqi"));
  ASSERT_EQ(0, store(base, "To", std::string(300 - 1, 'x')));
  EXPECT_EQ(uint64_t{end} + 28 + 238 + 300, std::filesystem::file_size(prefix() + ".sqd"));
  std::filesystem::remove(prefix() + ".sqd");
}

// The free frame of 1000 bytes would suit the message, which needs 243. The data file must still
// be unchanged, so the check of the index has to come before the frame is taken from the free
// chain.
TEST_F(SquishWrite, StoreIsRefusedWhenTheIndexCannotTakeTheEntry) {
  // The base header counts five messages, the index holds three of them.
  AreaBuilder a;
  a.messages.resize(3);
  a.free_lengths = {1000};
  a.num_msg = 5;
  a.write(prefix());
  SquishBase base;
  open(base);
  EXPECT_EQ(kErrNoIndex, store(base, "To", "text"));
  EXPECT_EQ(a.sqd, read_bytes(prefix() + ".sqd"));
  EXPECT_EQ(a.sqi, read_bytes(prefix() + ".sqi"));
  // The refusal must also give back the lock that the store took for itself.
  EXPECT_FALSE(base.locked());
}

TEST_F(SquishWrite, MixedStoresAndDeletionsStayConsistent) {
  SquishBase base;
  create_and_open(base);
  // A fixed seed makes the run repeatable, so a step number in a failure leads to the same state
  // again.
  std::mt19937 rng(7);
  // Stays in ascending order of number: stores append a growing number and deletions keep the
  // order of the rest. The final scan relies on this to compare by position.
  std::vector<std::pair<int32_t, std::string>> expected;  // number, text
  int32_t next = 1;
  for (int step = 0; step < 300; ++step) {
    const bool remove = !expected.empty() && rng() % 3 == 0;
    if (remove) {
      const size_t pick = rng() % expected.size();
      ok(base.seek_first(expected[pick].first));
      // Must hold before the deletion, or the test would delete some other message than the one it
      // strikes from its list.
      ASSERT_EQ(expected[pick].first, base.msg_number());
      ok(base.load_header());
      ok(base.delete_message());
      expected.erase(expected.begin() + static_cast<long>(pick));
    } else {
      const std::string text(rng() % 700, static_cast<char>('a' + step % 26));
      ASSERT_EQ(0, store(base, "R" + std::to_string(next), text));
      // Numbers are not reused, even when the highest message has been deleted, so next advances
      // with stores and never goes back.
      expected.push_back({next++, text});
    }
    const std::string problems = chain_problems(prefix());
    ASSERT_EQ("", problems) << "step " << step;
  }
  size_t i = 0;
  for (ok(base.seek_first(1)); base.seek_found(); ok(base.seek_next()), ++i) {
    // Stops before expected is read past its end if the area holds too many messages; the count
    // after the loop catches too few.
    ASSERT_LT(i, expected.size());
    EXPECT_EQ(expected[i].first, base.msg_number());
    ok(base.load_header());
    EXPECT_EQ("R" + std::to_string(expected[i].first), base.to_name());
    EXPECT_EQ(expected[i].second, body(base));
  }
  EXPECT_EQ(expected.size(), i);
}

// The sample holds messages 1 to 6. Under one lock the test adds 7, deletes 2 and adds 8, so later
// steps must see the earlier changes in memory.
TEST_F(SquishWrite, StoresUnderTheCallersLockAndIntoThePeerSample) {
  copy_peer_sample(prefix());
  SquishBase base;
  open(base);
  ASSERT_TRUE(base.lock_base());
  ASSERT_EQ(0, store(base, "Recipient 7", "seven\r"));
  load(base, 2);
  ok(base.delete_message());
  ASSERT_EQ(0, store(base, "Recipient 8", "eight\r"));
  EXPECT_TRUE(base.locked());
  // Nothing reaches the index file before the lock is released.
  EXPECT_EQ(72u, read_bytes(prefix() + ".sqi").size());
  EXPECT_TRUE(base.unlock_base());
  EXPECT_EQ("", chain_problems(prefix()));
  std::vector<int32_t> numbers;
  for (ok(base.seek_first(1)); base.seek_found(); ok(base.seek_next()))
    numbers.push_back(base.msg_number());
  EXPECT_EQ((std::vector<int32_t>{1, 3, 4, 5, 6, 7, 8}), numbers);
  load(base, 8);
  EXPECT_EQ("eight\r", body(base));
}

TEST_F(SquishWrite, StoresUnderOneLockLoadTheIndexOnceAndWriteOnlyTheNewEntries) {
  AreaBuilder a = write_area(3000);
  SquishBase base;
  open(base);
  ASSERT_TRUE(base.lock_base());
  // The index file is not read again while the lock is held.
  test_host.add_fault({platform::Op::kRead, platform::dos::kReadFault, ".sqi", 0, -1});
  for (int i = 0; i < 500; ++i) ASSERT_EQ(0, store(base, "R" + std::to_string(i), "text\r")) << i;
  test_host.clear_faults();
  // Counting starts after the stores, so that just the writes made by the unlock are compared
  // below.
  test_host.reset_calls();
  EXPECT_TRUE(base.unlock_base());
  // The 500 new entries in one write, and the base header in another.
  EXPECT_EQ(2u, test_host.calls(platform::Op::kWrite));
  EXPECT_EQ("", chain_problems(prefix()));
  const Bytes x = read_bytes(prefix() + ".sqi");
  ASSERT_EQ(size_t{3500} * 12, x.size());
  // The 3000 old entries must be unchanged byte for byte; the new ones follow, the last at 3499 *
  // 12.
  EXPECT_EQ(a.sqi, Bytes(x.begin(), x.begin() + static_cast<long>(a.sqi.size())));
  EXPECT_EQ(3500u, le32(x, 3499 * 12 + 4));
}

TEST_F(SquishWrite, AnAreaOfTwentyThousandMessagesIsScannedAndExportedCompletely) {
  AreaBuilder a;
  a.messages.resize(20000);
  for (size_t i = 0; i < a.messages.size(); ++i) {
    FixtureMessage& m = a.messages[i];
    // An even i is an odd message number, so messages 1, 3, 5 and so on match the export and the
    // even numbers stay.
    m.subject = i % 2 == 0 ? "ZOZORUR: 555-" + std::to_string(1000 + i % 9000) : "Other";
    m.text = "Body of " + std::to_string(i + 1) + "\r";
  }
  a.write(prefix());
  SquishBase base;
  open(base);
  EXPECT_EQ(20000, base.message_count());
  int scanned = 0, exported = 0;
  // Messages are deleted while the scan stands on them. seek_next must go on from the deleted one
  // without skipping or repeating a message, which the count of 20000 proves.
  for (ok(base.seek_first(1)); base.seek_found(); ok(base.seek_next())) {
    ++scanned;
    ok(base.load_header());
    // rfind with position 0 can match at the start alone, so this is a test for a prefix that does
    // not search the whole subject.
    if (base.subject().rfind("ZOZORUR:", 0) != 0) continue;
    ok(base.rewind_text());
    const std::string line = base.read_line(80);
    // The body names its own message number, so a text read from another message's frame would
    // show.
    ASSERT_EQ("Body of " + std::to_string(base.msg_number()), line);
    ok(base.delete_message());
    ++exported;
  }
  EXPECT_EQ(20000, scanned);
  EXPECT_EQ(10000, exported);
  EXPECT_EQ(10000, base.message_count());
  EXPECT_EQ("", chain_problems(prefix()));
  ok(base.seek_first(1));
  // Message 1 was exported and deleted, so the first one left is 2; number 20000 is even and
  // remains the highest.
  EXPECT_EQ(2, base.msg_number());
  EXPECT_EQ(20000, base.highest_active_number());
}

}  // namespace
