// Tests of JAM reading over areas built byte by byte: seeking, headers and subfields, control
// lines and body lines, deleting, rewriting headers, last-read records and the recipient search.
#include <gtest/gtest.h>

#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_test_fixture.h"

using namespace jamtest;
using platform::Op;

namespace {

class JamReadTest : public AreaTest {
 protected:
  std::vector<int32_t> numbers_forward(JamBase& base) {
    std::vector<int32_t> seen;
    EXPECT_EQ(base.seek_first(1), 0);
    while (base.seek_found()) {
      EXPECT_EQ(base.load_header(), 0);
      seen.push_back(base.msg_number());
      EXPECT_EQ(base.seek_next(), 0);
    }
    return seen;
  }
  std::vector<int32_t> numbers_backward(JamBase& base) {
    std::vector<int32_t> seen;
    base.set_position(base.highest_number() + 1);
    EXPECT_EQ(base.seek_prior(), 0);
    while (base.seek_found()) {
      EXPECT_EQ(base.load_header(), 0);
      seen.push_back(base.msg_number());
      EXPECT_EQ(base.seek_prior(), 0);
    }
    return seen;
  }
  platform::Handle hold_lock() {
    platform::Handle h = platform::kNoHandle;
    EXPECT_EQ(platform::host().open(prefix() + ".jhr", platform::Access::kReadWrite, h), 0);
    EXPECT_EQ(platform::host().lock(h, 0, 1), 0);
    return h;
  }
};

TEST_F(JamReadTest, FirstLiveMessageBeyondTheBaseNumber) {
  std::vector<Message> msgs(11);
  for (int i = 0; i < 10; ++i) msgs[i].blank_entry = true;
  msgs[10] = simple("Someone", "eleventh");
  write_area(prefix(), msgs, 100);
  JamBase base;
  open(base);
  EXPECT_EQ(base.seek_first(1), 0);
  ASSERT_TRUE(base.seek_found());
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.msg_number(), 110);
  EXPECT_EQ(base.subject(), "eleventh");
  EXPECT_EQ(base.seek_prior(), 0);
  EXPECT_FALSE(base.seek_found());
  EXPECT_EQ(base.seek_first(111), 0);
  EXPECT_FALSE(base.seek_found());
}

