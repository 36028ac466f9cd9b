// Tests of HudsonBase failing safe: a failed read fails its operation with the code, opening
// never creates over existing files, a change writes only over records that name the loaded
// message, bodies of any length are read and stored whole or refused, and a walk passes over a
// number out of order. Bases are built byte by byte from the record layouts.
#include <gtest/gtest.h>

#include <filesystem>

#include "msgbase/area_check.h"
#include "msgbase/area_factory.h"
#include "msgbase/hudson/hudson_base.h"
#include "msgbase/hudson/hudson_test_fixture.h"

using platform::FaultRule;
using platform::Op;
namespace dos = platform::dos;

namespace {

const char* const kFiles[] = {"msginfo.bbs", "msghdr.bbs", "msgidx.bbs", "msgtoidx.bbs",
                              "msgtxt.bbs"};

FixtureMessage msg(uint16_t number, uint8_t board = 1, std::vector<std::string> blocks = {"x\r"}) {
  FixtureMessage m;
  m.number = number;
  m.board = board;
  m.blocks = std::move(blocks);
  return m;
}

// The body cut into blocks of 255 characters, as a writer lays it out.
std::vector<std::string> as_blocks(const std::string& body) {
  std::vector<std::string> out;
  for (size_t at = 0; at < body.size(); at += 255) out.push_back(body.substr(at, 255));
  return out;
}

// Lines "line NNNNN" plus padding to 61 characters, each ended by CR.
std::string numbered_lines(int count, std::vector<std::string>& lines) {
  std::string body;
  for (int i = 0; i < count; ++i) {
    std::string line = "line " + std::to_string(100000 + i).substr(1);
    line.resize(61, '.');
    lines.push_back(line);
    body += line + "\r";
  }
  return body;
}

class HudsonFailSafeTest : public HostTest {
 protected:
  void open(HudsonBase& base, const std::string& board = "001") {
    base.set_base_path(board + dir.path());
    ASSERT_EQ(base.open_base(), 0);
  }
  std::map<std::string, Bytes> snapshot() {
    std::map<std::string, Bytes> files;
    for (const std::string& name : list_dir(dir.path())) files[name] = read_bytes(dir.file(name));
    return files;
  }
  // The body as the export run reads it: read_line(80) until text_ended.
  static std::vector<std::string> read_lines(HudsonBase& base) {
    std::vector<std::string> out;
    (void)base.rewind_text();  // its code is text_error(), which the callers check
    for (std::string line = base.read_line(80); !base.text_ended(); line = base.read_line(80))
      out.push_back(line);
    return out;
  }
};

// ---- Failed reads ------------------------------------------------------------------------

TEST_F(HudsonFailSafeTest, FailedIndexReadEndsTheWalkWithItsCode) {
  std::vector<FixtureMessage> messages;
  for (uint16_t n = 1; n <= 600; ++n) messages.push_back(msg(n));
  write_fixture_base(dir.path(), messages);
  HudsonBase base;
  open(base);
  // The first read of the index fails: no entry is found, and the seek says why.
  test_host.add_fault(FaultRule{Op::kRead, dos::kReadFault, "msgidx", 0, 1});
  EXPECT_EQ(base.seek_first(1), dos::kReadFault);
  EXPECT_FALSE(base.seek_found());
  // Later, the read of the second chunk fails: the walk stops there with the code instead of
  // taking the failure for the end of the index.
  test_host.clear_faults();
  test_host.add_fault(FaultRule{Op::kRead, dos::kReadFault, "msgidx", 1, 1});
  ASSERT_EQ(base.seek_first(1), 0);
  int found = 0;
  uint16_t code = 0;
  while (base.seek_found() && code == 0) {
    ++found;
    code = base.seek_next();
  }
  EXPECT_EQ(code, dos::kReadFault);
  EXPECT_FALSE(base.seek_found());
  EXPECT_EQ(found, 250);
}

TEST_F(HudsonFailSafeTest, FailedBodyReadIsReportedNotTakenForAnEmptyBody) {
  std::vector<std::string> expected;
  const std::string body = numbered_lines(300, expected);  // 18 300 characters, 72 blocks
  write_fixture_base(dir.path(), {msg(1, 1, as_blocks(body))});
  HudsonBase base;
  open(base);
  ASSERT_EQ(base.seek_first(1), 0);
  ASSERT_EQ(base.load_header(), 0);
  // The first block read fails.
  test_host.add_fault(FaultRule{Op::kRead, dos::kReadFault, "msgtxt", 0, 1});
  EXPECT_EQ(base.rewind_text(), dos::kReadFault);
  EXPECT_EQ(base.text_error(), dos::kReadFault);
  EXPECT_EQ(base.read_line(80), "");
  EXPECT_TRUE(base.text_ended());
  // The read of the second window (blocks 65 to 72) fails: the lines before it come, then the
  // text ends with the error set, so that no caller takes the part for the whole.
  test_host.clear_faults();
  test_host.add_fault(FaultRule{Op::kRead, dos::kReadFault, "msgtxt", 1, 1});
  std::vector<std::string> lines = read_lines(base);
  EXPECT_EQ(base.text_error(), dos::kReadFault);
  ASSERT_LT(lines.size(), expected.size());
  EXPECT_GE(lines.size(), 64u * 255 / 62);
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
  // Read again without a fault: whole, and the error is gone.
  test_host.clear_faults();
  EXPECT_EQ(read_lines(base), expected);
  EXPECT_EQ(base.text_error(), 0);
}

TEST_F(HudsonFailSafeTest, FailedReadsInSearchStoreAndDeleteFailThem) {
  FixtureMessage to_sysop = msg(1);
  to_sysop.to = "Sysop";
  write_fixture_base(dir.path(), {to_sysop, msg(2)});
  const auto before = snapshot();
  HudsonBase base;
  open(base);
  test_host.add_fault(FaultRule{Op::kRead, dos::kReadFault, "msgtoidx", 0, 1});
  EXPECT_EQ(base.find_addressed_first("Sysop", ""), dos::kReadFault);
  EXPECT_FALSE(base.find_addressed_found());
  test_host.clear_faults();
  // The size of the text file cannot be had: the store writes nothing.
  test_host.add_fault(FaultRule{Op::kSize, dos::kAccessDenied, "msgtxt", 0, -1});
  base.begin_new_message();
  base.write_line("Body");
  EXPECT_EQ(base.store_message(), dos::kAccessDenied);
  test_host.clear_faults();
  EXPECT_EQ(snapshot(), before);
  // The index read under the deletion's lock fails: nothing is deleted.
  ASSERT_EQ(base.seek_first(1), 0);
  ASSERT_EQ(base.load_header(), 0);
  test_host.add_fault(FaultRule{Op::kRead, dos::kReadFault, "msgidx", 0, 1});
  EXPECT_EQ(base.delete_message(), dos::kReadFault);
  test_host.clear_faults();
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(base.delete_message(), 0);
}

// ---- Opening and creating ----------------------------------------------------------------

TEST_F(HudsonFailSafeTest, OpeningNeverCreatesOverExistingFiles) {
  write_fixture_base(dir.path(), {msg(1), msg(2)});
  const auto before = snapshot();
  struct Case {
    const char* what;
    uint16_t find_code;
    uint16_t result;
  } cases[] = {
      // Every search says "not there": the creation that follows meets the files and refuses.
      {"searches find nothing", dos::kFileNotFound, dos::kFileExists},
      {"searches fail", dos::kAccessDenied, dos::kAccessDenied},
  };
  for (const Case& c : cases) {
    test_host.add_fault(FaultRule{Op::kFind, c.find_code, ".bbs", 0, -1});
    HudsonBase base;
    base.set_base_path("001" + dir.path());
    EXPECT_EQ(base.open_base(), c.result) << c.what;
    test_host.clear_faults();
    EXPECT_EQ(snapshot(), before) << c.what;
  }
  // create_base refuses an existing base, whole or in part, and leaves nothing of its own.
  HudsonBase base;
  base.set_base_path("001" + dir.path());
  EXPECT_EQ(base.create_base(100, 100), dos::kFileExists);
  EXPECT_EQ(snapshot(), before);
  ScratchDir part;
  write_bytes(part.file("msgtxt.bbs"), Bytes(256, 7));
  HudsonBase partial;
  partial.set_base_path("001" + part.path());
  EXPECT_EQ(partial.create_base(100, 100), dos::kFileExists);
  EXPECT_EQ(list_dir(part.path()), std::vector<std::string>{"msgtxt.bbs"});
  EXPECT_EQ(read_bytes(part.file("msgtxt.bbs")), Bytes(256, 7));
  // A creation whose info record cannot be written leaves no half base behind.
  ScratchDir fresh;
  test_host.add_fault(FaultRule{Op::kWrite, dos::kDiskFull, "msginfo", 0, -1});
  HudsonBase created;
  created.set_base_path("001" + fresh.path());
  EXPECT_EQ(created.open_base(), dos::kDiskFull);
  test_host.clear_faults();
  EXPECT_TRUE(list_dir(fresh.path()).empty());
}

TEST_F(HudsonFailSafeTest, ExportListIsAppendedToWhenItsSearchFails) {
  write_fixture_base(dir.path(), {msg(1)});
  write_bytes(dir.file("netmail.bbs"), Bytes{0, 0});
  HudsonBase base;
  open(base);
  test_host.add_fault(FaultRule{Op::kFind, dos::kFileNotFound, "netmail", 0, -1});
  base.set_mail_kind(kMailNet);
  base.begin_new_message();
  base.set_echo_pending(true);
  ASSERT_EQ(base.store_message(), 0);
  test_host.clear_faults();
  EXPECT_EQ(read_bytes(dir.file("netmail.bbs")), (Bytes{0, 0, 1, 0}));
}

// ---- Records that steer a change ---------------------------------------------------------

// Another program changes the files between our load and our change; each change below would
// write over a record that no longer holds the loaded message, so it is refused.
TEST_F(HudsonFailSafeTest, ChangesWriteOnlyOverTheLoadedMessage) {
  struct Case {
    const char* what;
    std::function<void(const ScratchDir&)> damage;
    uint16_t delete_result, rewrite_result;
  } cases[] = {
      {"index entry names another number",
       [](const ScratchDir& d) {
         Bytes idx = read_bytes(d.file("msgidx.bbs"));
         idx[3] = 7;
         write_bytes(d.file("msgidx.bbs"), idx);
       },
       hudson::kErrWrongRecord, hudson::kErrWrongRecord},
      {"index entry of another board",
       [](const ScratchDir& d) {
         Bytes idx = read_bytes(d.file("msgidx.bbs"));
         idx[5] = 9;
         write_bytes(d.file("msgidx.bbs"), idx);
       },
       hudson::kErrWrongRecord, hudson::kErrWrongRecord},
      // Only a deletion reads the header afresh; a rewrite writes the loaded one back.
      {"header record holds another message",
       [](const ScratchDir& d) {
         Bytes hdr = read_bytes(d.file("msghdr.bbs"));
         hdr[187] = 9;
         write_bytes(d.file("msghdr.bbs"), hdr);
       },
       hudson::kErrWrongRecord, 0},
      {"files cut before the record",
       [](const ScratchDir& d) {
         for (auto [name, size] :
              {std::pair{"msghdr.bbs", 187}, {"msgidx.bbs", 3}, {"msgtoidx.bbs", 36}}) {
           Bytes b = read_bytes(d.file(name));
           b.resize(size_t(size));
           write_bytes(d.file(name), b);
         }
       },
       hudson::kErrWrongRecord, hudson::kErrWrongRecord},
  };
  for (const Case& c : cases) {
    for (bool deleting : {true, false}) {
      ScratchDir d;
      write_fixture_base(d.path(), {msg(1), msg(2), msg(3)});
      HudsonBase base;
      base.set_base_path("001" + d.path());
      ASSERT_EQ(base.open_base(), 0);
      base.set_position(1);
      ASSERT_EQ(base.load_header(), 0);
      c.damage(d);
      std::map<std::string, Bytes> before;
      for (const char* name : kFiles) before[name] = read_bytes(d.file(name));
      const uint16_t expected = deleting ? c.delete_result : c.rewrite_result;
      EXPECT_EQ(deleting ? base.delete_message() : base.rewrite_header(), expected)
          << c.what << (deleting ? ", deleting" : ", rewriting");
      if (expected == 0) continue;
      for (const char* name : kFiles)
        EXPECT_EQ(read_bytes(d.file(name)), before[name]) << c.what << ": " << name;
    }
  }
}

TEST_F(HudsonFailSafeTest, StoreRefusesParallelFilesOfDifferentLengths) {
  write_fixture_base(dir.path(), {msg(1), msg(2)});
  // A recipient entry short: appending would put every later entry one message out of step.
  Bytes to = read_bytes(dir.file("msgtoidx.bbs"));
  to.resize(36);
  write_bytes(dir.file("msgtoidx.bbs"), to);
  HudsonBase base;
  base.set_base_path("001" + dir.path());
  ASSERT_EQ(base.open_base(), hudson::kErrInconsistent);
  // Opened while the files agreed, then cut by another program.
  write_fixture_base(dir.path(), {msg(1), msg(2)});
  open(base);
  write_bytes(dir.file("msgtoidx.bbs"), to);
  const auto before = snapshot();
  base.begin_new_message();
  base.write_line("new");
  EXPECT_EQ(base.store_message(), hudson::kErrInconsistent);
  EXPECT_EQ(snapshot(), before);
}

// A store that stopped after its index entry left high_msg below the number it gave; the next
// store must not give that number again.
TEST_F(HudsonFailSafeTest, StoreAfterAnInterruptedStoreTakesTheNextNumber) {
  Bytes info = fixture_info(1, 1, 1, {{1, 1}});
  write_fixture_base(dir.path(), {msg(1), msg(2)}, &info);
  HudsonBase base;
  open(base);
  base.begin_new_message();
  ASSERT_EQ(base.store_message(), 0);
  EXPECT_EQ(word_at(read_bytes(dir.file("msgidx.bbs")), 6), 3);
  EXPECT_EQ(read_bytes(dir.file("msginfo.bbs")), fixture_info(1, 3, 3, {{1, 3}}));
}

// ---- Interrupted and failed stores -------------------------------------------------------

std::string faults_of(const CheckReport& r) {
  std::string out;
  for (const std::string& f : r.faults) out += f + "\n";
  return out;
}

// The subjects that a walk of board 1 finds.
std::vector<std::string> walk_subjects(HudsonBase& base) {
  std::vector<std::string> out;
  for (expect_done(base.seek_first(1)); base.seek_found(); expect_done(base.seek_next())) {
    EXPECT_EQ(base.load_header(), 0);
    out.push_back(base.subject());
  }
  return out;
}

FixtureMessage titled(uint16_t number, const std::string& subject) {
  FixtureMessage m = msg(number);
  m.subject = subject;
  return m;
}

void compose(HudsonBase& base, const std::string& subject) {
  base.begin_new_message();
  base.set_subject(subject);
  base.set_mail_kind(kMailEcho);
  base.set_echo_pending(true);
  base.write_line("Body of " + subject);
}

// A store whose write of any of its four files fails takes back what it appended before: the
// base is byte for byte as it was, and the next store goes through.
TEST_F(HudsonFailSafeTest, FailedStoreLeavesTheBaseAsItWas) {
  for (const char* file : {"msgtxt", "msghdr", "msgtoidx", "msgidx"}) {
    ScratchDir d;
    write_fixture_base(d.path(), {titled(1, "one"), titled(2, "two")});
    std::map<std::string, Bytes> before;
    for (const std::string& name : list_dir(d.path())) before[name] = read_bytes(d.file(name));
    HudsonBase base;
    base.set_base_path("001" + d.path());
    ASSERT_EQ(base.open_base(), 0);
    test_host.add_fault(FaultRule{Op::kWrite, dos::kDiskFull, file, 0, 1});
    compose(base, "new");
    EXPECT_EQ(base.store_message(), dos::kDiskFull) << file;
    test_host.clear_faults();
    std::map<std::string, Bytes> after;
    for (const std::string& name : list_dir(d.path())) after[name] = read_bytes(d.file(name));
    EXPECT_EQ(after, before) << file;
    compose(base, "again");
    EXPECT_EQ(base.store_message(), 0) << file;
    CheckReport r = check_area("H001" + d.path());
    EXPECT_TRUE(r.sound()) << file << "\n" << faults_of(r);
    EXPECT_EQ(walk_subjects(base), (std::vector<std::string>{"one", "two", "again"})) << file;
  }
}

// The smallest states an interrupted store leaves, built from the layouts: a body block, then
// the header, then its recipient entry, past the index. The base opens, walks find the messages
// the index lists, check names the records, and the next change (a store or a deletion) takes
// them out under the lock.
TEST_F(HudsonFailSafeTest, RecordsOfAnInterruptedStoreAreTakenOutByTheNextChange) {
  struct Case {
    const char* what;
    bool header, recipient;
  } cases[] = {{"body only", false, false}, {"header", true, false}, {"recipient", true, true}};
  for (const Case& c : cases) {
    for (bool by_store : {true, false}) {
      const std::string what = std::string(c.what) + (by_store ? ", store" : ", deletion");
      ScratchDir d;
      write_fixture_base(d.path(), {titled(1, "one"), titled(2, "two")});
      FixtureMessage lost = titled(3, "lost");
      auto append = [&](const char* name, const Bytes& record) {
        Bytes bytes = read_bytes(d.file(name));
        bytes.insert(bytes.end(), record.begin(), record.end());
        write_bytes(d.file(name), bytes);
      };
      append("msgtxt.bbs", fixture_block("Body of lost\r"));
      if (c.header) append("msghdr.bbs", fixture_header(lost, 2, 1));
      if (c.recipient) append("msgtoidx.bbs", RecordBuilder().pascal("Sysop", 35).data());
      CheckReport r = check_area("H001" + d.path());
      if (c.header) {
        EXPECT_NE(faults_of(r).find("record 2: a store stopped before its index entry"),
                  std::string::npos)
            << what << "\n"
            << faults_of(r);
      } else {
        EXPECT_TRUE(r.sound()) << what << "\n" << faults_of(r);
      }
      HudsonBase base;
      base.set_base_path("001" + d.path());
      ASSERT_EQ(base.open_base(), 0) << what;
      EXPECT_EQ(walk_subjects(base), (std::vector<std::string>{"one", "two"})) << what;
      std::vector<std::string> left = {"one", "two"};
      if (by_store) {
        compose(base, "new");
        ASSERT_EQ(base.store_message(), 0) << what;
        left.push_back("new");
      } else {
        base.set_position(0);
        ASSERT_EQ(base.load_header(), 0);
        ASSERT_EQ(base.delete_message(), 0) << what;
        left.erase(left.begin());
      }
      r = check_area("H001" + d.path());
      EXPECT_TRUE(r.sound()) << what << "\n" << faults_of(r);
      EXPECT_EQ(walk_subjects(base), left) << what;
      EXPECT_EQ(read_bytes(d.file("msghdr.bbs")).size(), (by_store ? 3u : 2u) * 187) << what;
    }
  }
  // Lengths that no interrupted store of this order leaves stay refused.
  for (auto [headers, recipients] : {std::pair{4, 2}, {2, 3}, {3, 4}}) {
    ScratchDir d;
    write_fixture_base(d.path(), {titled(1, "one"), titled(2, "two")});
    Bytes hdr = read_bytes(d.file("msghdr.bbs")), to = read_bytes(d.file("msgtoidx.bbs"));
    hdr.resize(size_t(headers) * 187);
    to.resize(size_t(recipients) * 36);
    write_bytes(d.file("msghdr.bbs"), hdr);
    write_bytes(d.file("msgtoidx.bbs"), to);
    HudsonBase base;
    base.set_base_path("001" + d.path());
    EXPECT_EQ(base.open_base(), hudson::kErrInconsistent) << headers << " " << recipients;
  }
}

// A store whose undoing fails too leaves the state of a store interrupted at that file.
TEST_F(HudsonFailSafeTest, StoreWhoseUndoingFailsIsRepairedByTheNextChange) {
  write_fixture_base(dir.path(), {titled(1, "one"), titled(2, "two")});
  HudsonBase base;
  open(base);
  test_host.add_fault(FaultRule{Op::kWrite, dos::kDiskFull, "msgidx", 0, 1});
  test_host.add_fault(FaultRule{Op::kTruncate, dos::kAccessDenied, "msgtoidx", 0, 1});
  compose(base, "failed");
  EXPECT_EQ(base.store_message(), dos::kDiskFull);
  test_host.clear_faults();
  EXPECT_EQ(read_bytes(dir.file("msghdr.bbs")).size(), 3u * 187);
  EXPECT_FALSE(check_area("H001" + dir.path()).sound());
  HudsonBase other;
  open(other);
  compose(other, "three");
  ASSERT_EQ(other.store_message(), 0);
  CheckReport r = check_area("H001" + dir.path());
  EXPECT_TRUE(r.sound()) << faults_of(r);
  EXPECT_EQ(walk_subjects(other), (std::vector<std::string>{"one", "two", "three"}));
}

// A store ended abruptly before each of its file operations in turn: whatever it had written,
// the base opens with every message it held (and the new one whole, once its index entry is
// written), and the next store leaves it sound.
TEST_F(HudsonFailSafeTest, StoreCrashedAtAnyPointIsRepairedByTheNextStore) {
  // The child is forked where it stands, so it stores into this test's directory.
  GTEST_FLAG_SET(death_test_style, "fast");
  // Stores "new" into the base at `location`; with crash_at, the process ends before the
  // crash_at-th file operation of the store.
  auto store_new = [&](const std::string& location, uint64_t crash_at) {
    HudsonBase base;
    base.set_base_path(location);
    if (base.open_base() != 0) return false;
    compose(base, "new");
    if (crash_at) test_host.crash_at(test_host.file_operations() + crash_at);
    return base.store_message() == 0;
  };
  uint64_t operations = 0;
  {
    ScratchDir d;
    write_fixture_base(d.path(), {titled(1, "one"), titled(2, "two")});
    HudsonBase base;
    base.set_base_path("001" + d.path());
    ASSERT_EQ(base.open_base(), 0);
    compose(base, "new");
    const uint64_t before = test_host.file_operations();
    ASSERT_EQ(base.store_message(), 0);
    operations = test_host.file_operations() - before;
  }
  ASSERT_GT(operations, 10u);
  for (uint64_t k = 1; k <= operations; ++k) {
    ScratchDir d;
    write_fixture_base(d.path(), {titled(1, "one"), titled(2, "two")});
    const std::string location = "001" + d.path();
    EXPECT_EXIT(store_new(location, k),
                ::testing::ExitedWithCode(platform::TestHost::kCrashExitCode), "")
        << k;
    HudsonBase base;
    base.set_base_path(location);
    ASSERT_EQ(base.open_base(), 0) << k;
    std::vector<std::string> found = walk_subjects(base);
    ASSERT_GE(found.size(), 2u) << k;
    EXPECT_EQ(found[0], "one") << k;
    EXPECT_EQ(found[1], "two") << k;
    if (found.size() == 3) {
      EXPECT_EQ(found[2], "new") << k;
      ASSERT_EQ(base.rewind_text(), 0) << k;
      EXPECT_EQ(base.read_line(80), "Body of new") << k;
    }
    const std::vector<std::string> expected = [&] {
      std::vector<std::string> e = found;
      e.push_back("after");
      return e;
    }();
    compose(base, "after");
    ASSERT_EQ(base.store_message(), 0) << k;
    CheckReport r = check_area("H001" + d.path());
    EXPECT_TRUE(r.sound()) << k << "\n" << faults_of(r);
    EXPECT_EQ(walk_subjects(base), expected) << k;
  }
}

// ---- Bodies of any length ----------------------------------------------------------------

TEST_F(HudsonFailSafeTest, LongBodiesReadWhole) {
  struct Case {
    const char* what;
    int lines;
  } cases[] = {{"64 blocks and one", 264}, {"three windows", 800}, {"1 MB", 16900}};
  for (const Case& c : cases) {
    ScratchDir d;
    std::vector<std::string> expected;
    const std::string body = numbered_lines(c.lines, expected);
    write_fixture_base(d.path(), {msg(1), msg(2, 1, as_blocks(body)), msg(3)});
    HudsonBase base;
    base.set_base_path("001" + d.path());
    ASSERT_EQ(base.open_base(), 0);
    base.set_position(1);
    ASSERT_EQ(base.load_header(), 0);
    EXPECT_EQ(read_lines(base), expected) << c.what;
    EXPECT_EQ(base.text_error(), 0) << c.what;
    // A position taken in a later window is found again from an earlier one.
    ASSERT_EQ(base.rewind_text(), 0);
    std::string seen;
    for (size_t i = 0; i < std::min<size_t>(70 * 255, body.size() - 1); ++i)
      seen.push_back(base.read_char());
    const int32_t mark = base.text_position();
    const char at_mark = base.read_char();
    base.set_text_position(65536 + 1);
    EXPECT_EQ(base.read_char(), body[0]) << c.what;
    base.set_text_position(mark);
    EXPECT_EQ(base.read_char(), at_mark) << c.what;
    EXPECT_TRUE(seen == body.substr(0, seen.size())) << c.what;
  }
}

TEST_F(HudsonFailSafeTest, LongBodyStoredWholeFieldByField) {
  write_fixture_base(dir.path(), {msg(1)});
  HudsonBase base;
  open(base);
  std::vector<std::string> expected;
  const std::string body = numbered_lines(16900, expected);  // 1 048 800 characters
  base.begin_new_message();
  base.write_text(body);
  ASSERT_EQ(base.store_message(), 0);
  Bytes hdr = read_bytes(dir.file("msghdr.bbs"));
  const uint16_t start = word_at(hdr, 187 + 8), count = word_at(hdr, 187 + 10);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(count, (body.size() + 254) / 255);
  Bytes txt = read_bytes(dir.file("msgtxt.bbs"));
  ASSERT_EQ(txt.size(), (size_t{start} + count) * 256);
  std::string stored;
  for (size_t k = start; k < size_t{start} + count; ++k) {
    EXPECT_EQ(txt[k * 256], k + 1 < size_t{start} + count ? 255 : body.size() % 255) << k;
    stored.append(reinterpret_cast<const char*>(&txt[k * 256 + 1]), txt[k * 256]);
  }
  EXPECT_EQ(stored, body);
  ASSERT_EQ(base.seek_first(2), 0);
  ASSERT_EQ(base.load_header(), 0);
  EXPECT_EQ(read_lines(base), expected);
}

TEST_F(HudsonFailSafeTest, BodiesBeyondWhatAHeaderDescribesAreRefused) {
  write_fixture_base(dir.path(), {msg(1)});
  auto before = snapshot();
  HudsonBase base;
  open(base);
  // 65535 full blocks; the CR that the store adds would need block 65536.
  base.begin_new_message();
  base.write_text(std::string(size_t{hudson::kMaxBodyBlocks} * 255, 'a'));
  EXPECT_EQ(base.store_message(), hudson::kErrBodyTooLong);
  EXPECT_EQ(snapshot(), before);
  // The body must also end within the blocks that start_block can address: with 65280 blocks
  // in the base, 255 more fit and 256 do not.
  std::filesystem::resize_file(dir.file("msgtxt.bbs"), 65280ull * 256);
  before = snapshot();
  base.begin_new_message();
  base.write_text(std::string(255 * 255, 'b'));  // and the CR: 256 blocks
  EXPECT_EQ(base.store_message(), hudson::kErrBaseFull);
  EXPECT_EQ(snapshot(), before);
  base.begin_new_message();
  base.write_text(std::string(255 * 255 - 1, 'c'));
  ASSERT_EQ(base.store_message(), 0);
  Bytes hdr = read_bytes(dir.file("msghdr.bbs"));
  EXPECT_EQ(word_at(hdr, 187 + 8), 65280);
  EXPECT_EQ(word_at(hdr, 187 + 10), 255);
}

// Written by a Hudson writer of another project: one request of 600 lines, 146 blocks.
TEST_F(HudsonFailSafeTest, PeerBodyOfSixHundredLinesReadsWhole) {
  const std::string from = source_dir() + "/tests/testdata/peer-long/hudson/";
  for (const char* name : {"MSGINFO.BBS", "MSGHDR.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"})
    write_bytes(dir.file(name), read_bytes(from + name));
  HudsonBase base;
  open(base);
  ASSERT_EQ(base.seek_first(1), 0);
  ASSERT_TRUE(base.seek_found());
  ASSERT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.subject(), "ZOZORUR: 555-1301 / long body");
  EXPECT_EQ(base.from_name(), "Long Writer");
  std::vector<std::string> lines = read_lines(base);
  EXPECT_EQ(base.text_error(), 0);
  // The writer ends its text with a NUL after the last CR, inside the last block: it ends the
  // text and makes no line of its own.
  ASSERT_EQ(lines.size(), 600u);
  for (int i = 0; i < 600; ++i) {
    std::string expected = "Big body line " + std::to_string(100000 + i).substr(1) +
                           ": the five boxing wizards jump quickly....";
    EXPECT_EQ(lines[size_t(i)], expected) << i;
  }
}

