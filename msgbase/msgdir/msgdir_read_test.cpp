// MsgDirBase reading: the number map and seeks, header fields, date forms, zone and point
// lines, body lines, deleting, the last-read file, and the sample areas of other programs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "msgbase/area_factory.h"
#include "msgbase/msgdir/msgdir_base.h"
#include "msgbase/msgdir/msgdir_test_fixture.h"

namespace {

// Tests write their message files into the scratch directory first and open the area afterwards,
// because the number map comes from the files found at opening. Changes made behind the area's
// back, such as a removal or a shortened file, come after the opening so that the map still lists
// the old state. All helpers work on the one `base`.
class MsgDirRead : public HostTest {
 protected:
  void put(const std::string& name, const MsgFixture& m) {
    write_bytes(dir.file(name), build_msg(m));
  }
  // With terminate false the body has no NUL behind it, so its end has to be found from the end of
  // the file.
  void put_body(const std::string& name, const std::string& body, bool terminate = true) {
    MsgFixture m;
    m.body = body;
    m.terminate = terminate;
    put(name, m);
  }
  // Opens the area of the scratch directory.
  void open() {
    base.set_base_path(dir.path());
    // ASSERT leaves this helper and not the test that called it, so a test whose area failed to
    // open still runs its remaining checks.
    ASSERT_EQ(base.open_base(), 0);
  }
  // Stands on the first message numbered n or higher and loads it.
  void load(int32_t n) {
    // The number reached is not compared with n: where n is missing, the next higher message is
    // loaded. load(1) over files 3 and 7 stands on 3.
    EXPECT_EQ(base.seek_first(n), 0);
    EXPECT_EQ(base.load_header(), 0);
  }
  // Opens the area and loads message n.
  void open_on(int32_t n) {
    open();
    EXPECT_EQ(base.seek_first(n), 0);
    // seek_first goes to a higher number when n is absent; without this check the test would go on
    // with the wrong message.
    ASSERT_EQ(base.msg_number(), n);
    EXPECT_EQ(base.load_header(), 0);
  }
  // Gives the whole body as lines, from its start, wherever the reading position was. An empty
  // string returned while text_ended() is still false is a real blank line and is kept; the call
  // that reports the end is no line of its own. For "one\r" the first call gives "one" and the
  // second gives "" with the end set.
  std::vector<std::string> all_lines(uint8_t max = 80) {
    std::vector<std::string> lines;
    // EXPECT and not ASSERT, since a function that returns a value cannot hold a fatal assertion.
    EXPECT_EQ(base.rewind_text(), 0);
    // The bound ends the loop when the reader makes no progress, so such an error shows as wrong
    // lines and not as a test that hangs.
    for (int guard = 0; guard < 10000; ++guard) {
      std::string line = base.read_line(max);
      if (base.text_ended()) {
        if (!line.empty()) lines.push_back(line);
        break;
      }
      lines.push_back(line);
    }
    return lines;
  }
  MsgDirBase base;
};

TEST_F(MsgDirRead, MapAndSeeksOverThreeAndSeven) {
  put("3.MSG", MsgFixture{});
  put("7.MSG", MsgFixture{});
  open();
  EXPECT_EQ(base.highest_number(), 7);
  EXPECT_EQ(base.message_count(), 2);

  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.msg_number(), 3);
  EXPECT_EQ(base.seek_next(), 0);
  EXPECT_EQ(base.msg_number(), 7);
  // Running past the last message is no error: the call returns 0, and the end shows as
  // seek_found() being false and number 0.
  EXPECT_EQ(base.seek_next(), 0);
  EXPECT_FALSE(base.seek_found());
  EXPECT_EQ(base.msg_number(), 0);

  // Number 4 is a gap in the map, so the search goes up to 7; going back from there skips the gap
  // as well and gives 3.
  EXPECT_EQ(base.seek_first(4), 0);
  EXPECT_EQ(base.msg_number(), 7);
  EXPECT_EQ(base.seek_prior(), 0);
  EXPECT_EQ(base.msg_number(), 3);
  EXPECT_EQ(base.seek_prior(), 0);
  EXPECT_EQ(base.msg_number(), 0);
  // From position 0 a further step back stays at 0 and does not come round to the highest message.
  EXPECT_EQ(base.seek_prior(), 0);
  EXPECT_EQ(base.msg_number(), 0);
  EXPECT_EQ(base.highest_active_number(), 7);

  // Deleting keeps the position, so the scan goes on with the next message.
  load(1);
  EXPECT_EQ(base.delete_message(), 0);
  EXPECT_EQ(base.msg_number(), 3);
  EXPECT_TRUE(base.is_deleted());
  EXPECT_FALSE(path_exists(dir.file("3.MSG")));
  EXPECT_EQ(base.seek_next(), 0);
  EXPECT_EQ(base.msg_number(), 7);
  EXPECT_FALSE(base.is_deleted());
  EXPECT_EQ(base.message_count(), 1);
}

TEST_F(MsgDirRead, AFailedDeletionKeepsTheMessageAndTheScanGoesOn) {
  put("1.msg", MsgFixture{});
  put("2.msg", MsgFixture{});
  open_on(1);
  // The fault answers the delete call itself, so the file stays on disk and the map has to go on
  // counting it.
  test_host.add_fault({platform::Op::kDelete, platform::dos::kAccessDenied, "1.msg", 0, -1});
  EXPECT_EQ(base.delete_message(), platform::dos::kAccessDenied);
  EXPECT_TRUE(path_exists(dir.file("1.msg")));
  EXPECT_EQ(base.message_count(), 2);
  EXPECT_EQ(base.seek_next(), 0);
  EXPECT_EQ(base.msg_number(), 2);
  EXPECT_EQ(base.seek_first(1), 0);
  EXPECT_EQ(base.msg_number(), 1);
  // Only the loaded message is deleted: standing on one is not enough.
  test_host.clear_faults();
  // seek_next moves to message 2 without a load_header, which is the state the refusal below is
  // about.
  EXPECT_EQ(base.seek_next(), 0);
  EXPECT_EQ(base.delete_message(), msgdir::kErrNotLoaded);
  EXPECT_TRUE(path_exists(dir.file("2.msg")));
}

