// relaydoc-send with the fax senders of this host's packages: HylaFAX's queue manager and
// server on a scratch spool (no modem, so nothing is dialled), and efax's efix converting each
// page. These tests fail when a package is missing; only RELAYDOC_ABSENT_FAX_SENDERS (a list
// such as "hylafax,efax") lets them skip, for machines that lack a package on purpose.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/e2e_support.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

bool absent_on_purpose(const std::string& package) {
  const char* list = std::getenv("RELAYDOC_ABSENT_FAX_SENDERS");
  return list && ("," + std::string(list) + ",").find("," + package + ",") != std::string::npos;
}

#define REQUIRE_PACKAGE(package, program)                                            \
  do {                                                                               \
    if (absent_on_purpose(package)) GTEST_SKIP() << package << " absent on purpose"; \
    ASSERT_TRUE(path_exists(program)) << program << " missing: install " << package; \
  } while (0)

// A fax file as relaydoc lays it out, with `pages` pages: a cover page, then body pages
// parted by form feeds as a cover page's page break lines give them.
std::string fax_text(const std::string& phone, int pages) {
  std::string text;
  for (int p = 1; p < pages; ++p) text += "Page " + std::to_string(p) + " of the cover\r\n\f\r\n";
  return text + "\r\n\r\nDate : 12/21/26 09:15\r\nFrom : Ann Sender\r\nTo   : Bob Dest\r\nPhone: " +
         phone + "\r\n\r\nThe body, after every form feed.\r\nSecond line.\r\n";
}

struct FaxDir {
  ScratchDir dir;
  std::string root = dir.path();
  explicit FaxDir(const std::string& keys) {
    make_dir(root + "/out");
    write_text(root + "/RELAYDOC.INI", "[FAXDIRS]\r\nFAXOUT=" + root + "/out/\r\nFAXDIR=" + root +
                                           "/\r\nLOGFILE=" + root + "/RELAYDOC.LOG\r\n" + keys);
  }
  std::string queue(const std::string& name, const std::string& phone, int pages) {
    const std::string path = root + "/out/" + name;
    write_text(path, fax_text(phone, pages));
    const std::string batch =
        path_exists(root + "/SENDFAX.BAT") ? read_text(root + "/SENDFAX.BAT") : "";
    write_text(root + "/SENDFAX.BAT", batch + "@Call SENDFAX " + path + " " + phone + "\r\n");
    return path;
  }
  // `env` replaces variables of the same name (PATH).
  CommandResult send(const std::vector<std::string>& env = {}) {
    std::vector<std::string> e = env;
    e.push_back("RELAYDOC=" + root + "/");
    e.push_back(kE2eClock);
    return run_command({build_dir() + "/relaydoc-send", "/Q"}, root, e);
  }
};

// A daemon run in the foreground as a child, stopped by its process id.
struct Daemon {
  pid_t pid = -1;
  explicit Daemon(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) pid = -1;
  }
  ~Daemon() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