TEST_F(JamReadTest, DeletedAndEmptyRecipientEntriesAreSkippedBothWays) {
  Message deleted = simple("Gone", "deleted");
  deleted.blank_entry = true;
  Message nobody = simple("", "no recipient");
  std::vector<Message> msgs = {simple("A", "1"), deleted, simple("B", "3"), nobody,
                               simple("C", "5")};
  write_area(prefix(), msgs);
  JamBase base;
  open(base);
  EXPECT_EQ(numbers_forward(base), (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(numbers_backward(base), (std::vector<int32_t>{5, 3, 1}));
  EXPECT_EQ(base.seek_first(2), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.msg_number(), 3);
}

TEST_F(JamReadTest, HeaderFieldsSubjectCutAndAddressesResetBetweenMessages) {
  Message first;
  first.attribute = 0x00000004 | 0x00000100 | 0x00010000;  // private, crash, receipt req.
  first.date_written = 826036258;                          // 1996-03-05 14:30:58
  first.subfields = {{0, "2:280/1.7@fidonet"},
                     {1, " 3:633/2 "},
                     {2, std::string(70, 's')},
                     {3, "To"},
                     {6, std::string(300, 'x')}};
  Message second = simple("Other", "plain");
  second.date_written = 1684314910;  // 2023-05-17 09:15:10
  write_area(prefix(), {first, second});
  JamBase base;
  open(base);
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.subject(), std::string(100, 'x'));
  EXPECT_EQ(base.from_name(), std::string(65, 's'));
  EXPECT_EQ(base.date_text(), "03-05-96");
  EXPECT_EQ(base.time_text(), "14:30");
  NetAddress orig, dest;
  base.orig_addr(orig);
  base.dest_addr(dest);
  EXPECT_EQ(orig, (NetAddress{2, 280, 1, 7}));
  EXPECT_EQ(dest, (NetAddress{3, 633, 2, 0}));
  EXPECT_TRUE(base.is_private());
  EXPECT_TRUE(base.is_crash());
  EXPECT_TRUE(base.is_receipt_req());
  EXPECT_FALSE(base.is_local());
  EXPECT_FALSE(base.is_receipt());
  EXPECT_TRUE(base.is_echo_pending());
  EXPECT_EQ(base.seek_next(), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.subject(), "plain");
  EXPECT_EQ(base.time_text(), " 9:15");  // the hour is padded with a blank
  base.orig_addr(orig);
  base.dest_addr(dest);
  EXPECT_EQ(orig, NetAddress{});
  EXPECT_EQ(dest, NetAddress{});
}

TEST_F(JamReadTest, FileNamesStandForTheSubjectOnlyWithTheirAttribute) {
  Message attach;
  attach.attribute = 0x00002000;
  attach.subfields = {{3, "X"}, {6, "subject"}, {9, "FILE.ZIP"}, {11, "WANTED.TXT"}};
  Message request;
  request.attribute = 0x00001000;
  request.subfields = attach.subfields;
  Message neither;
  neither.subfields = attach.subfields;
  // A later subject replaces an earlier one, of either kind the attribute names.
  Message later;
  later.subfields = {{6, "first"}, {3, "X"}, {6, "second"}, {9, "FILE.ZIP"}};
  Message later_file;
  later_file.attribute = 0x00002000;
  later_file.subfields = {{3, "X"}, {9, "ONE.ZIP"}, {6, "subject"}, {9, "TWO.ZIP"}, {6, "last"}};
  write_area(prefix(), {attach, request, neither, later, later_file});
  JamBase base;
  open(base);
  std::vector<std::string> subjects;
  for (ok(base.seek_first(1)); base.seek_found(); ok(base.seek_next())) {
    EXPECT_EQ(base.load_header(), 0);
    subjects.push_back(base.subject());
  }
  EXPECT_EQ(subjects,
            (std::vector<std::string>{"FILE.ZIP", "WANTED.TXT", "subject", "second", "last"}));
}

TEST_F(JamReadTest, ControlLinesComeFirstInSubfieldOrder) {
  Message m;
  m.subfields = {{3, "X"},          {4, "2:280/1 12345678"}, {7, "Editor 1.0"},
                 {2004, "0100"},    {2002, "280/1 2"},       {5, "2:280/2 abcd"},
                 {8, "2:280/1 @x"}, {2000, "CHRS: CP437 2"}, {2001, "280/1 2"},
                 {2003, "DIR"}};
  m.body = "Word\r";
  write_area(prefix(), {m});
  JamBase base;
  open(base);
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(read_all_lines(base),
            (std::vector<std::string>{"\x01MSGID: 2:280/1 12345678", "\x01PID: Editor 1.0",
                                      "\x01PATH: 280/1 2", "\x01REPLY: 2:280/2 abcd",
                                      "\x01Via 2:280/1 @x",
                                      "\x01"
                                      "CHRS: CP437 2",
                                      "\x01SEEN-BY: 280/1 2",
                                      "\x01"
                                      "FLAGS: DIR",
                                      "Word"}));
  EXPECT_TRUE(base.text_ended());
  EXPECT_FALSE(base.last_line_wrapped());
  // The visible lines skip them.
  EXPECT_EQ(base.rewind_text(), 0);
  EXPECT_EQ(base.read_visible_line(80), "Word");
}

TEST_F(JamReadTest, OverlongControlTextNeverSwallowsTheFirstBodyLine) {
  Message m;
  m.subfields = {{3, "X"}};
  for (int i = 0; i < 12; ++i) m.subfields.push_back({2001, std::string(200, 'a' + i)});
  m.body = "First body line\rSecond\r";
  write_area(prefix(), {m});
  JamBase base;
  open(base);
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  std::vector<std::string> lines = read_all_lines(base, 255);
  ASSERT_GE(lines.size(), 3u);
  for (size_t i = 0; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i][0], '\x01') << i;
  EXPECT_EQ(lines[lines.size() - 2], "First body line");
  EXPECT_EQ(lines.back(), "Second");
}