TEST_F(MsgDirRead, AFileThatWillNotOpenIsAFailureAndNothingOfItIsLoaded) {
  MsgFixture m;
  m.body = "text\r";
  put("1.msg", m);
  put("2.msg", m);
  open_on(1);
  // Message 1 was loaded before, so its fields would show through below if load_header did not
  // reset the loaded number before it tries to open message 2.
  test_host.add_fault({platform::Op::kOpen, platform::dos::kAccessDenied, "2.msg", 0, -1});
  EXPECT_EQ(base.seek_next(), 0);
  EXPECT_EQ(base.load_header(), platform::dos::kAccessDenied);
  // With nothing loaded, read_header_byte turns to the file, and a byte that cannot be had reads
  // as 0. That gives an empty name, a reply number of 0 and no attribute set.
  EXPECT_EQ(base.from_name(), "");
  EXPECT_EQ(base.reply_to(), 0);
  EXPECT_FALSE(base.is_local());
  // Without a loaded message ensure_body leaves the text limit at the header size, where the
  // cursor stands too, so the first read already meets the end.
  EXPECT_EQ(base.read_line(80), "");
  EXPECT_TRUE(base.text_ended());
  EXPECT_FALSE(base.is_deleted());  // the file is there, it only would not open
  EXPECT_EQ(base.delete_message(), msgdir::kErrNotLoaded);
  // An open that says "not found" of a file that the directory still lists is a failure too,
  // and so is one that the directory could not be asked about: neither message is passed over
  // as one that another program deleted.
  test_host.clear_faults();
  // A "not found" from the open makes load_header ask the directory. The file is still listed
  // there, so the code of the open is returned and the message does not count as gone.
  test_host.add_fault({platform::Op::kOpen, platform::dos::kFileNotFound, "2.msg", 0, -1});
  EXPECT_EQ(base.load_header(), platform::dos::kFileNotFound);
  EXPECT_EQ(base.delete_message(), msgdir::kErrNotLoaded);
  test_host.add_fault({platform::Op::kFind, platform::dos::kAccessDenied, "2.msg", 0, -1});
  // Now both the open and the directory search fail. The result is the code of the open; the
  // search's own access error only keeps the message from being taken for deleted.
  EXPECT_EQ(base.load_header(), platform::dos::kFileNotFound);
  EXPECT_FALSE(base.is_deleted());
  test_host.clear_faults();
  EXPECT_TRUE(path_exists(dir.file("2.msg")));
}

TEST_F(MsgDirRead, HeaderAndBodyReadsThatFailAreFailures) {
  MsgFixture m;
  // The body is longer than two windows of 4000 bytes, so after its end has been found the window
  // no longer holds its start, and reading the first line needs another file read.
  m.body = std::string(9000, 'b') + "\r";
  put("1.msg", m);
  put("2.msg", m);
  Bytes cut = build_msg(MsgFixture{});
  // A header takes 190 bytes, so 150 bytes cannot hold one whole.
  cut.resize(150);
  write_bytes(dir.file("3.msg"), cut);
  open_on(1);
  // The header read.
  test_host.add_fault({platform::Op::kRead, platform::dos::kReadFault, "2.msg", 0, 1});
  EXPECT_EQ(base.seek_next(), 0);
  EXPECT_EQ(base.load_header(), platform::dos::kReadFault);
  EXPECT_EQ(base.subject(), "");
  EXPECT_EQ(base.delete_message(), msgdir::kErrNotLoaded);
  // A read of the body while its end is looked for: the text is an error until the next load.
  test_host.add_fault({platform::Op::kRead, platform::dos::kReadFault, "2.msg", 1, 1});
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.subject(), "Subject");
  EXPECT_EQ(base.rewind_text(), platform::dos::kReadFault);
  EXPECT_EQ(base.text_error(), platform::dos::kReadFault);
  EXPECT_EQ(base.read_line(80), "");
  EXPECT_TRUE(base.text_ended());
  // The fault is used up by now, yet the error stays: ensure_body runs once per loaded message and
  // afterwards returns the code it saved.
  EXPECT_EQ(base.rewind_text(), platform::dos::kReadFault);
  // The size query of the file opened for the body: without the size the body would end at
  // once and read as empty.
  test_host.add_fault({platform::Op::kSize, platform::dos::kReadFault, "2.msg", 0, 1});
  // Loading again clears the saved body error. It asks for no file size either, so the fault waits
  // until the file is opened for the body.
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.rewind_text(), platform::dos::kReadFault);
  EXPECT_EQ(base.read_line(80), "");
  EXPECT_TRUE(base.text_ended());
  EXPECT_EQ(base.text_error(), platform::dos::kReadFault);
  // A read of a line.
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.rewind_text(), 0);
  // Set after rewind_text has found the end of the body, so it strikes the first line read. The
  // rewind inside all_lines still returns 0, and the failure shows through text_error() and the
  // missing lines.
  test_host.add_fault({platform::Op::kRead, platform::dos::kReadFault, "2.msg", 0, 1});
  std::vector<std::string> lines = all_lines();
  EXPECT_EQ(base.text_error(), platform::dos::kReadFault);
  EXPECT_TRUE(lines.empty());
  // A file shorter than a header holds no message that could be believed.
  EXPECT_EQ(base.seek_next(), 0);
  EXPECT_EQ(base.load_header(), msgdir::kErrShortHeader);
  EXPECT_EQ(base.delete_message(), msgdir::kErrNotLoaded);
  EXPECT_TRUE(path_exists(dir.file("3.msg")));
}

TEST_F(MsgDirRead, AFailedDirectorySearchIsNoEmptyArea) {
  put("1.msg", MsgFixture{});
  test_host.add_fault({platform::Op::kFind, platform::dos::kAccessDenied, "", 0, -1});
  base.set_base_path(dir.path());
  // The code of the search itself comes back, and not the 500 that an area without messages gives,
  // so a caller can tell an unreadable directory from an empty one.
  EXPECT_EQ(base.open_base(), platform::dos::kAccessDenied);
}

TEST_F(MsgDirRead, WhichNamesAreMessages) {
  struct Case {
    const char* name;
    int32_t number;  // 0: not a message of the area
  };
  const Case cases[] = {{"0001.MSG", 0},  {"5.msg", 5},      {"31999.Msg", 31999}, {"0.MSG", 0},
                        {"32000.MSG", 0}, {"README.MSG", 0}, {"12.TXT", 0},        {"-4.MSG", 0},
                        {"+6.MSG", 0},    {" 7.MSG", 0},     {"8.MS", 0},          {"9\x0emsg", 0}};
  for (const Case& c : cases) {
    write_bytes(dir.file(c.name), build_msg(MsgFixture{}));
    bool padded = false;
    EXPECT_EQ(msgdir::message_file_number(c.name, &padded), c.number) << c.name;
    EXPECT_EQ(padded, std::string(c.name) == "0001.MSG") << c.name;
  }
  make_dir(dir.file("9.msg"));  // a directory is no message
  open();
  std::vector<int32_t> found;
  for (expect_ok(base.seek_first(1)); base.seek_found(); expect_ok(base.seek_next()))
    found.push_back(base.msg_number());
  // A zero-padded name is no message: "0001.MSG" is never taken for 1.msg.
  EXPECT_EQ(found, (std::vector<int32_t>{5, 31999}));
  EXPECT_EQ(base.highest_number(), 31999);
}

