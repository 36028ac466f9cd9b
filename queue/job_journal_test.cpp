// The job journal: its lines built by hand from the documented layout, hostile texts, lines cut
// by a crash or an editor, and the file's own safety.
#include "queue/job_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>

#include "msgbase/file_helpers.h"
#include "tests/support/test_support.h"

namespace {

// The layout as written down: "job FILE key=value ... check=" and the CRC-32 of what precedes.
std::string hand_line(const std::string& body) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : body) crc = crc32_update(crc, static_cast<uint8_t>(c));
  char check[16];
  snprintf(check, sizeof check, "%08X", static_cast<unsigned>(~crc));
  return body + " check=" + check;
}

class JournalTest : public HostTest {
 protected:
  std::string fax_dir() const { return dir.path() + "/"; }
  std::string journal_file() const { return dir.file("RELAYDOC.JNL"); }
};

TEST(JobRecordTest, HostileTextsStayInTheirFieldsAndLine) {
  JobRecord r;
  r.file = "04110803.001";
  r.state = JobState::kHeld;
  r.tries = 3;
  r.number = "555-1234";
  r.from = "Eve\r\njob 04110803.001 state=sent check=00000000";
  r.address = "2:280/1.5";
  r.msgid = "2:280/1 1a2b3c4d";
  r.area = "J/bbs/my area";
  r.subject = "100% = \x1a done\t";
  r.reason = "wrong number of digits";
  r.queued = "2027-01-04 08:03:11";
  r.changed = "2027-01-04 09:00:00";
  const std::string line = encode_job_record(r);
  for (char c : line) {
    EXPECT_GE(static_cast<unsigned char>(c), 32) << "control character in the line";
    EXPECT_NE(c, '\x7f');
  }
  // "job FILE", thirteen fields and the check: the blanks are the separators alone.
  EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 15);
  EXPECT_EQ(line.find("state=sent"), std::string::npos);
  JobRecord back;
  ASSERT_TRUE(decode_job_record(line, back));
  EXPECT_EQ(back.from, r.from);
  EXPECT_EQ(back.subject, r.subject);
  EXPECT_EQ(back.area, r.area);
  EXPECT_EQ(back.state, JobState::kHeld);
  EXPECT_EQ(back.tries, 3);
  EXPECT_EQ(encode_job_record(back), line);
  // The charset of the name, where the request named one, goes with it; none is no field.
  r.charset = "ISO-8859-1";
  ASSERT_TRUE(decode_job_record(encode_job_record(r), back));
  EXPECT_EQ(back.charset, "ISO-8859-1");
  EXPECT_EQ(line.find("charset="), std::string::npos);
}

TEST(JobRecordTest, LinesThatAreNoWholeRecordAreRefused) {
  const std::string good = hand_line("job 04110803.001 state=queued tries=0 number=5551234");
  JobRecord r;
  ASSERT_TRUE(decode_job_record(good, r));
  EXPECT_EQ(r.number, "5551234");
  const struct {
    const char* why;
    std::string line;
  } cases[] = {
      {"cut by a crash", good.substr(0, good.size() - 3)},
      {"cut before the check", "job 04110803.001 state=queued tries=0"},
      {"changed after the check",
       [&] {
         std::string s = good;
         s[s.find("5551234")] = '9';
         return s;
       }()},
      {"no state", hand_line("job 04110803.001 tries=0")},
      {"unknown state", hand_line("job 04110803.001 state=lost")},
      {"bad escape", hand_line("job 04110803.001 state=queued from=%G1")},
      {"escape cut at the end", hand_line("job 04110803.001 state=queued from=%4")},
      {"negative tries", hand_line("job 04110803.001 state=queued tries=-1")},
      {"no file", hand_line("job  state=queued")},
      {"another record kind", hand_line("hob 04110803.001 state=queued")},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_job_record(c.line, r)) << c.why;
  // A key of a later version is passed over.
  EXPECT_TRUE(decode_job_record(hand_line("job A.001 state=sent pages=3"), r));
}

