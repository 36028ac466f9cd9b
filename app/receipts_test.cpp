// Receipts: the keys and the search keys that would find a receipt, the body from a template
// with hostile values, and a post that the area refuses, taken up again by the next one.
#include "app/receipts.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/run_settings.h"
#include "msgbase/area_factory.h"
#include "tests/support/test_support.h"

namespace {

TEST(ReceiptSettingsTest, KeysAndSearchKeysThatWouldFindAReceipt) {
  const struct {
    const char* key;
    const char* value;
    bool refused;
  } keys[] = {
      {"RECEIPTS", "yes", false},         {"RECEIPTS", "NO", false},
      {"RECEIPTS", "maybe", true},        {"RECEIPTAREA", "F/var/spool/netmail", false},
      {"RECEIPTAREA", "X/nowhere", true}, {"RECEIPTFROM", "Fax Gateway", false},
  };
  for (const auto& k : keys) {
    RunSettings s;
    std::string shown;
    EXPECT_TRUE(apply_receipt_key(s, k.key, k.value, shown)) << k.key;
    EXPECT_EQ(!s.config_error.empty(), k.refused) << k.key << "=" << k.value;
    EXPECT_FALSE(shown.empty());
  }
  RunSettings other;
  std::string shown;
  EXPECT_FALSE(apply_receipt_key(other, "RECEIPTSX", "YES", shown));

  // The scan compares the key, upper-cased, with the subject's slice from its start column.
  const struct {
    const char* key;
    int16_t start;
    bool finds_receipts;
  } search[] = {
      {"ZOZORUR:", 1, false},  {"FAX", 1, true},     {"FAX TO", 1, true},
      {"FAX TO 555", 1, true}, {"FAX TX", 1, false}, {"TO ", 5, true},
      {"TO", 4, false},        {"555", 8, true},     {"X", 30, true},
  };
  for (const auto& k : search) {
    RunSettings s;
    s.search_key = k.key;
    s.key_start = k.start;
    EXPECT_EQ(receipt_settings_problem(s), "") << "receipts off";
    s.receipts.enabled = true;
    EXPECT_EQ(!receipt_settings_problem(s).empty(), k.finds_receipts) << k.key << " at " << k.start;
  }
}

JobRecord job_of_the_test() {
  JobRecord job;
  job.file = "22103015.001";
  job.state = JobState::kHeld;
  job.number = "777-1234";
  job.from = "Eve\r\x01REPLY: forged";
  job.subject = "Prices\x07";
  job.reason = "no local prefix";
  job.queued = "2026-12-22 10:30:15";
  job.changed = "2026-12-22 11:45:00";
  job.gateway = "2:280/1";
  return job;
}

// Every code, values with control characters (none starts a line of the receipt), a template
// line that would be a control line, and the built-in text of a job without a template.
TEST_F(HostTest, ReceiptBodyFromTheTemplate) {
  ReceiptSettings s;
  s.template_file = dir.file("RELAYDOC.RCP");
  write_text(s.template_file,
             "To $FN       : $PN       $EV\r\n\x01"
             "FLAGS DIR\r\nRe $SB\r\nWhy $RS\r\n"
             "$PG   pages $DS      $TA       $DL         $TD\r\n$XX and $$ stay\r\n");
  const JobRecord job = job_of_the_test();
  std::vector<std::string> lines;
  ASSERT_EQ(receipt_body(s, job, JobState::kHeld, lines), 0);
  // Each value fills its field (the code and the blanks after it) and is cut at its end.
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "To Eve??REPLY: 777-1234  held", "?FLAGS DIR", "Re Prices?", "Why no local prefix",
                "      pages 12-22-26 11:45 AM  12-22-2026  11:45:00", "$XX and $  stay"}));
  // A queued event has no reason, and its time is the job's first.
  ASSERT_EQ(receipt_body(s, job, JobState::kQueued, lines), 0);
  EXPECT_EQ(lines[3], "Why    ");
  EXPECT_EQ(lines[4], "      pages 12-22-26 10:30 AM  12-22-2026  10:30:15");

  s.template_file.clear();
  ASSERT_EQ(receipt_body(s, job, JobState::kHeld, lines), 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"Fax to  : 777-1234", "Subject : Prices?",
                                             "Event   : held", "Reason  : no local prefix",
                                             "Date    : 12-22-2026", "Time    : 11:45:00"}));
  s.template_file = dir.file("gone.RCP");
  EXPECT_NE(receipt_body(s, job, JobState::kHeld, lines), 0);

  EXPECT_EQ(receipt_subject(job, JobState::kHeld), "Fax to 777-1234: held");
  // The MSGID is the job's and the event's: the same in every run, another for another event.
  EXPECT_EQ(receipt_msgid(job, JobState::kHeld), receipt_msgid(job_of_the_test(), JobState::kHeld));
  EXPECT_NE(receipt_msgid(job, JobState::kHeld), receipt_msgid(job, JobState::kQueued));
  EXPECT_EQ(receipt_msgid(job, JobState::kHeld).rfind("2:280/1 ", 0), 0u);
}