// ---- Index numbers out of order ----------------------------------------------------------

TEST_F(HudsonFailSafeTest, WalksPassOverANumberOutOfOrder) {
  constexpr int D = 0xFFFF;  // a deleted entry
  struct Case {
    std::vector<int> numbers;  // index numbers in file order, all of board 1
    std::vector<int32_t> found;
    // Whether a walk back from the last message found finds the same ones in reverse.
    bool same_backward = true;
  } cases[] = {
      {{1, 2, 60000, 3, 4}, {1, 2, 3, 4}},
      {{1, 2, 3, 1, 5}, {1, 2, 3, 5}},
      {{1, 5, 3, 4, 6}, {1, 3, 4, 6}},
      {{60000, 1, 2}, {1, 2}},
      {{1, D, 60000, D, 2, 3}, {1, 2, 3}},
      {{1, 2, 3, 60000}, {1, 2, 3, 60000}},
      {{1, 2, 2, 3}, {1, 2, 3}},
      // Several out of order in a row are outvoted by the numbers after them.
      {{1, 2, 60000, 60001, 3, 4}, {1, 2, 3, 4}},
      // (A seek from 5 takes no entry below 5 as a voter, so it stands on 100.)
      {{1, 100, 101, 102, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, false},
      {{1, 2, 100, 101, 3}, {1, 2, 3}},
      // One number too low further on is outvoted by the numbers around it.
      {{1, 5, 6, 7, 3, 8, 9, 10}, {1, 5, 6, 7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    std::vector<FixtureMessage> messages;
    for (int n : c.numbers) {
      FixtureMessage m = msg(static_cast<uint16_t>(n == D ? 9 : n));
      if (n == D) {
        m.index_number = D;
        m.msg_attr = hudson::kMsgDeleted;
      }
      messages.push_back(m);
    }
    write_fixture_base(d.path(), messages);
    HudsonBase base;
    base.set_base_path("001" + d.path());
    ASSERT_EQ(base.open_base(), 0);
    std::vector<int32_t> forward;
    for (expect_done(base.seek_first(1)); base.seek_found(); expect_done(base.seek_next())) {
      ASSERT_EQ(base.load_header(), 0);
      forward.push_back(base.msg_number());
    }
    std::string what = ::testing::PrintToString(c.numbers);
    EXPECT_EQ(forward, c.found) << what;
    if (!c.same_backward) continue;
    std::vector<int32_t> backward;
    for (expect_done(base.seek_first(c.found.back())); base.seek_found();
         expect_done(base.seek_prior())) {
      ASSERT_EQ(base.load_header(), 0);
      backward.push_back(base.msg_number());
    }
    EXPECT_EQ(backward, std::vector<int32_t>(c.found.rbegin(), c.found.rend())) << what;
  }
}

}  // namespace