std::string field(const std::string& text, const std::string& name) {
  const size_t at = text.find("\n" + name + ":");
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

// Three jobs handed to HylaFAX: its queue holds three jobs to the right numbers, and the
// documents it made of them have the pages of each fax file.
TEST(RealSenders, HylafaxQueuesEachJobWithItsPages) {
  REQUIRE_PACKAGE("hylafax", "/usr/sbin/faxq");
  REQUIRE_PACKAGE("hylafax", "/usr/sbin/hfaxd");
  REQUIRE_PACKAGE("hylafax", "/usr/bin/sendfax");
  ScratchDir spool_dir;
  const std::string spool = spool_dir.path() + "/spool";
  // The daemons work as uucp: the way to the spool must be open to them.
  chmod(spool_dir.path().c_str(), 0755);
  // The spool as the package lays it out (owners kept: the daemons work as uucp), with the
  // configuration it looks for in etc/.
  ASSERT_EQ(run_command({"cp", "-a", "/var/spool/hylafax", spool}).exit_code, 0);
  ASSERT_EQ(run_command({"cp", "-a", "/etc/hylafax/.", spool + "/etc/"}).exit_code, 0);
  write_text(spool + "/etc/hosts.hfaxd", "127.0.0.1\nlocalhost\n");
  chmod((spool + "/etc/hosts.hfaxd").c_str(), 0600);
  const int port = free_port();
  Daemon faxq({"/usr/sbin/faxq", "-D", "-q", spool});
  ASSERT_GT(faxq.pid, 0);
  for (int i = 0; i < 50 && !path_exists(spool + "/FIFO"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Daemon hfaxd({"/usr/sbin/hfaxd", "-d", "-q", spool, "-i", std::to_string(port)});
  ASSERT_GT(hfaxd.pid, 0);
  const std::string host = "localhost:" + std::to_string(port);
  for (int i = 0; i < 50; ++i) {
    if (run_command({"faxstat", "-h", host}).exit_code == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  FaxDir d("SENDER=HYLAFAX\r\nSENDHOST=" + host + "\r\n");
  const std::map<std::string, int> jobs = {{"5550101", 1}, {"5550102", 2}, {"+4930123456", 3}};
  int n = 0;
  for (const auto& [phone, pages] : jobs)
    d.queue("22103015.00" + std::to_string(++n), phone, pages);
  CommandResult r = d.send();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << read_text(d.root + "/RELAYDOC.LOG");
  EXPECT_EQ(list_dir(d.root + "/out"), std::vector<std::string>{});

  const CommandResult stat = run_command({"faxstat", "-s", "-h", host});
  std::map<std::string, int> queued;
  for (const std::string& q : list_dir(spool + "/sendq")) {
    if (q[0] != 'q') continue;
    const std::string job = "\n" + read_text(spool + "/sendq/" + q);
    const std::string number = field(job, "number");
    EXPECT_NE(stat.out.find(number), std::string::npos) << stat.out;
    // postscript:0::docq/doc1.ps.1 — the document HylaFAX converted the fax file into.
    std::string doc = field(job, "postscript");
    doc = doc.substr(doc.rfind(':') + 1);
    const std::string ps = read_text(spool + "/" + doc);
    const size_t at = ps.rfind("%%Pages: ");
    ASSERT_NE(at, std::string::npos) << doc;
    queued[number] = std::atoi(ps.c_str() + at + 9);
  }
  EXPECT_EQ(queued, jobs) << stat.out;
}

// efax: each page converted by efix on its own, so a cover page does not end the fax; every
// converted page, none of them blank, reaches `fax send` (a stand-in here: there is no modem).
TEST(RealSenders, EfaxConvertsEveryPage) {
  REQUIRE_PACKAGE("efax", "/usr/bin/efix");
  FaxDir d("SENDER=EFAX\r\n");
  make_dir(d.root + "/bin");
  make_dir(d.root + "/got");
  write_text(d.root + "/bin/fax", "#!/bin/sh\necho \"$@\" > " + d.root +
                                      "/got/args\nshift 2\ncp \"$@\" " + d.root + "/got/\n");
  chmod((d.root + "/bin/fax").c_str(), 0755);
  fs::create_symlink("/usr/bin/efix", d.root + "/bin/efix");
  d.queue("22103015.001", "5550101", 3);
  CommandResult r = d.send({"PATH=" + d.root + "/bin:/usr/bin:/bin"});
  ASSERT_EQ(r.exit_code, 0) << r.err << read_text(d.root + "/RELAYDOC.LOG");
  std::vector<std::string> got = list_dir(d.root + "/got");
  got.erase(std::find(got.begin(), got.end(), "args"));
  EXPECT_EQ(got, (std::vector<std::string>{"page001.001", "page002.001", "page003.001"}));
  EXPECT_NE(read_text(d.root + "/got/args").find("send 5550101 "), std::string::npos);
  // A blank page as efix makes it, for comparison: each converted page holds more.
  write_text(d.root + "/blank.txt", "\r\n");
  ASSERT_EQ(run_command({"/usr/bin/efix", "-i", "text", "-o", "tiffg3", "-n",
                         d.root + "/blank.%03d", d.root + "/blank.txt"})
                .exit_code,
            0);
  const auto blank = fs::file_size(d.root + "/blank.001");
  for (const std::string& page : got) {
    EXPECT_EQ(read_text(d.root + "/got/" + page).substr(0, 4), std::string("II*\0", 4)) << page;
    EXPECT_GT(fs::file_size(d.root + "/got/" + page), blank + 200) << page;
  }
  // The pages were scratch files: none is left in the fax directory.
  EXPECT_EQ(list_dir(d.root + "/RELAYSND.PGS"), std::vector<std::string>{});
}

}  // namespace
