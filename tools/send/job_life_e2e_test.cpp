// The life of fax jobs with a command sender, over three rounds of relaydoc and relaydoc-send:
// each job's states in the journal and in status after every round, and each event once in the
// journal and the log. Without STATUSCOMMAND the command's exit code 0 is sent; with it, the
// jobs are followed until the status command says sent or failed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "tools/send/job_life_table.h"

namespace {

struct Round {
  std::vector<std::string> requests;           // posted before the round's relaydoc
  std::map<std::string, std::string> answers;  // job id -> the status command's answer
  bool status_first = false;                   // status runs before relaydoc-send
  int exit_code = 0;                           // of the round's relaydoc-send
  std::map<std::string, std::string> states;   // number -> state after the round
  // number -> the receipts in the netmail area after the round, each event once
  std::map<std::string, std::vector<std::string>> receipts;
};

struct CommandLife : LifeDir {
  explicit CommandLife(bool with_status)
      : LifeDir("SENDER=COMMAND\r\nSENDCOMMAND=" + std::string() + "\r\n") {
    make_dir(root + "/answers");
    // The sender takes every job and prints its job id after a line of its own.
    write_text(root + "/sender", "#!/bin/sh\necho \"$1\" >> " + root +
                                     "/calls.txt\necho \"queued for $1\"\necho \"job id: J$1\"\n");
    // The status command says what answers/ID holds, else pending; it notes whom it was asked.
    write_text(root + "/status", "#!/bin/sh\necho \"$1\" >> " + root + "/asked.txt\nif [ -f " +
                                     root + "/answers/$1 ]; then cat " + root +
                                     "/answers/$1; else echo pending; fi\n");
    for (const char* program : {"/sender", "/status"}) chmod((root + program).c_str(), 0755);
    std::string ini = read_text(root + "/RELAYDOC.INI");
    ini.replace(ini.find("SENDCOMMAND=\r\n"), 14,
                "SENDCOMMAND=" + root + "/sender %N %F\r\n" +
                    (with_status ? "STATUSCOMMAND=" + root + "/status %J\r\n" : ""));
    write_text(root + "/RELAYDOC.INI", ini);
  }
  std::string calls() const {
    return path_exists(root + "/calls.txt") ? read_text(root + "/calls.txt") : "";
  }
  std::string asked() const {
    return path_exists(root + "/asked.txt") ? read_text(root + "/asked.txt") : "";
  }
};

void live_through(CommandLife& d, const std::vector<Round>& rounds) {
  for (size_t i = 0; i < rounds.size(); ++i) {
    const Round& round = rounds[i];
    const int n = static_cast<int>(i) + 1;
    SCOPED_TRACE("round " + std::to_string(n));
    for (const auto& [id, answer] : round.answers) write_text(d.root + "/answers/" + id, answer);
    for (const std::string& number : round.requests) d.request(number);
    if (round.status_first) {
      EXPECT_EQ(d.send(n, {"status"}).exit_code, 0);
    }
    const CommandResult exported = d.relaydoc(n);
    EXPECT_EQ(exported.exit_code, 0) << exported.err;
    const CommandResult sent = d.send(n);
    EXPECT_EQ(sent.exit_code, round.exit_code) << sent.err << d.log();
    const CommandResult status = d.send(n, {"status", "--all"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_EQ(status_states(status.out), round.states) << status.out;
    std::map<std::string, std::string> on_record;
    for (const auto& [number, life] : journal_lives(d.journal()))
      on_record[number] = life.states.back();
    EXPECT_EQ(on_record, round.states) << d.journal();
    const ReceiptLives receipts = receipt_lives(d.root);
    EXPECT_EQ(receipts.events, round.receipts);
    EXPECT_TRUE(receipts.problems.empty()) << testing::PrintToString(receipts.problems);
  }
}

TEST(JobLife, CommandWithoutStatusCommandIsSentWhenItTakesTheJob) {
  CommandLife d(false);
  live_through(
      d, {
             {{"5550001"}, {}, false, 0, {{"5550001", "sent"}}, {{"5550001", {"queued", "sent"}}}},
             {{"5550002"},
              {},
              false,
              0,
              {{"5550001", "sent"}, {"5550002", "sent"}},
              {{"5550001", {"queued", "sent"}}, {"5550002", {"queued", "sent"}}}},
             {{},
              {},
              false,
              0,
              {{"5550001", "sent"}, {"5550002", "sent"}},
              {{"5550001", {"queued", "sent"}}, {"5550002", {"queued", "sent"}}}},
         });
  for (const auto& [number, life] : journal_lives(d.journal())) {
    EXPECT_EQ(life.states, (std::vector<std::string>{"queued", "sent"})) << number;
    EXPECT_EQ(journal_value(life.last, "jobid"), "J" + number);
    EXPECT_EQ(times_in(d.log(), "Fax sent to sender: " + number + " "), 1) << d.log();
    EXPECT_EQ(times_in(d.log(), "Fax sent: " + number + " "), 1) << d.log();
  }
  EXPECT_EQ(d.asked(), "") << "no status command is set";
}

TEST(JobLife, CommandWithStatusCommandIsFollowedToItsEnd) {
  CommandLife d(true);
  live_through(
      d,
      {
          // Taken, and pending at the sender.
          {{"5550011", "5550012", "5550013"},
           {},
           false,
           0,
           {{"5550011", "handed-over"}, {"5550012", "handed-over"}, {"5550013", "handed-over"}},
           {{"5550011", {"queued"}}, {"5550012", {"queued"}}, {"5550013", {"queued"}}}},
          // One sent, one failed (exit 4: a fax did not go), one still pending; a new one.
          {{"5550014"},
           {{"J5550011", "sent 2\n"}, {"J5550012", "failed no answer after 3 dials\n"}},
           false,
           4,
           {{"5550011", "sent"},
            {"5550012", "failed"},
            {"5550013", "handed-over"},
            {"5550014", "handed-over"}},
           {{"5550011", {"queued", "sent"}},
            {"5550012", {"queued", "failed"}},
            {"5550013", {"queued"}},
            {"5550014", {"queued"}}}},
          // Learnt by status before the send run: the run has nothing left to learn.
          {{},
           {{"J5550013", "sent\n"}, {"J5550014", "SENT 1\n"}},
           true,
           0,
           {{"5550011", "sent"}, {"5550012", "failed"}, {"5550013", "sent"}, {"5550014", "sent"}},
           {{"5550011", {"queued", "sent"}},
            {"5550012", {"queued", "failed"}},
            {"5550013", {"queued", "sent"}},
            {"5550014", {"queued", "sent"}}}},
      });
  const std::map<std::string, JobLife> lives = journal_lives(d.journal());
  const std::map<std::string, std::vector<std::string>> want = {
      {"5550011", {"queued", "handed-over", "sent"}},
      {"5550012", {"queued", "handed-over", "failed"}},
      {"5550013", {"queued", "handed-over", "sent"}},
      {"5550014", {"queued", "handed-over", "sent"}}};
  for (const auto& [number, states] : want) {
    SCOPED_TRACE(number);
    ASSERT_EQ(lives.count(number), 1u);
    EXPECT_EQ(lives.at(number).states, states);
    EXPECT_EQ(times_in(d.log(), "Fax sent to sender: " + number + " "), 1) << d.log();
    const bool sent = states.back() == "sent";
    EXPECT_EQ(times_in(d.log(), "Fax sent: " + number + " "), sent ? 1 : 0) << d.log();
    EXPECT_EQ(times_in(d.log(), "Fax failed: " + number + " "), sent ? 0 : 1) << d.log();
  }
  EXPECT_EQ(journal_value(lives.at("5550011").last, "pages"), "2");
  EXPECT_EQ(journal_value(lives.at("5550014").last, "pages"), "1");
  EXPECT_EQ(journal_value(lives.at("5550012").last, "reason"), "no%20answer%20after%203%20dials");
  EXPECT_NE(d.log().find("Fax failed: 5550012 22113015.002: no answer after 3 dials"),
            std::string::npos)
      << d.log();
  // Asked by every send run and status until its end (each round runs both), never after.
  EXPECT_EQ(times_in(d.asked(), "J5550011\n"), 3) << d.asked();
  EXPECT_EQ(times_in(d.asked(), "J5550012\n"), 3) << d.asked();
  EXPECT_EQ(times_in(d.asked(), "J5550013\n"), 5) << d.asked();
  EXPECT_EQ(times_in(d.asked(), "J5550014\n"), 3) << d.asked();
}

// A status command that fails, hangs or says something else changes no job: the run says so
// and ends with 4; the next answer that reads is taken.
TEST(JobLife, AStatusCommandThatDoesNotAnswerChangesNothing) {
  CommandLife d(true);
  d.request("5550021");
  ASSERT_EQ(d.relaydoc(1).exit_code, 0);
  ASSERT_EQ(d.send(1).exit_code, 0);
  std::string ini = read_text(d.root + "/RELAYDOC.INI");
  write_text(d.root + "/RELAYDOC.INI", ini + "SENDTIMEOUT=1\r\n");
  const struct {
    std::string answer, says;
  } rows[] = {
      {"maybe\n", "Status command answered neither sent, failed nor pending for 5550021"},
      {"#!/bin/sh\necho 'cannot reach the fax server' >&2\nexit 2\n",
       "Status command exit code 2: cannot reach the fax server"},
      {"#!/bin/sh\nsleep 30\n", "Status command stopped after 1 s: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer);
    if (row.answer.rfind("#!", 0) == 0) {
      write_text(d.root + "/status", row.answer);
    } else {
      write_text(d.root + "/answers/J5550021", row.answer);
    }
    const CommandResult r = d.send(2);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
    EXPECT_EQ(journal_lives(d.journal())["5550021"].states,
              (std::vector<std::string>{"queued", "handed-over"}));
  }
}

// The journal steers every job: relaydoc-send obeys one of its own user (or root) or of
// QUEUEOWNER, never one that others may write. The other user is a chown'ed decoy. A refused
// journal stops the run with nothing handed over and nothing lost: once it is in order again,
// the job goes.
TEST(JobLife, TheJournalIsObeyedOnlyFromItsOwners) {
  const struct {
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string keys;
    std::string refusal;  // empty: obeyed
  } rows[] = {
      {0, 0, 0600, "", ""},
      {12345, 0, 0640, "", "journal file owned by uid 12345"},
      {12345, 0, 0640, "QUEUEOWNER=12345\r\n", ""},
      {12345, 23456, 0660, "QUEUEOWNER=:23456\r\n", ""},
      {12345, 23456, 0660, "QUEUEOWNER=:23457\r\n", "journal file owned by uid 12345"},
      {0, 0, 0606, "", "journal file writable by others"},
      {12345, 0, 0646, "QUEUEOWNER=12345\r\n", "journal file writable by others"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.keys + " uid " + std::to_string(row.owner) + " mode " +
                 std::to_string(row.mode));
    CommandLife d(false);
    write_text(d.root + "/RELAYDOC.INI", read_text(d.root + "/RELAYDOC.INI") + row.keys);
    d.request("5550031");
    ASSERT_EQ(d.relaydoc(1).exit_code, 0);
    const std::string journal = d.root + "/RELAYDOC.JNL";
    ASSERT_EQ(::chown(journal.c_str(), row.owner, row.group), 0);
    ASSERT_EQ(::chmod(journal.c_str(), row.mode), 0);
    const CommandResult r = d.send(1);
    const std::vector<std::string> states = journal_lives(d.journal())["5550031"].states;
    if (row.refusal.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(states, (std::vector<std::string>{"queued", "sent"}));
      continue;
    }
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.err.find("Journal refused, " + row.refusal + ": " + journal), std::string::npos)
        << r.err;
    EXPECT_EQ(states, std::vector<std::string>{"queued"});
    EXPECT_EQ(list_dir(d.root + "/out").size(), 1u) << "nothing handed over";
    EXPECT_NE(d.send(1, {"status"}).exit_code, 0);
    ASSERT_EQ(::chown(journal.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
    EXPECT_EQ(d.send(2).exit_code, 0);
    EXPECT_EQ(journal_lives(d.journal())["5550031"].states,
              (std::vector<std::string>{"queued", "sent"}));
  }
}

// queue retry of a job that failed at the sender: its fax file back from SENTDIR into FAXOUT,
// its batch line, queued on record with its tries given back; the next run hands it over anew.
// Cut short at any file operation and run again, it queues the job once; without its file in
// SENTDIR it says so and changes nothing.
TEST(JobLife, QueueRetryQueuesAFailedJobAgain) {
  const std::string name = "22113015.001";
  auto failed_job = [&name](CommandLife& d, bool kept) {
    d.request("5550041");
    ASSERT_EQ(d.relaydoc(1).exit_code, 0);
    ASSERT_EQ(d.send(1).exit_code, 0);
    write_text(d.root + "/answers/J5550041", "failed busy\n");
    ASSERT_EQ(d.send(2).exit_code, 4);
    ASSERT_EQ(journal_lives(d.journal())["5550041"].states.back(), "failed");
    ASSERT_EQ(path_exists(d.root + "/sent/" + name), kept);
  };
  auto with_sent_dir = [](CommandLife& d) {
    make_dir(d.root + "/sent");
    write_text(d.root + "/RELAYDOC.INI",
               read_text(d.root + "/RELAYDOC.INI") + "SENTDIR=" + d.root + "/sent/\r\n");
  };
  {
    CommandLife d(true);
    with_sent_dir(d);
    failed_job(d, true);
    // A newer fax file of the same name, for another number, stays where it is.
    std::filesystem::rename(d.root + "/sent/" + name, d.root + "/sent/" + name + ".1");
    write_text(d.root + "/sent/" + name + ".2",
               "Date : 12/21/26 09:15\r\nFrom : A\r\nTo   : B\r\nPhone: 5559999\r\n");
    const CommandResult r =
        run_program(build_dir() + "/relaydoc-send", d.root, {"queue", "retry", name},
                    {"RELAYDOC=" + d.root + "/", LifeDir::clock(2)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("\nFailed fax queued again: 5550041 " + name + "\n")) << r.out;
    EXPECT_NE(d.log().find("Failed fax queued again: 5550041 " + name), std::string::npos);
    EXPECT_EQ(list_dir(d.root + "/out"), std::vector<std::string>{name});
    EXPECT_EQ(list_dir(d.root + "/sent"), std::vector<std::string>{name + ".2"});
    EXPECT_EQ(read_text(d.root + "/SENDFAX.BAT"),
              "@Call SENDFAX " + d.root + "/out/" + name + " 5550041\r\n");
    const JobLife queued = journal_lives(d.journal())["5550041"];
    EXPECT_EQ(journal_value(queued.last, "state"), "queued");
    EXPECT_EQ(journal_value(queued.last, "tries"), "0");
    EXPECT_EQ(journal_value(queued.last, "jobid"), "");
    write_text(d.root + "/answers/J5550041", "sent 1\n");
    EXPECT_EQ(d.send(3).exit_code, 0);
    EXPECT_EQ(journal_lives(d.journal())["5550041"].states,
              (std::vector<std::string>{"queued", "handed-over", "failed", "queued", "handed-over",
                                        "sent"}));
    EXPECT_EQ(d.calls(), "5550041\n5550041\n");
  }
  {
    // SENTDIR unset: the file went when the sender took it.
    CommandLife d(true);
    failed_job(d, false);
    const CommandResult r = d.send(2, {"queue", "retry", name});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_NE(r.err.find("The fax file of 5550041 " + name + " is not in SENTDIR"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(journal_lives(d.journal())["5550041"].states.back(), "failed");
    EXPECT_FALSE(path_exists(d.root + "/SENDFAX.BAT"));
  }
  int completed_at = 0;
  for (int k = 1; completed_at == 0 && k < 200; ++k) {
    SCOPED_TRACE("crash at " + std::to_string(k));
    CommandLife d(true);
    with_sent_dir(d);
    failed_job(d, true);
    if (d.send(2, {"queue", "retry", name}, {"RELAYDOC_TEST_CRASH_AT=" + std::to_string(k)})
            .exit_code != 86)
      completed_at = k;
    EXPECT_EQ(d.send(2, {"queue", "retry", name}).exit_code, 0);
    write_text(d.root + "/answers/J5550041", "sent\n");
    EXPECT_EQ(d.send(3).exit_code, 0);
    EXPECT_EQ(journal_lives(d.journal())["5550041"].states.back(), "sent");
    EXPECT_EQ(d.calls(), "5550041\n5550041\n") << "handed over once more, never twice";
    if (HasFailure()) break;
  }
  EXPECT_GT(completed_at, 1);
  std::cout << "[ crash    ] queue retry of a failed job: " << completed_at - 1
            << " crash points, each queued once\n";
}

// HylaFAX's listings as faxstat gives them, from a stand-in for it: a done queue longer than the
// 64 KB of output that a program run keeps is read whole (the done job at its end is sent), a
// job in neither queue failed, and a faxstat that cannot reach its server (it says so on its
// error output and ends with 0, as the real one does) changes nothing.
TEST(JobLife, HylafaxListingsAreReadWhole) {
  CommandLife d(true);
  for (const char* number : {"1999", "4242"}) d.request(number);
  write_text(d.root + "/RELAYDOC.INI", read_text(d.root + "/RELAYDOC.INI") + "DIGITS=4\r\n");
  ASSERT_EQ(d.relaydoc(1).exit_code, 0);
  // The command's job ids are the numbers: J1999 and J4242; as HylaFAX's they are the digits.
  write_text(d.root + "/sender", "#!/bin/sh\necho \"job id: $1\"\n");
  ASSERT_EQ(d.send(1).exit_code, 0);
  make_dir(d.root + "/bin");
  write_text(
      d.root + "/bin/faxstat",
      "#!/bin/sh\n[ -f " + d.root +
          "/faxstat-fails ] && { echo 'Can not reach service hylafax at host \"localhost\".' "
          ">&2; exit 0; }\n"
          "echo 'HylaFAX scheduler on vm: Running'\necho\n"
          "echo 'JID  Pri S  Owner Number       Pages Dials     TTS Status'\n"
          "if [ \"$1\" = -s ]; then s=W; else s=F; fi\n"
          "i=1; while [ $i -le 2000 ]; do [ $i -ne 1999 ] && "
          "printf '%-4d 127 %s   root 5550142       0:1   3:12         Busy signal detected\\r\\n' "
          "$i $s; i=$((i + 1)); done\n"
          "[ \"$1\" = -d ] && printf '1999 127 D   root 5551999       2:2   1:12         \\r\\n'\n"
          "exit 0\n");
  chmod((d.root + "/bin/faxstat").c_str(), 0755);
  std::string ini = read_text(d.root + "/RELAYDOC.INI");
  ini.replace(ini.find("SENDER=COMMAND"), 14, "SENDER=HYLAFAX");
  write_text(d.root + "/RELAYDOC.INI", ini);
  const std::string path = "PATH=" + d.root + "/bin:/usr/bin:/bin";
  ASSERT_GT(run_program(d.root + "/bin/faxstat", d.root, {"-d"}).out.size(), 64u * 1024);

  write_text(d.root + "/faxstat-fails", "");
  CommandResult r = d.send(2, {}, {path});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(r.err.find("faxstat answered nothing: Can not reach service hylafax"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(journal_lives(d.journal())["1999"].states.back(), "handed-over");

  std::filesystem::remove(d.root + "/faxstat-fails");
  r = d.send(3, {}, {path});
  EXPECT_EQ(r.exit_code, 4) << r.err;
  const std::map<std::string, JobLife> lives = journal_lives(d.journal());
  EXPECT_EQ(lives.at("1999").states, (std::vector<std::string>{"queued", "handed-over", "sent"}));
  EXPECT_EQ(journal_value(lives.at("1999").last, "pages"), "2");
  EXPECT_EQ(lives.at("4242").states, (std::vector<std::string>{"queued", "handed-over", "failed"}));
  EXPECT_EQ(journal_value(lives.at("4242").last, "reason"),
            "no%20longer%20in%20HylaFAX's%20queues");
  for (const std::string& name : list_dir(d.root))
    EXPECT_NE(name.rfind("RELAYSND.PGS", 0), 0u) << "the listings' scratch directory stays";
}

}  // namespace
