// EzycomBase reading: seeks over deleted headers, header fields and attributes, bodies,
// header rewrite and deletion, last-read pointers and the recipient search.
#include <unistd.h>

#include "msgbase/ezycom/ezycom_test_fixture.h"
#include "msgbase/text_helpers.h"

using namespace ezycom;

namespace {

// The DOS packed stamp, built here from its bit layout.
uint32_t stamp(int y, int mo, int d, int h, int mi, int s) {
  // Years count from 1980 in the bits above 9, the month sits in bits 5 to 8 and the day in bits 0
  // to 4. 5 March 2001 gives 21 << 9 | 3 << 5 | 5 = 0x2A65.
  uint32_t date = static_cast<uint32_t>(((y - 1980) << 9) | (mo << 5) | d);
  // Seconds are kept in units of two, so an odd second is lost. 07:04:58 gives 7 << 11 | 4 << 5 |
  // 29 = 0x389D, and with the date above the whole stamp is 0x2A65389D.
  uint32_t time = static_cast<uint32_t>((h << 11) | (mi << 5) | (s / 2));
  return (date << 16) | time;
}

// A little-endian word patched into a record.
void put32(Bytes& b, size_t at, uint32_t v) {
  // The lowest byte goes first. A negative number cast by the caller arrives in two's complement,
  // so -5 is stored as FB FF FF FF. The caller must leave four bytes of room from the given
  // offset, since nothing is checked here.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

using EzycomReadTest = EzycomTest;

// Message numbers start at 1, so index 2 is message 3. It lies in the middle, so a walk from
// either end has to step over it.
std::vector<HeaderFields> five_with_third_deleted() {
  std::vector<HeaderFields> m(5);
  for (int i = 0; i < 5; ++i) m[i].subject = "Message " + std::to_string(i + 1);
  m[2].msg_attr = kMsgDeleted;
  return m;
}

TEST_F(EzycomReadTest, SeeksPassOverDeletedHeadersBothWays) {
  build_area(1, five_with_third_deleted());
  EzycomBase b;
  open_area(b, 1);
  EXPECT_EQ(walk_forward(b), std::vector<int32_t>({1, 2, 4, 5}));
  EXPECT_FALSE(b.seek_found());
  // A forward walk that runs out stays on the last record instead of going one past it. The
  // backward walk below therefore starts from 5 and yields 4 first.
  EXPECT_EQ(b.msg_number(), 5);
  std::vector<int32_t> back;
  for (expect_ok(b.seek_prior()); b.seek_found(); expect_ok(b.seek_prior()))
    back.push_back(b.msg_number());
  EXPECT_EQ(back, std::vector<int32_t>({4, 2, 1}));
  // Running out backwards leaves the number at 0, one before the first message, so a following
  // seek_next could start the area again.
  EXPECT_EQ(b.msg_number(), 0);

  // Starting beyond the last header is no error: the call returns 0 and only seek_found tells that
  // nothing was there. A start below 1 counts as 1.
  EXPECT_EQ(b.seek_first(6), 0);
  EXPECT_FALSE(b.seek_found());
  EXPECT_EQ(b.seek_first(0), 0);
  EXPECT_TRUE(b.seek_found());
  EXPECT_EQ(b.msg_number(), 1);
  // The start number is a lower bound, not an exact target: message 3 is deleted, so the seek
  // settles on 4.
  EXPECT_EQ(b.seek_first(3), 0);
  EXPECT_EQ(b.msg_number(), 4);
  EXPECT_EQ(b.highest_active_number(), 5);
}

TEST_F(EzycomReadTest, WalkSeesHeadersAppendedMeanwhileAndAsksTheSizeOnlyAtTheEnd) {
  std::vector<HeaderFields> m(40);
  for (int i = 0; i < 40; ++i) m[i].subject = "Message " + std::to_string(i + 1);
  m[39].msg_attr = kMsgDeleted;
  build_area(1, m);
  EzycomBase b;
  open_area(b, 1);
  // The counters are cleared after the area is opened, so that the size queries made while opening
  // do not count against the limit below.
  test_host.reset_calls();
  int walked = 0;
  // The loop ends as soon as the walk stands on 39, before that header is loaded, so the body runs
  // for messages 1 to 38.
  for (expect_ok(b.seek_first(1)); b.seek_found() && b.msg_number() < 39;
       expect_ok(b.seek_next())) {
    EXPECT_EQ(b.load_header(), 0);
    ++walked;
  }
  EXPECT_EQ(walked, 38);
  // A size query for each step would give 38 calls or more. The limit of two holds the walk to
  // asking only when it runs out of the records it knows about.
  EXPECT_LE(test_host.calls(platform::Op::kSize), 2u);
  // Another program appends a header while the walk stands on message 39; the deleted 40th
  // is passed over and the new 41st is found.
  Bytes headers = read_bytes(header_path(1));
  HeaderFields late;
  late.subject = "Late";
  Bytes h = header_bytes(late, 0, 0);
  headers.insert(headers.end(), h.begin(), h.end());
  write_bytes(header_path(1), headers);
  // The count known so far ended at 40, so this step has to ask for the size again; trusting the
  // old count would report the end of the area here.
  EXPECT_EQ(b.seek_next(), 0);
  ASSERT_TRUE(b.seek_found());
  EXPECT_EQ(b.msg_number(), 41);
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.subject(), "Late");
  EXPECT_EQ(b.seek_next(), 0);
  EXPECT_FALSE(b.seek_found());
  EXPECT_EQ(b.msg_number(), 41);
}

// Only messages 1 and 2 are active here, so the tail of the area is a run of deleted headers that
// a seek must cross without finding anything.
TEST_F(EzycomReadTest, SeeksFromPositionsOutsideTheAreaEndCleanly) {
  std::vector<HeaderFields> m = five_with_third_deleted();
  m[3].msg_attr = kMsgDeleted;
  m[4].msg_attr = kMsgDeleted;
  build_area(1, m);
  EzycomBase b;
  open_area(b, 1);
  EXPECT_EQ(b.seek_first(4), 0);
  EXPECT_FALSE(b.seek_found());
  // The failed seek still moves the position, to the last record, just as a walk that runs out
  // does.
  EXPECT_EQ(b.msg_number(), 5);
  EXPECT_EQ(b.highest_active_number(), 2);
  // The two extremes are the values where stepping by one would overflow a 32-bit number, so the
  // position has to be brought into range before the step.
  for (int32_t v : {-7, 0, 2, 99, INT32_MAX, INT32_MIN}) {
    b.set_position(v);
    EXPECT_EQ(b.seek_prior(), 0);
    // A backward seek finds the nearest active message below the position: 99 leads to 2, and 2
    // leads to 1. From 1 or lower there is nothing left.
    int32_t before = v > 2 ? 2 : 1;
    if (v <= 1) {
      EXPECT_FALSE(b.seek_found()) << v;
    } else {
      EXPECT_TRUE(b.seek_found()) << v;
      EXPECT_EQ(b.msg_number(), before) << v;
    }
    // The backward seek has moved the position, so it is set again to give the forward seek the
    // same start.
    b.set_position(v);
    EXPECT_EQ(b.seek_next(), 0);
    if (v < 2) {
      EXPECT_TRUE(b.seek_found()) << v;
      EXPECT_EQ(b.msg_number(), v < 1 ? 1 : 2) << v;
    } else {
      EXPECT_FALSE(b.seek_found()) << v;
      EXPECT_EQ(b.msg_number(), 5) << v;
    }
  }
}

TEST_F(EzycomReadTest, HeaderFileOf930BytesAndATornTailHoldFiveMessages) {
  build_area(1, std::vector<HeaderFields>(5));
  Bytes headers = read_bytes(header_path(1));
  ASSERT_EQ(headers.size(), 930u);
  // The file is now 1030 bytes. Only whole records of 186 bytes count, and 1030 / 186 rounds down
  // to 5, so the tail must not show up as a sixth message.
  headers.resize(930 + 100, 0xFF);  // a record half written by another program
  write_bytes(header_path(1), headers);
  EzycomBase b;
  open_area(b, 1);
  EXPECT_EQ(b.message_count(), 5);
  EXPECT_EQ(b.highest_number(), 5);
  EXPECT_EQ(walk_forward(b), std::vector<int32_t>({1, 2, 3, 4, 5}));
}

TEST_F(EzycomReadTest, LoadHeaderReadsEveryField) {
  HeaderFields h;
  h.reply_to = 7;
  // The largest 16-bit value shows whether the field is read as unsigned: it must come back as
  // 65535 and not as -1.
  h.first_reply = 0xFFFF;
  h.dest = {2, 280, 5, 12};
  h.orig = {1, 105, 42, 3};
  h.cost = 65;
  h.posted_at = stamp(2001, 3, 5, 7, 4, 58);
  h.received_at = stamp(2001, 3, 6, 8, 0, 0);
  h.who_to = "Fax Gateway";
  h.who_from = "Joe Sysop";
  h.subject = "ZOZORUR: 5551234/Quarterly figures";
  // The filled header is placed second, behind a default one, so that a load which ignored the
  // message number and read the first record would fail the checks.
  build_area(1, {HeaderFields{}, h});
  EzycomBase b;
  open_area(b, 1);
  EXPECT_EQ(b.seek_first(2), 0);
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.msg_number(), 2);
  EXPECT_EQ(b.position(), 2);
  EXPECT_EQ(b.to_name(), "Fax Gateway");
  EXPECT_EQ(b.from_name(), "Joe Sysop");
  EXPECT_EQ(b.subject(), "ZOZORUR: 5551234/Quarterly figures");
  // The text is month, day and two-digit year, in that order. The time drops its seconds, so the
  // 58 put into the stamp does not appear.
  EXPECT_EQ(b.date_text(), "03-05-01");
  EXPECT_EQ(b.time_text(), "07:04");
  EXPECT_EQ(b.reply_to(), 7);
  EXPECT_EQ(b.first_reply(), 65535);
  EXPECT_EQ(b.cost(), 65);
  NetAddress a;
  b.dest_addr(a);
  EXPECT_EQ(a, (NetAddress{2, 280, 5, 12}));
  b.orig_addr(a);
  EXPECT_EQ(a, (NetAddress{1, 105, 42, 3}));
  EXPECT_EQ(b.board_number(), 1);
}

