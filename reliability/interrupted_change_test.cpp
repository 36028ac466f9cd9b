// Bases as an interrupted deletion leaves them, made by putting back the files (or parts of
// them) that the deletion had not written yet: the next open or change repairs each, and the
// consistency check finds the base sound again, with every other message still there.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "msgbase/area_check.h"
#include "msgbase/area_factory.h"
#include "tests/support/test_support.h"

namespace {

std::string faults_of(const CheckReport& r) {
  std::string out;
  for (const std::string& f : r.faults) out += f + "\n";
  return out;
}

std::unique_ptr<MessageBase> open_area(const std::string& id) {
  std::unique_ptr<MessageBase> b = make_message_base(id);
  b->set_base_path(id.substr(1));
  if (!b->base_exists() && b->create_base(0, 0) != 0) return nullptr;
  if (b->open_base() != 0) return nullptr;
  return b;
}

void store(MessageBase& b, const std::string& subject) {
  b.begin_new_message();
  b.set_from_name("Ann");
  b.set_to_name("Bob");
  b.set_subject(subject);
  b.set_date_text("12-22-26");
  b.set_time_text("10:30");
  b.write_line("Body of " + subject);
  ASSERT_EQ(b.store_message(), 0);
}

std::vector<std::string> subjects(MessageBase& b) {
  std::vector<std::string> out;
  uint16_t walk = b.seek_first(1);
  for (; walk == 0 && b.seek_found(); walk = b.seek_next()) {
    EXPECT_EQ(b.load_header(), 0);
    out.push_back(b.subject());
  }
  EXPECT_EQ(walk, 0);
  return out;
}

void delete_subject(MessageBase& b, const std::string& subject) {
  uint16_t walk = b.seek_first(1);
  for (; walk == 0 && b.seek_found(); walk = b.seek_next()) {
    ASSERT_EQ(b.load_header(), 0);
    if (b.subject() == subject) {
      EXPECT_EQ(b.delete_message(), 0);
    }
  }
  EXPECT_EQ(walk, 0);
}

// A part of a file put back as it was: bytes [from, from + count) (count 0: the whole file).
struct Restore {
  std::string file;
  size_t from = 0, count = 0;
};

struct Case {
  const char* name;
  std::string area;  // identifier; "{}" stands for the scratch directory
  std::vector<Restore> restore;
  // Whether the repair may wait for the next change (a store here) rather than the opening.
  bool needs_change;
  // A deletion that stopped after the message's own header: it is finished, and counted, when
  // the message (which still reads) is deleted again.
  bool finished_by_deleting_again = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class InterruptedDeletion : public HostTest, public ::testing::WithParamInterface<Case> {};

TEST_P(InterruptedDeletion, IsRepairedAndLosesNoOtherMessage) {
  const Case& c = GetParam();
  std::string id = c.area;
  id.replace(id.find("{}"), 2, dir.path());
  {
    std::unique_ptr<MessageBase> b = open_area(id);
    ASSERT_TRUE(b);
    for (const char* s : {"one", "two", "three", "four"}) store(*b, s);
    EXPECT_EQ(b->close_base(), 0);
  }
  // The files before the deletion, then the deletion, then the parts it had not written.
  std::vector<Bytes> before;
  for (const Restore& r : c.restore) before.push_back(read_bytes(dir.file(r.file)));
  {
    std::unique_ptr<MessageBase> b = open_area(id);
    delete_subject(*b, "two");
    EXPECT_EQ(b->close_base(), 0);
  }
  for (size_t i = 0; i < c.restore.size(); ++i) {
    const Restore& r = c.restore[i];
    Bytes now = read_bytes(dir.file(r.file));
    if (r.count == 0) {
      now = before[i];
    } else {
      for (size_t k = r.from; k < r.from + r.count && k < before[i].size(); ++k)
        now[k] = before[i][k];
    }
    write_bytes(dir.file(r.file), now);
  }
  ASSERT_FALSE(check_area(id).sound()) << "the restored parts should disagree";
  std::unique_ptr<MessageBase> b = open_area(id);
  ASSERT_TRUE(b);
  if (c.needs_change) store(*b, "five");
  CheckReport r = check_area(id);
  if (!c.finished_by_deleting_again) {
    EXPECT_TRUE(r.sound()) << faults_of(r);
  }
  std::vector<std::string> left = subjects(*b);
  for (const char* s : {"one", "three", "four"})
    EXPECT_NE(std::find(left.begin(), left.end(), s), left.end()) << s;
  // Whatever the deletion had reached, deleting the message again finishes it.
  delete_subject(*b, "two");
  left = subjects(*b);
  EXPECT_EQ(std::find(left.begin(), left.end(), "two"), left.end());
  EXPECT_EQ(b->close_base(), 0);
  r = check_area(id);
  EXPECT_TRUE(r.sound()) << faults_of(r);
}

// Squish base header: 256 bytes; JAM base header: 1024 bytes (active_msgs at 12); Hudson
// MSGINFO.BBS holds the counts.
const Case kCases[] = {
    {"SquishFramesOnly", "S{}/area", {{"area.sqd", 0, 256}, {"area.sqi"}}, true},
    {"SquishIndexWrittenNotTheBaseHeader", "S{}/area", {{"area.sqd", 0, 256}}, false},
    {"JamIndexWrittenNotTheBaseHeader", "J{}/area", {{"area.jhr", 0, 1024}}, true},
    {"JamHeaderWrittenNotTheIndex", "J{}/area", {{"area.jdx"}, {"area.jhr", 0, 1024}}, true, true},
    {"HudsonRecordsWrittenNotTheCounts", "H001{}", {{"msginfo.bbs"}}, true},
    {"HudsonHeaderWrittenNotTheIndexes",
     "H001{}",
     {{"msginfo.bbs"}, {"msgidx.bbs"}, {"msgtoidx.bbs"}},
     true,
     true},
};

INSTANTIATE_TEST_SUITE_P(Formats, InterruptedDeletion, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
