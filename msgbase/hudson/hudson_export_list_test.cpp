// Tests of the Hudson export lists kept by deletions: a deleted message leaves the list it is
// in, the other entries keep their order, and lists are checked against their layout.
#include <gtest/gtest.h>

#include "msgbase/hudson/hudson_base.h"
#include "msgbase/hudson/hudson_test_fixture.h"

using platform::FaultRule;
using platform::Op;

namespace {

// An export list: one 16-bit record index per entry.
Bytes list_of(const std::vector<uint16_t>& records, const Bytes& tail = {}) {
  RecordBuilder b;
  for (uint16_t r : records) b.u16(r);
  Bytes out = b.data();
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

class HudsonExportListTest : public HostTest {
 protected:
  // A base of eight messages on board 1, records 0 to 7.
  void write_base(const ScratchDir& d) {
    std::vector<FixtureMessage> messages;
    for (uint16_t n = 1; n <= 8; ++n) {
      FixtureMessage m;
      m.number = n;
      m.blocks = {"x\r"};
      messages.push_back(m);
    }
    write_fixture_base(d.path(), messages);
  }
};

TEST_F(HudsonExportListTest, DeletedMessageLeavesItsList) {
  const Bytes odd{9};  // a partial entry at the end stays
  std::vector<uint16_t> many, many_after;
  for (uint16_t k = 0; k < 5000; ++k) {
    many.push_back(k % 1000 == 7 ? 2 : static_cast<uint16_t>(100 + k));
    if (k % 1000 != 7) many_after.push_back(static_cast<uint16_t>(100 + k));
  }
  struct Case {
    const char* what;
    Bytes echo_before, net_before;  // empty: no such list
    Bytes echo_after, net_after;
  } cases[] = {
      {"alone", list_of({2}), {}, list_of({}), {}},
      {"first", list_of({2, 5, 6}), {}, list_of({5, 6}), {}},
      {"last", list_of({5, 6, 2}), {}, list_of({5, 6}), {}},
      {"in the middle", list_of({5, 2, 6}), {}, list_of({5, 6}), {}},
      {"in the net list", {}, list_of({4, 2}), {}, list_of({4})},
      {"in both lists", list_of({5, 2}), list_of({2, 7}), list_of({5}), list_of({7})},
      {"twice", list_of({2, 5, 2}), {}, list_of({5}), {}},
      {"not listed", list_of({5, 6}), list_of({7}), list_of({5, 6}), list_of({7})},
      {"partial entry at the end", list_of({2, 5}, odd), {}, list_of({5}, odd), {}},
      {"across chunks", list_of(many), {}, list_of(many_after), {}},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    write_base(d);
    if (!c.echo_before.empty()) write_bytes(d.file("echomail.bbs"), c.echo_before);
    if (!c.net_before.empty()) write_bytes(d.file("NETMAIL.BBS"), c.net_before);
    HudsonBase base;
    base.set_base_path("001" + d.path());
    ASSERT_EQ(base.open_base(), 0);
    base.set_position(2);
    ASSERT_EQ(base.load_header(), 0);
    EXPECT_EQ(base.delete_message(), 0) << c.what;
    if (c.echo_before.empty())
      EXPECT_FALSE(path_exists(d.file("echomail.bbs"))) << c.what;
    else
      EXPECT_EQ(read_bytes(d.file("echomail.bbs")), c.echo_after) << c.what;
    if (c.net_before.empty())
      EXPECT_FALSE(path_exists(d.file("netmail.bbs"))) << c.what;
    else
      EXPECT_EQ(read_bytes(d.file("NETMAIL.BBS")), c.net_after) << c.what;
  }
}

// Stored as echo and net mail still to be sent, then deleted: the lists hold the live ones.
TEST_F(HudsonExportListTest, ListsHoldOnlyLiveMessagesAfterDeletions) {
  write_fixture_base(dir.path(), {});
  HudsonBase base;
  base.set_base_path("001" + dir.path());
  ASSERT_EQ(base.open_base(), 0);
  for (uint8_t kind : {kMailEcho, kMailNet, kMailEcho, kMailNet, kMailEcho}) {
    base.set_mail_kind(kind);
    base.begin_new_message();
    base.set_echo_pending(true);
    ASSERT_EQ(base.store_message(), 0);
  }
  ASSERT_EQ(read_bytes(dir.file("echomail.bbs")), list_of({0, 2, 4}));
  ASSERT_EQ(read_bytes(dir.file("netmail.bbs")), list_of({1, 3}));
  for (int32_t record : {2, 1}) {
    base.set_position(record);
    ASSERT_EQ(base.load_header(), 0);
    ASSERT_EQ(base.delete_message(), 0);
  }
  EXPECT_EQ(read_bytes(dir.file("echomail.bbs")), list_of({0, 4}));
  EXPECT_EQ(read_bytes(dir.file("netmail.bbs")), list_of({3}));
}

// The list cannot be rewritten: the message is deleted all the same (its records and counts
// are written first), and the deletion reports the failure.
TEST_F(HudsonExportListTest, FailedListWriteIsReported) {
  write_base(dir);
  write_bytes(dir.file("echomail.bbs"), list_of({5, 2, 6}));
  HudsonBase base;
  base.set_base_path("001" + dir.path());
  ASSERT_EQ(base.open_base(), 0);
  base.set_position(2);
  ASSERT_EQ(base.load_header(), 0);
  test_host.add_fault(FaultRule{Op::kWrite, platform::dos::kDiskFull, "echomail", 0, -1});
  EXPECT_EQ(base.delete_message(), platform::dos::kDiskFull);
  test_host.clear_faults();
  EXPECT_EQ(read_bytes(dir.file("echomail.bbs")), list_of({5, 2, 6}));
  EXPECT_EQ(word_at(read_bytes(dir.file("msgidx.bbs")), 2 * 3), 0xFFFF);
  EXPECT_EQ(word_at(read_bytes(dir.file("msginfo.bbs")), 4), 7);
  // Deleting again finishes the list.
  EXPECT_EQ(base.delete_message(), 0);
  EXPECT_EQ(read_bytes(dir.file("echomail.bbs")), list_of({5, 6}));
  EXPECT_EQ(word_at(read_bytes(dir.file("msginfo.bbs")), 4), 7);
}

}  // namespace