TEST_F(EzycomReadTest, TextFieldLengthsAboveTheirWidthAreClamped) {
  make_dir(area_dir(1));
  // A text field is one length byte followed by a fixed number of characters: 41 and 35 characters
  // from 42, 77 and 35 from 78, 113 and 72 from 114. The last one ends at byte 185, the end of the
  // record.
  Bytes rec = header_bytes(HeaderFields{}, 0, 0);
  rec[41] = 200;  // who_to claims more than 35 characters
  for (int i = 0; i < 35; ++i) rec[42 + i] = 'T';
  // 36 is the smallest length that is too large, so it catches a limit that is off by one.
  // Unclamped, the name would take in the length byte of the subject.
  rec[77] = 36;
  rec[113] = 255;
  for (int i = 0; i < 72; ++i) rec[114 + i] = 'S';
  write_bytes(header_path(1), rec);
  write_bytes(body_path(1), {});
  EzycomBase b;
  open_area(b, 1);
  EXPECT_EQ(b.seek_first(1), 0);
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.to_name(), std::string(35, 'T'));
  // Only the size is checked, because the characters of this field were not filled in above.
  EXPECT_EQ(b.from_name().size(), 35u);
  EXPECT_EQ(b.subject(), std::string(72, 'S'));
}

// Each case gets a message with just its own bit set, and one more message has all the bits set.
TEST_F(EzycomReadTest, AttributeBitsMapToTheirFlags) {
  struct Case {
    uint8_t msg_attr, net_attr;
    bool (EzycomBase::*getter)();
    const char* name;
  } cases[] = {
      {0x01, 0, &EzycomBase::is_deleted, "deleted"},
      {0x08, 0, &EzycomBase::is_private, "private"},
      {0x10, 0, &EzycomBase::is_received, "received"},
      {0x40, 0, &EzycomBase::is_local, "local"},
      {0, 0x01, &EzycomBase::is_kill_sent, "kill/sent"},
      {0, 0x02, &EzycomBase::is_sent, "sent"},
      {0, 0x04, &EzycomBase::is_file_attach, "file attach"},
      {0, 0x08, &EzycomBase::is_crash, "crash"},
      {0, 0x10, &EzycomBase::is_file_req, "file request"},
      {0, 0x20, &EzycomBase::is_receipt_req, "receipt request"},
      {0, 0x80, &EzycomBase::is_receipt, "is receipt"},
  };
  std::vector<HeaderFields> m;
  for (const Case& c : cases) {
    HeaderFields h;
    h.msg_attr = c.msg_attr;
    h.net_attr = c.net_attr;
    m.push_back(h);
  }
  HeaderFields all;
  all.msg_attr = 0xFF;
  all.net_attr = 0xFF;
  m.push_back(all);
  build_area(1, m);
  EzycomBase b;
  open_area(b, 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    b.set_position(static_cast<int32_t>(i + 1));
    EXPECT_EQ(b.load_header(), 0);
    // Every getter is tried on every one of these messages and must be true only for its own.
    // Comparing addresses tells whether the getter belongs to the message loaded, so a getter that
    // tests a wrong or an extra bit fails.
    for (const Case& other : cases)
      EXPECT_EQ((b.*other.getter)(), &other == &cases[i]) << cases[i].name << " / " << other.name;
    EXPECT_FALSE(b.is_audit_req());
  }
  b.set_position(static_cast<int32_t>(m.size()));
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_FALSE(b.is_audit_req());  // there is no audit-trail bit
  // The setter is accepted but has no effect, so callers that work through the common interface
  // can call it without changing another bit.
  b.set_audit_req(true);
  EXPECT_FALSE(b.is_audit_req());
}