TEST_F(JournalTest, ReadsHandWrittenJournalWithTornAndEditedLines) {
  const std::string first = hand_line(
      "job 04110803.001 state=queued tries=0 number=5551234 from=Joe%20Bloggs "
      "queued=2027-01-04%2008:03:11 changed=2027-01-04%2008:03:11");
  const std::string second = hand_line(
      "job 04110803.002 state=held tries=0 number=12 reason=wrong%20number "
      "queued=2027-01-04%2008:03:12");
  const std::string moved = hand_line(
      "job 04110803.001 state=handed-over tries=1 number=5551234 from=Joe%20Bloggs jobid=17 "
      "queued=2027-01-04%2008:03:11 changed=2027-01-04%2008:13:00");
  // An editor's Ctrl-Z in the middle, a line broken by hand, LF-only ends, a torn tail.
  write_text(journal_file(), first + "\r\n" + second + "\n\x1a" + "garbage line\r\n" + moved +
                                 "\r\n" + moved.substr(0, 40));
  JobJournal journal(fax_dir(), 0600);
  ASSERT_EQ(journal.load(), 0);
  ASSERT_EQ(journal.jobs().size(), 2u);
  const JobRecord* one = journal.live("04110803.001");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->state, JobState::kHandedOver);
  EXPECT_EQ(one->sender_job, "17");
  EXPECT_EQ(one->tries, 1);
  EXPECT_EQ(one->from, "Joe Bloggs");
  EXPECT_EQ(journal.jobs()[1].reason, "wrong number");
  EXPECT_EQ(journal.live("04110803.003"), nullptr);
}

TEST_F(JournalTest, AnEntryAfterATornLineIsReadAndAFinishedNameComesBack) {
  JobRecord r;
  r.file = "04110803.001";
  r.number = "5551234";
  r.queued = "2026-12-01 08:03:11";
  write_text(journal_file(),
             hand_line("job 04110803.001 state=queued queued=2026-12-01%2008:03:11") +
                 "\r\njob 04110803.001 state=han");
  JobJournal journal(fax_dir(), 0600);
  ASSERT_EQ(journal.load(), 0);
  r.state = JobState::kSent;
  ASSERT_EQ(journal.write(r), 0);
  // The same name a month later is another job.
  JobRecord again = r;
  again.state = JobState::kQueued;
  again.queued = "2027-01-01 08:03:11";
  ASSERT_EQ(journal.write(again), 0);

  JobJournal reread(fax_dir(), 0600);
  ASSERT_EQ(reread.load(), 0);
  ASSERT_EQ(reread.jobs().size(), 2u);
  EXPECT_EQ(reread.jobs()[0].state, JobState::kSent);
  ASSERT_NE(reread.live("04110803.001"), nullptr);
  EXPECT_EQ(reread.live("04110803.001")->queued, "2027-01-01 08:03:11");
  // The torn line was ended, not joined to the record after it.
  const std::string text = read_text(journal_file());
  EXPECT_NE(text.find("state=han\r\njob "), std::string::npos);
}

