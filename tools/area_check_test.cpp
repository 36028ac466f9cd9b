// The consistency check: bases written by other programs and by this system's formats are
// sound; each kind of damage, patched into the files at its field's offset, is reported.
#include "msgbase/area_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

#include "msgbase/area_factory.h"
#include "msgbase/coding.h"
#include "msgbase/hudson/hudson_test_fixture.h"
#include "tests/support/test_support.h"
#include "tools/area_tool.h"

namespace {

// Tests check_area from three sides: on sample bases kept in the source tree, on bases that the
// library writes in a scratch directory, and on bases laid out byte by byte. The parameterized
// suites take their formats from kFormats, whose entries turn a scratch directory into an area id;
// open_or_create, store and delete_where then drive the base through MessageBase. The damage suite
// first proves such a base sound, then patches one file and looks for a fault text. The last test
// runs the command itself and compares its whole output.
std::string sample(const std::string& name) { return source_dir() + "/tests/testdata/" + name; }

// One fault per line, used both as the failure message and as the text that expected fragments are
// searched in.
std::string faults_of(const CheckReport& r) {
  std::string out;
  for (const std::string& f : r.faults) out += f + "\n";
  return out;
}

TEST(AreaCheckSamples, AreasOfOtherProgramsAreSound) {
  struct Case {
    std::string id;
    int messages;
  } cases[] = {
      {"J" + sample("peer-jam/area"), 6},
      {"J" + sample("tosser-jam/area"), 4},
      {"S" + sample("peer-squish/area"), 6},
      {"F" + sample("peer-msg"), 6},
      {"F" + sample("tosser-msg"), 4},
      {"H001" + source_dir() + "/tests/testdata/peer-long/hudson", 1},
  };
  // check_area is given the sample files themselves, not copies, so these tests rely on the check
  // leaving an area unchanged.
  for (const Case& c : cases) {
    CheckReport r = check_area(c.id);
    EXPECT_TRUE(r.found) << c.id;
    EXPECT_TRUE(r.sound()) << c.id << "\n" << faults_of(r);
    // The count guards against a check that reads nothing and therefore finds nothing wrong.
    EXPECT_EQ(r.messages, c.messages) << c.id;
  }
}

TEST(AreaCheckSamples, MissingAreasAndUnknownLettersAreNotFound) {
  ScratchDir d;
  for (const std::string& id :
       {"J" + d.file("none"), "S" + d.file("none"), "H001" + d.path(), "E0001" + d.path() + "/",
        "F" + d.file("missing"), "X" + d.path(), std::string()}) {
    CheckReport r = check_area(id);
    EXPECT_FALSE(r.found) << id;
    // An area that is not found has no faults to list, yet it must not pass as sound either; a
    // caller testing sound() alone then still notices a missing area.
    EXPECT_FALSE(r.sound()) << id;
  }
}

// One format: how to name an area in a scratch directory, and its files.
struct Format {
  const char* name;
  // Returns the whole id, format letter included, and may prepare the directory as well, so call
  // it before opening the area.
  std::function<std::string(const ScratchDir&)> id;
};

const Format kFormats[] = {
    {"JAM", [](const ScratchDir& d) { return "J" + d.file("area"); }},
    {"Squish", [](const ScratchDir& d) { return "S" + d.file("area"); }},
    {"Hudson", [](const ScratchDir& d) { return "H001" + d.path(); }},
    {"MSG", [](const ScratchDir& d) { return "F" + d.path(); }},
    {"Ezycom",
     [](const ScratchDir& d) {
       // The Ezycom files lie in the AREA1 subdirectory, which has to exist before the base is
       // created.
       make_dir(d.file("AREA1"));
       return "E0001" + d.path() + "/";
     }},
};

// GoogleTest finds this overload by argument lookup and prints the format's name for a failing
// parameter instead of its raw bytes.
void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

// Creates the base only if none exists, so the same call serves for the first opening and for a
// later reopening. A null result means failure, which callers must assert on before using the
// base.
std::unique_ptr<MessageBase> open_or_create(const std::string& id) {
  std::unique_ptr<MessageBase> b = make_message_base(id);
  b->set_base_path(id.substr(1));
  if (!b->base_exists() && b->create_base(0, 0) != 0) return nullptr;
  uint16_t code = b->open_base();
  // An empty *.MSG directory answers 500 but is ready to store into.
  if (code != 0 && !(code == 500 && (id[0] == 'F'))) return nullptr;
  return b;
}

// The number i varies the message: multiples of 3 go to "All", multiples of 4 are marked received,
// and the second body line is i * 37 % 300 characters long, such as 37 for 1, 296 for 8 and 33 for
// 9. Bodies of unequal length make later stores meet freed space of other sizes.
void store(MessageBase& b, int i) {
  b.begin_new_message();
  b.set_from_name("Sender " + std::to_string(i));
  b.set_to_name(i % 3 ? "Fax Service" : "All");
  b.set_subject("ZOZORUR: 555-" + std::to_string(1000 + i) + " / job " + std::to_string(i));
  b.set_date_text("12-22-26");
  b.set_time_text("10:30");
  b.set_local(true);
  if (i % 4 == 0) b.set_received(true);
  b.write_line("Body of message " + std::to_string(i));
  b.write_line(std::string(i * 37 % 300, 'x'));
  // A fatal assertion leaves only this helper, not the calling test, which goes on and shows the
  // loss in its message count.
  ASSERT_EQ(b.store_message(), 0) << i;
}

// Deletes every message whose number satisfies `pick`, as the export run does.
void delete_where(MessageBase& b, const std::function<bool(int32_t, int)>& pick) {
  // Counts the messages visited in this walk from 0, deleted or not, so that pick can choose by
  // position. The walk goes on with seek_next after a deletion, so deleting the current message
  // must not break it.
  int seen = 0;
  uint16_t walk = b.seek_first(1);
  for (; walk == 0 && b.seek_found(); walk = b.seek_next()) {
    ASSERT_EQ(b.load_header(), 0);
    if (pick(b.msg_number(), seen++)) {
      EXPECT_EQ(b.delete_message(), 0);
    }
  }
  // The loop ends both at the end of the area and on an error; only code 0 shows that the walk was
  // complete.
  EXPECT_EQ(walk, 0);
}

class AreaCheckWrites : public HostTest, public ::testing::WithParamInterface<Format> {};

TEST_P(AreaCheckWrites, StoresAndDeletionsLeaveASoundBase) {
  std::string id = GetParam().id(dir);
  std::unique_ptr<MessageBase> b = open_or_create(id);
  ASSERT_TRUE(b);
  CheckReport empty = check_area(id);
  EXPECT_TRUE(empty.sound()) << faults_of(empty);
  int next = 1;
  // Checks the files while b is still open, so each store and deletion must leave a sound base on
  // disk without waiting for close_base.
  auto expect_sound = [&](const std::string& step, int messages) {
    CheckReport r = check_area(id);
    EXPECT_TRUE(r.sound()) << step << "\n" << faults_of(r);
    EXPECT_EQ(r.messages, messages) << step;
  };
  for (; next <= 10; ++next) store(*b, next);
  expect_sound("ten stored", 10);
  // Positions 0, 4, 5 and 9 of ten cover the first message, two neighbours and the last, the
  // places where links and counts are easiest to get wrong. Ten less four leaves 6.
  delete_where(*b, [](int32_t, int k) { return k == 0 || k == 4 || k == 5 || k == 9; });
  expect_sound("first, two in the middle and the last deleted", 6);
  // next keeps rising across the steps, so these are messages 11 to 13 and the count goes from 6
  // to 9.
  for (int i = 0; i < 3; ++i) store(*b, next++);
  expect_sound("three more stored", 9);
  delete_where(*b, [](int32_t, int) { return true; });
  expect_sound("all deleted", 0);
  store(*b, next++);
  expect_sound("one stored into the emptied base", 1);
  EXPECT_EQ(b->close_base(), 0);
  // The old object is destroyed before the area is opened again, so the next deletion works from
  // what the files hold and not from state kept in memory.
  b.reset();
  b = open_or_create(id);
  ASSERT_TRUE(b);
  delete_where(*b, [](int32_t, int) { return true; });
  EXPECT_EQ(b->close_base(), 0);
  expect_sound("reopened and emptied", 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, AreaCheckWrites, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// Damage patched into a base of three messages (the second one deleted) written by the format.
struct Damage {
  const char* format;
  const char* what;
  std::string file;  // relative to the scratch directory
  // Edits the file's bytes in memory and may also change their number, as the cases with a cut
  // file do.
  std::function<void(Bytes&)> patch;
  const char* expected;  // a part of the fault text
};

void put32(Bytes& b, size_t at, uint32_t v) { put_u32(b.data() + at, v); }
void put16(Bytes& b, size_t at, uint16_t v) { put_u16(b.data() + at, v); }

// A name without an entry yields the first format, JAM, so a misspelt name in kDamages runs
// against the wrong files.
const Format& format_named(const std::string& name) {
  for (const Format& f : kFormats)
    if (name == f.name) return f;
  return kFormats[0];
}

void PrintTo(const Damage& d, std::ostream* os) { *os << d.format << ": " << d.what; }

class AreaCheckDamage : public HostTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(AreaCheckDamage, IsReported) {
  const Damage& d = GetParam();
  std::string id = format_named(d.format).id(dir);
  {
    std::unique_ptr<MessageBase> b = open_or_create(id);
    ASSERT_TRUE(b);
    for (int i = 1; i <= 3; ++i) store(*b, i);
    // Position 1 is the second message. Messages 1 and 3 stay live, which is why the table expects
    // 3 for a count that is one too high and 1 for one too low.
    delete_where(*b, [](int32_t, int k) { return k == 1; });
    // The base is closed and its object destroyed before the files are patched, so no open base
    // can write over the damage.
    EXPECT_EQ(b->close_base(), 0);
  }
  // Without this, a fault already present before the patch could be taken for the one the patch
  // causes.
  ASSERT_TRUE(check_area(id).sound()) << faults_of(check_area(id));
  Bytes bytes = read_bytes(dir.file(d.file));
  // The patches index into the bytes without checking the size, so an empty result must stop the
  // test here.
  ASSERT_FALSE(bytes.empty()) << d.file;
  d.patch(bytes);
  write_bytes(dir.file(d.file), bytes);
  CheckReport r = check_area(id);
  EXPECT_TRUE(r.found);
  ASSERT_FALSE(r.faults.empty()) << d.what;
  // One patch may upset several rules, so the expected text only has to occur among the faults.
  EXPECT_NE(faults_of(r).find(d.expected), std::string::npos) << d.what << "\n" << faults_of(r);
}

// JAM: base header 1024 bytes (active_msgs at 12), index entries of 8 bytes (offset at 4),
// message header attribute at 52 of each header. Squish: base header 256 bytes (num_msg 4,
// high_msg 8, begin_frame 104, end_frame 120), frame prev at 8, index entries of 12 bytes.
// Hudson: info active_total at 4, board 1 at 6; index records of 3 bytes. Ezycom: headers of
// 186 bytes, text_start at 4, text_length at 8.
const Damage kDamages[] = {
    {"JAM", "active_msgs one too high", "area.jhr",
     [](Bytes& b) { put32(b, 12, get_u32(b.data() + 12) + 1); }, "active_msgs is 3"},
    {"JAM", "blanked entry made live again", "area.jdx",
     [](Bytes& b) {
       // Bytes 8 to 15 are the entry of the deleted second message. Its offset becomes that of
       // entry 0, so the place of message 2 leads to the header of message 1.
       put32(b, 8, 0x12345678);
       put32(b, 12, get_u32(b.data() + 4));
     },
     "header carries number 1"},
    {"JAM", "header marked deleted behind a live entry", "area.jhr",
     [](Bytes& b) { put32(b, 1024 + 52, get_u32(b.data() + 1024 + 52) | 0x80000000u); },
     "live but the header is marked deleted"},
    {"JAM", "index points past the header file", "area.jdx",
     [](Bytes& b) { put32(b, 4, 0x7FFFFF00); }, "outside the header file"},
    {"JAM", "index file cut in an entry", "area.jdx", [](Bytes& b) { b.pop_back(); },
     "partial entry"},
    {"Squish", "num_msg one too high", "area.sqd",
     [](Bytes& b) { put32(b, 4, get_u32(b.data() + 4) + 1); }, "num_msg is 3"},
    {"Squish", "high_msg apart from num_msg", "area.sqd", [](Bytes& b) { put32(b, 8, 7); },
     "high_msg 7"},
    {"Squish", "end_frame past the file", "area.sqd",
     [](Bytes& b) { put32(b, 120, static_cast<uint32_t>(b.size() + 100)); }, "past the data file"},
    {"Squish", "broken back link of the second message frame", "area.sqd",
     [](Bytes& b) {
       // With the second message deleted, the frame after the first is that of message 3. Its back
       // link should be the offset of the first frame, and 0 breaks it.
       uint32_t first = get_u32(b.data() + 104);
       uint32_t second = get_u32(b.data() + first + 4);
       put32(b, second + 8, 0);
     },
     "links back to 0"},
    {"Squish", "a loop in the message chain", "area.sqd",
     [](Bytes& b) {
       // The first frame names itself as its successor. A walk that did not remember the frames it
       // had passed would never end.
       uint32_t first = get_u32(b.data() + 104);
       put32(b, first + 4, first);
     },
     "reached twice"},
    {"Squish", "index entry for another frame", "area.sqi",
     [](Bytes& b) { put32(b, 0, get_u32(b.data() + 12)); }, "the message chain has"},
    {"Squish", "index shorter than num_msg", "area.sqi", [](Bytes& b) { b.resize(12); },
     "index holds 1 entries"},
    {"Hudson", "active_total one too low", "msginfo.bbs",
     [](Bytes& b) { put16(b, 4, static_cast<uint16_t>(get_u16(b.data() + 4) - 1)); },
     "active_total is 1"},
    {"Hudson", "board count wrong", "msginfo.bbs", [](Bytes& b) { put16(b, 6, 9); },
     "board 1: active count 9"},
    {"Hudson", "index number of a deleted message kept", "msgidx.bbs",
     [](Bytes& b) { put16(b, 3, 2); }, "index number 2, expected 65535"},
    {"Hudson", "recipient index out of step", "msgtoidx.bbs",
     [](Bytes& b) {
       // A length byte of 3 and then the name: record 0 now reads "Bob", while store addressed
       // message 1 to "Fax Service".
       b[0] = 3;
       b[1] = 'B';
       b[2] = 'o';
       b[3] = 'b';
     },
     "recipient index holds \"Bob\""},
    {"Hudson", "recipient index one record short", "msgtoidx.bbs",
     [](Bytes& b) { b.erase(b.end() - 36, b.end()); }, "MSGTOIDX.BBS holds 2 records"},
    {"Hudson", "index number out of order", "msgidx.bbs", [](Bytes& b) { put16(b, 0, 60000); },
     "index record 0 (number 60000): above 3 after it; scans pass over it"},
    {"Ezycom", "body past the body file", "AREA1/msgh001.bbs",
     [](Bytes& b) { put32(b, 186 * 2 + 8, 100000); }, "outside the body file"},
    {"Ezycom", "two bodies share bytes", "AREA1/msgh001.bbs",
     [](Bytes& b) { put32(b, 186 * 2 + 4, get_u32(b.data() + 4)); }, "overlap"},
    {"Ezycom", "header file cut in a record", "AREA1/msgh001.bbs", [](Bytes& b) { b.pop_back(); },
     "partial record"},
    {"MSG", "a message file cut in its header", "3.msg", [](Bytes& b) { b.resize(100); },
     "shorter than a message header"},
    {"MSG", "a subject that does not end", "1.msg",
     [](Bytes& b) {
       // The subject takes bytes 72 to 143, after two names of 36 bytes. Filling all 72 leaves no
       // zero byte to end it.
       for (size_t i = 72; i < 144; ++i) b[i] = 'S';
     },
     "subject not ended"},
};

INSTANTIATE_TEST_SUITE_P(Formats, AreaCheckDamage, ::testing::ValuesIn(kDamages),
                         [](const auto& info) {
                           std::string n = std::string(info.param.format) + "_" + info.param.what;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and wants them unique, so format and what together must differ
                           // between entries. "active_msgs one too high" becomes
                           // JAM_active_msgs_one_too_high.
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST_F(HostTest, MsgNamesThatAreNoMessageNumbersAreReported) {
  Bytes header = RecordBuilder()
                     .fixed("Ann", 36)
                     .fixed("Bob", 36)
                     .fixed("Subject", 72)
                     .fixed("22 Dec 26  10:30:15", 20)
                     .zeros(26)
                     .raw("Body\r")
                     .data();
  // 36 + 36 + 72 + 20 + 26 bytes make a header of 190, and the body adds 5.
  ASSERT_EQ(header.size(), 195u);
  write_bytes(dir.file("5.msg"), header);
  EXPECT_TRUE(check_area("F" + dir.path()).sound());
  write_bytes(dir.file("note.msg"), header);
  write_bytes(dir.file("40000.msg"), header);
  CheckReport r = check_area("F" + dir.path());
  // A numeric name can be a fault too: 40000.msg is reported like note.msg, and neither adds to
  // the message count, which stays at 1 for 5.msg.
  EXPECT_EQ(r.faults.size(), 2u) << faults_of(r);
  EXPECT_EQ(r.messages, 1);
}

// An Ezycom area with one of its two files missing, as during a pack: reported, not "not found".
TEST_F(HostTest, EzycomAreaWithOneFileMissingIsReported) {
  make_dir(dir.file("AREA1"));
  for (const char* present : {"AREA1/MsgT001.BBS", "AREA1/MsgH001.BBS"}) {
    // Removes the file of the previous pass; otherwise the second pass would find both files and
    // nothing missing.
    std::filesystem::remove_all(dir.file("AREA1"));
    make_dir(dir.file("AREA1"));
    write_bytes(dir.file(present), Bytes(186, 0));
    CheckReport r = check_area("E0001" + dir.path() + "/");
    EXPECT_TRUE(r.found) << present;
    EXPECT_NE(faults_of(r).find("missing or cannot be read"), std::string::npos) << present << "\n"
                                                                                 << faults_of(r);
  }
}

// A Squish base laid out field by field: base header, two message frames and one free frame.
TEST_F(HostTest, SquishBaseBuiltFromTheLayoutIsSoundUntilAFreeFrameIsTyped) {
  // Six 32-bit fields and two 16-bit ones make 28 bytes, with the type at offset 24. Type 0 is a
  // frame holding a message, type 1 a free one.
  auto frame = [](uint32_t next, uint32_t prev, uint32_t room, uint32_t used, uint16_t type) {
    return RecordBuilder()
        .u32(0xAFAE4453)
        .u32(next)
        .u32(prev)
        .u32(room)
        .u32(used)
        .u32(0)
        .u16(type)
        .u16(0);
  };
  // The fields add up to 238 bytes, with umsgid at 214, and zeros fill the rest of the room. A
  // room below 238 would wrap around in the unsigned subtraction.
  auto message = [](uint32_t umsgid, size_t room) {
    RecordBuilder m;
    m.u32(0).fixed("Ann", 36).fixed("Bob", 36).fixed("Hi", 72).zeros(16).u32(0).u32(0).u16(0);
    m.u32(0).zeros(36).u32(umsgid).fixed("22 Dec 26  10:30:15", 20);
    m.zeros(room - 238);
    return m;
  };
  // Each frame takes 28 + 250 = 278 bytes, so the frames start at 256, 534 and 812 and the file
  // ends at 1090.
  const uint32_t room = 250, a = 256, b = a + 28 + room, c = b + 28 + room, end = c + 28 + room;
  RecordBuilder sqd;
  sqd.u16(256).u16(0).u32(2).u32(2).u32(0).u32(0).u32(3).fixed("area", 80);
  // begin_frame lands on offset 104 and end_frame on 120. The free chain between them starts and
  // ends at c, its only frame, and the zeros fill the header up to 256 bytes.
  sqd.u32(a).u32(b).u32(c).u32(c).u32(end).u32(0).u16(0).u16(28).zeros(124);
  sqd.bytes(frame(b, 0, room, 238, 0).data()).bytes(message(1, room).data());
  sqd.bytes(frame(0, a, room, 238, 0).data()).bytes(message(2, room).data());
  RecordBuilder free_frame = frame(0, 0, room, 0, 1);
  Bytes bytes = sqd.data();
  Bytes f = free_frame.data();
  bytes.insert(bytes.end(), f.begin(), f.end());
  // The free frame was added without its room, at 840 bytes; the file must reach 1090 to agree
  // with end_frame.
  bytes.resize(end, 0);
  write_bytes(dir.file("area.sqd"), bytes);
  write_bytes(dir.file("area.sqi"),
              RecordBuilder().i32(a).u32(1).u32(0).i32(b).u32(2).u32(0).data());
  CheckReport r = check_area("S" + dir.file("area"));
  EXPECT_TRUE(r.sound()) << faults_of(r);
  EXPECT_EQ(r.messages, 2);
  // Offset 24 of the frame at 812 is its type. The frame stays in the free chain, so chain and
  // type now contradict each other.
  put_u16(bytes.data() + c + 24, 0);  // the free frame claims to hold a message
  write_bytes(dir.file("area.sqd"), bytes);
  r = check_area("S" + dir.file("area"));
  EXPECT_NE(faults_of(r).find("free frame at " + std::to_string(c) + ": has frame type 0"),
            std::string::npos)
      << faults_of(r);
}

// Hudson index numbers out of order: exactly the entries that a walk passes over are named.
TEST(AreaCheckHudsonOrder, NamesTheEntriesScansPassOver) {
  // The fault falls on the entry that is out of place, not on its neighbours: in 1, 2, 60000, 3, 4
  // only 60000 is named, while in 1, 2, 3, 1, 5 it is the second 1. A repeated number counts as
  // out of order at its second place.
  struct Case {
    std::vector<uint16_t> numbers;
    std::vector<std::string> faults;
  } cases[] = {
      {{1, 2, 3}, {}},
      {{1, 2, 60000, 3, 4}, {"index record 2 (number 60000): above 3 after it"}},
      {{1, 2, 3, 1, 5}, {"index record 3 (number 1): not above 3 before it"}},
      {{60000, 1, 2}, {"index record 0 (number 60000): above 1 after it"}},
      {{1, 2, 2, 3}, {"index record 2 (number 2): not above 2 before it"}},
      {{1, 2, 60000, 60001, 3, 4},
       {"index record 2 (number 60000): above 3 after it",
        "index record 3 (number 60001): above 3 after it"}},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    std::vector<FixtureMessage> messages;
    for (uint16_t n : c.numbers) {
      FixtureMessage m;
      m.number = n;
      m.blocks = {"x\r"};
      messages.push_back(m);
    }
    // The total and the count of board 1 are both taken from the number of messages, so the counts
    // agree with the base in each case.
    Bytes info = fixture_info(1, 60000, static_cast<uint16_t>(messages.size()),
                              {{1, static_cast<uint16_t>(messages.size())}});
    write_fixture_base(d.path(), messages, &info);
    CheckReport r = check_area("H001" + d.path());
    std::vector<std::string> order;
    // Keeps only the order faults, cut before the semicolon, so other faults that such numbers may
    // cause do not disturb the comparison.
    for (const std::string& f : r.faults)
      if (f.find("scans pass over it") != std::string::npos)
        order.push_back(f.substr(0, f.find(';')));
    EXPECT_EQ(order, c.faults) << ::testing::PrintToString(c.numbers) << "\n" << faults_of(r);
  }
}

// Hudson export lists: entries naming deleted messages or no header are faults; a deletion
// through the library leaves none.
TEST(AreaCheckHudsonExportLists, EntriesMustNameLiveMessages) {
  ScratchDir d;
  std::vector<FixtureMessage> messages(3);
  for (uint16_t n = 1; n <= 3; ++n) {
    messages[n - 1].number = n;
    messages[n - 1].blocks = {"x\r"};
  }
  // Attribute, index number and recipient entry all mark record 1 as deleted. If one disagreed,
  // the base itself would have faults beside those of the lists.
  messages[1].msg_attr = 0x01;  // deleted
  messages[1].index_number = 0xFFFF;
  messages[1].recipient_entry = "* Deleted *";
  messages[1].recipient_set = true;
  write_fixture_base(d.path(), messages);
  // The lists hold 16-bit record numbers counted from 0, not message numbers. Entry 1 names the
  // deleted record 1 here, and record 9 in the next list, where only 0 to 2 exist.
  write_bytes(d.file("echomail.bbs"), RecordBuilder().u16(0).u16(1).data());
  write_bytes(d.file("NETMAIL.BBS"), RecordBuilder().u16(2).u16(9).data());
  CheckReport r = check_area("H001" + d.path());
  EXPECT_EQ(r.faults,
            (std::vector<std::string>{"ECHOMAIL.BBS entry 1 (record 1): names a deleted message",
                                      "NETMAIL.BBS entry 1 (record 9): no such header record"}));
  // Record 0, listed for export, deleted by the library: the base stays sound for the lists.
  write_bytes(d.file("echomail.bbs"), RecordBuilder().u16(0).data());
  write_bytes(d.file("NETMAIL.BBS"), RecordBuilder().u16(2).data());
  std::unique_ptr<MessageBase> area;
  ASSERT_TRUE(open_message_area(area, "H001" + d.path()));
  // Record 0 is selected and its header loaded first, because delete_message takes no argument and
  // works on the current message.
  area->set_position(0);
  ASSERT_EQ(area->load_header(), 0);
  ASSERT_EQ(area->delete_message(), 0);
  ASSERT_TRUE(close_message_area(area));
  r = check_area("H001" + d.path());
  EXPECT_TRUE(r.sound()) << faults_of(r);
  // The deletion must also take record 0 out of the export list. The other list names record 2,
  // which is still live, so the base is sound.
  EXPECT_TRUE(read_bytes(d.file("echomail.bbs")).empty());
}

}  // namespace

// relaydoc-area check: the fault lines, a summary, and exit codes 0, 5 and 2.
TEST(AreaCheckCommand, ReportsFaultsWithExitCodeFive) {
  auto run = [](const std::string& id, std::string& out) {
    std::istringstream in;
    std::ostringstream o, e;
    ToolStreams io{in, o, e};
    int code = run_area_tool({"check", id}, io);
    // Joins the output and the error text, in that order, and replaces what the previous run left
    // in out.
    out = o.str() + e.str();
    return code;
  };
  std::string out;
  EXPECT_EQ(run("J" + sample("peer-jam/area"), out), kExitOk);
  EXPECT_EQ(out, "JAM area J" + sample("peer-jam/area") + ": 6 live messages, sound\n");
  ScratchDir d;
  // Works on copies, since the sample files serve other tests and must stay as they are.
  for (const char* name : {"area.sqd", "area.sqi"})
    write_bytes(d.file(name), read_bytes(sample(std::string("peer-squish/") + name)));
  Bytes sqd = read_bytes(d.file("area.sqd"));
  put_u32(sqd.data() + 8, 2);  // high_msg
  write_bytes(d.file("area.sqd"), sqd);
  EXPECT_EQ(run("S" + d.file("area"), out), kExitFaults);
  // The sample holds 6 messages, so a high_msg of 2 is the single fault. The comparison covers the
  // full output, including the singular "fault" and the order of fault line and summary.
  EXPECT_EQ(out, "high_msg 2 differs from num_msg 6\nSquish area S" + d.file("area") +
                     ": 6 live messages, 1 fault\n");
  EXPECT_EQ(run("J" + d.file("none"), out), kExitNoArea);
  // An unknown format letter gives the same exit code as an area that does not exist.
  EXPECT_EQ(run("Q" + d.path(), out), kExitNoArea);
}