// A link or a FIFO under a message's name is named by the walk but never read: a link to a
// request elsewhere is not taken for one, and a FIFO does not hang the reader. So also when
// one of them, or a directory, takes the place of a message file after the listing that saw
// a regular file there (5, 6 and 7).
TEST_F(MsgDirRead, ALinkOrAFifoUnderAMessageNameDoesNotLoad) {
  ScratchDir elsewhere;
  MsgFixture request;
  request.subject = "ZOZORUR: 555-1234/elsewhere";
  write_bytes(elsewhere.file("victim.msg"), build_msg(request));
  ASSERT_EQ(symlink(elsewhere.file("victim.msg").c_str(), dir.file("2.msg").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("3.msg").c_str(), 0600), 0);
  for (const char* name : {"4.msg", "5.msg", "6.msg", "7.msg"}) put(name, MsgFixture{});
  open();
  for (const char* name : {"5.msg", "6.msg", "7.msg"}) ASSERT_EQ(unlink(dir.file(name).c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("5.msg").c_str(), 0600), 0);
  ASSERT_EQ(symlink(elsewhere.file("victim.msg").c_str(), dir.file("6.msg").c_str()), 0);
  make_dir(dir.file("7.msg"));
  std::vector<int32_t> found;
  for (expect_ok(base.seek_first(1)); base.seek_found(); expect_ok(base.seek_next())) {
    found.push_back(base.msg_number());
    const uint16_t code = base.load_header();
    EXPECT_EQ(code != 0, base.msg_number() != 4) << base.msg_number();
    if (code != 0) {
      EXPECT_EQ(base.subject(), "") << base.msg_number();
    }
  }
  EXPECT_EQ(found, (std::vector<int32_t>{2, 3, 4, 5, 6, 7}));
}

TEST_F(MsgDirRead, AnAreaWithoutMessagesDoesNotOpen) {
  write_bytes(dir.file("notes.txt"), {1, 2, 3});
  base.set_base_path(dir.path());
  // An existing directory without message files and a directory that does not exist give the same
  // code.
  EXPECT_EQ(base.open_base(), 500);
  MsgDirBase missing;
  missing.set_base_path(dir.file("nowhere"));
  EXPECT_EQ(missing.open_base(), 500);
}

TEST_F(MsgDirRead, TheFactoryOpensTheLetterF) {
  put("2.msg", MsgFixture{});
  std::unique_ptr<MessageBase> area;
  ASSERT_TRUE(open_message_area(area, "f" + dir.path()));
  // The factory hands out the base class pointer, so the cast is what shows which kind of area the
  // letter chose.
  ASSERT_NE(dynamic_cast<MsgDirBase*>(area.get()), nullptr);
  EXPECT_EQ(area->seek_first(1), 0);
  EXPECT_EQ(area->msg_number(), 2);
  EXPECT_TRUE(close_message_area(area));

  ScratchDir empty;
  EXPECT_FALSE(open_message_area(area, "F" + empty.path()));
  // A failed open leaves no object behind in the caller's pointer.
  EXPECT_EQ(area, nullptr);
}

TEST_F(MsgDirRead, HeaderFieldsComeFromTheirOffsets) {
  MsgFixture m;
  // Stray bytes after each terminating NUL, as tossers leave them.
  m.from = std::string("Alice Sender\0\x7f\x12xyz", 18);
  // The length is passed because a string built from the plain literal would stop at the NUL and
  // lose the stray bytes: 11 characters, the NUL and 7 more make 19.
  m.to = std::string("Fax Service\0garbage", 19);
  m.subject = std::string("ZOZORUR: 555-0101\0\x01\x02", 20);
  m.dest_node = 1, m.orig_node = 2, m.cost = 77, m.orig_net = 105, m.dest_net = 280;
  // 40000 does not fit a signed 16-bit number. It is stored as the bytes 0x40 and 0x9C, and
  // read_header_word puts them together as 64 + 256 * 156 = 40000.
  m.reply_to = 40000, m.first_reply = 12;
  // The bits lie in both bytes of the word. attribute() reads the second byte for a bit above 0xFF
  // and shifts the bit down, so 0x4000 is tested as 0x40 there.
  m.attribute = 0x0001 | 0x0100 | 0x4000;
  m.body = "Hello\r";
  put("4.msg", m);
  MsgFixture full;
  // These texts fill their fields without a terminating NUL, so the length limit in header_text is
  // the one thing that ends them.
  full.from = std::string(36, 'N');
  full.subject = std::string(72, 'S');
  put("5.msg", full);
  open_on(4);
  EXPECT_EQ(base.from_name(), "Alice Sender");
  EXPECT_EQ(base.to_name(), "Fax Service");
  EXPECT_EQ(base.subject(), "ZOZORUR: 555-0101");
  EXPECT_EQ(base.cost(), 77);
  EXPECT_EQ(base.reply_to(), 40000);
  EXPECT_EQ(base.first_reply(), 12);
  NetAddress orig, dest;
  base.orig_addr(orig);
  base.dest_addr(dest);
  EXPECT_EQ(orig, (NetAddress{1, 105, 2, 0}));  // zone 1 without INTL
  EXPECT_EQ(dest, (NetAddress{1, 280, 1, 0}));
  EXPECT_TRUE(base.is_private());
  EXPECT_TRUE(base.is_local());
  EXPECT_TRUE(base.is_audit_req());
  EXPECT_FALSE(base.is_crash());
  EXPECT_FALSE(base.is_received());
  EXPECT_TRUE(base.is_echo_pending());
  EXPECT_FALSE(base.is_deleted());
  EXPECT_EQ(base.board_number(), 0);
  EXPECT_EQ(base.date_text(), "01-01-95");
  EXPECT_EQ(base.time_text(), "14:30");

  // A name that fills its field: 35 characters are read, never the 36th.
  EXPECT_EQ(base.seek_next(), 0);
  ASSERT_EQ(base.msg_number(), 5);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.from_name(), std::string(35, 'N'));
  EXPECT_EQ(base.subject(), std::string(71, 'S'));
}