TEST_F(JamReadTest, BodyLinesWrapAtEightyAndLastLineMayLackItsCr) {
  std::string words;  // 100 characters: "wordNN " repeated, no CR inside
  for (int i = 0; words.size() < 100; ++i) words += "w" + std::to_string(10 + i) + "xy ";
  words.resize(100);
  std::string exact = std::string(79, 'e');
  exact[40] = ' ';  // 80 characters with one space, then CR
  exact += "f";
  Message m = simple("X", "wrap", words + "\r" + exact + "\r" + "  lead\r" + "no end");
  write_area(prefix(), {m});
  JamBase base;
  open(base);
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.rewind_text(), 0);
  std::string first = base.read_line(80);
  EXPECT_LE(first.size(), 80u);
  EXPECT_EQ(first.back(), ' ');
  EXPECT_EQ(first, words.substr(0, words.rfind(' ', 79) + 1));
  EXPECT_TRUE(base.last_line_wrapped());
  EXPECT_EQ(base.read_line(80), words.substr(first.size()));
  EXPECT_FALSE(base.last_line_wrapped());
  // 80 characters then CR: wrapped at the last space, the CR ends the next line.
  EXPECT_EQ(base.read_line(80), exact.substr(0, 41));
  EXPECT_TRUE(base.last_line_wrapped());
  EXPECT_EQ(base.read_line(80), exact.substr(41));
  EXPECT_FALSE(base.last_line_wrapped());
  // Not a continuation: both leading spaces stay.
  EXPECT_EQ(base.read_line(80), "  lead");
  EXPECT_EQ(base.read_line(80), "no end");
  EXPECT_TRUE(base.text_ended());
}

TEST_F(JamReadTest, ContinuationLoosesOneLeadingSpaceAndLongWordsAreCut) {
  Message m = simple("X", "wrap", "abcd  efg\r" + std::string(12, 'z') + "\r");
  write_area(prefix(), {m});
  JamBase base;
  open(base);
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.rewind_text(), 0);
  EXPECT_EQ(base.read_line(5), "abcd ");
  EXPECT_EQ(base.read_line(5), "efg");  // the second space went
  EXPECT_EQ(base.read_line(5), "zzzzz");
  EXPECT_EQ(base.read_line(5), "zzzzz");
  EXPECT_EQ(base.read_line(5), "zz");
  EXPECT_TRUE(base.text_ended());
}

TEST_F(JamReadTest, CharactersAndPositionsThroughControlLinesAndBody) {
  Message m;
  m.subfields = {{3, "X"}, {7, "P"}};
  m.body =
      "ab\n\x8D"
      "c";
  write_area(prefix(), {simple("Y", "first", "0123456789"), m});
  JamBase base;
  open(base);
  EXPECT_EQ(base.seek_first(2), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.rewind_text(), 0);
  EXPECT_EQ(base.text_position(), -8);  // the control line "\x01PID: P\r"
  std::string all;
  while (!base.text_ended()) all.push_back(base.read_char());
  EXPECT_EQ(all,
            "\x01PID: P\rab\n\x8D"
            "c");
  base.set_text_position(10);  // the body follows the first message's ten bytes
  EXPECT_EQ(base.read_char(), 'a');
  EXPECT_EQ(base.read_line(80), "bc");  // LF and 0x8D never appear
}

