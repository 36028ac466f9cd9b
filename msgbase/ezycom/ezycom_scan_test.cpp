// EzycomBase scanning: headers are read ahead in blocks, and what the block holds never hides
// our own writes, records appended by others, or the file as it is when the area is opened; the
// scan step gives what the step through the operations gives, over areas laid out field by field.
#include <filesystem>
#include <fstream>

#include "msgbase/ezycom/ezycom_test_fixture.h"
#include "tests/support/scan_step_check.h"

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

// ---- the scan step against the step through the operations ----

const SubjectKey kKey{0, 8, "ZOZORUR:"};

// Message i of a mixed area: most pass, some carry the key in one of the ways a subject can,
// some are deleted or have a body the walk cannot read.
HeaderFields mixed(int i) {
  HeaderFields m;
  const std::string n = std::to_string(i);
  m.who_from = "Fax Gate " + n;
  m.who_to = i % 3 == 0 ? "Sysop" : "All";
  m.subject = "Re: weekly node list update " + n;
  m.posted_at = 0x5A000000u + static_cast<uint32_t>(i) * 61;
  m.orig = {2, 250, static_cast<uint16_t>(i % 100), 0};
  m.dest = {2, 251, 7, static_cast<uint16_t>(i % 4)};
  m.cost = static_cast<uint16_t>(i);
  m.reply_to = static_cast<uint16_t>(i / 2);
  m.body = "Line one of " + n + "\rLine two\r";
  if (i % 2 == 0) m.body += std::string(160, 'w');  // ends with a line that wraps
  if (i % 11 == 0) m.subject = "ZOZORUR: 5551234/Order " + n;
  if (i % 13 == 0) m.subject = "zozorur: 5551234";  // the key in lower case
  if (i % 17 == 0) m.subject = "ZOZORUR:";          // the key and nothing after it
  if (i % 19 == 0) m.subject = "ZOZO";              // shorter than the key
  if (i % 23 == 0) m.subject = "";
  if (i % 41 == 0) m.subject = "Re: ZOZORUR: 5559876";              // the key further on
  if (i % 29 == 0) m.subject = "ZoZoRuR: " + std::string(63, 'x');  // the whole width
  if (i % 5 == 0) m.msg_attr |= kMsgDeleted;                        // some of them with the key
  if (i % 37 == 0) {
    m.msg_attr |= kMsgPrivate | kMsgReceived;
    m.net_attr |= kNetFileAttach | kNetFileReq;
  }
  if (i % 31 == 0) m.text_length = 1 << 30;  // the body lies outside the body file
  return m;
}

class EzycomScanStepTest : public HostTest {
 protected:
  std::string side(const char* name) const { return dir.file(name) + "/"; }
  static std::string header_of(const std::string& side) { return side + "AREA1/MsgH001.BBS"; }
  // Two copies, a/ and b/, of one area 1 and its shared files; `patch` changes the header
  // file's bytes before they are written.
  void write_both(int count, void (*patch)(Bytes& headers) = nullptr) {
    std::vector<HeaderFields> messages;
    for (int i = 0; i < count; ++i) messages.push_back(mixed(i));
    for (const char* name : {"a", "b"}) {
      const std::string at = side(name);
      make_dir(at);
      make_dir(at + "AREA1");
      write_bytes(at + "MsgFast.Bbs", {});
      write_bytes(at + "MsgExprt.Bbs", Bytes(1024, 0));
      write_bytes(at + "MsgCount.Bbs", Bytes(2048, 0));
      write_area_files(header_of(at), at + "AREA1/MsgT001.BBS", messages);
      if (patch != nullptr) {
        Bytes headers = read_bytes(header_of(at));
        patch(headers);
        write_bytes(header_of(at), headers);
      }
    }
  }
  static void open_side(EzycomBase& b, const std::string& at) {
    b.set_base_path(area_text(1) + at);
    ASSERT_EQ(b.open_base(), 0);
  }
  // `prepare` acts on each open copy before its scan.
  void expect_same(const SubjectKey& key, bool delete_matches,
                   void (*prepare)(EzycomBase&, const std::string& at) = nullptr) {
    EzycomBase fast, reference;
    open_side(fast, side("a"));
    open_side(reference, side("b"));
    if (prepare != nullptr) {
      prepare(fast, side("a"));
      prepare(reference, side("b"));
    }
    scancheck::expect_same_scan(fast, reference, key, delete_matches);
    EXPECT_EQ(fast.close_base(), 0);
    EXPECT_EQ(reference.close_base(), 0);
    for (const char* file :
         {"AREA1/MsgH001.BBS", "AREA1/MsgT001.BBS", "MsgFast.Bbs", "MsgExprt.Bbs", "MsgCount.Bbs"})
      EXPECT_EQ(read_bytes(side("a") + file), read_bytes(side("b") + file)) << file;
  }
};

// Subjects whose length byte says more than the field holds or cuts off the key behind it.
void clamp_and_cut_subjects(Bytes& headers) {
  for (size_t i = 0; (i + 1) * kHeaderSize <= headers.size(); ++i) {
    uint8_t* record = headers.data() + i * kHeaderSize;
    if (i % 29 == 0) record[offset::kSubject] = 200;  // reads as 72
    if (i % 43 == 0) {                                // the key's bytes, its length 5
      const std::string text = "ZOZORUR: 5551234";
      std::copy(text.begin(), text.end(), record + offset::kSubject + 1);
      record[offset::kSubject] = 5;
    }
  }
}

