// The area lock of every format: nesting, what a refused lock leaves, and AreaLock.
#include "msgbase/area_lock.h"

#include <memory>

#include "msgbase/area_factory.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint16_t kNoMessages = 500;  // open_base of an empty *.MSG directory

struct Format {
  const char* name;
  const char* prefix;  // identifier letter, and the area number where the format needs one
  const char* tail;    // after the base directory
  bool locks;          // the format has an area lock
};

const Format kFormats[] = {
    {"JAM", "J", "/area", true}, {"Squish", "S", "/area", true},  {"Hudson", "H001", "/", true},
    {"MSG", "F", "", false},     {"Ezycom", "E0001", "/", false},
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

class AreaLockTest : public HostTest, public ::testing::WithParamInterface<Format> {
 protected:
  void SetUp() override {
    const Format& f = GetParam();
    const std::string root = dir.file("base");
    make_dir(root);
    if (f.prefix[0] == 'E') make_dir(root + "/area1");
    identifier_ = f.prefix + root + f.tail;
    std::unique_ptr<MessageBase> made = make_message_base(identifier_);
    ASSERT_TRUE(made);
    made->set_base_path(identifier_.substr(1));
    ASSERT_EQ(made->create_base(100, 0), 0);
    // An empty *.MSG directory opens as "no messages"; the first message stored makes it an area.
    const uint16_t opened = made->open_base();
    ASSERT_TRUE(opened == 0 || (f.prefix[0] == 'F' && opened == kNoMessages)) << opened;
    store(*made, "first");
    ASSERT_EQ(made->close_base(), 0);
    ASSERT_TRUE(open_message_area(a_, identifier_));
    ASSERT_TRUE(open_message_area(b_, identifier_));
  }

  static void store(MessageBase& area, const std::string& subject) {
    area.begin_new_message();
    area.set_from_name("Sender");
    area.set_to_name("Fax");
    area.set_subject(subject);
    area.write_line("body");
    EXPECT_EQ(area.store_message(), 0) << subject;
  }

  // Whether another object could take the lock now (and gave it back).
  bool other_can_lock() {
    if (!b_->lock_base()) return false;
    EXPECT_TRUE(b_->unlock_base());
    return true;
  }

  int32_t count_messages() {
    std::unique_ptr<MessageBase> area;
    if (!open_message_area(area, identifier_)) return -1;
    int32_t n = 0;
    if (area->seek_first(1) != 0) return -1;
    while (area->seek_found()) {
      ++n;
      if (area->seek_next() != 0) return -1;
    }
    EXPECT_EQ(area->close_base(), 0);
    return n;
  }

  std::string identifier_;
  std::unique_ptr<MessageBase> a_, b_;
};

TEST_P(AreaLockTest, OnlyTheOutermostPairTakesAndGivesBackTheLock) {
  const bool locks = GetParam().locks;
  ASSERT_TRUE(a_->lock_base());
  ASSERT_TRUE(a_->lock_base());
  EXPECT_EQ(other_can_lock(), !locks);
  EXPECT_TRUE(a_->unlock_base());
  EXPECT_EQ(other_can_lock(), !locks) << "an inner unlock_base gave back the caller's lock";
  // A change made inside the caller's lock takes and gives back a level of its own.
  store(*a_, "second");
  EXPECT_EQ(other_can_lock(), !locks) << "store_message gave back the caller's lock";
  ASSERT_EQ(a_->seek_first(1), 0);
  ASSERT_TRUE(a_->seek_found());
  ASSERT_EQ(a_->load_header(), 0);
  EXPECT_EQ(a_->delete_message(), 0);
  EXPECT_EQ(other_can_lock(), !locks) << "delete_message gave back the caller's lock";
  EXPECT_TRUE(a_->unlock_base());
  EXPECT_TRUE(other_can_lock());
  // Unmatched: nothing is held, nothing changes.
  EXPECT_EQ(a_->unlock_base(), !locks);
  EXPECT_TRUE(other_can_lock());
  EXPECT_EQ(count_messages(), 1);
}

TEST_P(AreaLockTest, ARefusedLockHoldsNothingAndCountsNothing) {
  const bool locks = GetParam().locks;
  ASSERT_TRUE(b_->lock_base());
  // Held by the other object: refused after the retries. Without an area lock, granted.
  EXPECT_EQ(a_->lock_base(), !locks);
  if (!locks) {
    EXPECT_TRUE(a_->unlock_base());
    EXPECT_TRUE(b_->unlock_base());
    return;
  }
  EXPECT_GT(test_host.paused_ms(), 0u);
  EXPECT_TRUE(b_->unlock_base());
  // The refusal left no level behind: the next lock takes the lock itself, and its unlock gives
  // it back.
  ASSERT_TRUE(a_->lock_base());
  EXPECT_FALSE(other_can_lock()) << "lock_base returned true without taking the lock";
  EXPECT_TRUE(a_->unlock_base());
  EXPECT_TRUE(other_can_lock());
}

TEST_P(AreaLockTest, AreaLockHoldsOneLevelForItsScope) {
  const bool locks = GetParam().locks;
  {
    AreaLock lock(*a_);
    ASSERT_TRUE(lock.held());
    EXPECT_EQ(other_can_lock(), !locks);
    {
      AreaLock inner(*a_);
      EXPECT_TRUE(inner.held());
    }
    EXPECT_EQ(other_can_lock(), !locks);
    EXPECT_TRUE(lock.release());
    EXPECT_FALSE(lock.release());  // given back once only
    EXPECT_TRUE(other_can_lock());
  }
  {
    AreaLock lock(*a_);
    ASSERT_TRUE(lock.held());
  }
  EXPECT_TRUE(other_can_lock());
  if (!locks) return;
  ASSERT_TRUE(b_->lock_base());
  {
    AreaLock refused(*a_);
    EXPECT_FALSE(refused.held());
    EXPECT_FALSE(refused.release());
  }
  EXPECT_TRUE(b_->unlock_base());
}

INSTANTIATE_TEST_SUITE_P(Formats, AreaLockTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