TEST_F(JamReadTest, CorruptLengthsGivePartialResultsOrFailTheLoad) {
  Message past_eof = simple("Y", "body beyond the file", "short");
  Message runaway = simple("X", "claims too much", "");
  runaway.subfields.push_back({2000, std::string(10, 'c')});
  write_area(prefix(), {past_eof, runaway});
  Bytes jhr = read_bytes(prefix() + ".jhr");
  jhr[1024 + 64 + 3] = 0x40;            // the first body claims about 1 GB
  jhr[jhr.size() - 10 - 4 + 1] = 0x10;  // the last subfield claims 4106 bytes
  write_bytes(prefix() + ".jhr", jhr);
  JamBase base;
  open(base);
  EXPECT_EQ(base.seek_first(2), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.subject(), "claims too much");
  EXPECT_EQ(read_all_lines(base), (std::vector<std::string>{"\x01" + std::string(10, 'c')}));
  EXPECT_EQ(base.text_error(), 0);
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.subject(), "body beyond the file");
  test_host.reset_calls();
  // What the body file holds is read, and the reader learns that the body is not whole.
  EXPECT_EQ(read_all_lines(base), (std::vector<std::string>{"short"}));
  EXPECT_EQ(base.text_error(), jam::kErrShortRead);
  EXPECT_LE(test_host.calls(Op::kRead), 2u);

  // A header whose subfields run past the end of the file did not load whole.
  jhr.resize(jhr.size() - 5);
  write_bytes(prefix() + ".jhr", jhr);
  JamBase cut;
  open(cut);
  cut.set_position(2);
  EXPECT_EQ(cut.load_header(), jam::kErrShortRead);
  EXPECT_EQ(cut.subject(), "");
  EXPECT_EQ(cut.msg_number(), 0);

  // A header offset beyond the header file: the walk passes over the entry, and loading it
  // fails with the fields empty and zero and no body to read.
  Bytes jdx = read_bytes(prefix() + ".jdx");
  jdx[5] = 0x7F;
  write_bytes(prefix() + ".jdx", jdx);
  JamBase again;
  open(again);
  EXPECT_EQ(again.seek_first(1), 0);
  EXPECT_EQ(again.position(), 0);  // nothing loaded yet
  again.set_position(1);
  EXPECT_EQ(again.load_header(), jam::kErrShortRead);
  EXPECT_EQ(again.subject(), "");
  EXPECT_EQ(again.msg_number(), 0);
  EXPECT_NE(again.rewind_text(), 0);
  EXPECT_TRUE(again.text_ended());
}

TEST_F(JamReadTest, DeleteMarksHeaderBlanksIndexAndCountsOnce) {
  write_area(prefix(), {simple("A", "1"), simple("B", "2"), simple("C", "3")}, 1, 3);
  Bytes jhr_before = read_bytes(prefix() + ".jhr");
  Bytes jdt_before = read_bytes(prefix() + ".jdt");
  JamBase base;
  open(base);
  EXPECT_EQ(base.seek_first(2), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.delete_message(), 0);
  EXPECT_TRUE(base.is_deleted());
  Bytes jhr = read_bytes(prefix() + ".jhr");
  Bytes jdx = read_bytes(prefix() + ".jdx");
  EXPECT_EQ(u32_at(jhr, 12), 2u);  // active_msgs
  EXPECT_EQ(u32_at(jhr, 8), 1u);   // mod_counter
  EXPECT_EQ(u32_at(jdx, 8), 0xFFFFFFFFu);
  EXPECT_EQ(u32_at(jdx, 12), 0xFFFFFFFFu);
  uint32_t offset = u32_at(read_bytes(prefix() + ".jdx"), 4);
  EXPECT_EQ(offset, 1024u);  // the first entry is untouched
  // Only the attribute of the deleted header changed.
  size_t differing = 0;
  for (size_t i = 24; i < jhr.size(); ++i) differing += jhr[i] != jhr_before[i];
  EXPECT_EQ(differing, 1u);
  EXPECT_EQ(read_bytes(prefix() + ".jdt"), jdt_before);

  // The cursor stays; seek_next goes on after it; deleting again changes nothing.
  Bytes after_first = read_bytes(prefix() + ".jhr");
  test_host.reset_calls();
  EXPECT_EQ(base.delete_message(), 0);
  EXPECT_EQ(test_host.calls(Op::kWrite), 0u);
  EXPECT_EQ(test_host.calls(Op::kLock), 0u);
  EXPECT_EQ(read_bytes(prefix() + ".jhr"), after_first);
  EXPECT_EQ(base.seek_next(), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.msg_number(), 3);
  EXPECT_EQ(base.message_count(), 2);

  JamBase reader;
  open(reader);
  EXPECT_EQ(numbers_forward(reader), (std::vector<int32_t>{1, 3}));
}

