// Unit tests of the area tool's pieces: option values, body conversion, reading a whole
// message and composing one, over in-memory areas.
#include "tools/area_tool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

#include "msgbase/area_factory.h"
#include "tests/support/memory_base.h"
#include "tests/support/test_support.h"
#include "tools/area_tool_internal.h"
#include "tools/message_record.h"

namespace {

// A failure is said with the system's reason for a code of the host, the format's own words for
// one of the format's, and the code where neither has words.
TEST(AreaToolFailures, TheSystemsReasonOrTheFormatsWords) {
  const CodeText texts[] = {{13, "an index entry does not name its header"}};
  const CodeTable jam = {ErrorDomain::kJam, texts, 1};
  platform::note_host_error(EISDIR, platform::dos::kAccessDenied);
  const struct {
    Status status;
    std::string said;
  } rows[] = {
      {Status::dos(platform::dos::kAccessDenied), "Is a directory"},  // the error behind it
      {Status::dos(platform::dos::kDiskFull), "No space left on device"},
      {Status::dos(4660), "DOS: code 4660"},
      {Status(jam, 13), "JAM: an index entry does not name its header (13)"},
      {Status(jam, 7), "JAM: code 7"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(area_tool_detail::failure_reason(row.status), row.said) << row.status.code();
}

TEST(AreaToolInput, LineEndsBecomeCr) {
  EXPECT_EQ(body_from_input("a\nb\r\nc"), "a\rb\rc");
  // A CR merges only with the LF right after it: the first CR counts as a line end, the CR LF pair
  // gives the second, and each bare LF gives one more.
  EXPECT_EQ(body_from_input("a\r\r\nb\n\n"), "a\r\rb\r\r");
  EXPECT_EQ(body_from_input("lone\rcr"), "lone\rcr");
  EXPECT_EQ(body_from_input(""), "");
}

TEST(AreaToolInput, DatesAndTimes) {
  EXPECT_TRUE(valid_date_text("12-31-99"));
  EXPECT_TRUE(valid_date_text("01-01-00"));
  // Each entry breaks a single rule: month or day out of range, one-digit fields, the wrong
  // separator, a four-digit year, letters in place of digits, or nothing at all.
  for (const char* bad :
       {"13-01-95", "00-10-95", "12-32-95", "1-1-95", "12/25/95", "12-25-1995", "ab-cd-ef", ""})
    EXPECT_FALSE(valid_date_text(bad)) << bad;
  std::string t;
  // The hour may have one digit and is padded in the result, but the minute may not: "12:5" is
  // refused below.
  EXPECT_TRUE(parse_time_option("9:05", t));
  EXPECT_EQ(t, "09:05");
  EXPECT_TRUE(parse_time_option("23:59", t));
  EXPECT_EQ(t, "23:59");
  for (const char* bad : {"24:00", "12:60", "1205", "12:5", ":30", "123:00", "aa:bb", ""})
    EXPECT_FALSE(parse_time_option(bad, t)) << bad;
}

TEST(AreaToolInput, FormatNames) {
  // The first letter alone selects the format, so "F" without a path still has a name; an unknown
  // letter or an empty identifier gives an empty one.
  EXPECT_EQ(format_name("j/x"), "JAM");
  EXPECT_EQ(format_name("H001/x"), "Hudson");
  EXPECT_EQ(format_name("F"), "*.MSG");
  EXPECT_EQ(format_name("X/x"), "");
  EXPECT_EQ(format_name(""), "");
}

TEST(MessageRecord, BodyLinesAndControlLines) {
  std::vector<std::string> lines = body_lines("\x01MSGID: 1:2/3 4\rone\r\ntwo\r\rlast");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(is_control_line(lines[0]));
  EXPECT_EQ(lines[1], "one");
  EXPECT_EQ(lines[2], "two");  // the LF of CR LF is gone
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "last");  // unended last line still counts
  EXPECT_EQ(body_lines("a\r").size(), 1u);
  // The explicit length of 4 keeps the two NULs in the string, which would otherwise end at the
  // first. NULs after the last CR do not count as another line.
  EXPECT_EQ(body_lines(std::string("a\r\0\0", 4)).size(), 1u);
  EXPECT_TRUE(is_address_line("\x01INTL 1:2/3 4:5/6"));
  // The literal is split because a hex escape takes all the hex digits that follow: "\x01fmpt"
  // would read the f as part of the escape. Lower case is accepted too.
  EXPECT_TRUE(
      is_address_line("\x01"
                      "fmpt 3"));
  EXPECT_FALSE(is_address_line("INTL 1:2/3 4:5/6"));
  // The keyword must end after INTL; a longer word that begins with it is an ordinary control
  // line.
  EXPECT_FALSE(is_address_line("\x01INTLX"));
}

TEST(MessageRecord, AddressLinesFillMissingZonesAndPoints) {
  MessageRecord m;
  // Zone 0 and point 0 mean not known here. INTL names the destination first, so zone 1 goes to
  // dest and zone 2 to orig; FMPT gives orig its point 5, while TOPT 7 gives way to the 9 already
  // in dest.
  m.orig = {0, 280, 1, 0};
  m.dest = {0, 105, 2, 9};
  m.body =
      "\x01INTL 1:105/2 2:280/1\r\x01TOPT 7\r\x01"
      "FMPT 5\rtext\r";
  complete_addresses(m);
  EXPECT_EQ(m.orig, (NetAddress{2, 280, 1, 5}));
  EXPECT_EQ(m.dest, (NetAddress{1, 105, 2, 9}));  // a point the format kept wins
  MessageRecord bad;
  // Values that do not parse leave the address as it was, here all default.
  bad.body = "\x01INTL junk\r\x01TOPT x\r";
  complete_addresses(bad);
  EXPECT_EQ(bad.dest, NetAddress{});
}

TEST(MessageRecord, TimesInOneForm) {
  EXPECT_EQ(normalise_time(" 9:05"), "09:05");
  EXPECT_EQ(normalise_time("10:30:15"), "10:30");
  EXPECT_EQ(normalise_time("10:30"), "10:30");
}

// An in-memory area that keeps the flags and records the order of the composing calls.
class RecordingBase : public MemoryBase {
 public:
  // Filled in call order, so one vector comparison checks both which calls were made and their
  // sequence.
  std::vector<std::string> calls;
  bool private_flag = false, crash_flag = false;

  void set_private(bool on) override { private_flag = on; }
  void set_crash(bool on) override { crash_flag = on; }
  bool is_private() override { return private_flag; }
  bool is_crash() override { return crash_flag; }
  void set_orig_addr(const NetAddress& a) override {
    calls.push_back("orig");
    MemoryBase::set_orig_addr(a);
  }
  void set_dest_addr(const NetAddress& a) override {
    calls.push_back("dest");
    MemoryBase::set_dest_addr(a);
  }
  // The control character is left out of the log entry but still written to the body. The string
  // must hold at least that character, since substr(1) throws on an empty one.
  void write_control_line(const std::string& s) override {
    calls.push_back("control:" + s.substr(1));
    write_text(s);
    write_char('\r');
  }
  void write_line(const std::string& s) override {
    calls.push_back("line:" + s);
    MemoryBase::write_line(s);
  }
  // Logged and not passed on: the test needs just the value and its place before "store".
  void set_echo_pending(bool on) override { calls.push_back(on ? "pending" : "not pending"); }
  uint16_t store_message() override {
    calls.push_back("store");
    return MemoryBase::store_message();
  }
};

TEST(MessageRecord, ComposeWritesAddressesFirstAndSkipsAddressLines) {
  RecordingBase area;
  MessageRecord m;
  m.from = "Alice";
  m.to = "Bob";
  m.orig = {2, 280, 1, 5};
  // The INTL line must vanish, as the address calls already carry its content, and the unended
  // "world" must gain a CR when stored.
  m.body = "\x01MSGID: x\r\x01INTL 1:1/1 2:2/2\rhello\rworld";
  m.set_flag(Flag::kPrivate, true);
  EXPECT_EQ(compose_message(area, m, true), 0);
  std::vector<std::string> want = {
      "orig", "dest", "control:MSGID: x", "line:hello", "line:world", "pending", "store"};
  EXPECT_EQ(area.calls, want);
  ASSERT_EQ(area.messages.size(), 1u);
  EXPECT_EQ(area.messages[0].body, "\x01MSGID: x\rhello\rworld\r");
  EXPECT_EQ(area.messages[0].orig, m.orig);
}

TEST(MessageRecord, ReadMessageTakesTheWholeBody) {
  RecordingBase area;
  // The last line has no CR, and the comparison below expects the body back byte for byte, with
  // none added.
  std::string body = "\x01PID: t\r" + std::string(5000, 'x') + "\rend";
  area.add("Subject", body).from = "Alice";
  // The flags live in the base, not in the stored message, so they apply to whichever message is
  // loaded.
  area.private_flag = true;
  ASSERT_EQ(area.seek_first(1), 0);
  MessageRecord m;
  ASSERT_EQ(read_message(area, m), 0);
  EXPECT_EQ(m.number, 1);
  EXPECT_EQ(m.from, "Alice");
  EXPECT_EQ(m.subject, "Subject");
  EXPECT_EQ(m.body, body);
  EXPECT_TRUE(m.flag(Flag::kPrivate));
  EXPECT_FALSE(m.flag(Flag::kCrash));
}

// A base whose header load or body read fails as a format reports it.
class FailingBase : public MemoryBase {
 public:
  uint16_t load_code = 0;
  // SIZE_MAX turns the failure off; 0 fails the first read, and 4096 delivers that many characters
  // and fails the next.
  size_t text_fails_after = SIZE_MAX;  // characters delivered before the body read fails
  uint16_t load_header() override {
    if (load_code) return load_code;
    delivered_ = 0;
    return MemoryBase::load_header();
  }
  // Clears the failure as well as the count, so a second pass over the body gets the same number
  // of characters before it fails again.
  uint16_t rewind_text() override {
    delivered_ = 0;
    ended_ = false;
    text_error_ = 0;
    return MemoryBase::rewind_text();
  }
  // A failure also reports the text as ended, so a loop on text_ended() stops as it would at a
  // true end. The error code alone tells the two apart.
  char read_char() override {
    if (delivered_ >= text_fails_after) {
      text_error_ = 100;
      ended_ = true;
      return 0;
    }
    ++delivered_;
    return MemoryBase::read_char();
  }
  bool text_ended() override { return ended_ || MemoryBase::text_ended(); }

 private:
  size_t delivered_ = 0;
  bool ended_ = false;
};

// A message is read whole or not at all: a failed load, a body read that failed part way and
// a body beyond what the tool holds are codes, never a shorter message.
TEST(MessageRecord, ReadMessageFailsRatherThanGiveAPartialMessage) {
  struct Case {
    const char* name;
    uint16_t load_code;
    size_t fails_after;
    size_t body_bytes;
    uint16_t want;
  };
  // The last case is one byte over the limit, the smallest body that must be refused.
  const Case cases[] = {
      {"whole", 0, SIZE_MAX, 70000, 0},
      {"header does not load", 5, SIZE_MAX, 10, 5},
      {"body read fails part way", 0, 4096, 70000, 100},
      {"body read fails at once", 0, 0, 10, 100},
      {"body beyond the tool's limit", 0, SIZE_MAX, kMaxBodyBytes + 1, kErrBodyTooLong},
  };
  for (const Case& c : cases) {
    FailingBase area;
    area.add("Subject", std::string(c.body_bytes, 'x'));
    area.load_code = c.load_code;
    area.text_fails_after = c.fails_after;
    ASSERT_EQ(area.seek_first(1), 0);
    MessageRecord m;
    EXPECT_EQ(read_message(area, m), c.want) << c.name;
    // After a failure just the code counts; what the record then holds is not checked.
    if (c.want == 0) {
      EXPECT_EQ(m.body.size(), c.body_bytes) << c.name;
    }
  }
}

TEST(AreaTool, UsageErrorsNeverTouchAnArea) {
  std::istringstream in;
  std::ostringstream out, err;
  ToolStreams io{in, out, err, false};
  EXPECT_EQ(run_area_tool({}, io), kExitUsage);
  EXPECT_EQ(run_area_tool({"frobnicate"}, io), kExitUsage);
  // An option that takes a value cannot be the last word.
  EXPECT_EQ(run_area_tool({"post", "Fnowhere", "--to"}, io), kExitUsage);
  EXPECT_EQ(run_area_tool({"post", "Fnowhere", "--from", "a", "--to", "b", "--date", "2-2-2"}, io),
            kExitUsage);
  EXPECT_EQ(run_area_tool({"show", "Fnowhere", "x"}, io), kExitUsage);
  EXPECT_EQ(run_area_tool({"delete", "Fnowhere", "0"}, io), kExitUsage);
  // Identifiers are compared with their first letter in upper case, so these two name the same
  // area.
  EXPECT_EQ(run_area_tool({"copy", "F/a", "f/a"}, io), kExitUsage);
  // Usage messages go to the error stream, which gathers the text of all the runs above.
  EXPECT_EQ(out.str(), "");
  EXPECT_NE(err.str().find("unknown command 'frobnicate'"), std::string::npos);
  EXPECT_NE(err.str().find("option --to needs a value"), std::string::npos);
}

class AreaToolCopy : public HostTest {};

// The progress line is for people watching a terminal; scripts get the count alone.
TEST_F(AreaToolCopy, ProgressOnlyOnATerminal) {
  std::string source = "F" + dir.file("source"), dest1 = "F" + dir.file("d1"),
              dest2 = "F" + dir.file("d2");
  std::ostringstream out, err;
  {
    std::istringstream none;
    ToolStreams io{none, out, err, false};
    ASSERT_EQ(run_area_tool({"create", source}, io), kExitOk);
  }
  for (int i = 0; i < 2; ++i) {
    // A new stream for each post, because post reads its body to the end of the input.
    std::istringstream body("text\n");
    ToolStreams io{body, out, err, false};
    ASSERT_EQ(run_area_tool({"post", source, "--from", "A", "--to", "B"}, io), kExitOk)
        << err.str();
  }
  std::istringstream none;
  // Separate from out, which already holds what create and post printed.
  std::ostringstream plain, terminal;
  ToolStreams quiet{none, plain, err, false};
  EXPECT_EQ(run_area_tool({"copy", source, dest1}, quiet), kExitOk);
  EXPECT_EQ(plain.str(), "Copied 2 messages\n");
  ToolStreams shown{none, terminal, err, true};
  EXPECT_EQ(run_area_tool({"copy", source, dest2}, shown), kExitOk);
  // Each progress text starts with a CR and overwrites the one before. Forty spaces then blank the
  // line, more than the 17 characters of "Copying message 2", so nothing of it shows beside the
  // count.
  EXPECT_EQ(terminal.str(), "\rCopying message 1\rCopying message 2\r" + std::string(40, ' ') +
                                "\rCopied 2 messages\n");
}

}  // namespace