TEST_F(MsgDirRead, EachAttributeBit) {
  struct Flag {
    uint16_t bit;
    // The getters are wrapped in lambdas without captures, which convert to plain function
    // pointers and so fit in a table.
    bool (*get)(MsgDirBase&);
  };
  const Flag flags[] = {{0x0001, [](MsgDirBase& b) { return b.is_private(); }},
                        {0x0002, [](MsgDirBase& b) { return b.is_crash(); }},
                        {0x0004, [](MsgDirBase& b) { return b.is_received(); }},
                        {0x0008, [](MsgDirBase& b) { return b.is_sent(); }},
                        {0x0010, [](MsgDirBase& b) { return b.is_file_attach(); }},
                        {0x0080, [](MsgDirBase& b) { return b.is_kill_sent(); }},
                        {0x0100, [](MsgDirBase& b) { return b.is_local(); }},
                        {0x0800, [](MsgDirBase& b) { return b.is_file_req(); }},
                        {0x1000, [](MsgDirBase& b) { return b.is_receipt_req(); }},
                        {0x2000, [](MsgDirBase& b) { return b.is_receipt(); }},
                        {0x4000, [](MsgDirBase& b) { return b.is_audit_req(); }}};
  for (size_t i = 0; i < std::size(flags); ++i) {
    MsgFixture m;
    // The eleven flags add up to 0x799F, and 0x8660 holds the remaining five bits, so together
    // they cover the whole word. A getter that tested a neighbouring unused bit would be true for
    // each message here.
    m.attribute = flags[i].bit | 0x8660;  // with the bits nothing reads
    put(std::to_string(i + 1) + ".msg", m);
  }
  open();
  for (size_t i = 0; i < std::size(flags); ++i) {
    load(static_cast<int32_t>(i + 1));
    // Every getter is asked on every message, and just the one whose bit was set may answer true.
    // This also finds a getter that looks in the wrong byte or shares a bit with another.
    for (size_t k = 0; k < std::size(flags); ++k)
      EXPECT_EQ(flags[k].get(base), i == k) << "message " << i + 1 << " flag " << k;
  }
}

TEST_F(MsgDirRead, DateFieldForms) {
  // The stored field with the "MM-DD-YY" and "HH:MM" texts that load_header has to make of it.
  struct Case {
    std::string field;
    const char* date;
    const char* time;
  };
  // The form is chosen by single characters: a blank at index 2 and perhaps at index 10, a blank
  // at index 3, or a hyphen at index 2. The hyphen form has the day first, so "01-02-1995" becomes
  // "02-01-95". Blanks in the result turn into zeros, which makes " 5" into "05". A field of
  // blanks passes for the first form: its month is unknown and gives "00", and its five time
  // characters all become zeros, the place of the colon too. An empty field is padded with blanks
  // and ends the same way.
  const Case cases[] = {
      {"01 Jan 95  14:30:00", "01-01-95", "14:30"},  // the stored-message form
      {"01 Jan 95 14:30:00", "01-01-95", "14:30"},   // one space before the time
      {"Sun  1 Jan 95 14:30", "01-01-95", "14:30"},  // weekday form, day as a space and 1
      {"01-02-1995 14:30", "02-01-95", "14:30"},     // hyphens, four-digit year
      {"17 may 23  09:15:10", "05-17-23", "09:15"},  // month name in any case
      {"05 Foo 96  14:30:58", "00-05-96", "14:30"},  // unknown month
      {" 5 Dec 26  04:07:57", "12-05-26", "04:07"},
      {"                   ", "00-00-00", "00000"},  // spaces only
      {"", "00-00-00", "00000"},                     // empty
      {"19950101143000", "09-06-89", "19:76"},       // none of the forms: the defaults
      {"Yesterday", "09-06-89", "19:76"},
  };
  // Messages are numbered in the order of the cases; the second loop starts again at 1 and relies
  // on that order.
  int n = 1;
  for (const Case& c : cases) {
    MsgFixture m;
    m.date_time = c.field;
    put(std::to_string(n++) + ".msg", m);
  }
  open();
  n = 1;
  for (const Case& c : cases) {
    load(n++);
    EXPECT_EQ(base.date_text(), c.date) << "[" << c.field << "]";
    EXPECT_EQ(base.time_text(), c.time) << "[" << c.field << "]";
  }
}

TEST_F(MsgDirRead, AVanishedMessageReadsEmptyAndKeepsTheDateBefore) {
  MsgFixture m;
  m.date_time = "22 Dec 26  04:07:57";
  m.body = "text\r";
  put("1.msg", m);
  put("2.msg", MsgFixture{});
  open_on(1);
  // Removed after the area was opened, so the map still leads seek_next to number 2.
  std::filesystem::remove(dir.file("2.msg"));  // another program deleted it
  EXPECT_EQ(base.seek_next(), 0);
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.subject(), "");
  EXPECT_EQ(base.to_name(), "");
  EXPECT_EQ(base.cost(), 0);
  // load_header returns for a missing file before it parses a date, and it does not clear the old
  // one, so the date and time of message 1 remain. The other fields do not carry over, because
  // nothing counts as loaded.
  EXPECT_EQ(base.date_text(), "12-22-26");
  EXPECT_EQ(base.time_text(), "04:07");
  EXPECT_EQ(base.read_line(80), "");
  EXPECT_TRUE(base.text_ended());
  EXPECT_TRUE(base.is_deleted());
  EXPECT_FALSE(path_exists(dir.file("2.msg")));  // loading never creates a message file
}

TEST_F(MsgDirRead, LoadingAHeaderOpensOnceWithoutSearching) {
  put("1.msg", MsgFixture{});
  put("2.msg", MsgFixture{});
  put("3.msg", MsgFixture{});
  open_on(1);
  std::filesystem::remove(dir.file("3.msg"));
  EXPECT_EQ(base.seek_next(), 0);
  // Counting starts after the seek. The getters below run before the counts are compared, so they
  // too have to do without calls of their own.
  test_host.reset_calls();
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.subject(), "Subject");
  EXPECT_FALSE(base.is_private());
  EXPECT_EQ(base.date_text(), "01-01-95");
  // The header record and nothing else: one open, one read, one close, no size query.
  EXPECT_EQ(test_host.calls(platform::Op::kOpen), 1u);
  EXPECT_EQ(test_host.calls(platform::Op::kRead), 1u);
  EXPECT_EQ(test_host.calls(platform::Op::kClose), 1u);
  EXPECT_EQ(test_host.calls(platform::Op::kSize), 0u);
  EXPECT_EQ(test_host.calls(platform::Op::kFind), 0u);
  EXPECT_EQ(test_host.calls(platform::Op::kCreate), 0u);
  // A file that is gone is looked for once in the directory before it is taken for deleted.
  EXPECT_EQ(base.seek_next(), 0);
  test_host.reset_calls();
  // The open reports that the file is not found, and the one directory search confirms it before
  // the message is taken as gone.
  EXPECT_EQ(base.load_header(), 0);
  EXPECT_EQ(test_host.calls(platform::Op::kFind), 1u);
  EXPECT_EQ(test_host.calls(platform::Op::kCreate), 0u);
  EXPECT_FALSE(path_exists(dir.file("3.msg")));
}

