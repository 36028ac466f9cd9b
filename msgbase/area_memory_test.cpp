// Running out of memory while an area object is made. A program of its own: it replaces the
// global operator new so that the allocations of one making can be cut off at any point.
#include <cstdlib>
#include <new>
#include <string>

#include "msgbase/area_factory.h"
#include "tests/support/test_support.h"

namespace {
// Allocations still granted; -1 grants every one.
long g_granted = -1;
}  // namespace

// g++ takes the free() in the replaced delete for a mismatch with the new of its caller; both
// replacements pair malloc with free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (g_granted == 0) throw std::bad_alloc();
  if (g_granted > 0) --g_granted;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::unique_ptr<MessageBase> make_with(const std::string& identifier, long granted) {
  g_granted = granted;
  std::unique_ptr<MessageBase> made = make_message_base(identifier);
  g_granted = -1;
  return made;
}

// Whichever allocation of the making fails, the factory makes no object; the first object that
// it makes, with every allocation granted, is whole: it stores a message and reads it back.
TEST(AreaMemory, AnObjectThatCannotBeMadeWholeIsNone) {
  ScratchDir dir;
  for (const char* prefix : {"J", "S", "H001", "E0001", "F"}) {
    const char kind = prefix[0];
    const std::string root = dir.file(std::string("base") + prefix);
    make_dir(root);
    if (kind == 'E') make_dir(root + "/area1");
    const std::string identifier = prefix + root + (kind == 'J' || kind == 'S' ? "/area" : "/");
    long granted = 0;
    std::unique_ptr<MessageBase> base;
    while (granted < 100000 && !(base = make_with(identifier, granted))) ++granted;
    ASSERT_TRUE(base) << prefix;
    EXPECT_GT(granted, 0) << prefix;  // the object itself is one allocation
    base->set_base_path(identifier.substr(1));
    ASSERT_EQ(base->create_base(100, 0), 0) << prefix;
    // An empty directory of stored messages is no area yet; its first message makes one.
    if (kind != 'F') {
      ASSERT_EQ(base->open_base(), 0) << prefix;
    }
    base->begin_new_message();
    base->set_from_name("Sender");
    base->set_to_name("Fax");
    base->set_subject("memory");
    base->write_line("body");
    EXPECT_EQ(base->store_message(), 0) << prefix;
    EXPECT_EQ(base->close_base(), 0) << prefix;
    ASSERT_EQ(base->open_base(), 0) << prefix;
    ASSERT_EQ(base->seek_first(1), 0) << prefix;
    ASSERT_TRUE(base->seek_found()) << prefix;
    ASSERT_EQ(base->load_header(), 0) << prefix;
    EXPECT_EQ(base->subject(), "memory") << prefix;
    EXPECT_EQ(base->close_base(), 0) << prefix;
  }
}

}  // namespace
