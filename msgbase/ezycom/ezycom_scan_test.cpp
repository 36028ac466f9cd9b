// EzycomBase scanning: headers are read ahead in blocks, and what the block holds never hides
// our own writes, records appended by others, or the file as it is when the area is opened.
#include <fstream>

#include "msgbase/ezycom/ezycom_test_fixture.h"

using namespace ezycom;

namespace {

using EzycomScanTest = EzycomTest;

std::vector<HeaderFields> numbered(int count) {
  std::vector<HeaderFields> m(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i + 1);
    m[i].subject = "Subject of message number " + n;
    m[i].who_from = "Sender " + n;
    m[i].who_to = "Recipient " + n;
  }
  return m;
}

// Another program changes bytes of a file in place, through its own open.
void patch_bytes(const std::string& path, std::streamoff offset, const Bytes& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  ASSERT_TRUE(f.is_open());
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good());
}

TEST_F(EzycomScanTest, ScanOfManyHeadersReadsThemInBlocks) {
  constexpr int kCount = 2000;
  std::vector<HeaderFields> m = numbered(kCount);
  for (int i = 9; i < kCount; i += 10) m[i].msg_attr = kMsgDeleted;
  build_area(1, m);
  EzycomBase b;
  open_area(b, 1);
  test_host.reset_calls();
  int visited = 0;
  for (expect_ok(b.seek_first(1)); b.seek_found(); expect_ok(b.seek_next())) {
    EXPECT_EQ(b.load_header(), 0);
    const size_t i = static_cast<size_t>(b.msg_number() - 1);
    ASSERT_LT(i, m.size());
    EXPECT_EQ(b.subject(), m[i].subject);
    if (i % 7 == 0) {
      EXPECT_EQ(b.from_name(), m[i].who_from);
      EXPECT_EQ(b.to_name(), m[i].who_to);
    }
    ++visited;
  }
  EXPECT_EQ(visited, kCount - kCount / 10);
  EXPECT_EQ(b.last_error(), 0);
  // 372 000 bytes of headers: a few dozen block reads, not one or two per header.
  EXPECT_LE(test_host.calls(platform::Op::kRead), 30u);
  EXPECT_LE(test_host.calls(platform::Op::kSize), 2u);
}

TEST_F(EzycomScanTest, OwnRewriteAndDeleteAreReadBackFromTheFile) {
  build_area(1, numbered(8));
  EzycomBase b;
  open_area(b, 1);
  // The walk's first block holds messages 1 to 5.
  EXPECT_EQ(b.seek_first(1), 0);
  EXPECT_EQ(b.seek_next(), 0);
  EXPECT_EQ(b.seek_next(), 0);
  ASSERT_EQ(b.msg_number(), 3);
  EXPECT_EQ(b.load_header(), 0);
  b.set_subject("Changed here");
  b.set_private(true);
  EXPECT_EQ(b.rewrite_header(), 0);
  ASSERT_EQ(b.last_error(), 0);
  EXPECT_EQ(b.seek_first(1), 0);
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.subject(), "Subject of message number 1");
  EXPECT_EQ(b.seek_next(), 0);
  EXPECT_EQ(b.seek_next(), 0);
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.msg_number(), 3);
  EXPECT_EQ(b.subject(), "Changed here");
  EXPECT_TRUE(b.is_private());
  // A deletion is seen by the very next walk.
  EXPECT_EQ(b.seek_first(1), 0);
  EXPECT_EQ(b.seek_next(), 0);
  ASSERT_EQ(b.msg_number(), 2);
  EXPECT_EQ(b.delete_message(), 0);
  EXPECT_EQ(walk_forward(b), std::vector<int32_t>({1, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(read_bytes(header_path(1))[186 + 30] & kMsgDeleted, kMsgDeleted);
}

TEST_F(EzycomScanTest, HeaderLoadedAfterJumpsIsTheOneStoodOn) {
  build_area(1, numbered(40));
  EzycomBase b;
  open_area(b, 1);
  EXPECT_EQ(b.seek_first(8), 0);
  ASSERT_EQ(b.msg_number(), 8);
  for (int32_t n : {2, 8, 30, 29, 8}) {
    b.set_position(n);
    EXPECT_EQ(b.load_header(), 0);
    EXPECT_EQ(b.subject(), "Subject of message number " + std::to_string(n));
  }
  EXPECT_EQ(b.seek_prior(), 0);
  b.set_position(31);
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.subject(), "Subject of message number 31");
}

TEST_F(EzycomScanTest, StoredMessageIsFoundByTheWalkThatHadReachedTheEnd) {
  build_shared();
  build_area(1, numbered(4));
  EzycomBase b;
  open_area(b, 1);
  EXPECT_EQ(walk_forward(b).size(), 4u);
  b.begin_new_message();
  b.set_subject("Stored by us");
  b.write_line("Body");
  ASSERT_EQ(b.store_message(), 0);
  EXPECT_EQ(b.seek_first(1), 0);
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.subject(), "Subject of message number 1");
  EXPECT_EQ(b.seek_first(5), 0);
  ASSERT_TRUE(b.seek_found());
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.subject(), "Stored by us");
}

