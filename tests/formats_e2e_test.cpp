// Fax jobs through build/relaydoc over areas of every format, laid out field by field or
// written by other programs: which messages are exported and deleted, what the run writes, and
// that the base is consistent and otherwise untouched afterwards (also when its lock is held).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "msgbase/area_check.h"
#include "msgbase/area_factory.h"
#include "msgbase/ezycom/ezycom_test_fixture.h"
#include "msgbase/hudson/hudson_test_fixture.h"
#include "msgbase/jam/jam_test_fixture.h"
#include "msgbase/squish/squish_test_fixture.h"
#include "tests/e2e_support.h"
#include "tests/support/fax_text.h"

namespace {

std::string dl(const std::string& message) {
  return ("12-22-26 10:30:15  " + message).substr(0, 80) + "\r\n";
}

std::string job_lines(const std::string& from, const std::string& to, const std::string& phone) {
  return dl("Fax From : " + from) + dl("Fax To   : " + to) + dl("Fax Phone: " + phone);
}

// The last line of a job, with its message number as "N": each format numbers its own
// messages, and `numbered_as_n` takes those numbers out of a log for the comparison.
std::string done_line(const std::string& how, const std::string& number, const std::string& file) {
  const std::string name = file.substr(file.rfind('/') + 1);
  std::string digits;
  for (char c : number)
    if (c != ' ') digits += c;
  return dl("Fax " + how + ": " + (digits.empty() ? "-" : digits) + " " + name + ", message N");
}

std::string numbered_as_n(std::string log) {
  const std::string mark = ", message ";
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    const size_t digits = at + mark.size();
    size_t end = digits;
    while (end < log.size() && log[end] >= '0' && log[end] <= '9') ++end;
    if (end > digits) log.replace(digits, end - digits, "N");
  }
  return log;
}

// A held job with too few or too many digits, copied to hold/.
std::string held_lines(const std::string& from, const std::string& to, const std::string& phone) {
  return job_lines(from, to, phone) + dl("Phone number has wrong number of digits.") +
         dl("Copying file to hold/.");
}

std::string run_log(const std::string& jobs, const std::string& counts) {
  return "\r\n" + dl("RelayDoc, Ver. 1.00, beta") + jobs + dl("Processed: " + counts) +
         dl("end, RelayDoc");
}

// The header block and body of a fax file with LEFTMARGIN=2.
std::string fax(const std::string& date, const std::string& from, const std::string& to,
                const std::string& phone, const std::string& re,
                const std::vector<std::string>& body) {
  std::string text = fax_header_block("  ", date, from, to, phone, re);
  for (const std::string& line : body) text += "  " + line + "\r\n";
  return text;
}

// A job of a run as its files show it: the fax file (under out/ when queued, under hold/ when
// held for its number's digits), its header fields and body lines.
struct Job {
  std::string file, date, from, to, phone, re;
  std::vector<std::string> body;
  std::string batch_number = "";  // the number in the batch line when it differs (blanks taken out)
};

