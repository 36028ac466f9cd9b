// What relaydoc-send reads from the senders: the job id of a hand-over, HylaFAX's faxstat
// listings, mgetty-fax's job directories and STATUSCOMMAND's answers.
#include "tools/send/sender_follow.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

DeliverySettings sender(const std::string& name) {
  DeliverySettings s;
  s.sender = name;
  return s;
}

TEST(SenderJobId, EachSendersAnswer) {
  const struct {
    const char* sender;
    std::string output, id;
  } rows[] = {
      // sendfax as it answers on this host.
      {"HYLAFAX", "request id is 2 (group id 2) for host localhost (1 file)\n", "2"},
      {"HYLAFAX", "request id is 1234 (group id 1234) for host fax:4559 (3 files)\r\n", "1234"},
      {"HYLAFAX", "nothing of the kind\n", ""},
      // faxspool: the job directory that faxq-helper made.
      {"MGETTY",
       "sending fax to '5550142' using phone number '5550142'...\n"
       "spooling to /tmp/tmp.kX9 (->F000017)...\nspooling f1.g3...\n"
       "\nFax queued successfully, 2 pages to 5550142.\n",
       "F000017"},
      {"MGETTY", "spooling to /tmp/x (->../../etc)...\n", ""},
      // COMMAND: the last "job id:" line, in any case.
      {"COMMAND", "queued\njob id: a-17\nJob ID:  B.18 (second try)\ndone\n", "B.18"},
      {"COMMAND", "  job id: 42\r\n", "42"},
      {"COMMAND", "42\n", ""},
      // An id becomes an argument and a path: nothing an option or a path could be made of.
      {"COMMAND", "job id: -rf\n", ""},
      {"COMMAND", "job id: ../x\n", ""},
      {"COMMAND", "job id: a;b\n", ""},
      {"COMMAND", "job id: " + std::string(65, '7') + "\n", ""},
      {"EFAX", "request id is 2 (group id 2)\njob id: 3\n", ""},
  };
  for (const auto& r : rows)
    EXPECT_EQ(sender_job_id(sender(r.sender), r.output), r.id) << r.sender << ": " << r.output;
}

// faxstat -s and -d as HylaFAX's hfaxd answered on this host (CR at the end of a job line and
// of the server line), a done job among them.
TEST(Faxstat, JobsByTheirColumnTitles) {
  const std::string listing =
      "HylaFAX scheduler on vm: Running\r\n\n"
      "JID  Pri S  Owner Number       Pages Dials     TTS Status\n"
      "1    127 W   root 5550142       0:0   0:12         \r\n"
      "2    127 F   root 5550143       0:0   0:12         Job aborted by request\r\n"
      "9    127 D   root 5550144       3:3   1:12         \r\n"
      "12   127 D   root 5550145      10:12  2:12         \r\n";
  const std::map<std::string, SenderAnswer> jobs = parse_faxstat(listing);
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs.at("1").verdict, SenderVerdict::kPending);
  EXPECT_EQ(jobs.at("2").verdict, SenderVerdict::kFailed);
  EXPECT_EQ(jobs.at("2").reason, "Job aborted by request");
  EXPECT_EQ(jobs.at("9").verdict, SenderVerdict::kSent);
  EXPECT_EQ(jobs.at("9").pages, "3");
  EXPECT_EQ(jobs.at("12").pages, "10");
  // Without jobs faxstat prints no title line.
  EXPECT_TRUE(parse_faxstat("HylaFAX scheduler on vm: Running\r\n").empty());
  // A JobFmt of the sysop's own, the columns in another order.
  const std::map<std::string, SenderAnswer> own =
      parse_faxstat("S  JID Pages Status\nF  7     0:2 Busy signal detected\nD  8     2:2\n");
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own.at("7").reason, "Busy signal detected");
  EXPECT_EQ(own.at("8").pages, "2");
}

// An outgoing queue of mgetty-fax laid out as faxspool and faxrunq leave it.
TEST(MgettyQueue, EachJobDirectoryAsFaxrunqLeavesIt) {
  ScratchDir q;
  const std::string out = q.path() + "/outgoing";
  make_dir(out);
  for (const char* job : {"F000001", "F000002", "F000003", "F000005"}) make_dir(out + "/" + job);
  write_text(out + "/F000001/JOB", "phone 5550142\r\npages f1.g3 f2.g3\n");
  write_text(
      out + "/F000002/JOB.done",
      "phone 5550142\npages f1.g3 f2.g3 f3.g3\nStatus Mon Jan 4 10:00:00 UTC 2027 successfully "
      "sent\n");
  write_text(out + "/F000003/JOB.suspended",
             "phone 5550142\npages f1.g3\nStatus Mon Jan 4 10:00:00 UTC 2027 failed, exit(11): "
             "no carrier\nStatus Mon Jan 4 10:30:00 UTC 2027 job suspended: too many tries\n");
  const struct {
    const char* job;
    SenderVerdict verdict;
    std::string reason, pages;
  } rows[] = {
      {"F000001", SenderVerdict::kPending, "", ""},
      {"F000002", SenderVerdict::kSent, "", "3"},
      {"F000003", SenderVerdict::kFailed,
       "Mon Jan 4 10:30:00 UTC 2027 job suspended: too many tries", ""},
      {"F000004", SenderVerdict::kFailed, "removed from the mgetty-fax queue", ""},
      // Still being spooled: no JOB file yet.
      {"F000005", SenderVerdict::kPending, "", ""},
  };
  for (const auto& r : rows) {
    SenderAnswer a;
    ASSERT_TRUE(mgetty_job_state(out, r.job, a)) << r.job;
    EXPECT_EQ(a.verdict, r.verdict) << r.job;
    EXPECT_EQ(a.reason, r.reason) << r.job;
    EXPECT_EQ(a.pages, r.pages) << r.job;
  }
  // No queue to look at, or an id that leaves it: no answer, never "removed".
  SenderAnswer a;
  EXPECT_FALSE(mgetty_job_state(q.path() + "/none", "F000001", a));
  EXPECT_FALSE(mgetty_job_state(out, "../outgoing", a));
  EXPECT_FALSE(mgetty_job_state(out, "", a));
}

TEST(StatusAnswer, SentFailedOrPending) {
  const struct {
    std::string output;
    bool read;
    SenderVerdict verdict;
    std::string reason, pages;
  } rows[] = {
      {"sent\n", true, SenderVerdict::kSent, "", ""},
      {"\n  SENT 4\r\n", true, SenderVerdict::kSent, "", "4"},
      {"failed no answer after 3 dials\n", true, SenderVerdict::kFailed, "no answer after 3 dials",
       ""},
      {"Failed\n", true, SenderVerdict::kFailed, "failed at the sender", ""},
      {"pending\nsent\n", true, SenderVerdict::kPending, "", ""},
      {"", false, SenderVerdict::kPending, "", ""},
      {"sent four\n", false, SenderVerdict::kSent, "", ""},
      {"pending 2\n", false, SenderVerdict::kPending, "", ""},
      {"ok\n", false, SenderVerdict::kPending, "", ""},
  };
  for (const auto& r : rows) {
    SenderAnswer a;
    EXPECT_EQ(parse_status_answer(r.output, a), r.read) << r.output;
    if (!r.read) continue;
    EXPECT_EQ(a.verdict, r.verdict) << r.output;
    EXPECT_EQ(a.reason, r.reason) << r.output;
    EXPECT_EQ(a.pages, r.pages) << r.output;
  }
}

}  // namespace