// The area refuses the store: the receipt stays tried, the problem is said once, and the next
// post stores it once; a receipt the area holds already is only put on record. Only the area
// that the configuration names is written.
TEST_F(HostTest, ARefusedPostIsTakenUpByTheNext) {
  const std::string area = dir.file("netmail");
  make_dir(area);
  write_text(dir.file("RELAYDOC.JNL"), "");
  JobJournal journal(dir.path() + "/", 0600);
  ASSERT_EQ(journal.load(), 0);
  JobRecord job = job_of_the_test();
  job.area = "F" + area;
  job.receipts = "held?";
  ASSERT_EQ(journal.write(job), 0);
  ReceiptSettings s;
  s.enabled = true;
  std::vector<std::string> notes, problems;
  const ReceiptLog log{[&](const std::string& l) { notes.push_back(l); },
                       [&](const std::string& l) { problems.push_back(l); }};

  // A journal that names an area this configuration does not steers no write: the receipt
  // waits for the run whose configuration names that area.
  ReceiptTotals t = post_due_receipts(s, "F" + dir.file("other"), dir.path() + "/", 0600, log);
  EXPECT_EQ(t.posted + t.failed, 0);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(list_dir(area), std::vector<std::string>{});

  test_host.add_fault({platform::Op::kRename, platform::dos::kDiskFull, "", 0, 1});
  t = post_due_receipts(s, job.area, dir.path() + "/", 0600, log);
  EXPECT_EQ(t.posted, 0);
  EXPECT_EQ(t.failed, 1);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].rfind("Unable to post receipt held 777-1234 22103015.001 in F", 0), 0u)
      << problems[0];
  ASSERT_EQ(journal.load(), 0);
  EXPECT_EQ(journal.jobs()[0].receipts, "held!");

  t = post_due_receipts(s, job.area, dir.path() + "/", 0600, log);
  EXPECT_EQ(t.posted, 1);
  EXPECT_EQ(t.failed, 0);
  EXPECT_EQ(notes, std::vector<std::string>{"Receipt posted: held 777-1234 22103015.001"});
  ASSERT_EQ(journal.load(), 0);
  EXPECT_EQ(journal.jobs()[0].receipts, "held");
  EXPECT_EQ(list_dir(area), std::vector<std::string>{"2.msg"});

  // A journal that says tried, as a crash after the store leaves it: found, not stored again.
  write_text(dir.file("RELAYDOC.JNL"), "");
  job.receipts = "held!";
  JobJournal fresh(dir.path() + "/", 0600);
  ASSERT_EQ(fresh.write(job), 0);
  t = post_due_receipts(s, job.area, dir.path() + "/", 0600, log);
  EXPECT_EQ(t.posted, 1);
  EXPECT_EQ(list_dir(area), std::vector<std::string>{"2.msg"});
  ASSERT_EQ(journal.load(), 0);
  EXPECT_EQ(journal.jobs()[0].receipts, "held");
}

}  // namespace