// DOS packed date and time words.
uint16_t dos_date(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
uint16_t dos_time(int hour, int minute, int second) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

uint16_t u16_at(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
uint32_t u32_at(const Bytes& b, size_t at) {
  return u16_at(b, at) | uint32_t{u16_at(b, at + 2)} << 16;
}
void put_u32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

class FormatsE2e : public ::testing::Test {
 protected:
  FormatsE2e() {
    make_dir(dir.file("out"));
    make_dir(dir.file("hold"));
    // An empty cover page: fax files without one, and no warning that it is missing.
    write_text(dir.file("RELAYDOC.CVP"), "");
  }
  // Runs with /L over the area; the console must show the banner, the configuration, an empty
  // line and then every log line but the first (empty) one, with LF line ends.
  ProgramResult run(const std::string& area_id) {
    write_text(dir.file("RELAYDOC.INI"), "[FAXDIRS]\r\nFAXOUT=out/\r\nMSGAREAID=" + area_id +
                                             "\r\nHOLDDIR=hold/\r\nLEFTMARGIN=2\r\n");
    ProgramResult r = run_program(relaydoc_program(), dir.path(), {"/L"}, {kE2eClock});
    // Every log line reaches the console once: a held job's lines (from "Fax From :" to its
    // "Fax held:" line) are said on standard error, every other line is echoed to standard
    // output, each stream in the log's order.
    const std::string log = file("RELAYDOC.LOG");
    std::vector<std::string> lines, job;
    std::string echo, told;
    for (size_t at = 2; at < log.size(); at = log.find("\r\n", at) + 2)
      lines.push_back(log.substr(at, log.find("\r\n", at) - at));
    for (const std::string& line : lines) {
      const std::string message = line.substr(19);
      if (message.rfind("Fax From : ", 0) == 0 || !job.empty()) job.push_back(line);
      const bool held = message.rfind("Fax held: ", 0) == 0;
      if (held || message.rfind("Fax queued: ", 0) == 0) {
        for (const std::string& l : job) (held ? told : echo) += l.substr(held ? 19 : 0) + "\n";
        job.clear();
      } else if (job.empty()) {
        echo += line + "\n";
      }
    }
    EXPECT_EQ(r.out, kBanner + "Fax Out     : out/\nMsg Area ID : " + area_id +
                         "\nHold Dir    : hold/\nLeft Margin : 2\n\n" + echo);
    EXPECT_EQ(r.err, said(told));
    return r;
  }
  std::string file(const std::string& name) { return read_text(dir.file(name)); }
  std::vector<std::string> names(const std::string& sub) { return list_dir(dir.file(sub)); }
  // Makes the directories anew, empty, and removes the files: what an earlier case left.
  void start_afresh(const std::vector<std::string>& dirs, const std::vector<std::string>& files) {
    for (const std::string& sub : dirs) {
      std::filesystem::remove_all(dir.file(sub));
      make_dir(dir.file(sub));
    }
    for (const std::string& name : files) std::remove(dir.file(name).c_str());
  }
  // Every job of a run (every message that carried the key, in order) and nothing else: its fax
  // file in out/ or hold/, the batch lines of the queued ones, and the log of the run.
  void expect_jobs(const std::vector<Job>& jobs) {
    std::vector<std::string> out, hold;
    std::string batch, lines;
    int held = 0;
    for (const Job& j : jobs) {
      const bool is_held = j.file.rfind("hold/", 0) == 0;
      (is_held ? hold : out).push_back(j.file.substr(j.file.find('/') + 1));
      EXPECT_EQ(file(j.file), fax(j.date, j.from, j.to, j.phone, j.re, j.body)) << j.file;
      lines += is_held ? held_lines(j.from, j.to, j.phone) + done_line("held", j.phone, j.file)
                       : job_lines(j.from, j.to, j.phone) + done_line("queued", j.phone, j.file);
      if (is_held)
        ++held;
      else
        batch += "@Call SENDFAX " + j.file + " " +
                 (j.batch_number.empty() ? j.phone : j.batch_number) + "\r\n";
    }
    EXPECT_EQ(names("out"), out);
    EXPECT_EQ(names("hold"), hold);
    EXPECT_EQ(file("SENDFAX.BAT"), batch);
    const int read = static_cast<int>(jobs.size());
    EXPECT_EQ(numbered_as_n(file("RELAYDOC.LOG")),
              run_log(lines, "Msgs Read: " + std::to_string(read) + "  Good: " +
                                 std::to_string(read - held) + "  Error: " + std::to_string(held)));
  }
  // The consistency check of the area after the run, with the number of live messages.
  void expect_sound(const std::string& identifier, int32_t live) {
    CheckReport report = check_area(identifier);
    EXPECT_TRUE(report.found) << identifier;
    EXPECT_EQ(report.faults, std::vector<std::string>{}) << identifier;
    EXPECT_EQ(report.messages, live) << identifier;
  }

  ScratchDir dir;
};

TEST_F(FormatsE2e, SquishAreaExportsAndFreesTheMatchingFrames) {
  make_dir(dir.file("sq"));
  const std::string prefix = dir.file("sq/faxes");
  auto message = [](const std::string& to, const std::string& subject, const std::string& text,
                    int minute) {
    squish_test::FixtureMessage m;
    m.from = "Ann Sender";
    m.to = to;
    m.subject = subject;
    m.text = text;
    m.date_written = dos_date(2026, 12, 21) | uint32_t{dos_time(9, minute, 4)} << 16;
    return m;
  };
  squish_test::AreaBuilder area;
  area.messages = {
      message("Bob Dest", "ZOZORUR: 555-1234/Invoice", "First line\r\rSecond line\r", 15),
      message("Bob Dest", "zozorur: 555-1235", "Lower-case key\r", 16),
      message("All", "Hello", "Not a fax\r", 17),
      message("Bob Dest", "ZOZORUR: 12/too short", "Held\r", 18),
      message("All", "Re: ZOZORUR: 555-1236", "A reply\r", 19),
      message("Carl Last", "ZOZORUR: 555-1237/Last", "No line end", 20),
  };
  area.messages[0].control = "\x01MSGID: 1:100/7 5f3a9c21";
  area.messages[2].extra_room = 40;
  area.free_lengths = {64};
  area.write(prefix);
  // Another program's deletion left a blank record past num_msg in the index.
  Bytes sqi = area.sqi;
  sqi.insert(sqi.end(), 12, 0);
  write_bytes(prefix + ".sqi", sqi);
  const Bytes sqd_before = area.sqd;
  const std::vector<uint32_t> at = area.message_offsets;
  const uint32_t free0 = area.free_offsets[0];

  ProgramResult r = run("Ssq/faxes");
  EXPECT_EQ(r.exit_code, 0);
  expect_jobs({
      {"out/22103015.001",
       "12/21/26 09:15:04",
       "Ann Sender",
       "Bob Dest",
       "555-1234",
       "Invoice",
       {"First line", "", "Second line"}},
      {"out/22103015.002",
       "12/21/26 09:16:04",
       "Ann Sender",
       "Bob Dest",
       "555-1235",
       "",
       {"Lower-case key"}},
      {"hold/22103015.003",
       "12/21/26 09:18:04",
       "Ann Sender",
       "Bob Dest",
       "12",
       "too short",
       {"Held"}},
      {"out/22103015.004",
       "12/21/26 09:20:04",
       "Ann Sender",
       "Carl Last",
       "555-1237",
       "Last",
       {"No line end"}},
  });

  // The base header: two messages left, the uid kept, the chains' ends moved; nothing else.
  const Bytes sqd = read_bytes(prefix + ".sqd");
  ASSERT_EQ(sqd.size(), sqd_before.size());
  Bytes head(sqd_before.begin(), sqd_before.begin() + 256);
  put_u32(head, 4, 2);        // num_msg
  put_u32(head, 8, 2);        // high_msg
  put_u32(head, 104, at[2]);  // begin_frame
  put_u32(head, 108, at[4]);  // last_frame
  put_u32(head, 116, at[5]);  // last_free_frame; free_frame stays
  EXPECT_EQ(Bytes(sqd.begin(), sqd.begin() + 256), head);
  EXPECT_EQ(u32_at(sqd, 20), 7u);  // uid

  // Message chain at[2] <-> at[4]; free chain free0 -> at[0] -> at[1] -> at[3] -> at[5], in the
  // order of deletion. Every frame keeps its room and its contents after the frame header.
  struct Link {
    uint32_t frame, prev, next;
    uint16_t type;
  };
  const Link links[] = {{at[2], 0, at[4], 0},     {at[4], at[2], 0, 0},
                        {free0, 0, at[0], 1},     {at[0], free0, at[1], 1},
                        {at[1], at[0], at[3], 1}, {at[3], at[1], at[5], 1},
                        {at[5], at[3], 0, 1}};
  for (const Link& l : links) {
    SCOPED_TRACE(l.frame);
    EXPECT_EQ(u32_at(sqd, l.frame), 0xAFAE4453u);
    EXPECT_EQ(u32_at(sqd, l.frame + 4), l.next);
    EXPECT_EQ(u32_at(sqd, l.frame + 8), l.prev);
    EXPECT_EQ(u16_at(sqd, l.frame + 24), l.type);
    // frame_length, msg_length and control_length stay.
    EXPECT_TRUE(std::equal(sqd.begin() + l.frame + 12, sqd.begin() + l.frame + 24,
                           sqd_before.begin() + l.frame + 12));
    const size_t room_end = l.frame + 28 + u32_at(sqd_before, l.frame + 12);
    EXPECT_TRUE(std::equal(sqd.begin() + l.frame + 28, sqd.begin() + room_end,
                           sqd_before.begin() + l.frame + 28));
  }
  // The index: the two remaining messages in chain order, numbers and hashes kept; no more.
  EXPECT_EQ(read_bytes(prefix + ".sqi"), RecordBuilder()
                                             .u32(at[2])
                                             .u32(3)
                                             .u32(squish_test::reference_hash("All"))
                                             .u32(at[4])
                                             .u32(5)
                                             .u32(squish_test::reference_hash("All"))
                                             .data());
  EXPECT_EQ(squish_test::chain_problems(prefix), "");
  expect_sound("S" + prefix, 2);
  EXPECT_EQ(list_dir(dir.file("sq")), (std::vector<std::string>{"faxes.sqd", "faxes.sqi"}));
}

TEST_F(FormatsE2e, HudsonRunServesOneBoardOfTheBase) {
  make_dir(dir.file("hudson"));
  auto message = [](uint16_t number, uint8_t board, const std::string& subject,
                    std::vector<std::string> blocks, uint8_t msg_attr = 0) {
    FixtureMessage m;
    m.number = number;
    m.board = board;
    m.from = "Ann Sender";
    m.to = "Bob Dest";
    m.subject = subject;
    m.date = "12-21-26";
    m.time = "09:" + std::to_string(10 + number);
    m.blocks = std::move(blocks);
    m.msg_attr = msg_attr;
    if (msg_attr & 1) {
      m.index_number = 0xFFFF;
      m.recipient_entry = "* Deleted *";
      m.recipient_set = true;
    }
    return m;
  };
  // Board 2 is served; boards 1 and 3 hold messages that match as well.
  const std::vector<FixtureMessage> messages = {
      message(1, 1, "ZOZORUR: 555-1001/board one", {"One\r"}),
      message(2, 2, "ZOZORUR: 555-2001/Two", {"First line\rSec", "ond line\r"}),
      message(3, 3, "ZOZORUR: 555-3001", {"Three\r"}),
      message(4, 2, "Hello", {"Not a fax\r"}),
      message(5, 2, "ZOZORUR: 555-2002/deleted before", {"Gone\r"}, 1),
      message(6, 2, "zozorur: 555 2003", {"", "Lower-case key"}),
      message(7, 1, "Not a fax", {"Seven\r"}),
      message(8, 2, "ZOZORUR: 555-20045/eight digits", {"Held\r"}),
  };
  const FixtureNames dos = {"MSGINFO.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS",
                            "MSGTXT.BBS"};
  write_fixture_base(dir.file("hudson"), messages, nullptr, dos);
  const std::string base = dir.file("hudson") + "/";
  const Bytes hdr_before = read_bytes(base + "MSGHDR.BBS");
  const Bytes idx_before = read_bytes(base + "MSGIDX.BBS");
  const Bytes toidx_before = read_bytes(base + "MSGTOIDX.BBS");
  const Bytes txt_before = read_bytes(base + "MSGTXT.BBS");
  ASSERT_EQ(read_bytes(base + "MSGINFO.BBS"), fixture_info(1, 8, 7, {{1, 2}, {2, 4}, {3, 1}}));

  ProgramResult r = run("H002hudson");
  EXPECT_EQ(r.exit_code, 0);
  expect_jobs({
      {"out/22103015.001",
       "12/21/26 09:12",
       "Ann Sender",
       "Bob Dest",
       "555-2001",
       "Two",
       {"First line", "Second line"}},
      {"out/22103015.002",
       "12/21/26 09:16",
       "Ann Sender",
       "Bob Dest",
       "555 2003",
       "",
       {"Lower-case key"},
       "5552003"},
      {"hold/22103015.003",
       "12/21/26 09:18",
       "Ann Sender",
       "Bob Dest",
       "555-20045",
       "eight digits",
       {"Held"}},
  });

  // Records 1, 5 and 7 (messages 2, 6 and 8) are marked deleted in all three parallel files;
  // every other byte of the base stays, and only board 2 and the total lose their counts.
  Bytes hdr = hdr_before, idx = idx_before, toidx = toidx_before;
  const Bytes deleted_to = RecordBuilder().pascal("* Deleted *", 35).data();
  for (size_t record : {1, 5, 7}) {
    hdr[record * 187 + 24] |= 1;
    idx[record * 3] = idx[record * 3 + 1] = 0xFF;
    std::copy(deleted_to.begin(), deleted_to.end(), toidx.begin() + record * 36);
  }
  EXPECT_EQ(read_bytes(base + "MSGHDR.BBS"), hdr);
  EXPECT_EQ(read_bytes(base + "MSGIDX.BBS"), idx);
  EXPECT_EQ(read_bytes(base + "MSGTOIDX.BBS"), toidx);
  EXPECT_EQ(read_bytes(base + "MSGTXT.BBS"), txt_before);
  const Bytes info = read_bytes(base + "MSGINFO.BBS");
  EXPECT_EQ(info, fixture_info(1, 8, 4, {{1, 2}, {2, 1}, {3, 1}}));
  EXPECT_EQ(word_at(info, 4), 4);      // active_total
  EXPECT_EQ(word_at(info, 4 + 4), 1);  // board 2
  EXPECT_EQ(list_dir(dir.file("hudson")),
            (std::vector<std::string>{"MSGHDR.BBS", "MSGIDX.BBS", "MSGINFO.BBS", "MSGTOIDX.BBS",
                                      "MSGTXT.BBS"}));
  expect_sound("H002" + base, 4);
}

TEST_F(FormatsE2e, EzycomRunMarksTheExportedHeadersOfItsArea) {
  // Area 112 is exported; area 113 beside it, in the same AREA2 directory, is not.
  make_dir(dir.file("ezy"));
  make_dir(dir.file("ezy/AREA2"));
  const std::string area_dir = dir.file("ezy/AREA2") + "/";
  auto write_area = [&](int area, const std::vector<HeaderFields>& messages) {
    write_area_files(area_dir + "MsgH" + three_digits(area) + ".BBS",
                     area_dir + "MsgT" + three_digits(area) + ".BBS", messages);
  };
  auto message = [](const std::string& to, const std::string& subject, const std::string& body,
                    int minute, uint8_t msg_attr = 0) {
    HeaderFields m;
    m.who_from = "Ann Sender";
    m.who_to = to;
    m.subject = subject;
    m.body = body;
    m.msg_attr = static_cast<uint8_t>(msg_attr | 64);  // local
    m.posted_at = uint32_t{dos_date(2026, 12, 21)} << 16 | dos_time(9, minute, 30);
    m.received_at = m.posted_at;
    return m;
  };
  using namespace std::string_literals;
  write_area(112,
             {message("Bob Dest", "ZOZORUR: 555-1234/Ezycom", "First line\rSecond line\r\0"s, 5),
              message("All", "Hello", "Not a fax\r\0"s, 6),
              message("Bob Dest", "ZOZORUR: 555-1235/deleted before", "Gone\r\0"s, 7, 1),
              message("Bob Dest", "ZOZORUR: 555-1236", "No line end", 8),
              message("Carl Last", "ZOZORUR: 555-12/held", "Held\r\0"s, 9)});
  write_area(113, {message("Bob Dest", "ZOZORUR: 555-1300/other area", "Thirteen\r\0"s, 10)});
  write_bytes(dir.file("ezy/MsgFast.Bbs"), Bytes(8, 7));
  write_bytes(dir.file("ezy/MsgExprt.Bbs"), Bytes(1024, 0));
  write_bytes(dir.file("ezy/MsgCount.Bbs"), Bytes(2048, 0));
  std::vector<std::pair<std::string, Bytes>> before;
  for (const char* name : {"AREA2/MsgH112.BBS", "AREA2/MsgT112.BBS", "AREA2/MsgH113.BBS",
                           "AREA2/MsgT113.BBS", "MsgFast.Bbs", "MsgExprt.Bbs", "MsgCount.Bbs"})
    before.emplace_back(name, read_bytes(dir.file("ezy/") + name));

  ProgramResult r = run("E0112ezy");
  EXPECT_EQ(r.exit_code, 0);
  expect_jobs({
      {"out/22103015.001",
       "12/21/26 09:05",
       "Ann Sender",
       "Bob Dest",
       "555-1234",
       "Ezycom",
       {"First line", "Second line"}},
      {"out/22103015.002",
       "12/21/26 09:08",
       "Ann Sender",
       "Bob Dest",
       "555-1236",
       "",
       {"No line end"}},
      {"hold/22103015.003",
       "12/21/26 09:09",
       "Ann Sender",
       "Carl Last",
       "555-12",
       "held",
       {"Held"}},
  });

  // Messages 1, 4 and 5 of area 112 carry the deleted bit; nothing else changed anywhere.
  Bytes headers = before[0].second;
  for (size_t record : {0, 3, 4}) headers[record * 186 + 30] |= 1;
  EXPECT_EQ(read_bytes(area_dir + "MsgH112.BBS"), headers);
  for (size_t i = 1; i < before.size(); ++i)
    EXPECT_EQ(read_bytes(dir.file("ezy/") + before[i].first), before[i].second) << before[i].first;
  EXPECT_EQ(list_dir(dir.file("ezy")),
            (std::vector<std::string>{"AREA2", "MsgCount.Bbs", "MsgExprt.Bbs", "MsgFast.Bbs"}));
  EXPECT_EQ(list_dir(dir.file("ezy/AREA2")),
            (std::vector<std::string>{"MsgH112.BBS", "MsgH113.BBS", "MsgT112.BBS", "MsgT113.BBS"}));
  expect_sound("E0112" + dir.file("ezy"), 1);
  expect_sound("E0113" + dir.file("ezy"), 1);
}

// Areas that other programs of this host wrote: the peer samples hold the same six messages in
// Squish, JAM and *.MSG (1, 3 and 5 are faxes), the tosser samples four tossed messages in JAM
// and *.MSG (1 and 3 queued, 4 held). Each format shows the dates in its own way, and JAM keeps
// SEEN-BY as a control subfield, so its fax leaves that line out.
TEST_F(FormatsE2e, AreasWrittenByOtherPrograms) {
  struct Case {
    std::string sample, identifier;
    std::vector<std::string> dates;
    bool seen_by_in_text;
  };
  const Case cases[] = {
      {"peer-squish",
       "Sbase/area",
       {"05/17/23 09:15:10", "05/19/23 11:17:14", "05/21/23 13:19:18"},
       true},
      {"peer-jam", "Jbase/area", {"05/17/23  9:15", "05/19/23 11:17", "05/21/23 13:19"}, false},
      {"peer-msg", "Fbase", {"05/17/23 09:15", "05/19/23 11:17", "05/21/23 13:19"}, true},
      {"tosser-jam", "Jbase/area", {"12/22/26  4:07", "12/22/26  4:07", "12/22/26  4:07"}, false},
      {"tosser-msg", "Fbase", {"12/22/26 04:07", "12/22/26 04:07", "12/22/26 04:08"}, false},
  };
  const std::string origin = " * Origin: Another user of CrashMail II (2:280/2.0)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    start_afresh({"base", "out", "hold"}, {"RELAYDOC.LOG", "SENDFAX.BAT"});
    const std::string from = source_dir() + "/tests/testdata/" + c.sample + "/";
    for (const std::string& name : list_dir(from))
      write_bytes(dir.file("base/" + name), read_bytes(from + name));

    ProgramResult r = run(c.identifier);
    EXPECT_EQ(r.exit_code, 0);
    const bool peer = c.sample.rfind("peer", 0) == 0;
    if (peer) {
      std::vector<Job> jobs;
      for (int n : {1, 3, 5}) {
        const std::string k = std::to_string(n);
        std::vector<std::string> body = {"Hello " + k, "Second line of message " + k};
        if (n == 3) body.insert(body.end(), {"--- lsmsg", " * Origin: peer (2:5020/100)"});
        if (n == 3 && c.seen_by_in_text) body.push_back("SEEN-BY: 5020/100 200");
        jobs.push_back({"out/22103015.00" + std::to_string(n / 2 + 1), c.dates[n / 2],
                        "Sender " + k, "Recipient " + k, "555-120" + k, "sample " + k, body});
      }
      expect_jobs(jobs);
    } else {
      const std::string tear = "--- CrashWrite II/Linux 1.7";
      expect_jobs({
          {"out/22103015.001",
           c.dates[0],
           "Alice Sender",
           "Fax Service",
           "555-0101",
           "Invoice 4711",
           {"Please fax this invoice.", "Total due: 42.00", tear, origin}},
          {"out/22103015.002",
           c.dates[1],
           "Carol Caller",
           "Fax Service",
           "555.0202",
           "",
           {"No subject after the number.", tear, origin}},
          {"hold/22103015.003",
           c.dates[2],
           "Dave Distant",
           "Fax Service",
           "0049 30 1234567",
           "abroad",
           {"This number is too long.", tear, origin}},
      });
    }
    // The other messages are still there, the base is sound, and a second run finds no fax.
    expect_sound(c.identifier.substr(0, 1) + dir.file(c.identifier.substr(1)), peer ? 3 : 1);
    std::remove(dir.file("RELAYDOC.LOG").c_str());
    EXPECT_EQ(run(c.identifier).exit_code, 0);
    EXPECT_EQ(file("RELAYDOC.LOG"), run_log("", "Msgs Read: 0  Good: 0  Error: 0"));
  }
}

// Six hundred messages; near every multiple of 250 two of every three are faxes, so that
// deletions follow each other across the reading windows of the formats (JAM's index window of
// 500 entries, Hudson's index cache of 250 records). Every fax is exported once and in order,
// and only the other messages remain.
TEST_F(FormatsE2e, LongAreasExportEveryFaxOnce) {
  constexpr int kMessages = 600;
  auto is_fax = [](int i) { return i % 3 != 1 && (i % 250 <= 40 || i % 250 >= 220); };
  auto subject = [&](int i) {
    return is_fax(i) ? "ZOZORUR: 555-1234/m" + std::to_string(i) : "Note " + std::to_string(i);
  };
  auto body = [](int i) { return "Line of message " + std::to_string(i) + "\r"; };
  struct Format {
    std::string identifier;
    std::function<void()> build;
    int32_t faxes, live;
  };
  int faxes = 0;
  for (int i = 1; i <= kMessages; ++i) faxes += is_fax(i);
  // Hudson: board 2 holds messages 1 to 600 except every fifth, which is on board 1.
  int hudson_faxes = 0, board1 = 0;
  for (int i = 1; i <= kMessages; ++i) {
    if (i % 5 == 0)
      ++board1;
    else
      hudson_faxes += is_fax(i);
  }
  const std::string base = dir.file("base");
  const Format formats[] = {
      {"Sbase/area",
       [&] {
         squish_test::AreaBuilder area;
         for (int i = 1; i <= kMessages; ++i) {
           squish_test::FixtureMessage m;
           m.subject = subject(i);
           m.text = body(i);
           area.messages.push_back(m);
         }
         area.write(base + "/area");
       },
       faxes, kMessages - faxes},
      {"Jbase/area",
       [&] {
         std::vector<jamtest::Message> messages;
         for (int i = 1; i <= kMessages; ++i)
           messages.push_back(jamtest::simple("Recipient", subject(i), body(i)));
         jamtest::write_area(base + "/area", messages);
       },
       faxes, kMessages - faxes},
      {"Fbase",
       [&] {
         for (int i = 1; i <= kMessages; ++i) {
           StoredMessage m;
           m.subject = subject(i);
           m.body = body(i);
           write_bytes(base + "/" + std::to_string(i) + ".MSG", stored_message(m));
         }
       },
       faxes, kMessages - faxes},
      {"H002base",
       [&] {
         std::vector<FixtureMessage> messages;
         for (int i = 1; i <= kMessages; ++i) {
           FixtureMessage m;
           m.number = static_cast<uint16_t>(i);
           m.board = i % 5 == 0 ? 1 : 2;
           m.subject = subject(i);
           m.blocks = {body(i)};
           messages.push_back(m);
         }
         write_fixture_base(base, messages);
       },
       hudson_faxes, kMessages - hudson_faxes},
      {"E0001base",
       [&] {
         make_dir(base + "/AREA1");
         std::vector<HeaderFields> messages;
         for (int i = 1; i <= kMessages; ++i) {
           HeaderFields m;
           m.subject = subject(i);
           m.body = body(i);
           messages.push_back(m);
         }
         write_area_files(base + "/AREA1/MsgH001.BBS", base + "/AREA1/MsgT001.BBS", messages);
       },
       faxes, kMessages - faxes},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.identifier);
    start_afresh({"base", "out", "hold"}, {"RELAYDOC.LOG", "SENDFAX.BAT"});
    f.build();
    write_text(dir.file("RELAYDOC.INI"),
               "[FAXDIRS]\r\nFAXOUT=out/\r\nMSGAREAID=" + f.identifier + "\r\nHOLDDIR=hold/\r\n");
    ProgramResult r = run_program(relaydoc_program(), dir.path(), {"/Q"}, {kE2eClock});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(file("RELAYDOC.LOG")
                  .find(dl("Processed: Msgs Read: " + std::to_string(f.faxes) +
                           "  Good: " + std::to_string(f.faxes) + "  Error: 0")),
              std::string::npos);
    // The n-th fax is the n-th matching message of the board, in order.
    std::string batch;
    int n = 0;
    for (int i = 1; i <= kMessages && n < f.faxes; ++i) {
      if (!is_fax(i) || (f.identifier[0] == 'H' && i % 5 == 0)) continue;
      char name[32];
      std::snprintf(name, sizeof name, "22103015.%03d", ++n);
      batch += "@Call SENDFAX out/" + std::string(name) + " 555-1234\r\n";
      const std::string text = file("out/" + std::string(name));
      EXPECT_NE(text.find("Re: m" + std::to_string(i) + "\r\n\r\n" + body(i) + "\n"),
                std::string::npos)
          << name;
    }
    EXPECT_EQ(file("SENDFAX.BAT"), batch);
    EXPECT_EQ(names("out").size(), static_cast<size_t>(f.faxes));
    // The format letter and its area or board number, then the location.
    const size_t at = f.identifier[0] == 'H' ? 4 : f.identifier[0] == 'E' ? 5 : 1;
    expect_sound(f.identifier.substr(0, at) + dir.file(f.identifier.substr(at)), f.live);
    if (f.identifier[0] == 'H') {
      EXPECT_EQ(read_bytes(dir.file("base/msginfo.bbs")),
                fixture_info(1, kMessages, static_cast<uint16_t>(f.live),
                             {{1, static_cast<uint16_t>(board1)},
                              {2, static_cast<uint16_t>(f.live - board1)}}));
    }
    // A second run finds nothing more to export.
    std::remove(dir.file("RELAYDOC.LOG").c_str());
    r = run_program(relaydoc_program(), dir.path(), {"/Q"}, {kE2eClock});
    EXPECT_EQ(file("RELAYDOC.LOG"), run_log("", "Msgs Read: 0  Good: 0  Error: 0"));
  }
}

