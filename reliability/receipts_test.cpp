// Receipts to the requester, end to end in every format: relaydoc posts them as netmail replies
// (read back with relaydoc-area show, and a *.MSG receipt byte by byte), never takes one for a
// request, and posts each exactly once whatever crash ends a run of relaydoc or relaydoc-send.
#include "app/receipts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "msgbase/area_factory.h"
#include "msgbase/coding.h"
#include "queue/job_journal.h"
#include "reliability/export_fixture.h"
#include "tests/e2e_support.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using reliability::file_text;
using reliability::Format;
using reliability::joined;
using reliability::kFormats;

std::string area_tool() { return build_dir() + "/relaydoc-area"; }
std::string send_program() { return build_dir() + "/relaydoc-send"; }

constexpr const char* kClock = "2026-12-22 10:30:15.25";

// A netmail request from a node of net 280 to the gateway 2:280/1, with its MSGID.
struct Request {
  std::string from, subject, orig, msgid, body;
};

void store_requests(const std::string& id, const std::vector<Request>& requests) {
  std::unique_ptr<MessageBase> b = make_message_base(id);
  ASSERT_TRUE(b);
  b->set_base_path(id.substr(1));
  // A *.MSG directory without messages opens with its own code 500 and is ready all the same.
  const uint16_t opened = b->open_base();
  ASSERT_TRUE(opened == 0 || (opened == 500 && id[0] == 'F')) << opened;
  for (const Request& r : requests) {
    b->set_mail_kind(r.orig.empty() ? kMailLocal : kMailNet);
    b->begin_new_message();
    b->set_from_name(r.from);
    b->set_to_name("Fax Service");
    b->set_subject(r.subject);
    b->set_date_text("12-21-26");
    b->set_time_text("09:15");
    b->set_local(true);
    if (!r.orig.empty()) {
      NetAddress orig, gateway;
      ASSERT_TRUE(parse_address(r.orig, NetAddress{}, orig));
      ASSERT_TRUE(parse_address("2:280/1", NetAddress{}, gateway));
      b->set_orig_addr(orig);
      b->set_dest_addr(gateway);
    }
    if (!r.msgid.empty()) b->write_control_line("\x01MSGID: " + r.msgid);
    b->write_line(r.body);
    ASSERT_EQ(b->store_message(), 0) << r.subject;
  }
  ASSERT_EQ(b->close_base(), 0);
}

// An empty area of the format under root/base.
void create_area(const Format& f, const std::string& root) {
  make_dir(root + "/base");
  if (std::string(f.name) == "Ezycom") make_dir(root + "/base/AREA1");
  std::string error;
  ASSERT_TRUE(reliability::build_area(f, root, {}, error)) << error;
}

// The configuration of reliability's runs with receipts on, and `extra` keys.
void write_receipt_config(const std::string& root, const std::string& id, const std::string& extra,
                          int group = 0) {
  reliability::write_config(root, id, group);
  write_text(root + "/RELAYDOC.INI",
             read_text(root + "/RELAYDOC.INI") + "RECEIPTS=YES\r\n" + extra);
}

ProgramResult relaydoc(const std::string& root, const std::string& clock = kClock,
                       std::vector<std::string> env = {}) {
  env.push_back("RELAYDOC=" + root + "/");
  env.push_back(std::string("RELAYDOC_TEST_CLOCK=") + clock);
  return run_program(relaydoc_program(), root, {"/Q"}, env);
}

// A message as relaydoc-area show prints it: the header lines by name, then the body.
struct Shown {
  std::map<std::string, std::string> fields;
  std::vector<std::string> body;
};

std::vector<Shown> show_all(const std::string& id) {
  std::vector<Shown> shown;
  ProgramResult list = run_program(area_tool(), "/", {"list", id});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  std::vector<std::string> numbers;
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string number;
    if (words >> number) numbers.push_back(number);
  }
  for (const std::string& n : numbers) {
    ProgramResult r = run_program(area_tool(), "/", {"show", id, n});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Shown s;
    bool body = false;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      if (line == "--") {
        body = true;
      } else if (body) {
        s.body.push_back(line);
      } else if (const size_t colon = line.find(": "); colon != std::string::npos) {
        s.fields[line.substr(0, colon)] = line.substr(colon + 2);
      }
    }
    shown.push_back(s);
  }
  return shown;
}