TEST_F(EzycomReadTest, EchoPendingFollowsTheMailKind) {
  HeaderFields echo, net, both;
  echo.msg_attr = kMsgEchoPending;
  net.msg_attr = kMsgNetPending;
  both.msg_attr = kMsgEchoPending | kMsgNetPending;
  build_area(1, {echo, net, both});
  EzycomBase b;
  open_area(b, 1);
  // The same three headers are judged under each mail kind: an echo area looks at one bit, a net
  // area at the other, and a local area at neither.
  struct Case {
    uint8_t kind;
    bool echo, net, both;
  } cases[] = {{kMailLocal, false, false, false},
               {kMailEcho, true, false, true},
               {kMailNet, false, true, true}};
  for (const Case& c : cases) {
    b.set_mail_kind(c.kind);
    const bool expected[] = {c.echo, c.net, c.both};
    for (int n = 1; n <= 3; ++n) {
      b.set_position(n);
      EXPECT_EQ(b.load_header(), 0);
      EXPECT_EQ(b.is_echo_pending(), expected[n - 1]) << int(c.kind) << " " << n;
    }
  }
  // The setter changes the kind's own bit and nothing in a local area.
  b.set_position(3);
  EXPECT_EQ(b.load_header(), 0);
  // The kind is changed with the header still loaded, and the getter follows at once, so the
  // answer is worked out at each call and not fixed by load_header.
  b.set_mail_kind(kMailLocal);
  b.set_echo_pending(false);
  b.set_mail_kind(kMailEcho);
  // The echo bit is still set, which shows that clearing it under the local kind did nothing.
  EXPECT_TRUE(b.is_echo_pending());
  b.set_echo_pending(false);
  EXPECT_FALSE(b.is_echo_pending());
  b.set_mail_kind(kMailNet);
  // Clearing under the echo kind left the net bit alone, so the same header still counts as
  // pending once the kind is net.
  EXPECT_TRUE(b.is_echo_pending());
}