TEST_F(JamReadTest, DeleteFinishesADeletionWhoseIndexEntryStayedLive) {
  Message half = simple("B", "2");
  half.attribute = 0x80000000;  // header marked, index entry still live, still counted
  write_area(prefix(), {simple("A", "1"), half, simple("C", "3")}, 1, 3);
  JamBase base;
  open(base);
  EXPECT_EQ(base.seek_first(2), 0);
  ASSERT_TRUE(base.seek_found());
  EXPECT_EQ(base.load_header(), 0);
  ASSERT_TRUE(base.is_deleted());
  Bytes jhr_before = read_bytes(prefix() + ".jhr");
  EXPECT_EQ(base.delete_message(), 0);
  Bytes jdx = read_bytes(prefix() + ".jdx");
  EXPECT_EQ(u32_at(jdx, 8), 0xFFFFFFFFu);
  EXPECT_EQ(u32_at(jdx, 12), 0xFFFFFFFFu);
  // The stopped deletion never wrote its counts (the base header comes last): counted once.
  Bytes jhr = read_bytes(prefix() + ".jhr");
  EXPECT_EQ(u32_at(jhr, 12), 2u);
  EXPECT_EQ(u32_at(jhr, 8), 1u);
  EXPECT_EQ(Bytes(jhr.begin() + 16, jhr.end()), Bytes(jhr_before.begin() + 16, jhr_before.end()));
  // And only once: the next call finds nothing left to do.
  EXPECT_EQ(base.delete_message(), 0);
  EXPECT_EQ(read_bytes(prefix() + ".jhr"), jhr);
  JamBase reader;
  open(reader);
  EXPECT_EQ(numbers_forward(reader), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(reader.message_count(), 2);
}

// A deletion stopped after the header was written (the base header is written last) leaves
// exactly the state that the next delete_message finishes: the run over such a base exports
// the message once more at most, never on every run.
TEST_F(JamReadTest, StoppedDeletionLeavesCountsUnwrittenUntilItIsFinished) {
  write_area(prefix(), {simple("A", "1"), simple("B", "2")}, 1, 2);
  {
    JamBase base;
    open(base);
    EXPECT_EQ(base.seek_first(2), 0);
    EXPECT_EQ(base.load_header(), 0);
    // Stop after the header write: the index entry and the base header writes fail.
    test_host.add_fault({Op::kWrite, platform::dos::kDiskFull, "area.jdx", 0, -1});
    test_host.add_fault({Op::kWrite, platform::dos::kDiskFull, "area.jhr", 1, -1});
    EXPECT_EQ(base.delete_message(), platform::dos::kDiskFull);
    test_host.clear_faults();
  }
  Bytes jhr = read_bytes(prefix() + ".jhr");
  EXPECT_EQ(u32_at(jhr, 12), 2u);
  uint32_t second = u32_at(read_bytes(prefix() + ".jdx"), 12);
  ASSERT_NE(second, 0xFFFFFFFFu);
  EXPECT_EQ(u32_at(jhr, second + 52) & 0x80000000u, 0x80000000u);
  JamBase next;
  open(next);
  EXPECT_EQ(numbers_forward(next), (std::vector<int32_t>{1, 2}));
  // The message says it is deleted, so that a scan passes over it.
  EXPECT_EQ(next.seek_first(1), 0);
  EXPECT_EQ(next.load_header(), 0);
  EXPECT_FALSE(next.is_deleted());
  EXPECT_EQ(next.seek_next(), 0);
  EXPECT_EQ(next.load_header(), 0);
  EXPECT_EQ(next.msg_number(), 2);
  EXPECT_TRUE(next.is_deleted());
  EXPECT_EQ(next.delete_message(), 0);
  JamBase reader;
  open(reader);
  EXPECT_EQ(numbers_forward(reader), (std::vector<int32_t>{1}));
  EXPECT_EQ(reader.message_count(), 1);
}

// Only the message that was loaded is changed: once the cursor stands elsewhere, or no load
// succeeded, a deletion or rewrite is refused and writes nothing.
TEST_F(JamReadTest, DeleteAndRewriteActOnlyOnTheLoadedMessage) {
  write_area(prefix(), {simple("A", "1"), simple("B", "2")}, 1, 2);
  const Bytes jhr = read_bytes(prefix() + ".jhr"), jdx = read_bytes(prefix() + ".jdx");
  JamBase base;
  open(base);
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);  // the buffer holds message 1
  EXPECT_EQ(base.seek_next(), 0);    // but the cursor is on message 2
  EXPECT_EQ(base.delete_message(), jam::kErrSeek);
  EXPECT_EQ(base.rewrite_header(), jam::kErrSeek);
  base.set_position(1);
  test_host.add_fault({Op::kRead, platform::dos::kReadFault, "area.jhr", 0, -1});
  base.set_private(true);
  EXPECT_EQ(base.rewrite_header(), platform::dos::kReadFault);  // the lock's base header read
  test_host.clear_faults();
  EXPECT_EQ(read_bytes(prefix() + ".jhr"), jhr);
  EXPECT_EQ(read_bytes(prefix() + ".jdx"), jdx);
  JamBase reader;
  open(reader);
  EXPECT_EQ(numbers_forward(reader), (std::vector<int32_t>{1, 2}));
}