std::vector<Shown> receipts_of(const std::vector<Shown>& messages) {
  std::vector<Shown> receipts;
  for (const Shown& m : messages)
    if (m.fields.count("Subject") && m.fields.at("Subject").rfind("Fax to ", 0) == 0)
      receipts.push_back(m);
  return receipts;
}

const Shown* find_subject(const std::vector<Shown>& messages, const std::string& subject) {
  for (const Shown& m : messages)
    if (m.fields.count("Subject") && m.fields.at("Subject") == subject) return &m;
  return nullptr;
}

bool has_line(const Shown& m, const std::string& line) {
  return std::find(m.body.begin(), m.body.end(), line) != m.body.end();
}

// The destination as a reader of the format sees it: a format that keeps no point in its
// header carries it on a TOPT line.
std::string destination_of(const Shown& m) {
  std::string address = m.fields.count("Destination") ? m.fields.at("Destination") : "";
  for (const std::string& line : m.body)
    if (line.rfind("^ATOPT ", 0) == 0 && address.find('.') == std::string::npos)
      address += "." + line.substr(7);
  return address;
}

std::string msgid_of(const Shown& m) {
  for (const std::string& line : m.body)
    if (line.rfind("^AMSGID: ", 0) == 0) return line.substr(9);
  return "";
}

// The *.MSG receipt as its 190-byte header lays it out, field by field.
struct MsgFile {
  std::string from, to, subject;
  uint16_t dest_node = 0, orig_node = 0, orig_net = 0, dest_net = 0, attr = 0;
  std::string body;
};

std::string zero_ended(const Bytes& b, size_t at, size_t width) {
  std::string s;
  for (size_t i = at; i < at + width && b[i] != 0; ++i) s += static_cast<char>(b[i]);
  return s;
}

MsgFile read_msg_file(const std::string& path) {
  const Bytes b = read_bytes(path);
  MsgFile m;
  if (b.size() < 190) return m;
  m.from = zero_ended(b, 0, 36);
  m.to = zero_ended(b, 36, 36);
  m.subject = zero_ended(b, 72, 72);
  m.dest_node = get_u16(b.data() + 166);
  m.orig_node = get_u16(b.data() + 168);
  m.orig_net = get_u16(b.data() + 172);
  m.dest_net = get_u16(b.data() + 174);
  m.attr = get_u16(b.data() + 186);
  for (size_t i = 190; i < b.size() && b[i] != 0; ++i) m.body += static_cast<char>(b[i]);
  return m;
}

class Receipts : public ::testing::TestWithParam<Format> {};