TEST_F(EzycomReadTest, BodyOfTextCrAndNulReadsUpToTheCr) {
  HeaderFields h;
  // The explicit length of 12 keeps the NUL in the string; without it the constructor would stop
  // at the NUL and the body would be 11 bytes.
  h.body = std::string("0123456789\r\0", 12);
  HeaderFields second;
  second.body = "Line one\r Indented\rLast line without CR";
  build_area(1, {h, second});
  EzycomBase b;
  open_area(b, 1);
  EXPECT_EQ(b.seek_first(1), 0);
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.rewind_text(), 0);
  EXPECT_EQ(b.last_error(), 0);
  std::string got;
  for (int i = 0; i < 11; ++i) {
    EXPECT_FALSE(b.text_ended());
    got.push_back(b.read_char());
  }
  EXPECT_EQ(got, "0123456789\r");
  EXPECT_EQ(b.read_char(), 0);
  EXPECT_TRUE(b.text_ended());
  // The NUL ends the text and is not counted as read: ten digits and the CR make 11, and the
  // position stays there.
  EXPECT_EQ(b.text_position(), 11);

  EXPECT_EQ(b.rewind_text(), 0);
  EXPECT_EQ(b.read_line(80), "0123456789");
  EXPECT_FALSE(b.last_line_wrapped());
  // The CR closed the first line, so the text is not known to have ended until this further read
  // comes back empty. Loops over lines therefore test text_ended after each read and keep a last
  // line only when it is not empty.
  EXPECT_EQ(b.read_line(80), "");
  EXPECT_TRUE(b.text_ended());

  EXPECT_EQ(b.seek_next(), 0);
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.rewind_text(), 0);
  EXPECT_EQ(b.read_line(80), "Line one");
  EXPECT_EQ(b.read_line(80), " Indented");
  EXPECT_EQ(b.read_line(80), "Last line without CR");
  // A line counts as wrapped whenever no CR closed it, which includes the end of the body and not
  // only a cut at the width.
  EXPECT_TRUE(b.last_line_wrapped());
  EXPECT_TRUE(b.text_ended());
}

TEST_F(EzycomReadTest, LeadingSpaceOfABodyIsKeptAfterAWrappedLine) {
  HeaderFields wrapped, spaced;
  wrapped.body = "abcdefghij";  // no CR: its last line comes back wrapped
  spaced.body = " x\r";
  build_area(1, {wrapped, spaced});
  EzycomBase b;
  open_area(b, 1);
  EXPECT_EQ(b.seek_first(1), 0);
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.rewind_text(), 0);
  EXPECT_EQ(b.read_line(5), "abcde");
  EXPECT_TRUE(b.last_line_wrapped());
  EXPECT_EQ(b.seek_next(), 0);
  EXPECT_EQ(b.load_header(), 0);
  // The wrapped state belongs to one message and load_header clears it. Carried over, it could
  // make the leading space of the next body look like the space at a wrap and drop it.
  EXPECT_FALSE(b.last_line_wrapped());
  EXPECT_EQ(b.rewind_text(), 0);
  EXPECT_EQ(b.read_line(80), " x");
}

TEST_F(EzycomReadTest, BodyNotWhollyInsideTheBodyFileIsRefusedWith400) {
  // The body file holds "Good\r" (5 bytes); every other body lies partly or wholly outside it.
  struct Case {
    // With 5 bytes in the file, {2, 4} would end at 6, one too far. {1000, 0} is refused even
    // though it would read nothing, so the start is checked as well as the end.
    int32_t start, length;
    const char* what;
  } cases[] = {{1000, 0, "start beyond the end"},
               {-5, 2, "negative start"},
               {5, 20, "length running past the end"},
               {2, 4, "last byte past the end"},
               {0, -1, "negative length"}};
  std::vector<HeaderFields> m(1 + std::size(cases));
  m[0].body = "Good\r";
  for (size_t i = 0; i < std::size(cases); ++i) m[i + 1].body = "";
  build_area(1, m);
  Bytes headers = read_bytes(header_path(1));
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The start of the body is at byte 4 of a header and its length at byte 8. Message 1 is left
    // as it is, so the first patched record begins at 186 and its fields lie at 190 and 194.
    put32(headers, 186 * (i + 1) + 4, static_cast<uint32_t>(cases[i].start));
    put32(headers, 186 * (i + 1) + 8, static_cast<uint32_t>(cases[i].length));
  }
  write_bytes(header_path(1), headers);
  EzycomBase b;
  open_area(b, 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The good body is read first, so that a refused one cannot pass its bytes on.
    b.set_position(1);
    EXPECT_EQ(b.load_header(), 0);
    EXPECT_EQ(b.rewind_text(), 0);
    EXPECT_EQ(b.read_char(), 'G');
    // Case 0 belongs to message 2, since message 1 holds the good body.
    b.set_position(static_cast<int32_t>(i + 2));
    EXPECT_EQ(b.load_header(), 0);
    EXPECT_EQ(b.rewind_text(), kErrBodyOutside) << cases[i].what;
    EXPECT_EQ(b.text_error(), kErrBodyOutside) << cases[i].what;
    EXPECT_EQ(b.last_error(), kErrBodyOutside) << cases[i].what;
    EXPECT_EQ(b.read_char(), 0) << cases[i].what;
    EXPECT_TRUE(b.text_ended()) << cases[i].what;
  }
  // A body that ends exactly at the end of the file is inside it.
  put32(headers, 186 + 4, 1);
  put32(headers, 186 + 8, 4);
  write_bytes(header_path(1), headers);
  // The header was changed behind the open area, so it is closed and opened again to have the new
  // record read from the file.
  EXPECT_EQ(b.close_base(), 0);
  ASSERT_EQ(b.open_base(), 0);
  b.set_position(2);
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.rewind_text(), 0);
  EXPECT_EQ(b.read_line(80), "ood");
}