TEST_F(JamReadTest, DeleteAndRewriteChangeNothingWhileTheLockIsHeldElsewhere) {
  write_area(prefix(), {simple("A", "1")}, 1, 1);
  JamBase base;
  open(base);
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.load_header(), 0);
  platform::Handle other = hold_lock();
  Bytes jhr = read_bytes(prefix() + ".jhr"), jdx = read_bytes(prefix() + ".jdx");
  EXPECT_EQ(base.delete_message(), jam::kErrLocked);
  base.set_received(true);
  EXPECT_EQ(base.rewrite_header(), jam::kErrLocked);
  EXPECT_EQ(read_bytes(prefix() + ".jhr"), jhr);
  EXPECT_EQ(read_bytes(prefix() + ".jdx"), jdx);
  EXPECT_EQ(platform::host().close(other), 0);
}

TEST_F(JamReadTest, RewriteHeaderWritesOnlyTheFixedPart) {
  write_area(prefix(), {simple("A", "1"), simple("B", "2")});
  JamBase base;
  open(base);
  EXPECT_EQ(base.seek_first(2), 0);
  EXPECT_EQ(base.load_header(), 0);
  base.set_received(true);
  base.set_next_reply(7);
  EXPECT_EQ(base.rewrite_header(), 0);
  EXPECT_EQ(base.last_error(), 0);
  JamBase reader;
  open(reader);
  EXPECT_EQ(reader.seek_first(2), 0);
  EXPECT_EQ(reader.load_header(), 0);
  EXPECT_TRUE(reader.is_received());
  EXPECT_EQ(reader.next_reply(), 7);
  EXPECT_EQ(reader.to_name(), "B");
  EXPECT_EQ(reader.seek_first(1), 0);
  EXPECT_EQ(reader.load_header(), 0);
  EXPECT_FALSE(reader.is_received());
}

TEST_F(JamReadTest, LastReadRecordsAreFoundAndAppended) {
  write_area(prefix(), {simple("A", "1")});
  // A missing file: nothing happens.
  JamBase base;
  open(base);
  base.set_last_read(5, 9);
  EXPECT_EQ(base.last_read(5), 0);
  EXPECT_FALSE(path_exists(prefix() + ".jlr"));

  RecordBuilder jlr;
  for (uint32_t i = 0; i < 150; ++i) jlr.u32(0).u32(1000 + i).u32(i).u32(i + 1);
  write_bytes(prefix() + ".jlr", jlr.data());
  EXPECT_EQ(base.last_read(1120), 121);  // high_read_msg, found in the second block
  EXPECT_EQ(base.last_read(7), 0);
  base.set_last_read(7, 42);
  Bytes after = read_bytes(prefix() + ".jlr");
  ASSERT_EQ(after.size(), 151u * 16);
  RecordBuilder added;
  added.u32(7).u32(7).u32(42).u32(42);
  EXPECT_EQ(Bytes(after.end() - 16, after.end()), added.data());
  EXPECT_EQ(base.last_read(7), 42);
  base.set_last_read(1003, 77);
  after = read_bytes(prefix() + ".jlr");
  EXPECT_EQ(after.size(), 151u * 16);
  EXPECT_EQ(u32_at(after, 3 * 16 + 8), 77u);
  EXPECT_EQ(u32_at(after, 3 * 16 + 12), 77u);
  EXPECT_EQ(u32_at(after, 3 * 16), 0u);  // user_crc kept
}