// Counts the opens of message files by their whole name and in the open area directory.
class OpenCounter : public platform::TestHost {
 public:
  using TestHost::TestHost;
  uint16_t open(const std::string& name, platform::Access access,
                platform::Handle& handle) override {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".msg") == 0) ++by_name;
    return TestHost::open(name, access, handle);
  }
  uint16_t open_in(platform::Handle directory, const std::string& name, platform::Handle& handle,
                   bool listed_regular) override {
    ++in_directory;
    listed += listed_regular;
    return TestHost::open_in(directory, name, handle, listed_regular);
  }
  int by_name = 0, in_directory = 0, listed = 0;
};

TEST_F(MsgDirRead, AScanOpensEachHeaderInTheAreaDirectoryWithoutWalkingItsPath) {
  MsgFixture m;
  for (const char* name : {"1.msg", "2.msg", "3.MSG"}) {
    m.subject = name;
    put(name, m);
  }
  OpenCounter counter(platform::posix_host());
  platform::set_host(&counter);
  std::vector<std::string> subjects;
  {
    MsgDirBase area;
    area.set_base_path(dir.path());
    ASSERT_EQ(area.open_base(), 0);
    EXPECT_EQ(area.seek_first(1), 0);
    while (area.seek_found()) {
      EXPECT_EQ(area.load_header(), 0);
      subjects.push_back(area.subject());
      EXPECT_EQ(area.seek_next(), 0);
    }
    EXPECT_EQ(area.close_base(), 0);
  }
  platform::set_host(&test_host);
  EXPECT_EQ(subjects, (std::vector<std::string>{"1.msg", "2.msg", "3.MSG"}));
  // Each load opens in the directory, those the listing saw as regular files under the name
  // the area spells without asking their type again; the name in another letter case is then
  // found by its whole name.
  EXPECT_EQ(counter.in_directory, 3);
  EXPECT_EQ(counter.listed, 2);
  EXPECT_EQ(counter.by_name, 1);
}

TEST_F(MsgDirRead, ZoneAndPointLinesAnywhereInTheBody) {
  struct Case {
    std::string body;
    NetAddress dest, orig;  // with dest net/node 280/1 and orig 105/2 from the header
  };
  // The control character is kept apart because a hexadecimal escape takes in every hex digit that
  // follows: in "\x01FMPT" the F would become part of the number.
  const std::string a = "\x01";
  // INTL gives the zones alone: with "INTL 3:5/6 4:7/8" the zones become 3 and 4, while net and
  // node stay as in the header. A word that is missing or has no colon gives zone 0, not the
  // default 1. A TOPT or FMPT without a readable number leaves its point as it was. The last line
  // of a body counts even without a CR.
  const Case cases[] = {
      {a + "INTL 2:280/1 1:105/2\rHello\r", {2, 280, 1, 0}, {1, 105, 2, 0}},
      {"Hello\r" + a + "TOPT 7\r" + a + "FMPT 3\r", {1, 280, 1, 7}, {1, 105, 2, 3}},
      {a + "INTL 3:5/6 4:7/8\r" + a + "TOPT 9\rtext\r", {3, 280, 1, 9}, {4, 105, 2, 0}},
      {a + "intl 2:280/1\r", {2, 280, 1, 0}, {0, 105, 2, 0}},  // origin missing
      {a + "INTL garbage 1:1/1\r", {0, 280, 1, 0}, {1, 105, 2, 0}},
      {a + "TOPT x\r" + a + "FMPT\r", {1, 280, 1, 0}, {1, 105, 2, 0}},  // points stay 0
      {"Hello\r\n" + a + "FMPT 5", {1, 280, 1, 0}, {1, 105, 2, 5}},     // after LF, last line
  };
  int n = 1;
  for (const Case& c : cases) {
    MsgFixture m;
    m.dest_net = 280, m.dest_node = 1, m.orig_net = 105, m.orig_node = 2;
    m.body = c.body;
    put(std::to_string(n++) + ".msg", m);
  }
  open();
  n = 1;
  for (const Case& c : cases) {
    load(n++);
    NetAddress orig, dest;
    // The first address call reads the whole body for these lines; the second finds the work done
    // and just copies the result.
    base.orig_addr(orig);
    base.dest_addr(dest);
    EXPECT_EQ(dest, c.dest) << "message " << n - 1;
    EXPECT_EQ(orig, c.orig) << "message " << n - 1;
    // Loading leaves the body at its start.
    EXPECT_EQ(base.text_position(), 190);
    // The search for address lines ran to the end of the text, so this holds because
    // ensure_addresses puts back the position and the end mark it found.
    EXPECT_FALSE(base.text_ended());
  }
}

TEST_F(MsgDirRead, TheFirstNulEndsTheBody) {
  // The length keeps the embedded NUL and what follows it: 4 + 4 + 1 + 6 + 5 = 20 bytes. The text
  // limit comes to lie 8 bytes into the body, at the NUL.
  put_body("1.msg", std::string("one\rtwo\r\0three\rfour\r", 20));
  open_on(1);
  EXPECT_EQ(base.read_line(80), "one");
  EXPECT_FALSE(base.last_line_wrapped());
  EXPECT_EQ(base.read_line(80), "two");
  // The cursor already stands at the limit, but the end is reported by the next read and not
  // together with the last line.
  EXPECT_FALSE(base.text_ended());
  EXPECT_EQ(base.read_line(80), "");
  EXPECT_TRUE(base.text_ended());
  EXPECT_EQ(base.read_line(80), "");

  // read_char stops at the same place.
  EXPECT_EQ(base.rewind_text(), 0);
  std::string text;
  // The loop tests text_ended() before it keeps a character, because the 0 that read_char returns
  // at the end is not part of the text.
  for (char c = base.read_char(); !base.text_ended(); c = base.read_char()) text.push_back(c);
  EXPECT_EQ(text, "one\rtwo\r");
}