TEST_F(EzycomReadTest, FailedBodyReadsAreTextErrorsNeverAShortBody) {
  HeaderFields small, big;
  small.body = "Small\r";
  // Three windows are more than one read can bring in, so reading this body to its end needs
  // further reads after rewind_text.
  big.body = std::string(3 * kTextWindow, 'b');
  build_area(1, {small, big});
  EzycomBase b;
  open_area(b, 1);
  b.set_position(1);
  EXPECT_EQ(b.load_header(), 0);
  // The size query of the body file, and the first read.
  for (platform::Op op : {platform::Op::kSize, platform::Op::kRead}) {
    // The final 1 lets the fault strike once. Each pass thus fails one operation, and the error
    // must be kept in text_error after the call that met it.
    test_host.add_fault({op, platform::dos::kReadFault, "msgt001", 0, 1});
    EXPECT_EQ(b.rewind_text(), platform::dos::kReadFault);
    EXPECT_EQ(b.text_error(), platform::dos::kReadFault);
    EXPECT_EQ(b.read_char(), 0);
    EXPECT_TRUE(b.text_ended());
    test_host.clear_faults();
  }
  // A read in the middle of a long body: the text ends there, and says why.
  b.set_position(2);
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.rewind_text(), 0);
  // The fault is set after rewind_text has already brought in the first window, so it hits the
  // read of the second one. Exactly one window of characters arrives before the text ends.
  test_host.add_fault({platform::Op::kRead, platform::dos::kReadFault, "msgt001", 0, 1});
  int32_t read = 0;
  while (b.read_char() != 0) ++read;
  EXPECT_EQ(read, static_cast<int32_t>(kTextWindow));
  // A caller that sees only the end of the text would take the body for complete; text_error is
  // what tells a failed read from a true end.
  EXPECT_EQ(b.text_error(), platform::dos::kReadFault);
  // Loading the header again starts with a clean slate.
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.text_error(), 0);
}

TEST_F(EzycomReadTest, BodiesOfAnyLengthReadWhole) {
  // Lines of 79 characters and a CR; the windows end inside lines, so wrapped and re-read
  // characters cross them.
  std::vector<HeaderFields> m(3);
  std::vector<std::string> expected[3];
  // A line with its CR takes 80 bytes. 17000 leaves 40 bytes over and 1 << 20 leaves 16, so those
  // bodies end in a cut line without a CR.
  const size_t lengths[] = {17000, 1 << 20, kTextWindow};
  for (int k = 0; k < 3; ++k) {
    std::string& body = m[k].body;
    body.clear();
    while (body.size() < lengths[k]) {
      std::string line = "Line " + std::to_string(expected[k].size()) + " ";
      // Each body has its own fill letter, so text left in the window from the previous body would
      // show up as a mismatch.
      line += std::string(79 - line.size(), static_cast<char>('a' + k));
      expected[k].push_back(line);
      body += line + "\r";
    }
    // The loop above builds whole lines until the length is reached or passed. The body is then
    // cut to the exact length, and the last expected line is cut to match when the cut falls
    // inside it.
    body.resize(lengths[k]);
    if (const size_t cut = lengths[k] % 80) expected[k].back().resize(cut);
  }
  build_area(1, m);
  EzycomBase b;
  open_area(b, 1);
  for (int k = 0; k < 3; ++k) {
    b.set_position(k + 1);
    EXPECT_EQ(b.load_header(), 0);
    EXPECT_EQ(b.rewind_text(), 0);
    std::vector<std::string> lines;
    std::string line = b.read_line(80);
    while (!b.text_ended()) {
      lines.push_back(line);
      line = b.read_line(80);
    }
    // A body that ends without a CR returns its last line together with the end of the text, after
    // the loop condition has turned false. Without this step that line would be lost.
    if (!line.empty()) lines.push_back(line);
    EXPECT_EQ(b.text_error(), 0);
    EXPECT_EQ(lines.size(), expected[k].size()) << lengths[k];
    EXPECT_TRUE(lines == expected[k]) << lengths[k];
    EXPECT_EQ(b.text_position(), static_cast<int32_t>(lengths[k]));
  }
}

TEST_F(EzycomReadTest, PositionsOutsideTheBodyReadNothing) {
  HeaderFields h;
  h.body = "Body\r";
  build_area(1, {h});
  EzycomBase b;
  open_area(b, 1);
  EXPECT_EQ(b.seek_first(1), 0);
  EXPECT_EQ(b.load_header(), 0);
  // Read before rewind_text found the body inside the file: nothing.
  EXPECT_EQ(b.read_char(), 0);
  EXPECT_TRUE(b.text_ended());
  EXPECT_EQ(b.rewind_text(), 0);
  // The body has 5 bytes, so 0 to 4 are valid and 5 is the first position outside. Negative and
  // very large values must read nothing rather than reach outside the window.
  for (int32_t p : {-1, INT32_MIN, 5, 16000, 20000, INT32_MAX}) {
    b.set_text_position(p);
    EXPECT_EQ(b.read_char(), 0) << p;
  }
  // A bad position does no lasting harm: setting a valid one makes the text readable again.
  b.set_text_position(1);
  EXPECT_EQ(b.read_char(), 'o');
}

TEST_F(EzycomReadTest, ScanThroughTheInterfaceReadsAndDeletesMatches) {
  std::vector<HeaderFields> m(4);
  m[0].subject = "ZOZORUR: 5551234/One";
  m[0].body = std::string(
                  "\x01"
                  "MSGID: 1:2/3 abc\rFirst line\rSecond\r") +
              '\0';
  m[1].subject = "Other";
  m[2].subject = "ZOZORUR: 5559876/Two";
  // This subject matches too, but the seek passes over deleted messages, so only messages 1 and 4
  // are exported.
  m[2].msg_attr = kMsgDeleted;
  m[3].subject = "ZOZORUR: 5550000/Three";
  m[3].body = "Only line";
  build_area(1, m);
  EzycomBase object;
  open_area(object, 1);
  MessageBase& area = object;
  std::vector<std::string> lines;
  int exported = 0;
  for (expect_ok(area.seek_first(1)); area.seek_found(); expect_ok(area.seek_next())) {
    EXPECT_EQ(area.load_header(), 0);
    if (area.subject().substr(0, 8) != "ZOZORUR:") continue;
    EXPECT_EQ(area.rewind_text(), 0);
    std::string line = area.read_line(80);
    while (!area.text_ended()) {
      // The test for an empty line comes first because line[0] is looked at next. Lines that begin
      // with the control character, such as the MSGID line, are left out.
      if (line.empty() || line[0] != kControlChar) lines.push_back(line);
      line = area.read_line(80);
    }
    if (!line.empty()) lines.push_back(line);
    // Deleting inside the walk is allowed because it only marks the header and keeps the position,
    // so the seek_next of the loop goes on from the same number.
    EXPECT_EQ(area.delete_message(), 0);
    ++exported;
  }
  EXPECT_EQ(exported, 2);
  EXPECT_EQ(lines, std::vector<std::string>({"First line", "Second", "Only line"}));
  EXPECT_EQ(walk_forward(object), std::vector<int32_t>({2}));
}

