// The Hudson scan step against the step through the operations, over bases laid out field by
// field that cross the index cache and the header window and hold every kind of entry the walk
// passes over or votes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <tuple>

#include "msgbase/hudson/hudson_base.h"
#include "msgbase/hudson/hudson_test_fixture.h"
#include "tests/support/scan_step_check.h"

using platform::FaultRule;
using platform::Op;

namespace {

const SubjectKey kKey{0, 8, "ZOZORUR:"};
const char* const kFiles[] = {"msginfo.bbs", "msgidx.bbs", "msgtoidx.bbs", "msghdr.bbs",
                              "msgtxt.bbs"};

// Message i of a mixed base: most pass, some carry the key in one of the ways a subject can,
// some are entries the walk passes over or has to vote on.
FixtureMessage mixed(int i) {
  FixtureMessage m;
  m.number = static_cast<uint16_t>(i + 1);
  m.to = "Fax Gate";
  m.from = "Sender " + std::to_string(i);
  m.subject = "Re: weekly node list update " + std::to_string(i);
  m.blocks = {"Line one of " + std::to_string(i) + "\rLine two\r"};
  if (i % 2 == 0) m.blocks.push_back(std::string(200, 'w'));  // ends with a line that wraps
  m.orig_zone = 2;
  m.orig_net = static_cast<uint16_t>(i);
  m.cost = static_cast<uint16_t>(i * 3);
  if (i % 11 == 0) m.subject = "ZOZORUR: 5551234/Order " + std::to_string(i);
  if (i % 13 == 0) m.subject = "zozorur: 5551234";       // the key in lower case
  if (i % 17 == 0) m.subject = "Fwd: ZOZORUR: 5550000";  // the key further on
  if (i % 19 == 0) m.subject = "ZOZORU";                 // shorter than the key
  if (i % 9 == 0) m.board = 2;                           // another board
  if (i % 7 == 0) m.index_number = 0xFFFF;               // a deleted entry
  if (i % 31 == 0) m.msg_attr = 0x01 | 0x08;             // deleted, private, index live
  if (i % 23 == 0) {  // the header names another number than its index entry
    m.index_number = i + 1;
    m.number = static_cast<uint16_t>(30000 + i);
  }
  if (i % 97 == 0) m.index_number = 60000;   // far too high: outvoted
  if (i % 89 == 0) m.index_number = 3;       // far too low: passed over
  if (i % 101 == 0) m.index_number = i - 2;  // a little low, after its voters
  return m;
}

std::vector<FixtureMessage> mixed_base(int count) {
  std::vector<FixtureMessage> messages;
  for (int i = 0; i < count; ++i) messages.push_back(mixed(i));
  return messages;
}

// Bases of {number, board, subject carries the key} entries, body "Body".
std::vector<FixtureMessage> entries(const std::vector<std::tuple<uint16_t, uint8_t, bool>>& list) {
  std::vector<FixtureMessage> messages;
  for (auto [number, board, key] : list) {
    FixtureMessage m;
    m.number = number;
    m.board = board;
    m.subject = key ? "ZOZORUR: 5551234" : "Weekly";
    m.blocks = {"Body\r"};
    messages.push_back(m);
  }
  return messages;
}

// What a step left: the stop, and the base as the operations after it show it.
struct Left {
  ScanStop stop;
  bool found = false;
  int32_t position = 0, number = 0;
  std::string subject, unread, after;
  uint16_t text_error = 0, rewind_code = 0;
  NetAddress orig;
  std::vector<std::string> lines;