TEST_F(JamReadTest, FindAddressedMatchesNameOrAliasAndSkipsReceived) {
  Message received = simple("Fax Service", "received");
  received.attribute = 0x00000008;
  Message deleted = simple("Fax Service", "deleted");
  deleted.blank_entry = true;
  Message wrong_crc = simple("Fax Service", "bad crc");
  wrong_crc.override_crc = true;
  wrong_crc.crc = 0x12345678;
  std::vector<Message> msgs = {simple("All", "a"),
                               deleted,
                               simple("fax service", "b"),
                               received,
                               wrong_crc,
                               simple("SYSOP", "c"),
                               simple("Other", "d")};
  write_area(prefix(), msgs);
  JamBase base;
  open(base);
  std::vector<std::string> found;
  for (ok(base.find_addressed_first("FAX SERVICE", "sysop")); base.find_addressed_found();
       ok(base.find_addressed_next())) {
    EXPECT_EQ(base.load_header(), 0);
    found.push_back(base.subject());
  }
  EXPECT_EQ(found, (std::vector<std::string>{"b", "c"}));
  // An empty alias matches nothing, also not the deleted entry.
  EXPECT_EQ(base.find_addressed_first("Other", ""), 0);
  ASSERT_TRUE(base.find_addressed_found());
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.subject(), "d");
}

TEST_F(JamReadTest, ScanReadsTheIndexInWindowsAndCostGrowsLinearly) {
  auto reads_for = [&](int n) {
    std::vector<Message> msgs;
    for (int i = 0; i < n; ++i) msgs.push_back(simple("To", "s" + std::to_string(i), "Line\r"));
    write_area(prefix(), msgs);
    JamBase base;
    base.set_base_path(prefix());
    EXPECT_EQ(base.open_base(), 0);
    test_host.reset_calls();
    int count = 0;
    for (ok(base.seek_first(1)); base.seek_found(); ok(base.seek_next())) {
      EXPECT_EQ(base.load_header(), 0);
      read_all_lines(base);
      ++count;
    }
    EXPECT_EQ(count, n);
    return test_host.calls(Op::kRead);
  };
  // The headers come in read-ahead blocks of up to 32 KB, the small bodies in 4001-byte
  // blocks, the index in windows of 500 entries that start 30 before the wanted one: far fewer
  // reads than messages.
  unsigned r1000 = reads_for(1000);
  unsigned r2000 = reads_for(2000);
  EXPECT_LE(r1000, 1000u / 20);
  EXPECT_LE(r2000, 2 * r1000 + 5);
  EXPECT_GT(r2000, r1000);
}

TEST_F(JamReadTest, IndexWindowHoldsFiveHundredEntriesStartingThirtyEarly) {
  std::vector<Message> msgs;
  for (int i = 0; i < 1200; ++i) msgs.push_back(simple("To", "s"));
  write_area(prefix(), msgs);
  JamBase base;
  open(base);
  // Reads of the index file within a budget pass; the first one beyond it fails the walk.
  auto index_reads_allowed = [&](int n) {
    test_host.clear_faults();
    test_host.add_fault({Op::kRead, 0, "area.jdx", 0, n});
    test_host.add_fault({Op::kRead, platform::dos::kReadFault, "area.jdx", 0, -1});
  };
  // Windows at records 0, 470 and 940, and one at the end that finds nothing.
  index_reads_allowed(4);
  int walked = 0;
  for (ok(base.seek_first(1)); base.seek_found(); ok(base.seek_next())) ++walked;
  EXPECT_EQ(walked, 1200);
  index_reads_allowed(1);
  EXPECT_EQ(base.seek_first(600), 0);  // a new window [569, 1069)
  EXPECT_EQ(base.seek_first(1000), 0);
  EXPECT_EQ(base.seek_first(1068), 0);
  EXPECT_TRUE(base.seek_found());
}

}  // namespace