// A queued and a held request, each a netmail reply with REPLY and MSGID, from RECEIPTFROM to
// the requester; a template and a RECEIPTFROM that hold the search key change nothing: the run
// that follows exports no receipt, posts no receipt again, and queues nothing.
TEST_P(Receipts, EachEventOnceAsANetmailReplyAndNeverTakenForARequest) {
  const Format& f = GetParam();
  ScratchDir work;
  const std::string root = work.path();
  create_area(f, root);
  if (HasFatalFailure()) return;
  const std::string id = f.id(root);
  store_requests(id, {{"Ann Asker", "ZOZORUR: 555-1234 / Price list", "2:280/7.1",
                       "2:280/7.1 abcd0001", "Please fax the price list."},
                      {"Bo Held", "ZOZORUR: 777-2345 / Quote", "2:280/8", "2:280/8 abcd0002",
                       "A quote, please."},
                      {"Cy Note", "Just a note", "", "", "Hello."}});
  if (HasFatalFailure()) return;
  write_receipt_config(root, id, "RECEIPTFROM=ZOZORUR: 555-9999 Gateway\r\n");
  write_text(root + "/RELAYDOC.RCP",
             "ZOZORUR: 555-0000 / not a request\r\nYour fax to $PN         is $EV\r\n"
             "Subject: $SB\r\nReason: $RS\r\nOn $DL        at $TD\r\n");

  ProgramResult r = relaydoc(root);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("receipt"), std::string::npos) << r.err;
  std::vector<Shown> messages = show_all(id);
  std::vector<Shown> receipts = receipts_of(messages);
  ASSERT_EQ(receipts.size(), 2u) << r.out;
  const Shown* queued = find_subject(receipts, "Fax to 555-1234: queued");
  const Shown* held = find_subject(receipts, "Fax to 777-2345: held");
  ASSERT_TRUE(queued && held) << receipts[0].fields.at("Subject") << "\n"
                              << receipts[1].fields.at("Subject");
  EXPECT_EQ(queued->fields.at("From"), "ZOZORUR: 555-9999 Gateway");
  EXPECT_EQ(queued->fields.at("To"), "Ann Asker");
  EXPECT_EQ(destination_of(*queued), "2:280/7.1");
  EXPECT_EQ(queued->fields.at("Origin"), "2:280/1");
  EXPECT_TRUE(has_line(*queued, "^AREPLY: 2:280/7.1 abcd0001"));
  EXPECT_TRUE(has_line(*queued, "Your fax to 555-1234    is queued")) << joined(queued->body);
  EXPECT_TRUE(has_line(*queued, "Subject: Price list"));
  EXPECT_TRUE(has_line(*queued, "On 12-22-2026 at 10:30:15"));
  EXPECT_EQ(held->fields.at("To"), "Bo Held");
  EXPECT_EQ(destination_of(*held), "2:280/8");
  EXPECT_TRUE(has_line(*held, "^AREPLY: 2:280/8 abcd0002"));
  EXPECT_TRUE(has_line(*held, "Reason: no local prefix")) << joined(held->body);
  EXPECT_EQ(msgid_of(*queued).rfind("2:280/1 ", 0), 0u);
  EXPECT_NE(msgid_of(*queued), msgid_of(*held));
  EXPECT_EQ(msgid_of(*held).size(), std::string("2:280/1 12345678").size());
  EXPECT_NE(file_text(root + "/RELAYDOC.LOG").find("Receipt posted: held 777-2345"),
            std::string::npos);

  if (std::string(f.name) == "MSG") {
    // The receipts as a tosser reads them from the files.
    int seen = 0;
    for (const std::string& name : list_dir(root + "/base")) {
      const MsgFile m = read_msg_file(root + "/base/" + name);
      if (m.subject != "Fax to 555-1234: queued") continue;
      ++seen;
      EXPECT_EQ(m.to, "Ann Asker");
      EXPECT_EQ(m.from, "ZOZORUR: 555-9999 Gateway");
      EXPECT_EQ(m.dest_net, 280);
      EXPECT_EQ(m.dest_node, 7);
      EXPECT_EQ(m.orig_net, 280);
      EXPECT_EQ(m.orig_node, 1);
      EXPECT_EQ(m.attr & 0x0101, 0x0101);  // private, local
      EXPECT_EQ(m.attr & 0x0008, 0);       // not sent yet
      EXPECT_NE(m.body.find("\x01INTL 2:280/7 2:280/1\r"), std::string::npos);
      EXPECT_NE(m.body.find("\x01TOPT 1\r"), std::string::npos);
      EXPECT_NE(m.body.find("\x01REPLY: 2:280/7.1 abcd0001\r"), std::string::npos);
      EXPECT_NE(m.body.find("\x01MSGID: 2:280/1 "), std::string::npos);
    }
    EXPECT_EQ(seen, 1);
  }

  const std::string batch = file_text(root + "/SENDFAX.BAT");
  r = relaydoc(root, "2026-12-22 10:40:00.00");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(file_text(root + "/SENDFAX.BAT"), batch);
  EXPECT_EQ(list_dir(root + "/hold").size(), 1u);
  messages = show_all(id);
  EXPECT_EQ(receipts_of(messages).size(), 2u);
  EXPECT_EQ(messages.size(), 3u);  // the note and the two receipts
}

// The receipts in an area after the runs, by requester.
struct ReceiptCensus {
  std::map<std::string, std::vector<std::string>> subjects;  // "To" -> subjects
  std::map<std::string, int> msgids;                         // MSGID -> receipts
  std::vector<std::string> problems;                         // unread messages
};