  bool operator==(const Left& o) const {
    return std::tie(stop.passed, stop.seek_code, stop.found, stop.load_code, stop.number, found,
                    position, number, subject, unread, after, text_error, rewind_code, orig.point,
                    lines) == std::tie(o.stop.passed, o.stop.seek_code, o.stop.found,
                                       o.stop.load_code, o.stop.number, o.found, o.position,
                                       o.number, o.subject, o.unread, o.after, o.text_error,
                                       o.rewind_code, o.orig.point, o.lines);
  }
};

std::ostream& operator<<(std::ostream& out, const Left& l) {
  return out << "{passed " << l.stop.passed << " seek " << l.stop.seek_code << " found "
             << l.stop.found << "/" << l.found << " number " << l.stop.number << "/" << l.number
             << " position " << l.position << " subject '" << l.subject << "' after '" << l.after
             << "'}";
}

// Steps over `base`, its own (`own`) or through the operations, from the first message and
// then each from where the one before left the base (also after a failed walk), with other
// operations between them: `between` for the k-th stop, which tells what they found.
template <class Between>
std::vector<Left> steps(HudsonBase& base, bool own, const SubjectKey& key, Between between) {
  std::vector<Left> out;
  for (int k = 0; k < 5000; ++k) {
    Left l;
    if (own)
      base.scan_step(k == 0 ? 1 : 0, key, l.stop);
    else
      take_scan_step(base, k == 0 ? 1 : 0, key, l.stop);
    l.found = base.seek_found();
    l.position = base.position();
    l.number = base.msg_number();
    l.subject = base.subject();
    l.text_error = base.text_error();
    base.orig_addr(l.orig);
    l.unread = base.read_line(80);  // before any rewind: the body of no earlier message
    l.rewind_code = base.rewind_text();
    while (!base.text_ended() && l.lines.size() < 100) l.lines.push_back(base.read_line(80));
    const bool end = l.stop.seek_code == 0 && !l.stop.found;
    if (!end) l.after = between(base, k);
    out.push_back(l);
    if (end) break;
  }
  return out;
}

class HudsonScanTest : public HostTest {
 protected:
  // Two copies of one base, a/ and b/.
  void write_both(const std::vector<FixtureMessage>& messages) {
    for (const char* side : {"a", "b"}) {
      make_dir(dir.file(side));
      write_fixture_base(dir.file(side), messages);
    }
  }
  // `edit` applied to the file `name` of both copies.
  template <class Edit>
  void edit_both(const char* name, Edit edit) {
    for (const char* side : {"a", "b"}) edit(dir.file(side) + "/" + name);
  }
  // Done once both copies are open: what the open would refuse, or failures to inject.
  std::function<void()> after_open = [] {};
  // Fails the read after the first `skip` of the file named `file` in each copy, once open.
  void fail_read_after_open(const std::string& file, int skip) {
    after_open = [this, file, skip] {
      for (const char* side : {"a/", "b/"})
        test_host.add_fault(
            FaultRule{Op::kRead, platform::dos::kReadFault, std::string(side) + file, skip, 1});
    };
  }
  // steps() over both copies, with the same operations between the steps.
  // `seen`, when given, gets the stops of the walk through the operations.
  template <class Between>
  void expect_same_steps(const SubjectKey& key, Between between,
                         std::vector<Left>* seen = nullptr) {
    HudsonBase fast, reference;
    fast.set_base_path("001" + dir.file("a"));
    reference.set_base_path("001" + dir.file("b"));
    ASSERT_EQ(fast.open_base(), 0);
    ASSERT_EQ(reference.open_base(), 0);
    after_open();
    const std::vector<Left> got = steps(fast, true, key, between);
    const std::vector<Left> want = steps(reference, false, key, between);
    test_host.clear_faults();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "stop " << i;
    if (seen != nullptr) *seen = want;
    EXPECT_EQ(fast.close_base(), 0);
    EXPECT_EQ(reference.close_base(), 0);
  }
  void expect_same(const SubjectKey& key, bool delete_matches, const std::string& board = "001") {
    HudsonBase fast, reference;
    fast.set_base_path(board + dir.file("a"));
    reference.set_base_path(board + dir.file("b"));
    ASSERT_EQ(fast.open_base(), 0);
    ASSERT_EQ(reference.open_base(), 0);
    after_open();
    scancheck::expect_same_scan(fast, reference, key, delete_matches);
    test_host.clear_faults();
    EXPECT_EQ(fast.close_base(), 0);
    EXPECT_EQ(reference.close_base(), 0);
    for (const char* name : kFiles)
      EXPECT_EQ(read_bytes(dir.file("a") + "/" + name), read_bytes(dir.file("b") + "/" + name))
          << name;
  }
};

TEST_F(HudsonScanTest, MixedBaseAcrossCacheAndWindowGivesTheOperationsStops) {
  // 1300 entries: six fills of the index cache; 243 100 bytes of headers: header blocks of
  // every size the window grows through, and records that straddle their ends.
  write_both(mixed_base(1300));
  expect_same(kKey, false);
  expect_same(kKey, false, "002");
}

TEST_F(HudsonScanTest, DeletingWhatMatchedAsTheRunDoesLeavesTheSameBase) {
  write_both(mixed_base(1300));
  expect_same(kKey, true);
  expect_same(kKey, true, "002");
}

TEST_F(HudsonScanTest, KeysAtOtherPlacesOfTheSubject) {
  write_both(mixed_base(600));
  for (const SubjectKey& key :
       {SubjectKey{4, 4, "WEEK"}, SubjectKey{0, 3, "ZOZ"}, SubjectKey{5, 20, "ZOZORUR: 5550000"},
        SubjectKey{0, 0, ""}, SubjectKey{80, 8, "ZOZORUR:"}, SubjectKey{0, 6, "ZOZORU"}}) {
    SCOPED_TRACE(std::string(key.text));
    expect_same(key, false);
  }
}

TEST_F(HudsonScanTest, NumbersTheWalkHasTakenAreNotTakenAgain) {
  // The header window's first block holds records 0-4 and its second records 5-14, so the
  // step passes over records 6-13 without a call. Record 12 (number 9) lies below number 12
  // taken before it, behind entries of another board that vote for 12: a walk that forgot
  // the number it took, in the step or between steps, would stop at it.
  for (bool twelve_matches : {false, true}) {
    SCOPED_TRACE(twelve_matches);
    write_both(entries({{1, 1, false},
                        {2, 1, false},
                        {3, 1, false},
                        {4, 1, false},
                        {5, 1, false},
                        {6, 1, false},
                        {7, 1, false},
                        {8, 1, false},
                        {12, 1, twelve_matches},
                        {20, 2, false},
                        {21, 2, false},
                        {22, 2, false},
                        {9, 1, true},
                        {30, 1, false},
                        {31, 1, false},
                        {32, 1, false},
                        {33, 1, false}}));
    expect_same(kKey, false);
  }
}

TEST_F(HudsonScanTest, SubjectLengthBeyondTheFieldIsCutAtTheField) {
  // Record 2's subject claims 255 characters: 72 of 'A' are all the field holds. The bytes
  // after the field are record 3's number, reply and first reply, all 'AA' too, so a subject
  // read past its field would carry the 78-character key. Both records lie in the header
  // window's first block.
  std::vector<FixtureMessage> messages;
  for (uint16_t n = 1; n <= 12; ++n) {
    FixtureMessage m;
    m.number = n <= 2 ? n : static_cast<uint16_t>(0x413D + n);  // record 3: 0x4141
    m.blocks = {"Body\r"};
    messages.push_back(m);
  }
  messages[3].reply_to = messages[3].first_reply = 0x4141;
  write_both(messages);
  edit_both("msghdr.bbs", [](const std::string& path) {
    patch(path, 2 * 187 + 114, RecordBuilder().u8(255).fixed(std::string(72, 'A'), 72).data());
  });
  const std::string as(78, 'A');
  for (const SubjectKey& key : {SubjectKey{0, 78, as}, SubjectKey{0, 72, {as.data(), 72}}}) {
    SCOPED_TRACE(key.length);
    expect_same(key, false);
  }
}

TEST_F(HudsonScanTest, HeaderFileCutUnderTheOpenBase) {
  // Another program cuts the header file of the open base: the last header is cut short and
  // the index names 40 records past the file's end.
  write_both(mixed_base(700));
  after_open = [this] {
    edit_both("msghdr.bbs", [](const std::string& path) {
      std::filesystem::resize_file(path, std::filesystem::file_size(path) - 40 * 187 - 100);
    });
  };
  expect_same(kKey, false);
  write_both(mixed_base(700));
  expect_same(kKey, true);
}

TEST_F(HudsonScanTest, FailedReadsStopTheStepWhereTheOperationsStop) {
  write_both(mixed_base(900));
  // The same read of each copy fails: the held path reads nothing, so both make the same reads.
  for (const char* file : {"msgidx", "msghdr"}) {
    for (int skip : {0, 2, 3}) {
      SCOPED_TRACE(std::string(file) + " " + std::to_string(skip));
      fail_read_after_open(file, skip);
      expect_same(kKey, false);
    }
  }
}

TEST_F(HudsonScanTest, FailedFillAfterMessagesPassedOverWithoutACall) {
  // The last three entries of the first cache fill belong to another board: the step passes
  // over message 247 from the cache and then meets the refill, which fails.
  std::vector<std::tuple<uint16_t, uint8_t, bool>> list;
  for (uint16_t n = 1; n <= 400; ++n) list.emplace_back(n, n >= 248 && n <= 250 ? 2 : 1, false);
  write_both(entries(list));
  fail_read_after_open("msgidx", 1);
  expect_same(kKey, false);
}

TEST_F(HudsonScanTest, OperationsBetweenStepsFindTheBaseAsTheOperationsLeaveIt) {
  std::vector<FixtureMessage> messages;
  for (uint16_t n = 1; n <= 600; ++n) {
    FixtureMessage m;
    m.number = n;
    m.board = n % 10 == 0 ? 2 : 1;
    m.subject = n % 7 == 0 ? "ZOZORUR: " + std::to_string(n) : "Weekly " + std::to_string(n);
    m.blocks = {"Body of " + std::to_string(n) + "\r", "Second block\r"};
    if (n == 120) m.to = "Far Reader";
    if (n == 49) m.start_block = 60000;  // a body the text file does not hold
    messages.push_back(m);
  }
  write_both(messages);
  expect_same_steps(kKey, [](HudsonBase& base, int k) -> std::string {
    switch (k % 5) {
      case 1:  // points set on the message stopped at
        base.set_orig_addr({1, 2, 3, 7});
        base.set_dest_addr({1, 2, 4, 9});
        return "";
      case 2:  // a message begun and not stored
        base.begin_new_message();
        return "";
      case 3: {  // back one message and forward again
        std::string seen = std::to_string(base.seek_prior()) + " " +
                           std::to_string(base.seek_found()) + " " +
                           std::to_string(base.position());
        seen += " " + std::to_string(base.seek_next()) + " " + std::to_string(base.position());
        return seen;
      }
      case 4:  // a search that loads a header further on than the walk, or behind it
        return std::to_string(base.find_addressed_first("Far Reader", "")) + " " +
               std::to_string(base.find_addressed_found()) + " " + std::to_string(base.position());
      default:
        return "";
    }
  });
}

TEST_F(HudsonScanTest, StepFromAFailedVoteGoesOnAsTheWalkWould) {
  // Record 99 (number 500) is out of order; its vote counts two entries on each side, then
  // runs through deleted entries past the index window's first block and the read fails. The
  // step from there must go on after the record that failed, as seek_next does, and stand on
  // number 101 as a walk that found it.
  std::vector<std::tuple<uint16_t, uint8_t, bool>> list;
  for (uint16_t n = 1; n <= 99; ++n) list.emplace_back(n, 1, n % 30 == 0);
  for (uint16_t n : {500, 101, 102, 600, 601}) list.emplace_back(n, 1, n == 101);
  std::vector<FixtureMessage> messages = entries(list);
  for (int i = 0; i < 300; ++i) {
    messages.push_back(entries({{static_cast<uint16_t>(602 + i), 1, false}}).front());
    messages.back().index_number = 0xFFFF;
  }
  for (uint16_t n = 700; n < 710; ++n) messages.push_back(entries({{n, 1, n == 705}}).front());
  write_both(messages);
  fail_read_after_open("msgidx", 1);
  std::vector<Left> seen;
  expect_same_steps(
      kKey, [](HudsonBase&, int) { return std::string(); }, &seen);
  // The vote failed at record 99, and the step after it stopped at the next record.
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen[3].stop.seek_code, platform::dos::kReadFault);
  EXPECT_EQ(seen[3].position, 99);
  EXPECT_EQ(seen[4].stop.number, 101);
}

}  // namespace