TEST_F(MsgDirRead, ABodyWithoutNulEndsWithTheFile) {
  put_body("1.msg", "first\rlast words", false);
  open_on(1);
  EXPECT_EQ(base.read_line(80), "first");
  EXPECT_EQ(base.read_line(80), "last words");
  // "Wrapped" means that the line did not end at a CR, which is also so for a last line that runs
  // out with the file.
  EXPECT_TRUE(base.last_line_wrapped());
  EXPECT_EQ(base.read_line(80), "");
  EXPECT_TRUE(base.text_ended());
}

TEST_F(MsgDirRead, LineRules) {
  struct Case {
    std::string body;
    uint8_t max;
    std::vector<std::string> lines;
  };
  // In the first case "abc de" fills the 6 places, so the line is cut after its last blank and
  // reading resumes at "def". "abcdef" also fills the line but has no blank to cut at; its CR is
  // still unread and gives an empty line of its own. In the fifth case LF and 0x8D are dropped
  // inside a line, and two CRs in a row give an empty line. Its literal is split because "cd"
  // would otherwise belong to the hexadecimal escape.
  const Case cases[] = {
      {"abc def ghi\r", 6, {"abc ", "def ", "ghi"}},
      {"abcd  efg\r", 5, {"abcd ", "efg"}},  // one leading space dropped after a wrap
      {"abcdef\r", 6, {"abcdef", ""}},       // exactly max without a space
      {"ab cdef\r", 7, {"ab ", "cdef"}},     // exactly max with a space: cut after it
      {"ab\n\x8D"
       "cd\r\ref\r",
       80,
       {"abcd", "", "ef"}},
      {"  indented\r", 80, {"  indented"}},  // leading spaces of a fresh line stay
  };
  int n = 1;
  for (const Case& c : cases) put_body(std::to_string(n++) + ".msg", c.body);
  open();
  n = 1;
  for (const Case& c : cases) {
    load(n++);
    EXPECT_EQ(all_lines(c.max), c.lines) << "message " << n - 1;
  }
}

TEST_F(MsgDirRead, ALineReadsAtMost255BytesOfTheFile) {
  // 255 bytes without CR, 15 of them skipped LFs: the line ends there, short of max.
  std::string chunk;
  // The LFs stand at 16, 33 and so on up to 254, which makes 15 of them and leaves 240 letters.
  for (int i = 0; i < 255; ++i) chunk.push_back(i % 17 == 16 ? '\n' : 'x');
  put_body("1.msg", chunk + "tail\r");
  open_on(1);
  std::string first = base.read_line(254);
  EXPECT_EQ(first, std::string(240, 'x'));
  EXPECT_TRUE(base.last_line_wrapped());
  // The position counts bytes of the file and not characters of the line, so the skipped LFs are
  // included.
  EXPECT_EQ(base.text_position(), 190 + 255);
  EXPECT_EQ(base.read_line(254), "tail");
  EXPECT_FALSE(base.last_line_wrapped());
}

TEST_F(MsgDirRead, ReadLine255GivesAtMost254Characters) {
  put_body("1.msg", std::string(300, 'a') + "\r");
  open_on(1);
  // read_line lowers the 255 to 254. The text has no blank, so it is cut right at that length, and
  // the other 46 characters follow on the next line.
  EXPECT_EQ(base.read_line(255), std::string(254, 'a'));
  EXPECT_TRUE(base.last_line_wrapped());
  EXPECT_EQ(base.read_line(255), std::string(46, 'a'));
  EXPECT_EQ(base.read_line(0), "");
  // 300 letters and the CR: the cursor stands at the end of the text, and a read with no room does
  // not move it.
  EXPECT_EQ(base.text_position(), 190 + 301);
}

TEST_F(MsgDirRead, TextPositionGoesBack) {
  put_body("1.msg", "alpha beta\rgamma\r");
  open_on(1);
  EXPECT_EQ(base.read_line(80), "alpha beta");
  // The mark lies behind the CR of the first line, 11 bytes into the body, so going back to it
  // starts exactly at "gamma".
  int32_t mark = base.text_position();
  EXPECT_EQ(base.read_line(80), "gamma");
  // This moves the cursor alone and leaves the end mark as it is. That is enough here, since
  // reading "gamma" with its CR has not yet reported the end.
  base.set_text_position(mark);
  EXPECT_EQ(base.read_char(), 'g');
  base.skip_line_marks();  // nothing to skip before "amma"
  EXPECT_EQ(base.read_char(), 'a');
}

TEST_F(MsgDirRead, ReadingWaitsForNoBytesOfAShortenedFile) {
  put_body("1.msg", std::string(6000, 'z') + "\r");
  open_on(1);
  // Loading read just the header, so the end of the body is looked for after the cut and found at
  // 1000. The 810 letters left give ten lines of 80 and one of 10, and the next read reports the
  // end.
  std::filesystem::resize_file(dir.file("1.msg"), 1000);
  int lines = 0;
  while (!base.text_ended() && lines < 100) {
    base.read_line(80);
    ++lines;
  }
  EXPECT_TRUE(base.text_ended());
  EXPECT_LT(lines, 100);
}

TEST_F(MsgDirRead, FieldsAndLinesCostNoSystemCallPerAccess) {
  std::string body;
  // The lines add up to 6490 bytes. With the header in front the file is longer than one window of
  // 4000 bytes and shorter than two.
  for (int i = 0; i < 200; ++i) body += "Line number " + std::to_string(i) + " of the body text\r";
  MsgFixture m;
  put("1.msg", m);
  m.body = body;  // about 6 KB: the body spans two windows
  put("2.msg", m);

  // A short message: loading leaves its header in the window.
  open_on(1);
  test_host.reset_calls();
  EXPECT_EQ(base.subject(), "Subject");
  EXPECT_EQ(test_host.calls(platform::Op::kRead), 0u);
  EXPECT_EQ(test_host.calls(platform::Op::kSize), 0u);

  // A long one: the first field access brings the header back into the window, and then
  // no field costs a system call.
  EXPECT_EQ(base.seek_next(), 0);
  EXPECT_EQ(base.load_header(), 0);
  base.subject();
  test_host.reset_calls();
  for (int k = 0; k < 3; ++k) {
    base.from_name();
    base.to_name();
    base.subject();
    base.cost();
    base.reply_to();
    base.is_private();
    base.is_received();
  }
  // The getters take their bytes from the header copy that load_header keeps in memory, so asking
  // for them repeatedly reaches no file.
  for (platform::Op op :
       {platform::Op::kRead, platform::Op::kSize, platform::Op::kOpen, platform::Op::kFind})
    EXPECT_EQ(test_host.calls(op), 0u);

  EXPECT_EQ(base.rewind_text(), 0);
  int lines = 0;
  // The first read stands before the loop so that the read which reports the end is not counted as
  // a line.
  base.read_line(80);
  while (!base.text_ended()) {
    ++lines;
    base.read_line(80);
  }
  EXPECT_EQ(lines, 200);
  // A read per window of 4000 bytes, not per line: the windows to find where the body ends,
  // then those for its lines.
  EXPECT_LE(test_host.calls(platform::Op::kRead), 5u);
  EXPECT_EQ(test_host.calls(platform::Op::kWrite), 0u);
}

