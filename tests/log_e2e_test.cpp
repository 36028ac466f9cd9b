// The log as a Linux host wants it: whole lines (LOGWIDTH=0) ended by LF (LOGEOL=LF), every
// line also in the system log (SYSLOG, received here on a socket of the test's own with its
// facility and levels), and the log on standard error (LOGFILE=-).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/e2e_support.h"

namespace {

// A Unix datagram socket in a scratch directory, as /dev/log is one, read as the lines come
// (its queue holds a few datagrams only; a sender waits while it is full, as with syslogd).
class SyslogSocket {
 public:
  explicit SyslogSocket(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (bound_) reader_ = std::thread([this] { read(); });
  }
  ~SyslogSocket() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }
  // Every datagram that has arrived since the last call, in order.
  std::vector<std::string> received() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // what is on its way
    std::lock_guard<std::mutex> hold(mutex_);
    return std::move(lines_);
  }

 private:
  void read() {
    char buffer[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> hold(mutex_);
      lines_.emplace_back(buffer, static_cast<size_t>(n));
    }
  }
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread reader_;
};

class LogE2e : public ::testing::Test {
 protected:
  LogE2e() {
    make_dir(dir.file("msgs"));
    make_dir(dir.file("out"));
    make_dir(dir.file("hold"));
    write_text(dir.file("RELAYDOC.CVP"), "");
    StoredMessage queued;
    queued.from = "Annabelle Maximiliana Sender-Longna";  // 35: the field holds no more
    queued.to = "Bartholomew Destination-Recipient";
    queued.subject = "ZOZORUR: 555-1234/Report";
    queued.body = "Body\r";
    write_bytes(dir.file("msgs/1.MSG"), stored_message(queued));
    StoredMessage held;
    held.subject = "ZOZORUR: 12/Held";
    held.body = "Body\r";
    write_bytes(dir.file("msgs/2.MSG"), stored_message(held));
  }
  void ini(const std::string& extra) {
    write_text(dir.file("RELAYDOC.INI"),
               "[FAXDIRS]\r\nMSGAREAID=Fmsgs\r\nFAXOUT=out/\r\nHOLDDIR=hold/\r\n" + extra);
  }
  ScratchDir dir;
};

TEST_F(LogE2e, WholeLinesEndedByLfAndEveryLineInTheSystemLogWithItsLevel) {
  SyslogSocket socket(dir.file("log.sock"));
  ASSERT_TRUE(socket.bound());
  ini("LOGWIDTH=0\r\nLOGEOL=LF\r\nSYSLOG=local3\r\nFAXOUTPUTDIRECTORYOFTHEHOLDJOBS=typo\r\n");
  ProgramResult r = run_program(relaydoc_program(), dir.path(), {"/Q"},
                                {kE2eClock, "RELAYDOC_TEST_SYSLOG=" + dir.file("log.sock")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string t = "12-22-26 10:30:15  ";
  const std::string sender = "Fax From : Annabelle Maximiliana Sender-Longna";
  const std::string recipient = "Fax To   : Bartholomew Destination-Recipient";
  EXPECT_EQ(read_text(dir.file("RELAYDOC.LOG")),
            "\n" + t + "RelayDoc, Ver. 1.00, beta\n" + t +
                "Warning: Line 8: unknown key FAXOUTPUTDIRECTORYOFTHEHOLDJOBS, ignored\n" + t +
                sender + "\n" + t + recipient + "\n" + t + "Fax Phone: 555-1234\n" + t +
                "Fax queued: 555-1234 22103015.001, message 1\n" + t + "Fax From : Ann Sender\n" +
                t + "Fax To   : Bob Dest\n" + t + "Fax Phone: 12\n" + t +
                "Phone number has wrong number of digits.\n" + t + "Copying file to hold/.\n" + t +
                "Fax held: 12 22103015.002, message 2\n" + t +
                "Processed: Msgs Read: 2  Good: 1  Error: 1\n" + t + "end, RelayDoc\n");

  // LOCAL3 is facility 19: info 19 * 8 + 6, warning + 4, error + 3. The time stamp is the
  // system log's own, so the lines hold the message alone.
  const std::string pid_free = "relaydoc[";
  std::vector<std::string> got;
  for (std::string line : socket.received()) {
    const size_t open = line.find(pid_free), close = line.find("]: ");
    ASSERT_NE(open, std::string::npos) << line;
    ASSERT_NE(close, std::string::npos) << line;
    EXPECT_GT(std::stoi(line.substr(open + pid_free.size())), 0) << line;
    got.push_back(line.substr(0, open) + line.substr(close + 3));
  }
  const std::vector<std::string> wanted = {
      "<158>begin, RelayDoc, Ver. 1.00, beta",
      "<156>Warning: Line 8: unknown key FAXOUTPUTDIRECTORYOFTHEHOLDJOBS, ignored",
      "<158>" + sender,
      "<158>" + recipient,
      "<158>Fax Phone: 555-1234",
      "<158>Fax queued: 555-1234 22103015.001, message 1",
      "<156>Fax From : Ann Sender",
      "<156>Fax To   : Bob Dest",
      "<156>Fax Phone: 12",
      "<156>Phone number has wrong number of digits.",
      "<156>Copying file to hold/.",
      "<156>Fax held: 12 22103015.002, message 2",
      "<158>Processed: Msgs Read: 2  Good: 1  Error: 1",
      "<158>end, RelayDoc"};
  EXPECT_EQ(got, wanted);

  // A failure is logged at LOG_ERR; a dry run sends nothing.
  write_bytes(dir.file("msgs/3.MSG"),
              stored_message(StoredMessage{.subject = "ZOZORUR: 555-1235", .body = "Body\r"}));
  r = run_program(relaydoc_program(), dir.path(), {"/Q"},
                  {kE2eClock, "RELAYDOC_TEST_SYSLOG=" + dir.file("log.sock"),
                   "RELAYDOC_TEST_FAULT=create_new:101:22103015"});
  EXPECT_EQ(r.exit_code, 3);
  got = socket.received();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[got.size() - 2].substr(0, 5), "<155>") << got[got.size() - 2];
  EXPECT_NE(got[got.size() - 2].find("]: Unable to create output file out/22103015.003: No space "
                                     "left on device"),
            std::string::npos)
      << got[got.size() - 2];
  r = run_program(relaydoc_program(), dir.path(), {"/N"},
                  {kE2eClock, "RELAYDOC_TEST_SYSLOG=" + dir.file("log.sock")});
  EXPECT_EQ(socket.received(), std::vector<std::string>{});
}

// LOGFILE=- (or /dev/stderr): the log lines on standard error, ended by LF, and no log file;
// a problem is said there once, as its line.
TEST_F(LogE2e, LogOnStandardError) {
  for (const char* name : {"-", "/dev/stderr"}) {
    SCOPED_TRACE(name);
    ini(std::string("LOGFILE=") + name + "\r\nFAXDIR=nothere/\r\n");
    ProgramResult r = run_program(relaydoc_program(), dir.path(), {"/Q"}, {kE2eClock});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "");
    const std::string t = "12-22-26 10:30:15  ";
    EXPECT_EQ(r.err, "\n" + t + "RelayDoc, Ver. 1.00, beta\n" + t +
                         "Unable to open lock file nothere/RELAYDOC.LCK: No such file o\n" + t +
                         "end, RELAYDOC; fatal errors encountered.  ErrorLevel  3.\n\n");
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"RELAYDOC.CVP", "RELAYDOC.INI", "hold", "msgs", "out"}));
  }
}

}  // namespace