TEST_F(EzycomReadTest, RewriteHeaderWritesOnlyTheCurrentRecord) {
  build_area(1, five_with_third_deleted());
  const Bytes before = read_bytes(header_path(1));
  EzycomBase b;
  open_area(b, 1);
  EXPECT_EQ(b.seek_first(4), 0);
  EXPECT_EQ(b.load_header(), 0);
  // The setters change only the header in memory; the file stays as it was until rewrite_header.
  b.set_received(true);
  b.set_crash(true);
  EXPECT_EQ(b.rewrite_header(), 0);
  EXPECT_EQ(b.last_error(), 0);
  Bytes expected = before;
  // Message 4 starts at 186 * 3 = 558, and its two attribute bytes are 588 and 589. Comparing the
  // whole file shows that no other byte was touched.
  expected[186 * 3 + 30] |= kMsgReceived;
  expected[186 * 3 + 31] |= kNetCrash;
  EXPECT_EQ(read_bytes(header_path(1)), expected);
}

TEST_F(EzycomReadTest, DeleteMarksTheHeaderAndSeekNextGoesOn) {
  build_area(1, five_with_third_deleted());
  build_shared();
  const Bytes headers = read_bytes(header_path(1));
  const Bytes bodies = read_bytes(body_path(1));
  EzycomBase b;
  open_area(b, 1);
  EXPECT_EQ(b.seek_first(2), 0);
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.delete_message(), 0);
  EXPECT_EQ(b.msg_number(), 2);
  // The mark is set in the loaded header as well as in the file, so the caller sees the deletion
  // without loading again.
  EXPECT_TRUE(b.is_deleted());
  EXPECT_EQ(b.seek_next(), 0);
  EXPECT_EQ(b.msg_number(), 4);
  Bytes expected = headers;
  expected[186 + 30] |= kMsgDeleted;
  EXPECT_EQ(read_bytes(header_path(1)), expected);
  EXPECT_EQ(read_bytes(body_path(1)), bodies);
  // Deletion leaves the shared files as build_shared made them, and the body file too: the message
  // is only marked, and no counter is adjusted.
  EXPECT_EQ(read_bytes(dir.file("MsgCount.Bbs")), Bytes(2048, 0));
  EXPECT_EQ(read_bytes(dir.file("MsgExprt.Bbs")), Bytes(1024, 0));
  EXPECT_TRUE(read_bytes(dir.file("MsgFast.Bbs")).empty());
  EXPECT_EQ(walk_forward(b), std::vector<int32_t>({1, 4, 5}));
}

TEST_F(EzycomReadTest, DeleteAfterASeekMarksTheMessageStoodOnNotTheOneLoaded) {
  build_area(1, five_with_third_deleted());
  const Bytes headers = read_bytes(header_path(1));
  EzycomBase b;
  open_area(b, 1);
  EXPECT_EQ(b.seek_first(1), 0);
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.seek_next(), 0);  // on message 2, header of message 1 still in memory
  // Deletion goes by the position, not by the header in memory. Had it used the loaded header,
  // message 1 would have been marked, or its contents written over record 2.
  EXPECT_EQ(b.delete_message(), 0);
  Bytes expected = headers;
  expected[186 + 30] |= kMsgDeleted;
  EXPECT_EQ(read_bytes(header_path(1)), expected);
  // rewrite_header never writes a header over another message's record.
  EXPECT_EQ(b.seek_first(1), 0);
  EXPECT_EQ(b.load_header(), 0);
  b.set_position(5);
  // The change belongs to the header of message 1 while the position is now 5. Since the two
  // disagree, rewrite_header refuses and leaves the file alone.
  b.set_private(true);
  EXPECT_EQ(b.rewrite_header(), kErrNoHeader);
  EXPECT_EQ(read_bytes(header_path(1)), expected);
}