TEST_F(EzycomScanTest, LoadedHeaderStoredAgainKeepsTheTextsNotSet) {
  build_shared();
  build_area(1, numbered(3));
  EzycomBase b;
  open_area(b, 1);
  EXPECT_EQ(b.seek_first(2), 0);
  EXPECT_EQ(b.load_header(), 0);
  b.set_subject("Copy");
  ASSERT_EQ(b.store_message(), 0);
  const Bytes headers = read_bytes(header_path(1));
  ASSERT_EQ(headers.size(), 186u * 4);
  const Bytes copy(headers.begin() + 186 * 3, headers.end());
  const std::string to(copy.begin() + 42, copy.begin() + 42 + copy[41]);
  const std::string from(copy.begin() + 78, copy.begin() + 78 + copy[77]);
  const std::string subject(copy.begin() + 114, copy.begin() + 114 + copy[113]);
  EXPECT_EQ(to, "Recipient 2");
  EXPECT_EQ(from, "Sender 2");
  EXPECT_EQ(subject, "Copy");
  // The lookup entry carries the recipient's key.
  const Bytes fast = read_bytes(dir.file("MsgFast.Bbs"));
  ASSERT_EQ(fast.size(), 8u);
  const uint32_t key = fast[0] | fast[1] << 8 | fast[2] << 16 | uint32_t{fast[3]} << 24;
  EXPECT_EQ(key, name_key("Recipient 2"));
}

TEST_F(EzycomScanTest, MessageAnotherProgramAppendsDuringTheScanIsSeen) {
  build_shared();
  build_area(1, numbered(5));
  EzycomBase b;
  open_area(b, 1);
  std::vector<std::string> subjects;
  for (expect_ok(b.seek_first(1)); b.seek_found(); expect_ok(b.seek_next())) {
    EXPECT_EQ(b.load_header(), 0);
    subjects.push_back(b.subject());
    if (b.msg_number() == 3) {
      // A second open of the area stores a message while this walk is in its middle.
      EzycomBase other;
      open_area(other, 1);
      other.begin_new_message();
      other.set_subject("Appended meanwhile");
      other.write_line("Late");
      ASSERT_EQ(other.store_message(), 0);
      EXPECT_EQ(other.close_base(), 0);
    }
  }
  ASSERT_EQ(subjects.size(), 6u);
  EXPECT_EQ(subjects[4], "Subject of message number 5");
  EXPECT_EQ(subjects[5], "Appended meanwhile");
}

TEST_F(EzycomScanTest, AfterTheAreaIsOpenedAgainHeadersComeFromTheFile) {
  build_area(1, numbered(6));
  EzycomBase b;
  open_area(b, 1);
  EXPECT_EQ(b.seek_first(1), 0);
  EXPECT_EQ(b.load_header(), 0);
  // Another program rewrites message 2 and deletes message 4 in place.
  HeaderFields changed = numbered(2)[1];
  changed.subject = "Rewritten elsewhere";
  patch_bytes(header_path(1), 186, header_bytes(changed, 0, 5));
  patch_bytes(header_path(1), 186 * 3 + 30, {kMsgDeleted});
  ASSERT_EQ(b.open_base(), 0);  // without a close between
  test_host.reset_calls();
  EXPECT_EQ(b.seek_next(), 0);
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.msg_number(), 2);
  EXPECT_EQ(b.subject(), "Rewritten elsewhere");
  EXPECT_GE(test_host.calls(platform::Op::kRead), 1u);
  EXPECT_EQ(b.seek_next(), 0);
  EXPECT_EQ(b.seek_next(), 0);
  EXPECT_EQ(b.msg_number(), 5);
}