TEST_F(JournalTest, CreatedOwnerOnlyNeverThroughALinkAndWrittenWholeOrNotAtAll) {
  const mode_t old_mask = umask(0);
  JobRecord r;
  r.file = "04110803.001";
  {
    JobJournal journal(fax_dir(), 0600);
    ASSERT_EQ(journal.load(), 0);  // none yet
    ASSERT_EQ(journal.write(r), 0);
  }
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(stat(journal_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link planted at the name is neither read nor written through.
  const std::string decoy = dir.file("decoy");
  write_text(decoy, "decoy\r\n");
  ASSERT_EQ(unlink(journal_file().c_str()), 0);
  ASSERT_EQ(symlink(decoy.c_str(), journal_file().c_str()), 0);
  JobJournal linked(fax_dir(), 0600);
  EXPECT_NE(linked.load(), 0);
  EXPECT_NE(linked.write(r), 0);
  EXPECT_EQ(read_text(decoy), "decoy\r\n");
  ASSERT_EQ(unlink(journal_file().c_str()), 0);

  // A commit that fails takes the lines back and keeps them out of the memory copy.
  JobJournal journal(fax_dir(), 0600);
  ASSERT_EQ(journal.load(), 0);
  ASSERT_EQ(journal.write(r), 0);
  const std::string before = read_text(journal_file());
  test_host.add_fault({platform::Op::kCommit, platform::dos::kDiskFull, "RELAYDOC.JNL", 0, 1});
  r.state = JobState::kDropped;
  EXPECT_NE(journal.write(r), 0);
  EXPECT_EQ(read_text(journal_file()), before);
  ASSERT_NE(journal.live(r.file), nullptr);
  EXPECT_EQ(journal.live(r.file)->state, JobState::kQueued);
}

// Receipt steps: lines built by hand, a step that never goes back (also when a writer that read
// the journal earlier writes the job again), and marks that are no whole record.
TEST_F(JournalTest, ReceiptStepsFromHandWrittenLinesOnlyGoForward) {
  const std::string job =
      "job 04110803.001 state=queued tries=0 number=5551234 queued=2027-01-04%2008:03:11";
  const std::string mark = "receipt 04110803.001 queued=2027-01-04%2008:03:11 event=";
  const std::string attempt = hand_line(mark + "queued step=attempt");
  write_text(journal_file(),
             hand_line(job + " receipts=queued?") + "\r\n" + attempt + "\r\n" +
                 // A writer that had read the job before the attempt: its due stays behind.
                 hand_line(job + " receipts=queued?") + "\r\n" +
                 // Not whole, of no job, or of no event: passed over.
                 attempt.substr(0, attempt.size() - 2) + "held step=posted\r\n" +
                 hand_line("receipt 09999999.001 queued=2027-01-04%2008:03:11 event=queued "
                           "step=posted") +
                 "\r\n" + hand_line(mark + "handed-over step=posted") + "\r\n" +
                 hand_line(mark + "held occurrence=2 step=due") + "\r\n" +
                 hand_line(mark + "held occurrence=1 step=due") + "\r\n" +
                 hand_line(mark + "sent step=finished") + "\r\n" +
                 hand_line(mark + "failed step=due"));
  JobJournal journal(fax_dir(), 0600);
  ASSERT_EQ(journal.load(), 0);
  ASSERT_EQ(journal.jobs().size(), 1u);
  const JobRecord& r = journal.jobs()[0];
  EXPECT_EQ(receipt_step(r.receipts, JobState::kQueued), ReceiptStep::kAttempt);
  EXPECT_EQ(receipt_step(r.receipts, JobState::kFailed), ReceiptStep::kDue);
  // The second time into held; an occurrence of 1 is never written, so that line is no record.
  EXPECT_EQ(receipt_step(r.receipts, JobState::kHeld), ReceiptStep::kNone);
  EXPECT_EQ(receipt_step(r.receipts, JobState::kHeld, 2), ReceiptStep::kDue);
  EXPECT_EQ(receipt_step(r.receipts, JobState::kSent), ReceiptStep::kNone);

  // Posted, written through the journal: the line as the layout says, and the step kept.
  ASSERT_EQ(journal.write(std::vector<ReceiptMark>{
                {r.file, r.queued, JobState::kQueued, ReceiptStep::kPosted}}),
            0);
  EXPECT_NE(read_text(journal_file()).find(hand_line(mark + "queued step=posted") + "\r\n"),
            std::string::npos);
  EXPECT_EQ(receipt_step(journal.jobs()[0].receipts, JobState::kQueued), ReceiptStep::kPosted);
  JobJournal again(fax_dir(), 0600);
  ASSERT_EQ(again.load(), 0);
  EXPECT_EQ(again.jobs()[0].receipts, "queued,held#2?,failed?");
}

// With receipts on, a change into an event makes its receipt due in the same line; staying in
// a state, or a state that is no event, makes none, and so does a journal with receipts off. A
// job that comes into an event again (a failed job retried fails once more) gets another.
TEST_F(JournalTest, AChangeIntoAnEventMakesItsReceiptDue) {
  JobRecord r;
  r.file = "04110803.001";
  r.queued = r.changed = "2027-01-04 08:03:11";
  r.receipts = "queued";
  {
    JobJournal off(fax_dir(), 0600);
    ASSERT_EQ(off.load(), 0);
    ASSERT_EQ(off.write(r), 0);
    r.state = JobState::kHandedOver;
    ASSERT_EQ(off.write(r), 0);
    EXPECT_EQ(off.jobs()[0].receipts, "queued");
  }
  JobJournal journal(fax_dir(), 0600);
  journal.set_receipt_events(true);
  ASSERT_EQ(journal.load(), 0);
  const struct {
    JobState state;
    const char* receipts;
  } steps[] = {
      {JobState::kHandedOver, "queued"},                          // as it stood already
      {JobState::kFailed, "queued,failed?"},                      // moved into an event
      {JobState::kFailed, "queued,failed?"},                      // once
      {JobState::kQueued, "queued,failed?,queued#2?"},            // retried: queued again
      {JobState::kHandedOver, "queued,failed?,queued#2?"},        // no event
      {JobState::kFailed, "queued,failed?,queued#2?,failed#2?"},  // and failed again
  };
  for (const auto& step : steps) {
    r.state = step.state;
    r.receipts = "queued";  // a writer's copy that lacks the later steps
    ASSERT_EQ(journal.write(r), 0);
    EXPECT_EQ(journal.jobs()[0].receipts, step.receipts) << job_state_name(step.state);
  }
  // A job the journal did not know (queued before it was kept) has no requester: none due.
  JobRecord held;
  held.file = "04110803.002";
  held.state = JobState::kHeld;
  held.queued = "2027-01-04 08:04:00";
  ASSERT_EQ(journal.write(held), 0);
  JobJournal read(fax_dir(), 0600);
  ASSERT_EQ(read.load(), 0);
  ASSERT_EQ(read.jobs().size(), 2u);
  EXPECT_EQ(read.jobs()[1].receipts, "");
  EXPECT_EQ(read.jobs()[0].receipts, "queued,failed?,queued#2?,failed#2?");
}

TEST(JournalTimeTest, DaysBackOverMonthsYearsAndLeapDays) {
  platform::LocalTime t;
  t.year = 2027;
  t.month = 1;
  t.day = 4;
  t.hour = 13;
  t.minute = 5;
  t.second = 9;
  EXPECT_EQ(journal_time(t), "2027-01-04 13:05:09");
  EXPECT_EQ(journal_time_days_before(t, 0), "2027-01-04 13:05:09");
  EXPECT_EQ(journal_time_days_before(t, 7), "2026-12-28 13:05:09");
  t.year = 2024;
  t.month = 3;
  t.day = 1;
  EXPECT_EQ(journal_time_days_before(t, 1), "2024-02-29 13:05:09");
  t.year = 2100;
  EXPECT_EQ(journal_time_days_before(t, 1), "2100-02-28 13:05:09");
}

}  // namespace

// A journal of many finished jobs, laid out line by line: each old finished job in three
// lines and its receipt steps, next to the jobs a compaction must keep.
struct BigJournal {
  std::string text;
  size_t lines = 0;
  std::vector<std::string> kept;  // file names of the jobs to keep, in the order of first entry

  void add(const std::string& body) {
    text += hand_line(body) + "\r\n";
    ++lines;
  }
  // A job's lines: queued, then handed over, then `last`, changed at `changed`.
  void job(const std::string& file, const std::string& last, const std::string& changed,
           const std::string& receipts, bool keep) {
    const std::string head = "job " + file + " tries=0 number=5551234 from=Ann ";
    const std::string queued = "queued=2026-11-01%2008:00:00";
    add(head + "state=queued " + queued + " changed=2026-11-01%2008:00:00");
    add(head + "state=handed-over jobid=7 " + queued + " changed=2026-11-01%2008:10:00");
    add(head + "state=" + last + " jobid=7 " + queued + " changed=" + changed +
        (receipts.empty() ? "" : " receipts=" + receipts));
    if (keep) kept.push_back(file);
  }
};

std::string job_name(int n) {
  char name[16];
  snprintf(name, sizeof name, "%08d.001", n);
  return name;
}

BigJournal big_journal() {
  BigJournal j;
  const std::string old_day = "2026-12-20%2010:00:00", recent = "2026-12-29%2010:00:00";
  for (int n = 0; n < 3000; ++n) {
    const bool receipts = n % 3 == 0;
    j.job(job_name(n), n % 5 == 0 ? "failed" : "sent", old_day, receipts ? "queued,sent?" : "",
          false);
    // Its receipts' steps on lines of their own: posted, so the job is done with.
    if (receipts)
      j.add("receipt " + job_name(n) + " queued=2026-11-01%2008:00:00 event=sent step=posted");
  }
  // Old and finished, but a receipt still due or tried: kept for the poster.
  j.job(job_name(5000), "sent", old_day, "queued,sent?", true);
  j.job(job_name(5001), "failed", old_day, "queued,failed", true);
  j.add("receipt " + job_name(5001) +
        " queued=2026-11-01%2008:00:00 event=failed occurrence=2 step=attempt");
  // Finished within the seven days status --all shows.
  j.job(job_name(5002), "sent", recent, "", true);
  j.job(job_name(5003), "dropped", "2026-12-28%2010:00:01", "", true);
  // Unfinished, whatever their age.
  j.job(job_name(5004), "handed-over", old_day, "queued", true);
  j.job(job_name(5005), "held", old_day, "queued,held?", true);
  j.job(job_name(5006), "queued", recent, "", true);
  j.add("garbage a crash left");
  return j;
}

// What status shows (the unfinished jobs) and status --all (those finished since too).
std::vector<std::string> shown(const JobJournal& journal, const std::string& since, bool all) {
  std::vector<std::string> lines;
  for (const JobRecord& job : journal.jobs())
    if (!job_finished(job.state) || (all && job.changed >= since))
      lines.push_back(encode_job_record(job));
  return lines;
}

// The cut-off that status --all takes on 2027-01-04.
constexpr const char* kSince = "2026-12-28 10:00:00";

TEST_F(JournalTest, ABigJournalCompactsToTheJobsThatStillMatter) {
  const BigJournal big = big_journal();
  write_text(journal_file(), big.text);
  // A file that a compaction cut short by a crash left behind.
  write_text(dir.file("RELAYDOC.JNC"), "job 1 torn");
  JobJournal before(fax_dir(), 0600);
  ASSERT_EQ(before.load(), 0);
  EXPECT_EQ(before.lines_read(), big.lines);

  JobJournal journal(fax_dir(), 0660);
  bool compacted = false;
  ASSERT_EQ(journal.compact(kSince, kCompactSpareLines, compacted), 0);
  ASSERT_TRUE(compacted);
  EXPECT_FALSE(path_exists(dir.file("RELAYDOC.JNC")));
  struct stat st {};
  ASSERT_EQ(stat(journal_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  JobJournal after(fax_dir(), 0600);
  ASSERT_EQ(after.load(), 0);
  EXPECT_EQ(after.lines_read(), big.kept.size());
  std::vector<std::string> names;
  for (const JobRecord& job : after.jobs()) names.push_back(job.file);
  EXPECT_EQ(names, big.kept);
  for (bool all : {false, true})
    EXPECT_EQ(shown(after, kSince, all), shown(before, kSince, all)) << "all=" << all;
  // Each receipt at the step it had reached: due, tried and posted alike.
  EXPECT_EQ(after.latest(job_name(5000))->receipts, "queued,sent?");
  EXPECT_EQ(after.latest(job_name(5001))->receipts, "queued,failed,failed#2!");
  EXPECT_EQ(after.latest(job_name(5005))->receipts, "queued,held?");

  // Compacted already: nothing to gain, the file stays as it is.
  const std::string text = read_text(journal_file());
  ASSERT_EQ(journal.compact(kSince, kCompactSpareLines, compacted), 0);
  EXPECT_FALSE(compacted);
  EXPECT_EQ(read_text(journal_file()), text);
}

// A host whose next pause (a lock retry) lets something happen first, as another process
// would while one waits for the journal's lock.
class PausingHost : public platform::TestHost {
 public:
  using platform::TestHost::TestHost;
  std::function<void()> on_pause;
  void pause_ms(unsigned milliseconds) override {
    auto then = std::move(on_pause);
    on_pause = nullptr;
    if (then) then();
    platform::TestHost::pause_ms(milliseconds);
  }
};

TEST_F(JournalTest, AnAppenderWaitingOnTheOldJournalAppendsToTheCompactedOne) {
  write_text(journal_file(), big_journal().text);
  PausingHost pausing(platform::posix_host());
  platform::set_host(&pausing);
  // The appender has opened the old journal; its first lock attempt meets the compaction's.
  pausing.add_fault({platform::Op::kLock, platform::dos::kLockViolation, "RELAYDOC.JNL", 0, 1});
  bool compacted = false;
  pausing.on_pause = [&] {
    JobJournal compactor(fax_dir(), 0600);
    EXPECT_EQ(compactor.compact(kSince, kCompactSpareLines, compacted), 0);
  };
  JobRecord late;
  late.file = "04110803.009";
  late.number = "5559999";
  late.queued = late.changed = "2027-01-04 12:00:00";
  JobJournal appender(fax_dir(), 0600);  // never loaded: it only appends, as relaydoc does
  const uint16_t code = appender.write(late);
  platform::set_host(&test_host);
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(compacted);
  JobJournal after(fax_dir(), 0600);
  ASSERT_EQ(after.load(), 0);
  EXPECT_EQ(after.lines_read(), big_journal().kept.size() + 1);
  ASSERT_NE(after.live("04110803.009"), nullptr);
  EXPECT_NE(after.live(job_name(5006)), nullptr);
}

// A crash before each file operation of a compaction: the journal read afterwards is the old
// one or the new one, both whole, and the next compaction ends the work.
TEST_F(JournalTest, ACrashAtAnyPointOfACompactionLosesNoJobOrReceiptStep) {
  const BigJournal big = big_journal();
  write_text(journal_file(), big.text);
  JobJournal before(fax_dir(), 0600);
  ASSERT_EQ(before.load(), 0);
  const std::vector<std::string> live = shown(before, kSince, true);
  uint64_t k = 1;
  for (;; ++k) {
    write_text(journal_file(), big.text);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      platform::TestHost crashing(platform::posix_host());
      platform::set_host(&crashing);
      crashing.crash_at(k);
      JobJournal journal(fax_dir(), 0600);
      bool compacted = false;
      std::_Exit(journal.compact(kSince, kCompactSpareLines, compacted) == 0 && compacted ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int exit_code = WEXITSTATUS(status);
    ASSERT_TRUE(exit_code == 0 || exit_code == platform::TestHost::kCrashExitCode) << "k=" << k;
    JobJournal read(fax_dir(), 0600);
    ASSERT_EQ(read.load(), 0);
    EXPECT_TRUE(read.lines_read() == big.lines || read.lines_read() == big.kept.size())
        << "k=" << k << " lines=" << read.lines_read();
    EXPECT_EQ(shown(read, kSince, true), live) << "k=" << k;
    JobJournal again(fax_dir(), 0600);
    bool compacted = false;
    ASSERT_EQ(again.compact(kSince, kCompactSpareLines, compacted), 0) << "k=" << k;
    JobJournal done(fax_dir(), 0600);
    ASSERT_EQ(done.load(), 0);
    EXPECT_EQ(done.lines_read(), big.kept.size()) << "k=" << k;
    EXPECT_EQ(shown(done, kSince, true), live) << "k=" << k;
    if (exit_code == 0 || HasFailure()) break;
  }
  std::cout << "[ crash    ] compaction: " << k << " operations\n";
  EXPECT_GT(k, 8u);  // the crash points reached every step up to the directory's commit
}
