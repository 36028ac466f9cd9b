// Tests of HudsonBase header reading through its read-ahead window: a walk makes few reads,
// our own writes and other programs' appends are seen, the lock makes headers come from the
// file, failures report as before, and texts decoded late read the same as texts decoded at
// once.
#include <gtest/gtest.h>

#include "msgbase/hudson/hudson_base.h"
#include "msgbase/hudson/hudson_test_fixture.h"

using platform::FaultRule;
using platform::Op;

namespace {

FixtureMessage numbered(uint16_t number, uint8_t board = 1) {
  FixtureMessage m;
  m.number = number;
  m.board = board;
  m.subject = "Subject of message number " + std::to_string(number);
  m.from = "Sender " + std::to_string(number);
  m.to = "Recipient " + std::to_string(number);
  m.blocks = {"x\r"};
  return m;
}

std::vector<FixtureMessage> numbered_run(uint16_t count) {
  std::vector<FixtureMessage> out;
  for (uint16_t n = 1; n <= count; ++n) out.push_back(numbered(n));
  return out;
}

// The subject field of header record `record` holding `text`.
void patch_subject(const std::string& dir, uint32_t record, const std::string& text) {
  patch(dir + "/msghdr.bbs", size_t{record} * 187 + 114, RecordBuilder().pascal(text, 72).data());
}

class HudsonWindowTest : public HostTest {
 protected:
  void open(HudsonBase& base, const std::string& board = "001") {
    base.set_base_path(board + dir.path());
    ASSERT_EQ(base.open_base(), 0);
  }
  void load_at(HudsonBase& base, int32_t record) {
    base.set_position(record);
    EXPECT_EQ(base.load_header(), 0);
  }
};

TEST_F(HudsonWindowTest, WalkOfManyHeadersReadsInBlocks) {
  const uint16_t n = 600;
  write_fixture_base(dir.path(), numbered_run(n));
  HudsonBase base;
  open(base);
  test_host.reset_calls();
  uint16_t expected = 0;
  for (expect_done(base.seek_first(1)); base.seek_found(); expect_done(base.seek_next())) {
    EXPECT_EQ(base.load_header(), 0);
    ++expected;
    ASSERT_EQ(base.msg_number(), expected);
    ASSERT_EQ(base.subject(), numbered(expected).subject);
    ASSERT_EQ(base.from_name(), numbered(expected).from);
  }
  EXPECT_EQ(expected, n);
  EXPECT_EQ(base.last_error(), 0);
  // 600 headers are 112 200 bytes: blocks of 1, 2, 4, 8, 16 KB and then 32 KB; the index is
  // read 250 entries at a time. One read per header would be 600.
  EXPECT_LE(test_host.calls(Op::kRead), 15u);
  EXPECT_EQ(test_host.calls(Op::kSize), 0u);
}

TEST_F(HudsonWindowTest, OwnRewriteAndDeleteAreReadBack) {
  write_fixture_base(dir.path(), numbered_run(6));
  HudsonBase base;
  open(base);
  load_at(base, 0);  // the window now holds all six headers
  load_at(base, 1);
  base.set_subject("Changed by us");
  base.set_private(true);
  EXPECT_EQ(base.rewrite_header(), 0);
  load_at(base, 1);
  EXPECT_EQ(base.subject(), "Changed by us");
  EXPECT_TRUE(base.is_private());
  EXPECT_EQ(base.to_name(), numbered(2).to);
  load_at(base, 0);
  EXPECT_EQ(base.subject(), numbered(1).subject);

  load_at(base, 3);
  EXPECT_EQ(base.delete_message(), 0);
  load_at(base, 2);
  EXPECT_FALSE(base.is_deleted());
  load_at(base, 3);
  EXPECT_TRUE(base.is_deleted());
  EXPECT_EQ(base.subject(), numbered(4).subject);
  std::vector<int32_t> live;
  for (expect_done(base.seek_first(1)); base.seek_found(); expect_done(base.seek_next()))
    live.push_back(base.position());
  EXPECT_EQ(live, (std::vector<int32_t>{0, 1, 2, 4, 5}));

  // A message we store after the walk began is read back whole.
  base.begin_new_message();
  base.set_subject("Stored by us");
  base.set_to_name("Someone");
  ASSERT_EQ(base.store_message(), 0);
  load_at(base, 6);
  EXPECT_EQ(base.msg_number(), 7);
  EXPECT_EQ(base.subject(), "Stored by us");
  EXPECT_EQ(base.to_name(), "Someone");
}

TEST_F(HudsonWindowTest, RewriteOfAHalfDeletedMessageIsSeenByTheNextSeek) {
  // Message 6 was being deleted when the writer stopped: its header is marked, its index entry
  // is still live. 300 entries, so that a seek's 250 entries come from one block.
  std::vector<FixtureMessage> run = numbered_run(300);
  run[5].msg_attr = 0x01;
  write_fixture_base(dir.path(), run);
  HudsonBase base;
  open(base);
  EXPECT_EQ(base.seek_first(6), 0);
  ASSERT_EQ(base.position(), 5);
  EXPECT_EQ(base.load_header(), 0);
  ASSERT_TRUE(base.is_deleted());
  EXPECT_EQ(base.rewrite_header(), 0);  // finishes the deletion: the index entry is marked
  EXPECT_EQ(word_at(read_bytes(dir.file("msgidx.bbs")), 5 * 3), 0xFFFF);
  EXPECT_EQ(base.seek_first(6), 0);
  ASSERT_TRUE(base.seek_found());
  EXPECT_EQ(base.position(), 6);
}

TEST_F(HudsonWindowTest, MessageAppendedByAnotherProgramDuringTheWalkIsSeen) {
  write_fixture_base(dir.path(), numbered_run(3));
  HudsonBase reader, writer;
  open(reader);
  open(writer);
  EXPECT_EQ(reader.seek_first(1), 0);
  EXPECT_EQ(reader.load_header(), 0);
  ASSERT_EQ(reader.msg_number(), 1);
  // Appended through a second open of the files while the reader's window holds 1 to 3.
  writer.begin_new_message();
  writer.set_subject("Appended meanwhile");
  ASSERT_EQ(writer.store_message(), 0);
  // And one more written directly, as a program of another maker would.
  std::string d = dir.path() + "/";
  FixtureMessage fifth = numbered(5);
  Bytes hdr = read_bytes(d + "msghdr.bbs");
  Bytes rec = fixture_header(fifth, 0, 1);
  hdr.insert(hdr.end(), rec.begin(), rec.end());
  write_bytes(d + "msghdr.bbs", hdr);
  Bytes to = read_bytes(d + "msgtoidx.bbs");
  Bytes entry = RecordBuilder().pascal(fifth.to, 35).data();
  to.insert(to.end(), entry.begin(), entry.end());
  write_bytes(d + "msgtoidx.bbs", to);
  Bytes idx = read_bytes(d + "msgidx.bbs");
  Bytes ie = RecordBuilder().u16(5).u8(1).data();
  idx.insert(idx.end(), ie.begin(), ie.end());
  write_bytes(d + "msgidx.bbs", idx);

  std::vector<std::string> subjects;
  for (; reader.seek_found(); expect_done(reader.seek_next())) {
    EXPECT_EQ(reader.load_header(), 0);
    subjects.push_back(reader.subject());
  }
  EXPECT_EQ(subjects,
            (std::vector<std::string>{numbered(1).subject, numbered(2).subject, numbered(3).subject,
                                      "Appended meanwhile", fifth.subject}));
  EXPECT_EQ(reader.last_error(), 0);
}

TEST_F(HudsonWindowTest, UnderTheLockHeadersComeFromTheFile) {
  write_fixture_base(dir.path(), numbered_run(4));
  HudsonBase base;
  open(base);
  load_at(base, 0);
  // Another program changes header 2 in place; without the lock the block read before may
  // still be what we see.
  patch_subject(dir.path(), 2, "Changed elsewhere");
  test_host.reset_calls();
  load_at(base, 2);
  EXPECT_EQ(test_host.calls(Op::kRead), 0u);
  EXPECT_EQ(base.subject(), numbered(3).subject);
  ASSERT_TRUE(base.lock_base());
  load_at(base, 2);
  EXPECT_EQ(base.subject(), "Changed elsewhere");
  ASSERT_TRUE(base.unlock_base());

  // Deleting re-reads the header under its lock: a change made elsewhere is kept, not
  // overwritten by what was loaded before.
  load_at(base, 3);
  patch_subject(dir.path(), 3, "Also changed elsewhere");
  EXPECT_EQ(base.delete_message(), 0);
  Bytes hdr = read_bytes(dir.file("msghdr.bbs"));
  EXPECT_EQ(hdr[3 * 187 + 24] & 0x01, 0x01);
  EXPECT_EQ(std::string(hdr.begin() + 3 * 187 + 115, hdr.begin() + 3 * 187 + 137),
            "Also changed elsewhere");
}

TEST_F(HudsonWindowTest, FailedAndShortReadsLeaveNoHeaderLoaded) {
  write_fixture_base(dir.path(), numbered_run(40));
  HudsonBase base;
  open(base);
  load_at(base, 0);
  // Record 30 lies beyond the first block, so it is read, and the read fails: nothing of
  // message 1 may pass for message 31, and nothing may be changed by it.
  test_host.add_fault(FaultRule{Op::kRead, platform::dos::kReadFault, "msghdr", 0, 1});
  base.set_position(30);
  EXPECT_EQ(base.load_header(), platform::dos::kReadFault);
  EXPECT_EQ(base.last_error(), platform::dos::kReadFault);
  EXPECT_EQ(base.msg_number(), 0);
  EXPECT_EQ(base.subject(), "");
  EXPECT_EQ(base.to_name(), "");
  const Bytes hdr_before = read_bytes(dir.file("msghdr.bbs"));
  EXPECT_EQ(base.delete_message(), platform::dos::kReadFault);
  EXPECT_EQ(base.rewrite_header(), platform::dos::kReadFault);
  EXPECT_EQ(read_bytes(dir.file("msghdr.bbs")), hdr_before);
  load_at(base, 30);
  EXPECT_EQ(base.msg_number(), 31);
  EXPECT_EQ(base.subject(), numbered(31).subject);

  // A header file that ends inside record 39 (the other files hold 39 records): that record
  // reads short.
  Bytes hdr = read_bytes(dir.file("msghdr.bbs"));
  hdr.resize(39 * 187 + 100);
  write_bytes(dir.file("msghdr.bbs"), hdr);
  for (auto [name, size] : {std::pair{"msgidx.bbs", 3}, std::pair{"msgtoidx.bbs", 36}}) {
    Bytes b = read_bytes(dir.file(name));
    b.resize(size_t{39} * size);
    write_bytes(dir.file(name), b);
  }
  HudsonBase cut;
  open(cut);
  load_at(cut, 38);
  ASSERT_EQ(cut.msg_number(), 39);
  cut.set_position(39);
  EXPECT_EQ(cut.load_header(), hudson::kErrShortHeader);
  EXPECT_EQ(cut.last_error(), hudson::kErrShortHeader);
  EXPECT_EQ(cut.msg_number(), 0);
  EXPECT_EQ(cut.from_name(), "");
}

TEST_F(HudsonWindowTest, TextsReadTheSameBeforeAndAfterSetters) {
  FixtureMessage m = numbered(1);
  m.date = "12-31-99";
  m.time = "23:59";
  FixtureMessage other = numbered(2);
  other.date = "01-01-00";
  other.time = "00:01";
  write_fixture_base(dir.path(), {m, other});
  HudsonBase base;
  open(base);
  // Each setter changes its own text only; the others still come from the record.
  const char* names[] = {"from", "to", "subject", "date", "time"};
  auto set = [](HudsonBase& b, int k) {
    switch (k) {
      case 0:
        return b.set_from_name("New From");
      case 1:
        return b.set_to_name("New To");
      case 2:
        return b.set_subject("New Subject");
      case 3:
        return b.set_date_text("02-03-04");
      default:
        return b.set_time_text("7:08");
    }
  };
  auto get = [](HudsonBase& b, int k) {
    switch (k) {
      case 0:
        return b.from_name();
      case 1:
        return b.to_name();
      case 2:
        return b.subject();
      case 3:
        return b.date_text();
      default:
        return b.time_text();
    }
  };
  const std::string set_value[] = {"New From", "New To", "New Subject", "02-03-04", "07:08"};
  const std::string loaded[] = {m.from, m.to, m.subject, m.date, m.time};
  const std::string reloaded[] = {other.from, other.to, other.subject, other.date, other.time};
  for (int c = 0; c < 5; ++c) {
    load_at(base, 0);
    set(base, c);
    for (int k = 0; k < 5; ++k)
      EXPECT_EQ(get(base, k), k == c ? set_value[k] : loaded[k])
          << names[c] << " then " << names[k];
    // Loading again gives the record's texts back.
    load_at(base, 1);
    EXPECT_EQ(get(base, c), reloaded[c]) << names[c];
  }

  // A rewrite without setters writes the record as it was, byte for byte.
  const Bytes before = read_bytes(dir.file("msghdr.bbs"));
  const Bytes to_before = read_bytes(dir.file("msgtoidx.bbs"));
  load_at(base, 1);
  EXPECT_EQ(base.rewrite_header(), 0);
  EXPECT_EQ(read_bytes(dir.file("msghdr.bbs")), before);
  EXPECT_EQ(read_bytes(dir.file("msgtoidx.bbs")), to_before);

  // A store without begin_new_message sends the texts last loaded.
  load_at(base, 0);
  base.set_subject("Copy");
  ASSERT_EQ(base.store_message(), 0);
  Bytes hdr = read_bytes(dir.file("msghdr.bbs"));
  ASSERT_EQ(hdr.size(), 3u * 187);
  EXPECT_EQ(Bytes(hdr.begin() + 2 * 187 + 27, hdr.begin() + 2 * 187 + 114),
            Bytes(hdr.begin() + 27, hdr.begin() + 114));
  load_at(base, 2);
  EXPECT_EQ(base.subject(), "Copy");
  EXPECT_EQ(base.from_name(), m.from);
}

}  // namespace