TEST_F(EzycomReadTest, FailedHeaderReadLeavesNoStaleHeader) {
  HeaderFields first, second;
  first.subject = "ZOZORUR: 5551234/First";
  second.subject = "Second";
  build_area(1, {first, second});
  const Bytes headers = read_bytes(header_path(1));
  EzycomBase b;
  open_area(b, 1);
  EXPECT_EQ(b.seek_first(1), 0);
  EXPECT_EQ(b.load_header(), 0);
  EXPECT_EQ(b.seek_next(), 0);
  ASSERT_EQ(b.msg_number(), 2);
  // Opened again, the area reads the header from the file, and that read fails.
  EXPECT_EQ(b.close_base(), 0);
  ASSERT_EQ(b.open_base(), 0);
  test_host.add_fault({platform::Op::kRead, platform::dos::kReadFault, "msgh001", 0, -1});
  EXPECT_EQ(b.load_header(), platform::dos::kReadFault);
  EXPECT_EQ(b.last_error(), platform::dos::kReadFault);
  // The fields are emptied when the load fails. Otherwise the subject of message 1 would still be
  // there, and a caller that missed the error could act on the wrong message.
  EXPECT_EQ(b.subject(), "");
  EXPECT_EQ(b.rewind_text(), kErrNoHeader);
  EXPECT_EQ(b.rewrite_header(), kErrNoHeader);
  // Deletion needs the header and tries to load it itself, so it returns the read error, while
  // rewrite_header only finds that no header is loaded.
  EXPECT_EQ(b.delete_message(), platform::dos::kReadFault);
  test_host.clear_faults();
  EXPECT_EQ(read_bytes(header_path(1)), headers);
  // So does a size query that the load needs: message 5 lies beyond the records known.
  b.set_position(5);
  test_host.add_fault({platform::Op::kSize, platform::dos::kGeneralFailure, "msgh001", 0, -1});
  EXPECT_EQ(b.load_header(), platform::dos::kGeneralFailure);
  EXPECT_EQ(b.delete_message(), platform::dos::kGeneralFailure);
  test_host.clear_faults();
  EXPECT_EQ(read_bytes(header_path(1)), headers);
}

TEST_F(EzycomReadTest, HeaderThatChangedOnDiskSinceItWasLoadedIsNotWritten) {
  // Another program packs the area between the load and the deletion: record 2 now holds an
  // innocent message, which must stay as it is.
  std::vector<HeaderFields> m(3);
  m[0].subject = "Old first";
  m[1].subject = "ZOZORUR: 5551234/Request";
  m[2].subject = "Innocent";
  build_area(1, m);
  EzycomBase b;
  open_area(b, 1);
  b.set_position(2);
  EXPECT_EQ(b.load_header(), 0);
  ASSERT_EQ(b.subject(), "ZOZORUR: 5551234/Request");
  Bytes packed = read_bytes(header_path(1));
  // Bytes 186 to 371, the whole of record 2, are removed, so the third message moves into its
  // place and keeps none of the old number.
  packed.erase(packed.begin() + 186, packed.begin() + 2 * 186);
  write_bytes(header_path(1), packed);
  // The record on disk is compared with the one that was loaded before anything is written. A
  // check of the number alone would pass, since record 2 still exists.
  EXPECT_EQ(b.delete_message(), kErrHeaderChanged);
  b.set_received(true);
  EXPECT_EQ(b.rewrite_header(), kErrHeaderChanged);
  EXPECT_EQ(read_bytes(header_path(1)), packed);
  EXPECT_FALSE(b.is_deleted());  // the header in memory shows what the file holds
}

TEST_F(EzycomReadTest, FailedReadsAndSizeQueriesFailTheSeekInsteadOfEndingIt) {
  build_area(1, five_with_third_deleted());
  EzycomBase b;
  open_area(b, 1);
  // The read of record 1 fails: the walk stops there, not found, and names the number.
  test_host.add_fault({platform::Op::kRead, platform::dos::kReadFault, "msgh001", 0, 1});
  EXPECT_EQ(b.seek_first(1), platform::dos::kReadFault);
  EXPECT_FALSE(b.seek_found());
  // The number stays on the record that could not be read, so the caller can name it, and the next
  // seek_next steps past it instead of meeting it again.
  EXPECT_EQ(b.msg_number(), 1);
  // The next step goes on after it.
  EXPECT_EQ(b.seek_next(), 0);
  EXPECT_EQ(b.msg_number(), 2);
  test_host.add_fault({platform::Op::kRead, platform::dos::kReadFault, "msgh001", 0, -1});
  EXPECT_EQ(b.seek_prior(), platform::dos::kReadFault);
  EXPECT_FALSE(b.seek_found());
  test_host.clear_faults();
  // A failed size query is no end of the area.
  EXPECT_EQ(b.close_base(), 0);
  ASSERT_EQ(b.open_base(), 0);
  test_host.add_fault({platform::Op::kSize, platform::dos::kGeneralFailure, "msgh001", 0, -1});
  // If the failure were taken for a size of 0, the area would look empty and the caller would
  // believe that every message had been handled. The backward seek and the recipient search must
  // pass the error on in the same way.
  EXPECT_EQ(b.seek_first(1), platform::dos::kGeneralFailure);
  EXPECT_FALSE(b.seek_found());
  EXPECT_EQ(b.seek_prior(), platform::dos::kGeneralFailure);
  EXPECT_EQ(b.find_addressed_first("All", ""), platform::dos::kGeneralFailure);
  EXPECT_FALSE(b.find_addressed_found());
}

TEST_F(EzycomReadTest, CorruptHeadersGiveEmptyOrPartialResults) {
  make_dir(area_dir(1));
  Bytes junk(186 * 40);
  uint32_t x = 12345;
  for (auto& byte : junk) {
    // The fixed start value gives the same junk on each run, so a failure can be repeated. The
    // unsigned arithmetic wraps by rule, and the byte is taken from the upper half, where this
    // kind of generator varies more.
    x = x * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(x >> 16);
  }
  write_bytes(header_path(1), junk);
  write_bytes(body_path(1), Bytes(3000, 'b'));
  EzycomBase b;
  open_area(b, 1);
  int visited = 0;
  for (expect_ok(b.seek_first(1)); b.seek_found(); expect_ok(b.seek_next())) {
    ++visited;
    EXPECT_EQ(b.load_header(), 0);
    EXPECT_LE(b.to_name().size(), 35u);
    EXPECT_LE(b.subject().size(), 72u);
    // The results are not compared, since random stamps may hold months or hours that do not
    // exist; the calls only have to return.
    b.date_text();
    b.time_text();
    // A body outside the body file is refused; one inside it reads.
    const uint16_t code = b.rewind_text();
    EXPECT_TRUE(code == 0 || code == kErrBodyOutside) << code;
    EXPECT_EQ(b.text_error(), code);
    // The body file has 3000 bytes without a CR, which is at most 38 lines of 80, so the limit of
    // 100 only stops a reader that fails to reach the end.
    for (int i = 0; i < 100 && !b.text_ended(); ++i) b.read_line(80);
  }
  // Without this check the test would pass with nothing tested if the walk found no message at
  // all.
  EXPECT_GT(visited, 0);
}