TEST_F(MsgDirRead, LastReadFile) {
  put("1.msg", MsgFixture{});
  write_bytes(dir.file("LastRead"), {1, 0, 2, 0, 3, 0, 4, 0, 0x34, 0x12});
  open();
  // Entry n is a 16-bit word at byte 2 * n, low byte first: entry 4 is the bytes 0x34 and 0x12. An
  // entry behind the end of the file or a negative index reads as 0.
  EXPECT_EQ(base.last_read(4), 0x1234);
  EXPECT_EQ(base.last_read(0), 1);
  EXPECT_EQ(base.last_read(5), 0);
  EXPECT_EQ(base.last_read(-1), 0);
  // Just the low 16 bits are kept, so 0x12345 is stored as 0x2345. The file had five entries;
  // entries 5 and 6 are filled with zeros so that entry 7 lands at byte 14.
  base.set_last_read(7, 0x12345);
  Bytes after = read_bytes(dir.file("LastRead"));
  EXPECT_EQ(after, (Bytes{1, 0, 2, 0, 3, 0, 4, 0, 0x34, 0x12, 0, 0, 0, 0, 0x45, 0x23}));
  EXPECT_EQ(base.last_read(7), 0x2345);
  EXPECT_EQ(base.last_read(6), 0);
}

TEST_F(MsgDirRead, LastReadIsCreatedInLowerCase) {
  put("1.msg", MsgFixture{});
  open();
  EXPECT_EQ(base.last_read(2), 0);
  base.set_last_read(2, 9);
  // Entry 2 is the third word, so the new file has 6 bytes, and the entries before it are zero.
  EXPECT_EQ(read_bytes(dir.file("lastread")), (Bytes{0, 0, 0, 0, 9, 0}));
  EXPECT_EQ(base.last_read(2), 9);
}

TEST_F(MsgDirRead, FindAddressedComparesWithoutCaseAndSkipsReceived) {
  MsgFixture a, b, c;
  a.to = "SOMEONE ELSE";
  b.to = "FAX SERVICE";
  c.to = "Fax Service";
  put("1.msg", a);
  put("2.msg", b);
  put("5.msg", c);
  open();
  EXPECT_EQ(base.find_addressed_first("fax service", ""), 0);
  ASSERT_TRUE(base.find_addressed_found());
  EXPECT_EQ(base.msg_number(), 2);
  // The search goes on from the number after the current one: from 3, which leads to message 5.
  EXPECT_EQ(base.find_addressed_next(), 0);
  ASSERT_TRUE(base.find_addressed_found());
  EXPECT_EQ(base.msg_number(), 5);
  // No further match is a normal outcome with code 0, so a caller has to ask
  // find_addressed_found().
  EXPECT_EQ(base.find_addressed_next(), 0);
  EXPECT_FALSE(base.find_addressed_found());

  // A message matches by the name or by the alias; here the alias finds it.
  EXPECT_EQ(base.find_addressed_first("nobody", "Someone Else"), 0);
  EXPECT_EQ(base.msg_number(), 1);

  // Once received, message 2 is passed over.
  load(2);
  // The search loads each header anew from its file, so message 2 is passed over only if the mark
  // has reached the file by then.
  base.set_received(true);
  EXPECT_EQ(base.find_addressed_first("FAX SERVICE", ""), 0);
  EXPECT_EQ(base.msg_number(), 5);
}

TEST_F(MsgDirRead, FindAddressedPassesOverAVanishedFile) {
  MsgFixture m;
  m.to = "";
  put("1.msg", m);
  put("2.msg", m);
  open();
  // A vanished file reads with an empty recipient, which would equal the empty alias. The status
  // check in find_addressed_next is what keeps message 1 from being found.
  std::filesystem::remove(dir.file("1.msg"));
  EXPECT_EQ(base.find_addressed_first("Sysop", ""), 0);
  EXPECT_EQ(base.msg_number(), 2);  // the empty recipient of 2.msg matches the empty alias
}

// The areas other programs of this host wrote.
class MsgDirSamples : public MsgDirRead {
 protected:
  // Copies the files first to last of a sample area under their own names and opens the area
  // afterwards, so that the map contains them.
  void copy_area(const std::string& name, int first, int last) {
    for (int n = first; n <= last; ++n) {
      std::string file = std::to_string(n) + ".msg";
      copy_sample(name, file, dir.file(file));
    }
    open();
  }
};

// A request of 600 lines (37 200 bytes) written by another program: every line reads.
TEST_F(MsgDirSamples, LongPeerBodyReadsWhole) {
  write_bytes(dir.file("1.msg"), read_bytes(source_dir() + "/tests/testdata/peer-long/msg/1.msg"));
  open();
  ASSERT_EQ(base.seek_first(1), 0);
  ASSERT_EQ(base.load_header(), 0);
  EXPECT_EQ(base.subject(), "ZOZORUR: 555-1301 / long body");
  // 600 lines of 62 bytes with their CR go beyond 32767 bytes, so positions in such a body do not
  // fit a signed 16-bit number. Each line is shorter than 80 characters, so none is wrapped.
  std::vector<std::string> lines = all_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "\x01INTL 0:0/0 0:0/0");
  // With the control line taken out, the index of a line equals the number written in it.
  lines.erase(lines.begin());
  ASSERT_EQ(lines.size(), 600u);
  for (size_t i = 0; i < lines.size(); ++i) {
    char number[24];
    std::snprintf(number, sizeof number, "%05zu", i);
    ASSERT_EQ(lines[i],
              "Big body line " + std::string(number) + ": the five boxing wizards jump quickly....")
        << i;
  }
  EXPECT_EQ(base.text_error(), 0);
}