ReceiptCensus take_receipt_census(const std::string& id) {
  ReceiptCensus c;
  std::unique_ptr<MessageBase> b;
  if (!open_message_area(b, id)) {
    c.problems.push_back("the area does not open");
    return c;
  }
  uint16_t walk = b->seek_first(1);
  for (; walk == 0 && b->seek_found(); walk = b->seek_next()) {
    MessageRecord m;
    if (read_message(*b, m) != 0) {
      c.problems.push_back("a message does not read");
      continue;
    }
    if (m.subject.rfind("Fax to ", 0) != 0) continue;
    c.subjects[m.to].push_back(m.subject);
    const size_t at = m.body.find("\x01MSGID: ");
    if (at == std::string::npos) {
      c.problems.push_back("receipt to " + m.to + " without a MSGID: " + m.subject);
      continue;
    }
    ++c.msgids[m.body.substr(at + 8, m.body.find('\r', at) - at - 8)];
  }
  if (walk != 0) c.problems.push_back("the walk failed");
  (void)close_message_area(b);  // only read
  return c;
}

// The receipts against the journal: every receipt on record as posted is in the area once, no
// receipt is in the area that the journal does not know, none is left due or tried.
std::vector<std::string> receipt_problems(const std::string& root, const ReceiptCensus& c) {
  std::vector<std::string> problems = c.problems;
  JobJournal journal(root + "/", 0600);
  if (journal.load() != 0) return {"the journal does not read"};
  std::map<std::string, int> unknown = c.msgids;
  for (const JobRecord& job : journal.jobs())
    for (const ReceiptToken& t : receipt_tokens(job.receipts)) {
      const ReceiptStep step = t.step;
      const std::string what =
          job.file + " " + job_state_name(t.event) + " #" + std::to_string(t.occurrence);
      if (step == ReceiptStep::kDue || step == ReceiptStep::kAttempt)
        problems.push_back(what + " left " + (step == ReceiptStep::kDue ? "due" : "tried"));
      if (step != ReceiptStep::kPosted) continue;
      const std::string msgid = receipt_msgid(job, t.event, t.occurrence);
      const int n = c.msgids.count(msgid) ? c.msgids.at(msgid) : 0;
      if (n != 1) problems.push_back(what + ": " + std::to_string(n) + " receipts");
      unknown.erase(msgid);
    }
  for (const auto& [msgid, n] : unknown)
    problems.push_back(std::to_string(n) + " receipts " + msgid + " of no job on record");
  return problems;
}

// After a crash: receipts left tried, and how many of them the area holds already (the ones
// that a post without the search would store twice).
struct TriedLeft {
  int tried = 0, stored = 0;
};
TriedLeft tried_left(const std::string& root, const std::string& id) {
  TriedLeft t;
  JobJournal journal(root + "/", 0600);
  if (journal.load() != 0) return t;
  const ReceiptCensus c = take_receipt_census(id);
  for (const JobRecord& job : journal.jobs())
    for (const ReceiptToken& r : receipt_tokens(job.receipts))
      if (r.step == ReceiptStep::kAttempt) {
        ++t.tried;
        if (c.msgids.count(receipt_msgid(job, r.event, r.occurrence))) ++t.stored;
      }
  return t;
}

std::vector<reliability::AreaMessage> crash_messages() {
  std::vector<reliability::AreaMessage> msgs;
  for (int i = 1; i <= 12; ++i) {
    if (i % 4 == 0)
      msgs.push_back(reliability::innocent_message(i, 200));
    else
      msgs.push_back(reliability::request_message(
          i, (i % 3 == 0 ? "777-2" : "555-1") + std::to_string(100 + i), 300));
  }
  return msgs;
}