TEST_F(EzycomScanStepTest, MixedAreaAcrossTheWindowGivesTheOperationsStops) {
  // 1500 headers, 279 000 bytes: the window's growing blocks and then many full ones, with
  // records that straddle two blocks.
  write_both(1500, clamp_and_cut_subjects);
  expect_same(kKey, false);
}

TEST_F(EzycomScanStepTest, DeletingWhatMatchedAsTheRunDoesLeavesTheSameArea) {
  write_both(1500, clamp_and_cut_subjects);
  expect_same(kKey, true);
}

TEST_F(EzycomScanStepTest, KeysAtOtherPlacesOfTheSubject) {
  write_both(700, clamp_and_cut_subjects);
  for (const SubjectKey& key :
       {SubjectKey{4, 8, "ZOZORUR:"}, SubjectKey{0, 3, "ZOZ"}, SubjectKey{9, 7, "5551234"},
        SubjectKey{0, 0, ""}, SubjectKey{64, 8, "XXXXXXXX"}, SubjectKey{200, 8, "ZOZORUR:"}}) {
    SCOPED_TRACE(std::string(key.text));
    expect_same(key, false);
  }
}

TEST_F(EzycomScanStepTest, LastRecordNotWhole) {
  // A record that the header file holds only in part, with the key, after the last whole one.
  write_both(400, [](Bytes& headers) {
    HeaderFields request;
    request.subject = "ZOZORUR: 5551234";
    const Bytes last = header_bytes(request, 0, 5);
    headers.insert(headers.end(), last.begin(), last.begin() + 120);
  });
  expect_same(kKey, false);
  expect_same(kKey, true);
}

TEST_F(EzycomScanStepTest, FileCutAfterItsRecordsWereCounted) {
  // The records beyond the cut are counted yet not there: the walk fails on them and is taken
  // up past them, as the run does.
  for (bool delete_matches : {false, true}) {
    SCOPED_TRACE(delete_matches);
    write_both(600);
    expect_same(kKey, delete_matches, [](EzycomBase& b, const std::string& at) {
      ASSERT_EQ(b.message_count(), 600);
      std::filesystem::resize_file(header_of(at), 540 * kHeaderSize + 30);
    });
  }
}

TEST_F(EzycomScanStepTest, HeaderBlockThatFailsToReadStopsBothWalksAlike) {
  write_both(1500);
  for (int skip : {0, 3, 9}) {
    SCOPED_TRACE(skip);
    test_host.clear_faults();
    for (const char* name : {"/a/area1/msgh", "/b/area1/msgh"})
      test_host.add_fault({platform::Op::kRead, platform::dos::kReadFault, name, skip, 1});
    const uint64_t fired = test_host.faults_fired();
    expect_same(kKey, skip == 3);
    EXPECT_EQ(test_host.faults_fired(), fired + 2);  // once in each walk
  }
}

TEST_F(EzycomScanStepTest, RecordsTakenAwayAfterTheirBlockWasReadAreNotWalkedOn) {
  // The block read holds records appended after the count; another program then cuts them off
  // again. The walk ends at the records counted and asks the file, as seek_next does.
  write_both(3);
  expect_same(kKey, false, [](EzycomBase& b, const std::string& at) {
    ASSERT_EQ(b.message_count(), 3);
    Bytes headers = read_bytes(header_of(at));
    HeaderFields request;
    request.subject = "ZOZORUR: 5551234";
    for (int i = 0; i < 20; ++i) {
      const Bytes record = header_bytes(request, 0, 5);
      headers.insert(headers.end(), record.begin(), record.end());
    }
    write_bytes(header_of(at), headers);
    ASSERT_EQ(b.seek_first(1), 0);
    ASSERT_TRUE(b.seek_found());
    std::filesystem::resize_file(header_of(at), 3 * kHeaderSize);
  });
}

TEST_F(EzycomScanStepTest, WhatEachStepLeavesBeforeTheBodyIsRead) {
  // Each stop's body is read to its end before the next step, which must still leave the text
  // not ended and the message found, as a seek and a load do.
  struct Case {
    int count;
    SubjectKey key;
    void (*prepare)(EzycomBase&);
  };
  const Case cases[] = {
      {300, kKey, [](EzycomBase&) {}},
      // After a walk to its end, moved back onto message 1: the next record is in the block.
      {4, SubjectKey{0, 0, ""},
       [](EzycomBase& b) {
         while (b.seek_next() == 0 && b.seek_found()) {
         }
         b.set_position(1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    write_both(c.count);
    EzycomBase fast, reference;
    open_side(fast, side("a"));
    open_side(reference, side("b"));
    c.prepare(fast);
    c.prepare(reference);
    for (int stops = 0; stops < c.count + 1; ++stops) {
      ScanStop got, want;
      fast.scan_step(0, c.key, got);
      take_scan_step(reference, 0, c.key, want);
      ASSERT_EQ(got.number, want.number);
      EXPECT_EQ(got.passed, want.passed);
      EXPECT_EQ(got.found, want.found);
      EXPECT_EQ(fast.seek_found(), reference.seek_found());
      EXPECT_EQ(fast.text_ended(), reference.text_ended());
      if (!want.found) break;
      for (EzycomBase* b : {&fast, &reference}) {
        if (b->rewind_text() == 0)
          while (!b->text_ended()) (void)b->read_line(80);
      }
    }
  }
}

}  // namespace