// Two equal fax requests from Ann Sender to Bob Dest in an area of each format, named as a DOS
// configuration names them: drive letters, blank-padded board and area numbers, a lower-case
// format letter, a dotted directory and the data file's extension.
struct TwoFaxArea {
  std::string identifier;  // with drive C: for the scratch directory
  std::string checked;     // the same area relative to the scratch directory
  std::string date;        // the fax's date line as the format shows it
  std::string lock_file;   // the file of the format's write lock, empty without one
  int64_t lock_offset;
  std::function<void()> build;
};

std::vector<TwoFaxArea> two_fax_areas(const ScratchDir& dir, const std::string& subject,
                                      const std::string& text) {
  return {
      {"SC:\\SQ.V2\\FAXES.SQD", "Ssq.v2/faxes", "12/21/26 09:15:04", "sq.v2/faxes.sqd", 0,
       [&dir, subject, text] {
         make_dir(dir.file("sq.v2"));
         squish_test::AreaBuilder area;
         squish_test::FixtureMessage m;
         m.from = "Ann Sender";
         m.to = "Bob Dest";
         m.subject = subject;
         m.text = text;
         m.date_written = dos_date(2026, 12, 21) | uint32_t{dos_time(9, 15, 4)} << 16;
         area.messages = {m, m};
         area.write(dir.file("sq.v2/faxes"));
       }},
      {"jC:\\JAM\\FAXES", "Jjam/faxes", "12/21/26  9:15", "jam/faxes.jhr", 0,
       [&dir, subject, text] {
         make_dir(dir.file("jam"));
         jamtest::Message m;
         m.subfields = {{2, "Ann Sender"}, {3, "Bob Dest"}, {6, subject}};
         m.body = text;
         std::tm t{};
         t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 21, t.tm_hour = 9, t.tm_min = 15;
         m.date_written = static_cast<uint32_t>(timegm(&t));
         jamtest::write_area(dir.file("jam/faxes"), {m, m});
       }},
      {"FC:\\MSGS\\", "Fmsgs", "12/21/26 09:15", "", 0,
       [&dir, subject, text] {
         make_dir(dir.file("msgs"));
         StoredMessage m;
         m.subject = subject;
         m.body = text;
         write_bytes(dir.file("msgs/1.MSG"), stored_message(m));
         write_bytes(dir.file("msgs/2.MSG"), stored_message(m));
       }},
      {"H  2C:\\HUDSON", "H  2hudson", "12/21/26 09:15", "hudson/MSGINFO.BBS", 406,
       [&dir, subject, text] {
         make_dir(dir.file("hudson"));
         FixtureMessage m;
         m.board = 2;
         m.from = "Ann Sender";
         m.to = "Bob Dest";
         m.subject = subject;
         m.date = "12-21-26";
         m.time = "09:15";
         const size_t split = std::min<size_t>(60, text.size());  // a line across two blocks
         m.blocks = {text.substr(0, split)};
         for (size_t at = split; at < text.size(); at += 255)
           m.blocks.push_back(text.substr(at, 255));
         if (m.blocks.size() == 1) m.blocks.push_back("");
         FixtureMessage second = m;
         second.number = 2;
         write_fixture_base(
             dir.file("hudson"), {m, second}, nullptr,
             {"MSGINFO.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS"});
       }},
      {"E 112C:\\EZY", "E 112ezy", "12/21/26 09:15", "", 0,
       [&dir, subject, text] {
         make_dir(dir.file("ezy"));
         make_dir(dir.file("ezy/AREA2"));
         HeaderFields m;
         m.who_from = "Ann Sender";
         m.who_to = "Bob Dest";
         m.subject = subject;
         m.posted_at = uint32_t{dos_date(2026, 12, 21)} << 16 | dos_time(9, 15, 4);
         const int32_t size = static_cast<int32_t>(text.size());
         Bytes headers = header_bytes(m, 0, size), second = header_bytes(m, size, size);
         headers.insert(headers.end(), second.begin(), second.end());
         write_bytes(dir.file("ezy/AREA2/MsgH112.BBS"), headers);
         write_text(dir.file("ezy/AREA2/MsgT112.BBS"), text + text);
       }},
  };
}