// Every crash point of a relaydoc run with RECEIPTS=YES, then a whole run: no request lost,
// and each job (a request exported twice by a crash is two jobs) with one receipt of its
// event, none left due.
TEST_P(Receipts, EveryCrashPointOfARunLeavesEachJobOneReceipt) {
  const Format& f = GetParam();
  ScratchDir work;
  const std::vector<reliability::AreaMessage> msgs = crash_messages();
  auto prepare = [&](const std::string& root) {
    make_dir(root);
    std::string error;
    ASSERT_TRUE(reliability::build_area(f, root, msgs, error)) << error;
    write_receipt_config(root, f.id(root), "", 3);
  };
  uint64_t total = 0;
  {
    const std::string root = work.file("whole");
    prepare(root);
    if (HasFatalFailure()) return;
    ASSERT_EQ(relaydoc(root, kClock, {"RELAYDOC_TEST_OPS_FILE=" + root + "/ops"}).exit_code, 0);
    total = std::stoull(file_text(root + "/ops"));
  }
  ASSERT_GT(total, 50u);
  const uint64_t step = std::max<uint64_t>(1, total / 40);
  int points = 0, doubled_jobs = 0, jobs_without = 0, tried = 0, stored = 0;
  for (uint64_t k = 1 + f.name[0] % step; k <= total; k += step) {
    SCOPED_TRACE(std::string(f.name) + " crash before operation " + std::to_string(k) + " of " +
                 std::to_string(total));
    const std::string root = work.file("k" + std::to_string(k));
    prepare(root);
    if (HasFatalFailure()) return;
    ASSERT_EQ(relaydoc(root, kClock, {"RELAYDOC_TEST_CRASH_AT=" + std::to_string(k)}).exit_code,
              86);
    const TriedLeft left = tried_left(root, f.id(root));
    tried += left.tried;
    stored += left.stored;
    const ProgramResult after = relaydoc(root, "2026-12-22 10:31:40.50");
    ASSERT_EQ(after.exit_code, 0) << after.err;
    const reliability::FaxCensus jobs = reliability::take_fax_census(root, msgs);
    const ReceiptCensus receipts = take_receipt_census(f.id(root));
    const std::vector<std::string> problems = receipt_problems(root, receipts);
    EXPECT_TRUE(problems.empty()) << joined(problems);
    for (size_t i = 0; i < msgs.size(); ++i) {
      const std::string to = "Sender " + std::to_string(i + 1);
      const auto got = receipts.subjects.find(to);
      const size_t count = got == receipts.subjects.end() ? 0 : got->second.size();
      if (!msgs[i].request) {
        EXPECT_EQ(count, 0u) << to;
        continue;
      }
      const int whole =
          jobs.whole.count(static_cast<int>(i) + 1) ? jobs.whole.at(static_cast<int>(i) + 1) : 0;
      EXPECT_GE(whole, 1) << "request " << i + 1 << " lost";
      const std::string event = msgs[i].phone.rfind("777", 0) == 0 ? "held" : "queued";
      // A job that a crash left before its group was done has no receipt: its request is
      // exported again, that job with its receipt.
      EXPECT_GE(count, 1u) << to;
      EXPECT_LE(count, static_cast<size_t>(whole)) << to;
      jobs_without += whole - static_cast<int>(count);
      for (size_t r = 0; r < count; ++r)
        EXPECT_EQ(got->second[r], "Fax to " + msgs[i].phone + ": " + event);
      if (whole > 1) ++doubled_jobs;
    }
    ++points;
    fs::remove_all(root);
    if (HasFailure()) break;
  }
  std::cout << "[ crash    ] " << f.name << " with receipts: " << total << " operations, " << points
            << " crash points, " << tried << " receipts left tried (" << stored
            << " of them stored already), " << doubled_jobs << " requests exported twice, "
            << jobs_without << " jobs of a crashed group without a receipt\n";
}