namespace {

// Areas with bytes flipped at random: every operation still returns, within bounds (the
// sanitizer build checks the bounds), and the scan ends.
TEST_F(JamReadTest, CorruptedAreasNeverCrashOrHang) {
  Message m;
  m.subfields = {{0, "2:280/1"}, {2, "From"},      {3, "To"},
                 {6, "Subject"}, {4, "1:2/3 abc"}, {2000, "CHRS: X"}};
  m.body = "Line one\rLine two that is long enough to wrap somewhere\r";
  std::vector<Message> msgs(6, m);
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 150; ++round) {
    write_area(prefix(), msgs, 1, 6);
    for (const char* ext : {".jhr", ".jdx", ".jdt"}) {
      Bytes b = read_bytes(prefix() + ext);
      for (int k = 0; k < 6 && !b.empty(); ++k) {
        size_t at = next() % b.size();
        if (std::string(ext) == ".jhr" && at < 24) at += 1024;  // keep the base header sane
        if (at < b.size()) b[at] = static_cast<uint8_t>(next() >> 16);
      }
      write_bytes(prefix() + ext, b);
    }
    JamBase base;
    base.set_base_path(prefix());
    if (base.open_base() != 0) continue;
    // What each call finds in a damaged area varies: it only has to return.
    int steps = 0;
    for ((void)base.seek_first(1); base.seek_found() && steps < 50;
         (void)base.seek_next(), ++steps) {
      if (base.load_header() == 0) read_all_lines(base);
    }
    EXPECT_LT(steps, 50);
    steps = 0;
    for ((void)base.find_addressed_first("To", ""); base.find_addressed_found() && steps < 50;
         (void)base.find_addressed_next(), ++steps) {
      (void)base.load_header();
    }
    EXPECT_LT(steps, 50);
    base.set_position(base.msg_number());  // whatever number the header holds
    (void)base.seek_next();
    (void)base.seek_prior();
    (void)base.seek_first(3);
    (void)base.load_header();
    (void)base.delete_message();
    (void)base.seek_first(1);
    (void)base.load_header();
    base.set_received(true);
    (void)base.rewrite_header();
    (void)base.close_base();
  }
}

}  // namespace

namespace {

// A count left wrong by a change that stopped halfway is set right by the next change.
TEST_F(JamReadTest, FirstChangeOfAnOpenAreaSetsTheCountToTheEntriesInUse) {
  Message gone = simple("B", "2");
  gone.blank_entry = true;
  write_area(prefix(), {simple("A", "1"), gone, simple("C", "3"), simple("D", "4")}, 1, 7);
  JamBase base;
  open(base);
  EXPECT_EQ(base.message_count(), 7);  // reading leaves it as stored
  EXPECT_EQ(base.seek_first(3), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.delete_message(), 0);
  EXPECT_EQ(base.message_count(), 2);  // 3 entries in use, then one deleted
  Bytes jhr = read_bytes(prefix() + ".jhr");
  EXPECT_EQ(u32_at(jhr, 12), 2u);
  EXPECT_EQ(base.seek_first(4), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.delete_message(), 0);
  EXPECT_EQ(u32_at(read_bytes(prefix() + ".jhr"), 12), 1u);
}

TEST_F(JamReadTest, WalkSeesMessagesAppendedMeanwhileAndAsksTheIndexSizeOnlyBeyondTheWindow) {
  std::vector<Message> msgs;
  for (int i = 0; i < 40; ++i) msgs.push_back(simple("To", "s" + std::to_string(i)));
  write_area(prefix(), msgs);
  JamBase base;
  open(base);
  test_host.reset_calls();
  int walked = 0;
  for (ok(base.seek_first(1)); base.seek_found(); ok(base.seek_next())) {
    EXPECT_EQ(base.load_header(), 0);
    ++walked;
    if (base.msg_number() == 40) break;
  }
  EXPECT_EQ(walked, 40);
  // The window holds every record, so the walk needed the index size only at its start.
  EXPECT_LE(test_host.calls(Op::kSize), 3u);

  // Another writer appends message 41 while the reader stands on 40.
  JamBase writer;
  writer.set_base_path(prefix());
  ASSERT_EQ(writer.open_base(), 0);
  writer.begin_new_message();
  writer.set_to_name("Late");
  writer.set_subject("appended");
  writer.write_line("text");
  ASSERT_EQ(writer.store_message(), 0);
  EXPECT_EQ(writer.close_base(), 0);

  ASSERT_TRUE(base.seek_found());
  EXPECT_EQ(base.seek_next(), 0);
  ASSERT_TRUE(base.seek_found());
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.msg_number(), 41);
  EXPECT_EQ(base.subject(), "appended");
  EXPECT_EQ(base.seek_next(), 0);
  EXPECT_FALSE(base.seek_found());
}

}  // namespace