TEST_F(EzycomReadTest, LastReadWordsOfArea17) {
  build_area(17, {HeaderFields{}});
  Bytes lastcomb(1000, 0);
  // User 3, record length 100: offset 3 * 100 + 2 * 18 = 336 holds pointer 5 plus one.
  lastcomb[336] = 6;
  lastcomb[337] = 0;
  write_bytes(dir.file("LASTCOMB.BBS"), lastcomb);
  EzycomBase b;
  open_area(b, 17);
  b.set_last_read_directory(dir.path());
  b.set_last_read_record_length(100);
  EXPECT_EQ(b.last_read(3), 5);
  EXPECT_EQ(b.last_read(2), 65535);   // a word of 0
  EXPECT_EQ(b.last_read(99), 65535);  // beyond the end of the file
  EXPECT_EQ(b.last_read(-1), 65535);  // no such user
  b.set_last_read(2, 41);
  b.set_last_read(-1, 41);
  // Neither of the last two users may cause a write. The byte position of the huge one does not
  // fit in 32 bits, so the multiplication must not wrap round to a place inside the file.
  b.set_last_read(INT32_MAX, 41);
  Bytes expected = lastcomb;
  // User 2 has the word at 2 * 100 + 36 = 236, and the pointer 41 is stored plus one, as 42.
  expected[236] = 42;
  EXPECT_EQ(read_bytes(dir.file("LASTCOMB.BBS")), expected);
  EXPECT_EQ(b.last_read(2), 41);
  // 65535 plus one wraps to 0 in a 16-bit word, and 0 reads back as 65535, so the value for no
  // pointer survives the round trip.
  b.set_last_read(3, 65535);  // stored as 0
  expected[336] = 0;
  EXPECT_EQ(read_bytes(dir.file("LASTCOMB.BBS")), expected);
  // Up to area 16 the index equals the area number and at 17 it is one higher, which is why the
  // offsets above use 18.
  EXPECT_EQ(last_read_index(16), 16);
  EXPECT_EQ(last_read_index(17), 18);
}

TEST_F(EzycomReadTest, LastReadDefaultsUseCurrentDirectoryAndOneRecord) {
  build_area(1, {HeaderFields{}});
  Bytes lastcomb(8, 0);
  // Index 1 is byte offset 2, and the stored 10 means pointer 9.
  lastcomb[2] = 10;  // area 1: word index 1
  write_bytes(dir.file("LastComb.Bbs"), lastcomb);
  EzycomBase b;
  open_area(b, 1);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // No record length has been set, so the user number does not move the offset and users 0 and 77
  // share one record. With no directory set either, the file is looked up in the current one,
  // hence the chdir around this line.
  const int32_t user_0 = b.last_read(0), user_77 = b.last_read(77);
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(user_0, 9);
  EXPECT_EQ(user_77, 9);
  // Without a file nothing is read and nothing is created.
  b.set_last_read_directory(dir.file("AREA1"));
  EXPECT_EQ(b.last_read(0), 65535);
  // The missing file has to stay missing: a write for a user is dropped rather than creating a new
  // last-read file.
  b.set_last_read(0, 3);
  EXPECT_FALSE(path_exists(dir.file("AREA1/lastcomb.bbs")));
}

TEST_F(EzycomReadTest, FindAddressedSkipsReceivedAndDeletedAndMatchesAlias) {
  std::vector<HeaderFields> m(7);
  // Names match whole and without regard to case: "Ali" is no match for "Alice", while "A.Lias"
  // matches the alias. Of the matching ones 3 is received and 4 and 7 are deleted, which leaves 2
  // and 6.
  const char* to[] = {"Bob", "alice", "ALICE", "Alice", "Ali", "A.Lias", "alice"};
  for (int i = 0; i < 7; ++i) m[i].who_to = to[i];
  m[2].msg_attr = kMsgReceived;
  m[3].msg_attr = kMsgDeleted;
  m[6].msg_attr = kMsgDeleted;  // the last record is deleted and never matches
  build_area(1, m);
  EzycomBase b;
  open_area(b, 1);
  std::vector<int32_t> hits;
  for (expect_ok(b.find_addressed_first("Alice", "a.lias")); b.find_addressed_found();
       expect_ok(b.find_addressed_next()))
    hits.push_back(b.msg_number());
  EXPECT_EQ(hits, std::vector<int32_t>({2, 6}));
  // The search from the largest number must find nothing; adding one to it unchecked would
  // overflow and could start the search at the front again.
  b.set_position(INT32_MAX);
  EXPECT_EQ(b.find_addressed_next(), 0);
  EXPECT_FALSE(b.find_addressed_found());
  EXPECT_EQ(b.find_addressed_first("Nobody", ""), 0);
  EXPECT_FALSE(b.find_addressed_found());
  // Names are cut to the width of the field before they are compared.
  EXPECT_EQ(b.find_addressed_first(std::string("BOB") + std::string(40, ' '), ""), 0);
  EXPECT_FALSE(b.find_addressed_found());
}

}  // namespace