TEST_F(MsgDirSamples, PeerArea) {
  copy_area("peer-msg", 1, 6);
  EXPECT_EQ(base.message_count(), 6);
  struct Expect {
    const char* from;
    const char* subject;
    const char* date;
    const char* time;
    uint16_t attribute;
  };
  // The attribute words combine the bits checked below: 0x0188 is local (0x0100), kill-sent
  // (0x0080) and sent (0x0008). The sender of the second message is 35 characters long, the most
  // that from_name() returns.
  const Expect expect[] = {
      {"Sender 1", "ZOZORUR: 555-1201 / sample 1", "05-17-23", "09:15", 0x0101},
      {"Alexander Maximilian Featherstoneha",
       "A subject of seventy-one characters....................................", "05-18-23",
       "10:16", 0x0104},
      {"Sender 3", "ZOZORUR: 555-1203 / sample 3", "05-19-23", "11:17", 0x0100},
      {"Sender 4", "Subject 4", "03-05-96", "14:30", 0x0100},
      {"Sender 5", "ZOZORUR: 555-1205 / sample 5", "05-21-23", "13:19", 0x0188},
      {"Sender 6", "Subject 6", "05-22-23", "14:20", 0x0100},
  };
  int n = 0;
  for (expect_ok(base.seek_first(1)); base.seek_found(); expect_ok(base.seek_next()), ++n) {
    // Stops before an unexpected seventh message would read past the end of the table.
    ASSERT_LT(n, 6);
    EXPECT_EQ(base.load_header(), 0);
    const Expect& e = expect[n];
    EXPECT_EQ(base.msg_number(), n + 1);
    EXPECT_EQ(base.from_name(), e.from);
    EXPECT_EQ(base.to_name(), "Recipient " + std::to_string(n + 1));
    EXPECT_EQ(base.subject(), e.subject);
    EXPECT_EQ(base.date_text(), e.date);
    EXPECT_EQ(base.time_text(), e.time);
    EXPECT_EQ(base.is_private(), (e.attribute & 0x0001) != 0);
    EXPECT_EQ(base.is_received(), (e.attribute & 0x0004) != 0);
    EXPECT_EQ(base.is_sent(), (e.attribute & 0x0008) != 0);
    EXPECT_EQ(base.is_kill_sent(), (e.attribute & 0x0080) != 0);
    EXPECT_EQ(base.is_local(), (e.attribute & 0x0100) != 0);
    EXPECT_EQ(base.cost(), 0);
    NetAddress orig, dest;
    base.orig_addr(orig);
    base.dest_addr(dest);
    // The second message differs in the zone of its destination and has a point on both sides. The
    // header words supply net and node; zones and points come from control lines in the body.
    if (n == 1) {
      EXPECT_EQ(dest, (NetAddress{1, 234, 56, 3}));
      EXPECT_EQ(orig, (NetAddress{2, 5020, 100, 7}));
    } else {
      EXPECT_EQ(dest, (NetAddress{2, 5020, static_cast<uint16_t>(200 + n + 1), 0}));
      EXPECT_EQ(orig, (NetAddress{2, 5020, 100, 0}));
    }
  }
  // The loop would also pass with too few messages, so their count is checked on its own.
  EXPECT_EQ(n, 6);

  load(1);
  // read_line leaves the control character in front of such lines; process_control_line strips it
  // from a copy of its own.
  EXPECT_EQ(all_lines(),
            (std::vector<std::string>{"\x01INTL 2:5020/201 2:5020/100",
                                      "\x01MSGID: 2:5020/100 00001001", "\x01PID: lsmsg 1",
                                      "\x01TZUTC: 0300", "Hello 1", "Second line of message 1"}));
  load(3);
  std::vector<std::string> three = all_lines();
  // The size is a fatal check because the lines are picked by index below.
  ASSERT_EQ(three.size(), 11u);
  EXPECT_EQ(three[3], "\x01REPLY: 2:5020/200 00001002");
  // Split for the same reason as the address lines above: the F of FLAGS would be read as a digit
  // of the escape.
  EXPECT_EQ(three[4],
            "\x01"
            "FLAGS DIR");
  EXPECT_EQ(three[7], "--- lsmsg");
  EXPECT_EQ(three[8], " * Origin: peer (2:5020/100)");
  EXPECT_EQ(three[9], "SEEN-BY: 5020/100 200");
  EXPECT_EQ(three[10], "\x01PATH: 5020/100");

  // The 5000-byte body: 76 long lines after the control lines, cut at blanks to 80.
  load(2);
  // Each body line has 64 characters, so with this limit none is broken and the 76 lines come out
  // one to one behind the 5 control lines.
  std::vector<std::string> two = all_lines(255);
  ASSERT_EQ(two.size(), 5u + 76u);
  for (int i = 0; i < 76; ++i) {
    char expect_line[80];
    std::snprintf(expect_line, sizeof expect_line,
                  "Long body line %04d: the quick brown fox jumps over the lazy dog", i);
    EXPECT_EQ(two[5 + i], expect_line);
  }
}

TEST_F(MsgDirSamples, TosserArea) {
  copy_area("tosser-msg", 2, 5);
  EXPECT_EQ(base.highest_number(), 5);
  struct Expect {
    const char* subject;
    const char* from;
    const char* to;
    const char* time;
    const char* first_text;
  };
  const Expect expect[] = {
      {"ZOZORUR: 555-0101 / Invoice 4711", "Alice Sender", "Fax Service", "04:07",
       "Please fax this invoice."},
      {"Weekly meeting", "Bob Member", "All", "04:07", "See you on Friday."},
      {"zozorur: 555.0202", "Carol Caller", "Fax Service", "04:07", "No subject after the number."},
      {"ZOZORUR: 0049 30 1234567 / abroad", "Dave Distant", "Fax Service", "04:08",
       "This number is too long."},
  };
  // The area starts at number 2, so seeking from 1 lands on the first message there is.
  EXPECT_EQ(base.seek_first(1), 0);
  for (const Expect& e : expect) {
    ASSERT_TRUE(base.seek_found());
    EXPECT_EQ(base.load_header(), 0);
    EXPECT_EQ(base.subject(), e.subject);
    EXPECT_EQ(base.from_name(), e.from);
    EXPECT_EQ(base.to_name(), e.to);
    EXPECT_EQ(base.date_text(), "12-22-26");
    EXPECT_EQ(base.time_text(), e.time);
    EXPECT_TRUE(base.is_sent());
    EXPECT_FALSE(base.is_private());
    std::vector<std::string> lines = all_lines();
    // At least five lines are needed before the fixed places at the front and the last two lines
    // can be picked out without overlap.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0].substr(0, 8), "\x01MSGID: ");
    EXPECT_EQ(lines[1], e.first_text);
    EXPECT_EQ(lines.back(), "\x01PATH: 280/1");
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 11), " * Origin: ");
    EXPECT_EQ(base.seek_next(), 0);
  }
  // The fourth seek_next finds nothing, so the area holds no more messages than the table.
  EXPECT_FALSE(base.seek_found());
}

}  // namespace
