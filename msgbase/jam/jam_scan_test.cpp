// The JAM scan step against the step through the operations, over areas laid out field by field
// that cross the index window and the header window and hold every kind of entry the walk passes.
#include <gtest/gtest.h>

#include <filesystem>

#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_test_fixture.h"
#include "tests/support/scan_step_check.h"

using namespace jamtest;

namespace {

const SubjectKey kKey{0, 8, "ZOZORUR:"};

// Message i of a mixed area: most pass, some carry the key in one of the ways a subject can,
// some are no message the walk may stand on.
Message mixed(int i) {
  Message m = simple("Fax Gate", "Re: weekly node list update " + std::to_string(i),
                     "Line one of " + std::to_string(i) + "\rLine two\r");
  m.date_written = 0x5A000000u + static_cast<uint32_t>(i) * 61;
  if (i % 2 == 0) m.body += std::string(160, 'w');  // ends with a line that wraps
  if (i % 47 == 0) {  // an entry that is not live by its name CRC alone
    m.override_crc = true;
    m.crc = 0xFFFFFFFF;
  }
  if (i % 11 == 0) m.subfields[2].data = "ZOZORUR: 5551234/Order " + std::to_string(i);
  if (i % 13 == 0) m.subfields[2].data = "zozorur: 5551234";  // the key in lower case
  if (i % 17 == 0) {                                          // the attached file names the subject
    m.attribute |= 0x2000u /* file attached */;
    m.subfields.push_back({9 /* attached file */, "ZOZORUR: 5550000"});
  }
  if (i % 19 == 0) m.subfields.push_back({6 /* subject */, "ZOZORUR: later subject wins"});
  if (i % 21 == 0) m.subfields.push_back({6 /* subject */, "a later one that does not"});
  if (i % 29 == 0) m.subfields.push_back({11 /* requested file */, "ZOZORUR: requested"});
  if (i % 7 == 0) m.blank_entry = true;
  if (i % 23 == 0) m.number = i + 5000;  // names another message's header
  if (i % 31 == 0) m.attribute |= 0x80000004u /* deleted, private */;
  if (i % 37 == 0) m.subfield_len = 4000 + i;  // claims more than the header holds
  if (i % 43 == 0) m.subfields.push_back({9 /* attached file */, "ZOZORUR: but no attribute"});
  if (i % 41 == 0) m.subfields.push_back({4 /* MSGID */, std::string(300, 'm')});
  return m;
}

std::vector<Message> mixed_area(int count) {
  std::vector<Message> messages;
  for (int i = 0; i < count; ++i) messages.push_back(mixed(i));
  return messages;
}

class JamScanTest : public HostTest {
 protected:
  // Two copies of one area, a/ and b/.
  void write_both(const std::vector<Message>& messages, uint32_t base_number = 1) {
    make_dir(dir.file("a"));
    make_dir(dir.file("b"));
    write_area(dir.file("a/area"), messages, base_number);
    write_area(dir.file("b/area"), messages, base_number);
  }
  void expect_same(const SubjectKey& key, bool delete_matches) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* ext : {".jhr", ".jdt", ".jdx"})
      files.emplace_back(dir.file(std::string("a/area") + ext),
                         dir.file(std::string("b/area") + ext));
    scancheck::expect_same_scan_of_copies<JamBase>(dir.file("a/area"), dir.file("b/area"), files,
                                                   key, delete_matches);
  }
};

TEST_F(JamScanTest, MixedAreaAcrossBothWindowsGivesTheOperationsStops) {
  // 1500 entries: three index windows; about 200 KB of headers: several header blocks.
  write_both(mixed_area(1500));
  expect_same(kKey, false);
}

TEST_F(JamScanTest, DeletingWhatMatchedAsTheRunDoesLeavesTheSameArea) {
  write_both(mixed_area(1500), 300);
  expect_same(kKey, true);
}

TEST_F(JamScanTest, KeysAtOtherPlacesOfTheSubject) {
  write_both(mixed_area(700));
  for (const SubjectKey& key :
       {SubjectKey{4, 4, "EEKL"}, SubjectKey{0, 3, "ZOZ"}, SubjectKey{10, 20, "5551234/ORDER"},
        SubjectKey{0, 0, ""}, SubjectKey{200, 8, "ZOZORUR:"}}) {
    SCOPED_TRACE(std::string(key.text));
    expect_same(key, false);
  }
}

TEST_F(JamScanTest, CutHeaderFileAndIndexBeyondIt) {
  write_both(mixed_area(400));
  // The last headers cut short, and index entries that name no header at all.
  for (const char* side : {"a", "b"}) {
    const std::string base = dir.file(side) + "/area";
    std::filesystem::resize_file(base + ".jhr", std::filesystem::file_size(base + ".jhr") - 150);
    Bytes index = read_bytes(base + ".jdx");
    for (int i = 0; i < 40; ++i) {
      const Bytes entry{1, 2, 3, 4, 0x00, 0x00, 0x10, 0x00};  // header at 1 MiB, past the end
      index.insert(index.end(), entry.begin(), entry.end());
    }
    write_bytes(base + ".jdx", index);
  }
  expect_same(kKey, false);
  expect_same(kKey, true);
}

TEST_F(JamScanTest, ReadsThatFailStopBothWalksAlike) {
  // An index window or a header block that fails to read after messages were passed over: the
  // walk fails there and is taken up past the last message, as the run does.
  write_both(mixed_area(1500));
  for (const char* ext : {".jdx", ".jhr"}) {
    for (int skip : {1, 4}) {
      SCOPED_TRACE(std::string(ext) + " " + std::to_string(skip));
      test_host.clear_faults();
      for (const char* side : {"/a/area", "/b/area"})
        test_host.add_fault(
            {platform::Op::kRead, platform::dos::kReadFault, std::string(side) + ext, skip, 1});
      const uint64_t fired = test_host.faults_fired();
      expect_same(kKey, skip == 4);
      EXPECT_EQ(test_host.faults_fired(), fired + 2);  // once in each walk
    }
  }
}

TEST_F(JamScanTest, EntriesThatNameTheBaseHeaderAreNoMessages) {
  write_both(mixed_area(60));
  // A header laid inside the base header's reserved bytes, for message 6, and its entry.
  for (const char* side : {"a", "b"}) {
    const std::string base = dir.file(side) + "/area";
    Bytes jhr = read_bytes(base + ".jhr");
    const Bytes header = message_header_bytes(simple("Fax Gate", "ZOZORUR: 5551234"), 6, 0);
    std::copy(header.begin(), header.end(), jhr.begin() + 300);
    write_bytes(base + ".jhr", jhr);
    Bytes jdx = read_bytes(base + ".jdx");
    const Bytes offset{0x2C, 0x01, 0x00, 0x00};  // 300
    std::copy(offset.begin(), offset.end(), jdx.begin() + 5 * 8 + 4);
    write_bytes(base + ".jdx", jdx);
  }
  expect_same(kKey, false);
}

}  // namespace