TEST_F(EzycomScanTest, TextsDecodedOnDemandMatchEveryWayOfAskingAndWriting) {
  make_dir(area_dir(1));
  // Text fields with bytes after their length, and a length above the width.
  HeaderFields f;
  f.who_to = "Bob";
  f.who_from = "Alice";
  f.subject = "Hi";
  Bytes rec = header_bytes(f, 0, 0);
  rec[41 + 1 + 3] = 'x';   // after "Bob"
  rec[77 + 1 + 5] = 'y';   // after "Alice"
  rec[113 + 1 + 2] = 'z';  // after "Hi"
  Bytes second = rec;
  second[113] = 90;  // subject claims 90 of 72 characters
  Bytes file = rec;
  file.insert(file.end(), second.begin(), second.end());
  write_bytes(header_path(1), file);
  write_bytes(body_path(1), {});

  // Encoding writes each text zero-padded after its length, whether or not it was asked for.
  Bytes clean = header_bytes(f, 0, 0);
  clean[30] |= kMsgReceived;
  EzycomBase b;
  open_area(b, 1);
  EXPECT_EQ(b.seek_first(1), 0);
  EXPECT_EQ(b.load_header(), 0);
  b.set_received(true);
  EXPECT_EQ(b.rewrite_header(), 0);
  const Bytes first = read_bytes(header_path(1));
  ASSERT_EQ(first.size(), 372u);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 186), clean);

  // A setter replaces its field only; the others still come from the loaded record.
  EXPECT_EQ(b.seek_first(2), 0);
  EXPECT_EQ(b.load_header(), 0);
  b.set_to_name("Carol, whose name is longer than thirty-five characters");
  EXPECT_EQ(b.to_name(),
            std::string("Carol, whose name is longer than thirty-five characters").substr(0, 35));
  EXPECT_EQ(b.from_name(), "Alice");
  EXPECT_EQ(b.delete_message(), 0);
  const Bytes after = read_bytes(header_path(1));
  ASSERT_EQ(after.size(), 372u);
  const Bytes record2(after.begin() + 186, after.end());
  EXPECT_EQ(record2[30] & kMsgDeleted, kMsgDeleted);
  EXPECT_EQ(record2[41], 35);
  EXPECT_EQ(record2[77], 5);
  EXPECT_EQ(record2[77 + 1 + 5], 0);  // re-encoded, the stray byte gone
  EXPECT_EQ(record2[113], 72);
  EXPECT_EQ(record2[114 + 2], 'z');  // within the clamped length, kept

  // After a load the previous message's texts and setters are gone.
  EXPECT_EQ(b.seek_first(1), 0);
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.to_name(), "Bob");
  EXPECT_EQ(b.subject(), "Hi");
  b.begin_new_message();
  EXPECT_EQ(b.to_name(), "");
  EXPECT_EQ(b.subject(), "");
}

TEST_F(EzycomScanTest, LoadedHeaderOutlivesTheBlockItWasReadFrom) {
  // Every record from the sixth on lies in a later block than the first: each seek_next below
  // reads the block of the next record, over the one the loaded header came from.
  std::vector<HeaderFields> m = numbered(40);
  build_area(1, m);
  EzycomBase b;
  open_area(b, 1);
  for (int n = 1; n < 40; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(b.seek_first(n), 0);
    ASSERT_EQ(b.load_header(), 0);
    ASSERT_EQ(b.seek_next(), 0);
    ASSERT_EQ(b.msg_number(), n + 1);
    EXPECT_EQ(b.subject(), m[n - 1].subject);
    EXPECT_EQ(b.from_name(), m[n - 1].who_from);
    EXPECT_EQ(b.to_name(), m[n - 1].who_to);
  }
  // A deletion compares the record with the file: it must still be the one loaded, whatever
  // the walk read since it was loaded.
  ASSERT_EQ(b.seek_first(5), 0);
  ASSERT_EQ(b.load_header(), 0);
  ASSERT_EQ(b.seek_next(), 0);
  ASSERT_EQ(b.seek_prior(), 0);
  ASSERT_EQ(b.msg_number(), 5);
  EXPECT_EQ(b.delete_message(), 0);
  const Bytes after = read_bytes(header_path(1));
  ASSERT_EQ(after.size(), 40u * kHeaderSize);
  for (int n = 1; n <= 40; ++n)
    EXPECT_EQ(after[(n - 1) * kHeaderSize + offset::kMsgAttr], n == 5 ? kMsgDeleted : 0) << n;
}

}  // namespace