// Every crash point of a relaydoc-send run with receipts on, then a whole run: each job's
// receipts are its events, each once: queued (by relaydoc), sent for the jobs the sender took,
// held for the one it refused (MAXTRIES=1).
TEST(ReceiptsOfSend, EveryCrashPointLeavesEachEventOneReceipt) {
  ScratchDir work;
  const Format& msg = kFormats[3];
  ASSERT_EQ(std::string(msg.name), "MSG");
  auto prepare = [&](const std::string& root) {
    make_dir(root);
    create_area(msg, root);
    store_requests(msg.id(root),
                   {{"Ann One", "ZOZORUR: 555-0001 / One", "2:280/11", "2:280/11 1", "a"},
                    {"Bo Two", "ZOZORUR: 555-0002 / Two", "2:280/12", "2:280/12 2", "b"},
                    {"Cy Three", "ZOZORUR: 555-0003 / Three", "2:280/13", "2:280/13 3", "c"}});
    // The stand-in sender refuses 5550003 and takes the others.
    write_text(
        root + "/stand-in",
        "#!/bin/sh\nif [ \"$1\" = 5550003 ]; then echo 'line busy' >&2; exit 3; fi\nexit 0\n");
    chmod((root + "/stand-in").c_str(), 0755);
    write_receipt_config(
        root, msg.id(root),
        "SENDER=COMMAND\r\nSENDCOMMAND=" + root + "/stand-in %N %F\r\nMAXTRIES=1\r\n");
    ASSERT_EQ(relaydoc(root).exit_code, 0);
  };
  auto send = [&](const std::string& root, std::vector<std::string> env) {
    env.push_back("RELAYDOC=" + root + "/");
    env.push_back(std::string("RELAYDOC_TEST_CLOCK=") + "2026-12-22 11:00:00.00");
    return run_program(send_program(), root, {"/Q"}, env);
  };
  const std::map<std::string, std::vector<std::string>> want = {
      {"Ann One", {"Fax to 555-0001: queued", "Fax to 555-0001: sent"}},
      {"Bo Two", {"Fax to 555-0002: queued", "Fax to 555-0002: sent"}},
      {"Cy Three", {"Fax to 555-0003: queued", "Fax to 555-0003: held"}}};
  uint64_t total = 0;
  {
    const std::string root = work.file("whole");
    prepare(root);
    if (HasFatalFailure()) return;
    const ProgramResult r = send(root, {"RELAYDOC_TEST_OPS_FILE=" + root + "/ops"});
    ASSERT_EQ(r.exit_code, 4) << r.err;  // one job held
    total = std::stoull(file_text(root + "/ops"));
    const ReceiptCensus c = take_receipt_census(msg.id(root));
    EXPECT_EQ(c.subjects, want);
    EXPECT_TRUE(receipt_problems(root, c).empty()) << joined(receipt_problems(root, c));
  }
  ASSERT_GT(total, 20u);
  int tried = 0, stored = 0;
  for (uint64_t k = 1; k <= total; ++k) {
    SCOPED_TRACE("relaydoc-send crash before operation " + std::to_string(k) + " of " +
                 std::to_string(total));
    const std::string root = work.file("k" + std::to_string(k));
    prepare(root);
    if (HasFatalFailure()) return;
    ASSERT_EQ(send(root, {"RELAYDOC_TEST_CRASH_AT=" + std::to_string(k)}).exit_code, 86);
    const TriedLeft left = tried_left(root, msg.id(root));
    tried += left.tried;
    stored += left.stored;
    const ProgramResult after = send(root, {});
    EXPECT_TRUE(after.exit_code == 0 || after.exit_code == 4) << after.err;
    const ReceiptCensus c = take_receipt_census(msg.id(root));
    EXPECT_EQ(c.subjects, want);
    const std::vector<std::string> problems = receipt_problems(root, c);
    EXPECT_TRUE(problems.empty()) << joined(problems);
    fs::remove_all(root);
    if (HasFailure()) break;
  }
  std::cout << "[ crash    ] relaydoc-send with receipts: " << total
            << " operations, each a crash point; " << tried << " receipts left tried (" << stored
            << " of them stored already)\n";
  EXPECT_GT(stored, 0) << "no crash came between a store and its record";
}

// A *.MSG area under root holding one netmail request of Ann Asker for `number`.
void one_request_area(const std::string& root, const std::string& number) {
  create_area(kFormats[3], root);
  store_requests(kFormats[3].id(root),
                 {{"Ann Asker", "ZOZORUR: " + number + " / Prices", "2:280/7", "2:280/7 5", "a"}});
}

// relaydoc-send with `words` in root, at 11:00.
ProgramResult send_in(const std::string& root, const std::vector<std::string>& words) {
  std::vector<std::string> args{"/Q"};
  args.insert(args.end(), words.begin(), words.end());
  return run_program(send_program(), root, args,
                     {"RELAYDOC=" + root + "/", "RELAYDOC_TEST_CLOCK=2026-12-22 11:00:00.00"});
}

