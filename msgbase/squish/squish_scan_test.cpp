// The Squish scan step against the step through the operations, over areas laid out field by
// field whose headers lie in several window blocks, some past long bodies, with every kind of
// entry the walk passes or refuses.
#include <gtest/gtest.h>

#include "msgbase/squish/squish_base.h"
#include "msgbase/squish/squish_test_fixture.h"
#include "tests/support/scan_step_check.h"

using namespace squish_test;

namespace {

const SubjectKey kKey{0, 8, "ZOZORUR:"};

FixtureMessage mixed(int i) {
  FixtureMessage m;
  m.to = "Fax Gate";
  m.subject = "Re: weekly node list update " + std::to_string(i);
  m.text = "Line one of " + std::to_string(i) + "\rLine two\r";
  m.date_written = 0x5A210000u + static_cast<uint32_t>(i);
  if (i % 2 == 0) m.text += std::string(160, 'w');  // ends with a line that wraps
  if (i % 11 == 0) m.subject = "ZOZORUR: 5551234/Order " + std::to_string(i);
  if (i % 13 == 0) m.subject = "zozorur: 5551234";
  if (i % 17 == 0) m.subject = std::string(72, 'Z');          // fills the field, no NUL
  if (i % 19 == 0) m.text += std::string(20000, 'b') + "\r";  // the next header lies far on
  if (i % 23 == 0) m.control = "\x01MSGID: 2:280/1 " + std::to_string(i) + "\x01PID: x";
  if (i % 31 == 0) m.attr = 0x4;  // received: no name hash in the index
  return m;
}

class SquishScanTest : public HostTest {
 protected:
  // Two copies of the area, a/ and b/, after `change` had its way with the builder's bytes.
  template <class Change>
  void write_both(int count, Change change) {
    AreaBuilder a;
    for (int i = 0; i < count; ++i) a.messages.push_back(mixed(i));
    a.build();
    change(a);
    for (const char* side : {"a", "b"}) {
      write_bytes(dir.file(std::string(side) + ".sqd"), a.sqd);
      write_bytes(dir.file(std::string(side) + ".sqi"), a.sqi);
    }
  }
  void write_both(int count) {
    write_both(count, [](AreaBuilder&) {});
  }
  void expect_same(const SubjectKey& key, bool delete_matches) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* ext : {".sqd", ".sqi"})
      files.emplace_back(dir.file(std::string("a") + ext), dir.file(std::string("b") + ext));
    scancheck::expect_same_scan_of_copies<SquishBase>(dir.file("a"), dir.file("b"), files, key,
                                                      delete_matches);
  }
};

TEST_F(SquishScanTest, MixedAreaAcrossWindowBlocksGivesTheOperationsStops) {
  write_both(600);  // about 1 MB of frames: many 96 KB blocks, and jumps past long bodies
  expect_same(kKey, false);
  expect_same(SubjectKey{4, 4, "WEEK"}, false);
  expect_same(SubjectKey{0, 0, ""}, false);
}

TEST_F(SquishScanTest, DeletingWhatMatchedAsTheRunDoesLeavesTheSameArea) {
  write_both(600);
  expect_same(kKey, true);
}

TEST_F(SquishScanTest, EntriesTheWalkMustNotTakeFromTheWindow) {
  write_both(300, [](AreaBuilder& a) {
    auto put32 = [](Bytes& b, size_t at, uint32_t v) {
      for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    for (size_t i = 0; i < a.messages.size(); ++i) {
      const size_t entry = i * 12;  // frame_offset, umsgid, name hash
      if (i % 29 == 5) put32(a.sqi, entry, a.message_offsets[i] + 300);  // into a body
      if (i % 37 == 7) put32(a.sqi, entry, 0xFFFFFF00u);                 // a negative offset
      // A number that ends the walk, after a long run through the window.
      if (i == 280) put32(a.sqi, entry + 4, 0x80000000u + static_cast<uint32_t>(i));
      if (i % 43 == 3) put32(a.sqd, a.message_offsets[i], 0x12345678u);  // no frame id
    }
  });
  expect_same(kKey, false);
  expect_same(kKey, true);
}

TEST_F(SquishScanTest, IndexLongerThanTheCountOfMessages) {
  write_both(250, [](AreaBuilder& a) {
    a.sqd[4] = 240;  // num_msg: the last ten entries are no messages
    a.sqd[5] = 0;
  });
  expect_same(kKey, false);
}

TEST_F(SquishScanTest, FrameHeaderSizesReadInTwoPiecesAndACutFile) {
  for (const uint16_t frame_header_size : {uint16_t{28}, uint16_t{40}, uint16_t{2000}}) {
    SCOPED_TRACE(frame_header_size);
    write_both(200, [&](AreaBuilder& a) {
      a.sqd[130] = static_cast<uint8_t>(frame_header_size);  // the base header's sz_sqhdr
      a.sqd[131] = static_cast<uint8_t>(frame_header_size >> 8);
      a.sqd.erase(a.sqd.end() - 700, a.sqd.end());  // the last frames cut short
    });
    expect_same(kKey, false);
  }
}

}  // namespace
