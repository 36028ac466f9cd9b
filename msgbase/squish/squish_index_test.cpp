// SquishIndex over index files laid out entry by entry: edits under a hold read back as a plain
// list of entries would, the rewrite leaves exactly that list in the file, the searches find
// what a walk from the first entry finds, and a frame named twice is told apart from one that
// merely shares its bits with another.
#include "msgbase/squish/squish_index.h"

#include <algorithm>

#include "msgbase/squish/squish_test_fixture.h"

using namespace squish;
using namespace squish_test;

namespace {

struct Entry {
  int32_t frame;
  uint32_t umsgid, hash;
};

Bytes index_bytes(const std::vector<Entry>& entries) {
  Bytes out(entries.size() * 12);
  for (size_t i = 0; i < entries.size(); ++i) {
    put_u32(&out[i * 12], static_cast<uint32_t>(entries[i].frame));
    put_u32(&out[i * 12 + 4], entries[i].umsgid);
    put_u32(&out[i * 12 + 8], entries[i].hash);
  }
  return out;
}

// Entry i: frame 256 + 300 i, umsgid 1 + 2 i (rising, with gaps), hash i.
std::vector<Entry> numbered(size_t count) {
  std::vector<Entry> out;
  for (size_t i = 0; i < count; ++i)
    out.push_back({static_cast<int32_t>(256 + 300 * i), static_cast<uint32_t>(1 + 2 * i),
                   static_cast<uint32_t>(i)});
  return out;
}

class SquishIndexTest : public HostTest {
 protected:
  // The index file holding `entries`, opened, and `index` on it.
  void open(const std::vector<Entry>& entries) {
    write_bytes(dir.file("area.sqi"), index_bytes(entries));
    ASSERT_EQ(0, bind_file_name(file, dir.file("area.sqi")));
    ASSERT_EQ(0, open_existing_retry(file, kIndexEntrySize));
    index.reset(static_cast<uint32_t>(entries.size()));
  }
  void TearDown() override {
    if (file.is_open()) (void)close_file(file);
    HostTest::TearDown();
  }
  // Every entry, as the index gives them.
  std::vector<Entry> all() {
    std::vector<Entry> out;
    for (uint32_t i = 0; i < index.size(); ++i) {
      SquishIndexEntry e;
      EXPECT_EQ(0, index.get(file, i, e)) << i;
      out.push_back({e.frame_offset, e.umsgid, e.name_hash});
    }
    return out;
  }
  DosFile file;
  SquishIndex index;
};

bool operator==(const Entry& a, const Entry& b) {
  return a.frame == b.frame && a.umsgid == b.umsgid && a.hash == b.hash;
}

TEST_F(SquishIndexTest, EditsReadAndWriteBackAsAPlainListWould) {
  // Over three windows: entries taken out at both ends of a window and twice in a row, one
  // replaced, the index cut and entries appended; each step checked against a list.
  const uint32_t w = SquishIndex::kWindow;
  std::vector<Entry> model = numbered(3 * w + 10);
  open(model);
  std::vector<int32_t> numbers = {0, 1, 2, 8000, 90001, 95000};  // searched for below
  auto erase = [&](uint32_t i) {
    ASSERT_TRUE(index.room_for_one());
    ASSERT_TRUE(index.erase(i));
    numbers.push_back(static_cast<int32_t>(model[i].umsgid));
    model.erase(model.begin() + i);
  };
  for (uint32_t i : {w - 1, w - 1, 5u, 2 * w, 0u, 3 * w}) erase(i);
  ASSERT_TRUE(index.replace(w + 7, {999, model[w + 7].umsgid, 7}));
  model[w + 7] = {999, model[w + 7].umsgid, 7};
  EXPECT_EQ(model, all());
  EXPECT_EQ(0u, index.changed_from());
  index.truncate(3 * w - 20);
  model.resize(3 * w - 20);
  for (uint32_t k = 0; k < 3; ++k) {
    ASSERT_TRUE(index.room_for_one());
    ASSERT_TRUE(index.append({static_cast<int32_t>(50000 + k), 90000 + k, k}));
    model.push_back({static_cast<int32_t>(50000 + k), 90000 + k, k});
  }
  ASSERT_EQ(model, all());
  // The first entry whose umsgid reaches a number (those of the entries taken out among
  // them), with and without the survey, as a walk of the list finds it.
  for (const bool survey : {false, true}) {
    for (int32_t number : numbers) {
      uint32_t walked = 0;
      while (walked < model.size() && static_cast<int32_t>(model[walked].umsgid) < number) ++walked;
      uint32_t found = 0;
      ASSERT_EQ(0, index.find_at_least(file, number, survey, found));
      EXPECT_EQ(walked, found) << number << (survey ? " surveyed" : "");
    }
  }
  ASSERT_EQ(0, index.write(file, static_cast<uint32_t>(model.size()) - 1));
  model.pop_back();
  EXPECT_EQ(index_bytes(model), read_bytes(dir.file("area.sqi")));
  EXPECT_EQ(model, all());
}

TEST_F(SquishIndexTest, OnlyAFrameNamedTwiceIsNamedElsewhere) {
  // Large enough that a quarter of the frames share their bits with another one, and that
  // those take two parts to tell apart; entry 350 000 names entry 17's frame too.
  // Frames at uneven offsets (each a frame's room past the one before, and some bytes more),
  // as an area whose frames were reused for messages of other lengths has them.
  std::vector<Entry> entries = numbered(400000);
  uint32_t x = 12345;
  for (size_t i = 0; i < entries.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    entries[i].frame = static_cast<int32_t>(256 + 300 * i + (x >> 8) % 280);
  }
  entries[350000].frame = entries[17].frame;
  open(entries);
  bool elsewhere = false;
  ASSERT_EQ(0, index.frame_named_elsewhere(file, entries[17].frame, 17, elsewhere));
  EXPECT_TRUE(elsewhere);
  size_t told = 0;
  for (size_t i = 1000; i < 400000; i += 997) {
    ASSERT_EQ(0, index.frame_named_elsewhere(file, entries[i].frame, static_cast<uint32_t>(i),
                                             elsewhere));
    EXPECT_FALSE(elsewhere) << i;
    ++told;
  }
  EXPECT_GT(told, 390u);
}

}  // namespace