// A held job released with a corrected number, then sent: held, queued and sent, each once,
// whatever runs of both programs follow.
TEST(ReceiptsOfSend, AReleasedJobTellsItsRequesterOnce) {
  ScratchDir work;
  const std::string root = work.path();
  const Format& msg = kFormats[3];
  one_request_area(root, "777-2345");
  if (HasFatalFailure()) return;
  write_text(root + "/stand-in", "#!/bin/sh\nexit 0\n");
  chmod((root + "/stand-in").c_str(), 0755);
  write_receipt_config(root, msg.id(root),
                       "SENDER=COMMAND\r\nSENDCOMMAND=" + root + "/stand-in %N %F\r\n");
  auto send = [&](const std::vector<std::string>& words) { return send_in(root, words); };
  ASSERT_EQ(relaydoc(root).exit_code, 0);
  const std::vector<std::string> held = list_dir(root + "/hold");
  ASSERT_EQ(held.size(), 1u);
  ProgramResult r = send({"hold", "release", held[0], "--phone", "555-2345"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(take_receipt_census(msg.id(root)).subjects,
            (std::map<std::string, std::vector<std::string>>{
                {"Ann Asker", {"Fax to 777-2345: held", "Fax to 555-2345: queued"}}}));
  for (int round = 0; round < 2; ++round) {
    r = send({});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(relaydoc(root, "2026-12-22 12:00:00.00").exit_code, 0);
  }
  const ReceiptCensus c = take_receipt_census(msg.id(root));
  EXPECT_EQ(c.subjects,
            (std::map<std::string, std::vector<std::string>>{
                {"Ann Asker",
                 {"Fax to 777-2345: held", "Fax to 555-2345: queued", "Fax to 555-2345: sent"}}}));
  const std::vector<std::string> problems = receipt_problems(root, c);
  EXPECT_TRUE(problems.empty()) << joined(problems);
}

// A job that failed at the sender, retried, and then sent: queued, failed, queued again and
// sent, each once, each with a MSGID of its own.
TEST(ReceiptsOfSend, ARetriedJobTellsEachTimeOnce) {
  ScratchDir work;
  const std::string root = work.path();
  const Format& msg = kFormats[3];
  one_request_area(root, "555-2345");
  if (HasFatalFailure()) return;
  make_dir(root + "/sent");
  make_dir(root + "/answers");
  write_text(root + "/sender", "#!/bin/sh\necho \"job id: J$1\"\n");
  write_text(root + "/status",
             "#!/bin/sh\ncat " + root + "/answers/$1 2>/dev/null || echo pending\n");
  for (const char* program : {"/sender", "/status"}) chmod((root + program).c_str(), 0755);
  write_receipt_config(root, msg.id(root),
                       "SENDER=COMMAND\r\nSENDCOMMAND=" + root + "/sender %N %F\r\nSTATUSCOMMAND=" +
                           root + "/status %J\r\nSENTDIR=" + root + "/sent/\r\n");
  auto send = [&](const std::vector<std::string>& words) { return send_in(root, words); };
  ASSERT_EQ(relaydoc(root).exit_code, 0);
  ASSERT_EQ(send({}).exit_code, 0);  // handed over, pending
  write_text(root + "/answers/J5552345", "failed no answer\n");
  EXPECT_EQ(send({}).exit_code, 4);  // failed
  const std::vector<std::string> sent = list_dir(root + "/sent");
  ASSERT_EQ(sent.size(), 1u);
  ProgramResult r = send({"queue", "retry", sent[0]});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::remove((root + "/answers/J5552345").c_str());
  ASSERT_EQ(send({}).exit_code, 0);  // handed over again, pending
  write_text(root + "/answers/J5552345", "sent 2\n");
  ASSERT_EQ(send({}).exit_code, 0);
  ASSERT_EQ(send({}).exit_code, 0);
  const ReceiptCensus c = take_receipt_census(msg.id(root));
  EXPECT_EQ(c.subjects, (std::map<std::string, std::vector<std::string>>{
                            {"Ann Asker",
                             {"Fax to 555-2345: queued", "Fax to 555-2345: failed",
                              "Fax to 555-2345: queued", "Fax to 555-2345: sent"}}}));
  EXPECT_EQ(c.msgids.size(), 4u);
  const std::vector<std::string> problems = receipt_problems(root, c);
  EXPECT_TRUE(problems.empty()) << joined(problems);
}

INSTANTIATE_TEST_SUITE_P(Formats, Receipts, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
