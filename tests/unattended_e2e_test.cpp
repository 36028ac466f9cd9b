// Unattended runs through build/relaydoc beside other programs: a fax sender that takes the
// batch file away while a run appends to it, two runs at once over one fax directory, links
// planted at the names a run writes, and a hold directory that fills up.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "tests/e2e_support.h"

namespace {

constexpr const char* kIni = "[FAXDIRS]\r\nMSGAREAID=Fmsgs\r\nFAXOUT=out/\r\nHOLDDIR=hold/\r\n";

class UnattendedE2e : public ::testing::Test {
 protected:
  UnattendedE2e() {
    for (const char* sub : {"msgs", "out", "hold"}) make_dir(dir.file(sub));
    write_text(dir.file("RELAYDOC.INI"), kIni);
  }
  void requests(const std::string& area, int first, int count) {
    for (int n = first; n < first + count; ++n) {
      StoredMessage m;
      m.subject = "ZOZORUR: 555-" + std::to_string(1000 + n);
      m.body = "Request " + std::to_string(n) + "\r";
      write_bytes(dir.file(area + "/" + std::to_string(n) + ".MSG"), stored_message(m));
    }
  }
  // Starts relaydoc without waiting; standard output and error go to `out`.
  pid_t start(const std::vector<std::string>& args, const std::string& out) {
    pid_t pid = fork();
    if (pid == 0) {
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      std::vector<std::string> argv_text = {relaydoc_program()};
      argv_text.insert(argv_text.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : argv_text) argv.push_back(a.data());
      argv.push_back(nullptr);
      unsetenv("RELAYDOC");
      setenv("RELAYDOC_TEST_CLOCK", "2026-12-22 10:30:15.25", 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  static int finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ProgramResult relaydoc(const std::vector<std::string>& env = {}) {
    std::vector<std::string> e = env;
    e.push_back(kE2eClock);
    return run_program(relaydoc_program(), dir.path(), {"/Q"}, e);
  }
  // Every phone number of the batch lines in `text`; fails on a torn line or a NUL byte.
  static void take_lines(const std::string& text, std::multiset<std::string>& numbers) {
    EXPECT_EQ(text.find('\0'), std::string::npos);
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find("\r\n", at);
      ASSERT_NE(end, std::string::npos) << "torn line at the end";
      const std::string line = text.substr(at, end - at);
      ASSERT_EQ(line.rfind("@Call SENDFAX out/", 0), 0u) << line;
      numbers.insert(line.substr(line.rfind(' ') + 1));
      at = end + 2;
    }
  }
  ScratchDir dir;
};

// A sender stand-in: takes the batch lock, then takes the lines away (renames the file aside,
// or copies and empties it), releases the lock, again and again until told to stop.
pid_t start_consumer(const std::string& fax_dir, bool empty_it, const std::string& stop) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int round = 0;
  for (;;) {
    const bool last = access(stop.c_str(), F_OK) == 0;
    const std::string batch = fax_dir + "/SENDFAX.BAT";
    int fd = ::open(batch.c_str(), O_RDWR);
    if (fd >= 0) {
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      if (fcntl(fd, F_OFD_SETLKW, &fl) == 0) {
        struct stat by_fd, by_name;
        // The file may have been removed or replaced before the lock was had.
        if (fstat(fd, &by_fd) == 0 && stat(batch.c_str(), &by_name) == 0 &&
            by_fd.st_ino == by_name.st_ino) {
          const std::string aside = fax_dir + "/taken." + std::to_string(++round);
          if (empty_it) {
            std::string all;
            char buf[4096];
            ssize_t n;
            off_t off = 0;
            while ((n = pread(fd, buf, sizeof buf, off)) > 0) {
              all.append(buf, n);
              off += n;
            }
            FILE* f = fopen(aside.c_str(), "wb");
            fwrite(all.data(), 1, all.size(), f);
            fclose(f);
            if (ftruncate(fd, 0) != 0) _exit(2);
          } else if (rename(batch.c_str(), aside.c_str()) != 0) {
            _exit(2);
          }
        }
      }
      close(fd);  // releases the lock
    }
    if (last) _exit(0);
    usleep(300);
  }
}

TEST_F(UnattendedE2e, ASenderTakingTheBatchFileAwayLosesNoLine) {
  for (bool empty_it : {false, true}) {
    SCOPED_TRACE(empty_it ? "emptied under the lock" : "renamed aside under the lock");
    std::filesystem::remove_all(dir.file("out"));
    make_dir(dir.file("out"));
    for (const auto& name : list_dir(dir.path()))
      if (name.rfind("taken.", 0) == 0 || name == "SENDFAX.BAT" || name == "stop")
        std::remove(dir.file(name).c_str());
    requests("msgs", 1, 300);
    const pid_t consumer = start_consumer(dir.path(), empty_it, dir.file("stop"));
    // The host clock, so that the pauses between lock attempts take their time.
    ProgramResult r = run_program(relaydoc_program(), dir.path(), {"/Q"});
    write_text(dir.file("stop"), "");
    EXPECT_EQ(finish(consumer), 0);
    EXPECT_EQ(r.exit_code, 0) << read_text(dir.file("RELAYDOC.LOG"));
    std::multiset<std::string> numbers;
    for (const auto& name : list_dir(dir.path()))
      if (name.rfind("taken.", 0) == 0 || name == "SENDFAX.BAT")
        take_lines(read_text(dir.file(name)), numbers);
    ASSERT_EQ(numbers.size(), 300u);
    for (int n = 1; n <= 300; ++n) EXPECT_EQ(numbers.count("555-" + std::to_string(1000 + n)), 1u);
    EXPECT_TRUE(list_dir(dir.file("msgs")).empty());
    EXPECT_EQ(list_dir(dir.file("out")).size(), 300u);
  }
}

TEST_F(UnattendedE2e, TwoRunsAtOnceShareTheFaxDirectoryOneAfterTheOther) {
  for (bool one_area : {false, true}) {
    SCOPED_TRACE(one_area ? "one area" : "two areas");
    for (const char* gone : {"out", "msgs", "msgs2"}) std::filesystem::remove_all(dir.file(gone));
    for (const char* made : {"out", "msgs", "msgs2"}) make_dir(dir.file(made));
    std::remove(dir.file("SENDFAX.BAT").c_str());
    std::remove(dir.file("RELAYDOC.LOG").c_str());
    write_text(dir.file("second.ini"),
               std::string(kIni) + "MSGAREAID=" + (one_area ? "Fmsgs" : "Fmsgs2") + "\r\n");
    requests("msgs", 1, 150);
    if (!one_area) requests("msgs2", 151, 150);
    const pid_t a = start({"/Q"}, dir.file("a.txt"));
    const pid_t b = start({"/Q", "/Csecond.ini"}, dir.file("b.txt"));
    const int code_a = finish(a), code_b = finish(b);
    for (int code : {code_a, code_b}) EXPECT_TRUE(code == 0 || code == 5) << code;
    for (const auto& [code, out] : {std::pair{code_a, "a.txt"}, std::pair{code_b, "b.txt"}})
      if (code == 5) {
        EXPECT_NE(read_text(dir.file(out)).find("Another run is using the fax directory"),
                  std::string::npos);
      }
    // Runs that had to wait are simply run again, as cron would.
    if (code_a == 5) {
      EXPECT_EQ(relaydoc().exit_code, 0);
    }
    if (code_b == 5) {
      EXPECT_EQ(run_program(relaydoc_program(), dir.path(), {"/Q", "/Csecond.ini"}, {kE2eClock})
                    .exit_code,
                0);
    }
    std::multiset<std::string> numbers;
    take_lines(read_text(dir.file("SENDFAX.BAT")), numbers);
    const int total = one_area ? 150 : 300;
    ASSERT_EQ(numbers.size(), static_cast<size_t>(total));
    for (int n = 1; n <= total; ++n)
      EXPECT_EQ(numbers.count("555-" + std::to_string(1000 + n)), 1u);
    // Each run's lines stand together: begin line, its jobs, statistics and end line.
    const std::string log = read_text(dir.file("RELAYDOC.LOG"));
    size_t at = 0;
    int runs = 0;
    while ((at = log.find("RelayDoc, Ver. 1.00, beta\r\n", at)) != std::string::npos) {
      const size_t end = log.find("end, RelayDoc\r\n", at);
      ASSERT_NE(end, std::string::npos);
      const size_t next = log.find("RelayDoc, Ver. 1.00, beta\r\n", at + 1);
      EXPECT_TRUE(next == std::string::npos || next > end);
      at = end;
      ++runs;
    }
    EXPECT_EQ(runs, 2);
  }
}

struct LinkRow {
  const char* name;
  std::string link;  // where the link is planted, in the scratch directory
  bool dangling;     // to a name that does not exist (else to an existing file)
  int exit_code;
  std::string log_line;           // in the log ("" for none); "-": no log
  std::vector<std::string> left;  // the messages still in the area
};

TEST_F(UnattendedE2e, LinksPlantedAtTheNamesARunWritesAreNotFollowed) {
  const std::vector<std::string> both = {"1.MSG", "2.MSG"};
  const LinkRow rows[] = {
      {"next fax name", "out/22103015.001", true, 0, "", {}},
      {"next fax name, existing target", "out/22103015.001", false, 0, "", {}},
      // A link is a taken name, dangling or not: the hold copy moves on to the next counter.
      {"next hold name", "hold/22103015.002", true, 0, "Copying file to hold/.", {}},
      {"batch file", "SENDFAX.BAT", false, 3, "Unable to open batch file ./SENDFAX.BAT", both},
      // The jobs do not need the log; the run goes on without it and says so.
      {"log", "RELAYDOC.LOG", false, 3, "-", {}},
      {"lock file", "RELAYDOC.LCK", false, 3, "Unable to open lock file ./RELAYDOC.LCK", both},
      {"ledger", "RELAYDOC.LDG", false, 3, "Unable to read ledger file ./RELAYDOC.LDG", both},
  };
  for (const LinkRow& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir scratch, outside;
    for (const char* sub : {"msgs", "out", "hold"}) make_dir(scratch.file(sub));
    write_text(scratch.file("RELAYDOC.INI"), std::string(kIni) + "FAXDIR=./\r\n");
    for (int n = 1; n <= 2; ++n) {
      StoredMessage m;
      m.subject = n == 1 ? "ZOZORUR: 555-1234/queued" : "ZOZORUR: 12/held";
      m.body = "Secret " + std::to_string(n) + "\r";
      write_bytes(scratch.file("msgs/" + std::to_string(n) + ".MSG"), stored_message(m));
    }
    write_text(outside.file("victim"), "untouched\r\n");
    const std::string target = outside.file(row.dangling ? "created" : "victim");
    ASSERT_EQ(symlink(target.c_str(), scratch.file(row.link).c_str()), 0);
    ProgramResult r = run_program(relaydoc_program(), scratch.path(), {"/Q"}, {kE2eClock});
    EXPECT_EQ(r.exit_code, row.exit_code);
    EXPECT_EQ(list_dir(outside.path()), std::vector<std::string>{"victim"});
    EXPECT_EQ(read_text(outside.file("victim")), "untouched\r\n");
    if (row.log_line == "-") {
      EXPECT_FALSE(path_exists(scratch.file("RELAYDOC.LOG")) &&
                   read_text(scratch.file("RELAYDOC.LOG")) != "untouched\r\n");
    } else if (!row.log_line.empty()) {
      // The line may go on with the system's reason (a link at a name that is opened without
      // following one: "Too many levels of symbolic links"), cut where the log cuts.
      EXPECT_NE(read_text(scratch.file("RELAYDOC.LOG")).find("  " + row.log_line),
                std::string::npos);
      EXPECT_NE(r.err.find("relaydoc: " + row.log_line), std::string::npos) << r.err;
    }
    // A request is deleted only with its fax file or hold copy in place.
    EXPECT_EQ(list_dir(scratch.file("msgs")), row.left);
  }
}

TEST_F(UnattendedE2e, AFullHoldDirectoryKeepsTheMessageAndNoPartialCopy) {
  requests("msgs", 1, 1);
  StoredMessage m;
  m.subject = "ZOZORUR: 12/held";
  m.body = std::string(20000, 'x') + "\r";
  write_bytes(dir.file("msgs/2.MSG"), stored_message(m));
  // The second block written to the hold copy fails as on a full disk.
  ProgramResult r = relaydoc({"RELAYDOC_TEST_FAULT=write:101:hold/:1"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_TRUE(list_dir(dir.file("hold")).empty());
  EXPECT_EQ(list_dir(dir.file("out")), std::vector<std::string>{"22103015.001"});
  EXPECT_EQ(list_dir(dir.file("msgs")), std::vector<std::string>{"2.MSG"});
  EXPECT_NE(read_text(dir.file("RELAYDOC.LOG"))
                .find("Error copying file hold/22103015.002: No space left on devi"),
            std::string::npos);
  // Once there is room, the next run holds it.
  EXPECT_EQ(relaydoc().exit_code, 0);
  EXPECT_TRUE(list_dir(dir.file("msgs")).empty());
  EXPECT_EQ(list_dir(dir.file("hold")).size(), 1u);
}

}  // namespace

namespace {

TEST_F(UnattendedE2e, AReadOnlyAreaIsFoundBeforeAnythingIsExported) {
  requests("msgs", 1, 2);
  ProgramResult r = relaydoc({"RELAYDOC_TEST_FAULT=access:5:msgs"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(list_dir(dir.file("msgs")).size(), 2u);
  EXPECT_TRUE(list_dir(dir.file("out")).empty());
  EXPECT_FALSE(path_exists(dir.file("SENDFAX.BAT")));
  EXPECT_NE(read_text(dir.file("RELAYDOC.LOG"))
                .find("  Message area is read-only: Fmsgs: Permission denied\r\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("relaydoc: Message area is read-only: Fmsgs: Permission denied\n"),
            std::string::npos)
      << r.err;
}

}  // namespace

namespace {

// A stop signal while the external program runs (here the program sends it itself): the run
// ends before the scan with 6, says so, and leaves every request in the area.
TEST(StopSignalE2e, AStopDuringTheExternalProgramEndsTheRunBeforeTheScan) {
  ScratchDir dir;
  for (const char* sub : {"msgs", "out", "hold"}) make_dir(dir.file(sub));
  write_text(dir.file("RELAYDOC.CVP"), "");  // no cover page, and no warning about one
  write_text(dir.file("stop.sh"), "#!/bin/sh\nkill -TERM $PPID\n");
  ASSERT_EQ(chmod(dir.file("stop.sh").c_str(), 0700), 0);
  write_text(dir.file("RELAYDOC.INI"),
             std::string(kIni) + "EXTEXPORT=" + dir.file("stop.sh") + "\r\n");
  StoredMessage m;
  m.subject = "ZOZORUR: 555-1234/waits";
  m.body = "Body\r";
  write_bytes(dir.file("msgs/1.MSG"), stored_message(m));
  const ProgramResult r = run_program(relaydoc_program(), dir.path(), {"/Q"}, {kE2eClock});
  EXPECT_EQ(r.exit_code, 6) << r.err;
  EXPECT_EQ(r.err, said("Run stopped by signal 15; the rest waits for the next run.\n"));
  const std::string log = read_text(dir.file("RELAYDOC.LOG"));
  EXPECT_NE(log.find("  Run stopped by signal 15; the rest waits for the next run.\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("  end, RelayDoc\r\n"), std::string::npos) << log;
  EXPECT_EQ(list_dir(dir.file("msgs")), std::vector<std::string>{"1.MSG"});
  EXPECT_TRUE(list_dir(dir.file("out")).empty());
}

}  // namespace