const std::string kFaxSubject = "ZOZORUR: 555-1234/wrapped";

// A body whose long lines each format's reader wraps at 80 characters the same way.
TEST_F(FormatsE2e, DosIdentifiersAndWrappedLinesInEveryFormat) {
  const std::string long_line =
      "The quick brown fox jumps over the lazy dog and keeps running far "
      "beyond the eighty column mark of a line";
  const std::string text = long_line + "\r" + std::string(100, 'x') + "\rend\r";
  const std::vector<std::string> lines = {
      "The quick brown fox jumps over the lazy dog and keeps running far beyond the ",
      "eighty column mark of a line", std::string(80, 'x'), std::string(20, 'x'), "end"};
  for (const TwoFaxArea& c : two_fax_areas(dir, kFaxSubject, text)) {
    SCOPED_TRACE(c.identifier);
    start_afresh({"out", "hold"}, {"RELAYDOC.LOG", "SENDFAX.BAT"});
    c.build();
    write_text(dir.file("RELAYDOC.INI"), "[FAXDIRS]\r\nFAXOUT=out/\r\nMSGAREAID=" + c.identifier +
                                             "\r\nHOLDDIR=hold/\r\nLEFTMARGIN=2\r\n");
    ProgramResult r = run_program(relaydoc_program(), dir.path(), {"/Q"},
                                  {kE2eClock, "RELAYDOC_DRIVE_C=" + dir.path()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    const std::string expected =
        fax(c.date, "Ann Sender", "Bob Dest", "555-1234", "wrapped", lines);
    EXPECT_EQ(file("out/22103015.001"), expected);
    EXPECT_EQ(file("out/22103015.002"), expected);
    EXPECT_EQ(file("SENDFAX.BAT"),
              "@Call SENDFAX out/22103015.001 555-1234\r\n"
              "@Call SENDFAX out/22103015.002 555-1234\r\n");
    EXPECT_EQ(numbered_as_n(file("RELAYDOC.LOG")),
              run_log(job_lines("Ann Sender", "Bob Dest", "555-1234") +
                          done_line("queued", "555-1234", "22103015.001") +
                          job_lines("Ann Sender", "Bob Dest", "555-1234") +
                          done_line("queued", "555-1234", "22103015.002"),
                      "Msgs Read: 2  Good: 2  Error: 0"));
    const size_t at = c.checked[0] == 'H' ? 4 : c.checked[0] == 'E' ? 5 : 1;
    expect_sound(c.checked.substr(0, at) + dir.file(c.checked.substr(at)), 0);
  }
}

// A control line text of `length` characters (byte 1 included), in words like a PATH or as one
// word like a long REPLYADDR.
std::string control_line(size_t length, bool words) {
  std::string text = "\x01REPLYADDR ";
  while (text.size() < length) text += words ? "1:234/5678 " : "x";
  return text.substr(0, length);
}

// Control lines of every length are left out whole, and UTF-8 lines are cut between
// characters, in every format; with FAXCHARSET=LATIN-1 the same lines convert without a "?".
TEST_F(FormatsE2e, ControlLinesStayOutWholeAndCutsFallBetweenCharacters) {
  std::string controls;
  for (size_t length : {10, 79, 80, 81, 500})
    for (bool words : {true, false}) controls += control_line(length, words) + "\r";
  const std::string e_acute = "\xC3\xA9";
  auto times = [](const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
  };
  const std::string text =
      "\x01"
      "CHRS: UTF-8 4\r" +
      controls + times(e_acute, 100) + "\r" + control_line(500, true) + "\rend\r";
  for (const char* fax_charset : {"", "LATIN-1"}) {
    const bool latin1 = *fax_charset != 0;
    const std::vector<std::string> lines = {times(latin1 ? "\xE9" : e_acute, 80),
                                            times(latin1 ? "\xE9" : e_acute, 20), "end"};
    for (const TwoFaxArea& c : two_fax_areas(dir, kFaxSubject, text)) {
      SCOPED_TRACE(c.identifier + " " + fax_charset);
      start_afresh({"out", "hold", "sq.v2", "jam", "msgs", "hudson", "ezy"},
                   {"RELAYDOC.LOG", "SENDFAX.BAT"});
      c.build();
      write_text(dir.file("RELAYDOC.INI"),
                 "[FAXDIRS]\r\nFAXOUT=out/\r\nMSGAREAID=" + c.identifier +
                     "\r\nHOLDDIR=hold/\r\nLEFTMARGIN=2\r\n" +
                     (latin1 ? "FAXCHARSET=" + std::string(fax_charset) + "\r\n" : ""));
      ProgramResult r = run_program(relaydoc_program(), dir.path(), {"/Q"},
                                    {kE2eClock, "RELAYDOC_DRIVE_C=" + dir.path()});
      EXPECT_EQ(r.exit_code, 0);
      // Without FAXCHARSET the file keeps the message's bytes and names their charset below
      // the number, for relaydoc-send to decode them by.
      std::string want = fax(c.date, "Ann Sender", "Bob Dest", "555-1234", "wrapped", lines);
      if (!latin1) want.insert(want.find("\r\n", want.find("Phone: ")) + 2, "  Chrs : UTF-8\r\n");
      EXPECT_EQ(file("out/22103015.001"), want);
    }
  }
  // JAM keeps control lines in subfields, which load_header turns into lines.
  start_afresh({"out", "hold", "jam"}, {"RELAYDOC.LOG", "SENDFAX.BAT"});
  jamtest::Message m;
  m.subfields = {{2, "Ann Sender"}, {3, "Bob Dest"}, {6, kFaxSubject}};
  for (size_t length : {10, 79, 80, 81, 500})
    for (bool words : {true, false}) {
      m.subfields.push_back({2000, control_line(length, words).substr(1)});
      m.subfields.push_back({2002, control_line(length, words).substr(1)});
    }
  m.body = "Body\r";
  jamtest::write_area(dir.file("jam/faxes"), {m});
  write_text(dir.file("RELAYDOC.INI"),
             "[FAXDIRS]\r\nFAXOUT=out/\r\nMSGAREAID=Jjam/faxes\r\nLEFTMARGIN=2\r\n");
  ProgramResult r = run_program(relaydoc_program(), dir.path(), {"/Q"}, {kE2eClock});
  EXPECT_EQ(r.exit_code, 0);
  const std::string got = file("out/22103015.001");
  EXPECT_EQ(got.substr(got.find("Phone: 555-1234\r\n")),
            "Phone: 555-1234\r\n\r\n  Re: wrapped\r\n\r\n  Body\r\n");
}

// While another program holds a format's write lock, the run still writes and queues the faxes
// but changes nothing in the base (the messages stay, every byte as it was), says so and ends
// with 4; once the lock is free, the next run deletes them without faxing them again.
TEST_F(FormatsE2e, BaseLockedByAnotherProgramStaysUnchanged) {
  // One job a group waits for the lock at each deletion; a group of both waits once.
  for (const bool alone : {true, false})
    for (const TwoFaxArea& c : two_fax_areas(dir, kFaxSubject, "Body\r")) {
      if (c.lock_file.empty()) continue;
      SCOPED_TRACE(c.identifier + (alone ? " GROUPCOMMIT=1" : ""));
      start_afresh({"out", "hold"}, {"SENDFAX.BAT"});
      c.build();
      const std::string area_dir = dir.file(c.checked.substr(c.checked[0] == 'H' ? 4 : 1));
      const std::string where = area_dir.substr(0, area_dir.rfind('/'));
      const std::string folder = c.checked[0] == 'H' ? area_dir : where;
      std::vector<std::pair<std::string, Bytes>> before;
      for (const std::string& name : list_dir(folder))
        before.emplace_back(name, read_bytes(folder + "/" + name));
      write_text(dir.file("RELAYDOC.INI"), "[FAXDIRS]\r\nFAXOUT=out/\r\nMSGAREAID=" + c.identifier +
                                               "\r\nHOLDDIR=hold/\r\n" +
                                               (alone ? "GROUPCOMMIT=1\r\n" : ""));
      const std::vector<std::string> env = {kE2eClock, "RELAYDOC_DRIVE_C=" + dir.path()};
      {
        // A record lock of another process, as a tosser of this host takes it.
        const int fd = ::open(dir.file(c.lock_file).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = c.lock_offset;
        fl.l_len = 1;
        ASSERT_EQ(::fcntl(fd, F_SETLK, &fl), 0);
        std::remove(dir.file("RELAYDOC.LOG").c_str());
        ProgramResult r = run_program(relaydoc_program(), dir.path(), {"/Q"}, env);
        ::close(fd);
        EXPECT_EQ(r.exit_code, 4);
      }
      // Each wait for the lock is 150 attempts, 100 ms apart, before it gives up; the lines of a
      // deletion carry the time of its job.
      auto at_time = [](const std::string& time, const std::string& message) {
        return "12-22-26 10:30:" + time + "  " + message + "\r\n";
      };
      const std::string second = alone ? "30" : "15", end = alone ? "45" : "30";
      EXPECT_EQ(numbered_as_n(file("RELAYDOC.LOG")),
                "\r\n" + dl("RelayDoc, Ver. 1.00, beta") +
                    job_lines("Ann Sender", "Bob Dest", "555-1234") +
                    done_line("queued", "555-1234", "22103015.001") +
                    at_time("15", "Unable to delete message 1") +
                    at_time(second, "Fax From : Ann Sender") +
                    at_time(second, "Fax To   : Bob Dest") +
                    at_time(second, "Fax Phone: 555-1234") +
                    at_time(second, "Fax queued: 555-1234 221030" + second + ".002, message N") +
                    at_time(second, "Unable to delete message 2") +
                    at_time(end, "Processed: Msgs Read: 2  Good: 2  Error: 0") +
                    at_time(end, "end, RelayDoc"));
      EXPECT_EQ(names("out"),
                (std::vector<std::string>{"22103015.001", "221030" + second + ".002"}));
      for (const auto& [name, bytes] : before)
        EXPECT_EQ(read_bytes(folder + "/" + name), bytes) << name;
      EXPECT_EQ(list_dir(folder).size(), before.size());

      std::remove(dir.file("RELAYDOC.LOG").c_str());
      EXPECT_EQ(run_program(relaydoc_program(), dir.path(), {"/Q"}, env).exit_code, 0);
      EXPECT_EQ(file("RELAYDOC.LOG"), "\r\n" + dl("RelayDoc, Ver. 1.00, beta") +
                                          dl("Deleted message 1; its job was written before.") +
                                          dl("Deleted message 2; its job was written before.") +
                                          dl("Processed: Msgs Read: 2  Good: 0  Error: 0") +
                                          dl("end, RelayDoc"));
      const std::string batch = file("SENDFAX.BAT");
      EXPECT_EQ(names("out").size(), 2u);
      EXPECT_EQ(std::count(batch.begin(), batch.end(), '\n'), 2);
      const size_t at = c.checked[0] == 'H' ? 4 : 1;
      expect_sound(c.checked.substr(0, at) + dir.file(c.checked.substr(at)), 0);
    }
}

// A fax file that cannot be created stops the run before the first deletion: the base of
// every format is left exactly as it was.
TEST_F(FormatsE2e, FatalStopLeavesEveryBaseUnchanged) {
  for (const TwoFaxArea& c : two_fax_areas(dir, kFaxSubject, "Body\r")) {
    SCOPED_TRACE(c.identifier);
    std::remove(dir.file("RELAYDOC.LOG").c_str());
    c.build();
    const size_t at = c.checked[0] == 'H' ? 4 : c.checked[0] == 'E' ? 5 : 1;
    std::string folder = dir.file(c.checked.substr(at));
    if (c.checked[0] == 'S' || c.checked[0] == 'J') folder.resize(folder.rfind('/'));
    if (c.checked[0] == 'E') folder += "/AREA2";
    std::vector<std::pair<std::string, Bytes>> before;
    for (const std::string& name : list_dir(folder))
      before.emplace_back(name, read_bytes(folder + "/" + name));
    write_text(dir.file("RELAYDOC.INI"),
               "[FAXDIRS]\r\nFAXOUT=out/\r\nMSGAREAID=" + c.identifier + "\r\nHOLDDIR=hold/\r\n");
    ProgramResult r = run_program(
        relaydoc_program(), dir.path(), {"/Q"},
        {kE2eClock, "RELAYDOC_DRIVE_C=" + dir.path(), "RELAYDOC_TEST_FAULT=create_new:5:22103015"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(file("RELAYDOC.LOG"),
              "\r\n" + dl("RelayDoc, Ver. 1.00, beta") +
                  dl("Unable to create output file out/22103015.001: Permission denied") +
                  dl("end, RELAYDOC; fatal errors encountered.  ErrorLevel  3.") + "\r\n");
    for (const auto& [name, bytes] : before)
      EXPECT_EQ(read_bytes(folder + "/" + name), bytes) << name;
    EXPECT_EQ(list_dir(folder).size(), before.size());
    expect_sound(c.checked.substr(0, at) + dir.file(c.checked.substr(at)), 2);
  }
  EXPECT_EQ(names("out"), std::vector<std::string>{});
  EXPECT_FALSE(path_exists(dir.file("SENDFAX.BAT")));
}

// The numbers of the area's messages, listed through the library.
std::vector<int32_t> message_numbers(const std::string& identifier) {
  std::vector<int32_t> numbers;
  std::unique_ptr<MessageBase> area;
  if (!open_message_area(area, identifier)) return numbers;
  for (uint16_t rc = area->seek_first(1); rc == 0 && area->seek_found(); rc = area->seek_next())
    if (area->load_header() == 0) numbers.push_back(area->msg_number());
  (void)close_message_area(area);
  return numbers;
}

// A dry run over an area of each format reads every request and changes no byte anywhere; a
// real run afterwards does what each line of its plan said, in the same order.
TEST_F(FormatsE2e, DryRunChangesNothingAndPlansWhatTheRunDoes) {
  for (const std::string& subject : {kFaxSubject, std::string("ZOZORUR: 12/held")}) {
    for (const TwoFaxArea& c : two_fax_areas(dir, subject, "Body\r")) {
      SCOPED_TRACE(c.identifier + " " + subject);
      start_afresh({"out", "hold"}, {});
      const std::string earlier_log = "\r\n" + dl("end, RelayDoc");
      write_text(dir.file("RELAYDOC.LOG"), earlier_log);
      write_text(dir.file("SENDFAX.BAT"), "@Call SENDFAX out/earlier.001 5550000\r\n");
      c.build();
      write_text(dir.file("RELAYDOC.INI"),
                 "[FAXDIRS]\r\nFAXOUT=out/\r\nMSGAREAID=" + c.identifier + "\r\nHOLDDIR=hold/\r\n");
      const std::vector<std::string> env = {kE2eClock, "RELAYDOC_DRIVE_C=" + dir.path()};
      const size_t at = c.checked[0] == 'H' ? 4 : c.checked[0] == 'E' ? 5 : 1;
      const std::string listed = c.checked.substr(0, at) + dir.file(c.checked.substr(at));
      const std::vector<int32_t> numbers = message_numbers(listed);
      ASSERT_EQ(numbers.size(), 2u);

      const std::map<std::string, Bytes> before = file_snapshot(dir.path());
      ProgramResult plan = run_program(relaydoc_program(), dir.path(), {"/Q", "/N"}, env);
      EXPECT_EQ(plan.exit_code, 0);
      EXPECT_EQ(plan.err, "");
      EXPECT_TRUE(file_snapshot(dir.path()) == before) << "the dry run changed a file";

      ProgramResult real = run_program(relaydoc_program(), dir.path(), {"/Q"}, env);
      EXPECT_EQ(real.exit_code, 0);
      EXPECT_EQ(message_numbers(listed), std::vector<int32_t>{});
      // The plan as the real run's log tells it, with the numbers the area listed.
      const std::string log = file("RELAYDOC.LOG").substr(earlier_log.size());
      std::vector<std::string> jobs;
      size_t queued = 0, held = 0;
      for (size_t pos = 0, next; (next = log.find("\r\n", pos)) != std::string::npos;
           pos = next + 2) {
        const std::string line = log.substr(pos, next - pos);
        const std::string message = line.size() > 19 ? line.substr(19) : "";
        if (message.rfind("Fax From : ", 0) == 0) {
          jobs.push_back("Message " + std::to_string(numbers.at(jobs.size())) + ": " +
                         message.substr(11));
        } else if (message.rfind("Fax To   : ", 0) == 0) {
          jobs.back() += " to " + message.substr(11);
        } else if (message.rfind("Fax Phone: ", 0) == 0) {
          jobs.back() += ", phone " + message.substr(11) + ": queued";
          ++queued;
        } else if (message == "Phone number has wrong number of digits.") {
          jobs.back().replace(jobs.back().size() - 6, 6, "held: wrong number of digits");
          --queued, ++held;
        }
      }
      std::vector<std::string> plan_lines;
      for (size_t pos = 0, next; (next = plan.out.find('\n', pos)) != std::string::npos;
           pos = next + 1)
        plan_lines.push_back(plan.out.substr(pos, next - pos));
      jobs.push_back("Dry run: requests 2, queued " + std::to_string(queued) + ", held " +
                     std::to_string(held) + "; nothing was changed.");
      EXPECT_EQ(plan_lines, jobs);
      EXPECT_EQ(names(held ? "hold" : "out").size(), 2u);
    }
  }
}

}  // namespace
