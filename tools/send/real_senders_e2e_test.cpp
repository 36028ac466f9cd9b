// relaydoc-send with the fax senders of this host's packages: HylaFAX's queue manager and
// server on a scratch spool (no modem, so nothing is dialled), mgetty-fax's faxspool, efax's
// `fax send` (a stand-in that keeps the pages: there is no modem), the pages drawn by paps and
// ghostscript, read back by tesseract as a person would read them, and the preview of the same
// pages. These tests fail when a package is missing; only RELAYDOC_ABSENT_FAX_SENDERS (a list
// such as "hylafax,efax,tesseract") lets them skip, for machines that lack one on purpose.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/e2e_support.h"
#include "tests/support/test_support.h"
#include "tools/send/job_life_table.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

// The scratch directories of page files that a run left in the fax directory (none, ever).
std::vector<std::string> scratch_left(const std::string& root) {
  std::vector<std::string> left;
  for (const std::string& name : list_dir(root))
    if (name.rfind("RELAYSND.PGS", 0) == 0) left.push_back(name);
  return left;
}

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

// German text as each charset stores it: the few letters the requests use, byte by byte from
// the code pages' tables (CP437: a-umlaut 0x84, o-umlaut 0x94, u-umlaut 0x81, sharp s 0xE1;
// Latin-1: 0xE4, 0xF6, 0xFC, 0xDF).
std::string in_charset(const std::string& utf8, const std::string& charset) {
  if (charset == "UTF-8") return utf8;
  const bool cp437 = charset == "CP437";
  const std::vector<std::pair<std::string, std::string>> letters = {
      {"\xC3\xA4", cp437 ? "\x84" : "\xE4"},
      {"\xC3\xB6", cp437 ? "\x94" : "\xF6"},
      {"\xC3\xBC", cp437 ? "\x81" : "\xFC"},
      {"\xC3\x9F", cp437 ? "\xE1" : "\xDF"}};
  std::string out = utf8;
  for (const auto& [from, to] : letters)
    for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + 1))
      out.replace(at, from.size(), to);
  return out;
}

// A request in German as its editor wrote it: its CHRS line, and text in that charset.
struct Request {
  std::string phone, chrs, charset;
};
const std::vector<Request> kRequests = {{"5550101", "IBMPC 2", "CP437"},
                                        {"5550102", "LATIN-1 2", "LATIN-1"},
                                        {"5550103", "UTF-8 4", "UTF-8"}};
// The words with accents that must come back from every page of every request.
const std::vector<std::string> kWords = {
    "Gr\xC3\xBC\xC3\x9F"
    "e",
    "M\xC3\xBCnchen", "f\xC3\xA4hrt", "K\xC3\xB6ln"};

// Ninety lines: with the cover page, a fax of three pages.
std::string german_body() {
  std::string body;
  for (int i = 1; i <= 90; ++i)
    body += "Zeile " + std::to_string(i) +
            ": Gr\xC3\xBC\xC3\x9F"
            "e aus M\xC3\xBCnchen, der Zug f\xC3\xA4hrt nach K\xC3\xB6ln.\r";
  return body;
}

struct FaxDir {
  ScratchDir dir;
  std::string root = dir.path();
  explicit FaxDir(const std::string& keys) {
    make_dir(root + "/out");
    make_dir(root + "/hold");
    make_dir(root + "/msgs");
    write_text(root + "/RELAYDOC.INI", "[FAXDIRS]\r\nFAXOUT=" + root + "/out/\r\nHOLDDIR=" + root +
                                           "/hold/\r\nFAXDIR=" + root + "/\r\nLOGFILE=" + root +
                                           "/RELAYDOC.LOG\r\nMSGAREAID=F" + root + "/msgs/\r\n" +
                                           keys);
  }
  // The requests exported by relaydoc from a *.MSG area, each message laid out field by field
  // in its own charset with its CHRS line, a cover page in front; the fax files it queued.
  std::vector<std::string> export_requests(const std::vector<Request>& requests) {
    write_text(root + "/RELAYDOC.CVP", "F A X   from $FN\r\nTo: $TN  Phone: $PN\r\n$PAGE\r\n");
    for (size_t i = 0; i < requests.size(); ++i) {
      const Request& q = requests[i];
      StoredMessage m;
      m.from = in_charset("J\xC3\xBCrgen M\xC3\xBCller", q.charset);
      m.subject = "ZOZORUR: " + q.phone + "/" +
                  in_charset(
                      "Gr\xC3\xBC\xC3\x9F"
                      "e aus M\xC3\xBCnchen",
                      q.charset);
      m.body =
          "\x01"
          "CHRS: " +
          q.chrs + "\r" + in_charset(german_body(), q.charset);
      write_bytes(root + "/msgs/" + std::to_string(i + 1) + ".msg", stored_message(m));
    }
    const CommandResult r =
        run_program(relaydoc_program(), root, {"/Q"}, {kE2eClock, "RELAYDOC=" + root + "/"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<std::string> files;
    for (const std::string& name : list_dir(root + "/out")) files.push_back(root + "/out/" + name);
    EXPECT_EQ(files.size(), requests.size());
    return files;
  }
  // The number of pages the preview of a fax file in FAXOUT draws (its images, in order).
  size_t preview_pages(const std::string& name) {
    const std::string png = root + "/png-" + name;
    const CommandResult r = send({}, {"preview", name, "--png", png});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return list_dir(png).size();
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
  CommandResult send(const std::vector<std::string>& env = {},
                     const std::vector<std::string>& words = {}) {
    std::vector<std::string> e = env;
    e.push_back("RELAYDOC=" + root + "/");
    e.push_back(kE2eClock);
    std::vector<std::string> argv{build_dir() + "/relaydoc-send", "/Q"};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_command(argv, root, e);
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

// The pages of a TIFF file: its chain of image directories, read from the layout (header
// "II*\0" and the first directory's offset; each directory a count of 12-byte entries and the
// next one's offset). 0 when it is no little-endian TIFF or a link leaves the file.
int tiff_pages(const std::string& b) {
  auto u16 = [&b](size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8;
  };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (b.size() < 8 || b.compare(0, 4, std::string("II*\0", 4)) != 0) return 0;
  int pages = 0;
  for (uint32_t ifd = u32(4); ifd != 0; ++pages) {
    if (pages > 10000 || ifd + 2 > b.size()) return 0;
    const size_t next = ifd + 2 + 12 * size_t{u16(ifd)};
    if (next + 4 > b.size()) return 0;
    ifd = u32(next);
  }
  return pages;
}

// Where .ci/run leaves the packages that a test unpacks instead of installing them.
std::string package_cache() {
  const char* dir = std::getenv("RELAYDOC_PACKAGE_CACHE");
  return dir && *dir ? dir : "/var/cache/relaydoc";
}

// The first .deb of `package` in the package cache; empty when there is none.
std::string cached_deb(const std::string& package) {
  if (!path_exists(package_cache())) return "";
  for (const std::string& name : list_dir(package_cache()))
    if (name.rfind(package + "_", 0) == 0 && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".deb") == 0)
      return package_cache() + "/" + name;
  return "";
}

// HylaFAX's queue manager and server on a scratch spool made of the package's own files (never
// this machine's live queue, its jobs or its settings), the server on the loopback address
// only; both stopped by their process ids when it goes. `problem` says what did not start.
struct HylafaxServer {
  ScratchDir spool_dir;
  std::string spool = spool_dir.path() + "/spool", host, problem;
  std::unique_ptr<Daemon> faxq, hfaxd;

  HylafaxServer() {
    const std::string deb = cached_deb("hylafax-server");
    if (deb.empty()) {
      problem = "no hylafax-server_*.deb in " + package_cache() +
                ": .ci/run downloads it (apt-get download hylafax-server)";
      return;
    }
    const std::string tree = spool_dir.path() + "/package";
    // The daemons work as uucp: the way to the spool must be open to them.
    chmod(spool_dir.path().c_str(), 0755);
    // Unpacked as root, the files keep the package's owners (uucp for the queues).
    if (run_command({"dpkg-deb", "-x", deb, tree}).exit_code != 0) {
      problem = "dpkg-deb -x " + deb + " failed";
      return;
    }
    chmod(tree.c_str(), 0755);
    // faxq reads the program paths that the package's setup (faxsetup, run when it was
    // installed) found on this machine; the file names no job and no setting of the sysop's.
    if (run_command({"mv", tree + "/var/spool/hylafax", spool}).exit_code != 0 ||
        !list_dir(spool + "/sendq").empty() ||
        run_command({"cp", "-a", tree + "/etc/hylafax/.", spool + "/etc/"}).exit_code != 0 ||
        run_command({"cp", "/etc/hylafax/setup.cache", spool + "/etc/"}).exit_code != 0) {
      problem = "the scratch spool could not be made";
      return;
    }
    write_text(spool + "/etc/hosts.hfaxd", "127.0.0.1\nlocalhost\n");
    chmod((spool + "/etc/hosts.hfaxd").c_str(), 0600);
    const int port = free_port();
    faxq = std::make_unique<Daemon>(std::vector<std::string>{"/usr/sbin/faxq", "-D", "-q", spool});
    for (int i = 0; i < 50 && !path_exists(spool + "/FIFO"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // On the loopback address only (-l before -i).
    hfaxd = std::make_unique<Daemon>(std::vector<std::string>{
        "/usr/sbin/hfaxd", "-d", "-q", spool, "-l", "127.0.0.1", "-i", std::to_string(port)});
    host = "localhost:" + std::to_string(port);
    for (int i = 0; i < 50; ++i) {
      if (run_command({"faxstat", "-h", host}).exit_code == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    problem = "faxq or hfaxd did not start";
  }
  ~HylafaxServer() {
    hfaxd.reset();
    faxq.reset();
  }
};

#define REQUIRE_HYLAFAX()                         \
  REQUIRE_PACKAGE("hylafax", "/usr/sbin/faxq");   \
  REQUIRE_PACKAGE("hylafax", "/usr/sbin/hfaxd");  \
  REQUIRE_PACKAGE("hylafax", "/usr/bin/sendfax"); \
  REQUIRE_PACKAGE("hylafax", "/usr/bin/faxstat"); \
  REQUIRE_PACKAGE("hylafax", "/usr/bin/faxrm")

// Three German requests, CP437, Latin-1 and UTF-8 with their CHRS lines, exported and handed to
// HylaFAX with the default configuration: at the first run its queue holds three jobs to the
// right numbers, each with the pages the preview draws of its fax file (HylaFAX takes the TIFF
// pages as they are; text with accents it refuses).
TEST(RealSenders, HylafaxQueuesEachJobWithItsPages) {
  REQUIRE_HYLAFAX();
  HylafaxServer hylafax;
  ASSERT_EQ(hylafax.problem, "");
  const std::string &spool = hylafax.spool, &host = hylafax.host;

  FaxDir d("SENDER=HYLAFAX\r\nSENDHOST=" + host + "\r\n");
  const std::vector<std::string> files = d.export_requests(kRequests);
  ASSERT_EQ(files.size(), 3u);
  std::map<std::string, int> jobs;
  for (size_t i = 0; i < files.size(); ++i)
    jobs[kRequests[i].phone] = static_cast<int>(d.preview_pages(fs::path(files[i]).filename()));
  CommandResult r = d.send();
  // A server just started on a loaded machine was seen to refuse a job now and then ("504
  // Cannot submit job 3; null or missing DIALSTRING parameter"). A refused job stays queued and
  // the next run hands it over, which is the tool's own answer to a refusal: one more run may
  // take what is left, and the queue must then hold all three.
  if (r.exit_code == 4) r = d.send();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << read_text(d.root + "/RELAYDOC.LOG");
  EXPECT_EQ(list_dir(d.root + "/out"), std::vector<std::string>{});

  const CommandResult stat = run_command({"faxstat", "-s", "-h", host});
  std::map<std::string, int> queued;
  for (const std::string& q : list_dir(spool + "/sendq")) {
    if (q[0] != 'q') continue;
    const std::string job = "\n" + read_text(spool + "/sendq/" + q);
    const std::string number = field(job, "number");
    EXPECT_NE(stat.out.find(number), std::string::npos) << stat.out;
    // Who asked and what about: the requester as HylaFAX's sender, the fax subject as its
    // "regarding".
    EXPECT_NE(field(job, "sender").find("rgen M"), std::string::npos) << job;
    EXPECT_NE(field(job, "regarding").find("e aus M"), std::string::npos) << job;
    // tiff:0::docq/doc5.tif.5, one line per document handed over. Without a modem faxq never
    // prepares the job, so faxstat's page column stays 0:0: the pages are counted in the
    // documents themselves.
    int pages = 0;
    for (size_t at = job.find("\ntiff:"); at != std::string::npos;
         at = job.find("\ntiff:", at + 1)) {
      std::string doc = job.substr(at + 1, job.find('\n', at + 1) - at - 1);
      doc = doc.substr(doc.rfind(':') + 1);
      const int in_doc = tiff_pages(read_text(spool + "/" + doc));
      EXPECT_GT(in_doc, 0) << doc;
      pages += in_doc;
    }
    queued[number] = pages;
  }
  EXPECT_EQ(queued, (std::map<std::string, int>{{"5550101", 3}, {"5550102", 3}, {"5550103", 3}}))
      << stat.out;
  EXPECT_EQ(queued, jobs) << "the preview draws the pages HylaFAX got";
}

// The life of HylaFAX jobs over three rounds of relaydoc and relaydoc-send, against the real
// faxq and hfaxd (no modem, so nothing is dialled and every job waits, state W): the jobs that
// faxrm removes end failed with HylaFAX's reason, the one HylaFAX lists as done ends sent with
// its pages, the others stay handed over; status and the journal say so after every round, and
// each event is in the journal and the log once. HylaFAX marks a job done only once a modem sent
// it: for that one job the test moves its queue file from sendq to doneq as done (state 7, its
// pages sent), which hfaxd then lists to faxstat -d as done.
TEST(RealSenders, HylafaxJobsAreFollowedToTheirEnd) {
  REQUIRE_HYLAFAX();
  HylafaxServer hylafax;
  ASSERT_EQ(hylafax.problem, "");
  LifeDir d("SENDER=HYLAFAX\r\nSENDHOST=" + hylafax.host + "\r\n");
  auto job_id = [&d](const std::string& number) {
    return journal_value(journal_lives(d.journal())[number].last, "jobid");
  };
  auto faxrm = [&](const std::string& number) {
    const CommandResult r = run_command({"faxrm", "-h", hylafax.host, job_id(number)});
    EXPECT_EQ(r.exit_code, 0) << number << r.out << r.err;
  };
  auto done = [&](const std::string& number) {
    const std::string from = hylafax.spool + "/sendq/q" + job_id(number),
                      to = hylafax.spool + "/doneq/q" + job_id(number);
    struct stat st;
    ASSERT_EQ(::stat(from.c_str(), &st), 0) << from;
    std::istringstream in(read_text(from));
    std::string job;
    for (std::string line; std::getline(in, line);) {
      const std::string key = line.substr(0, line.find(':'));
      job += key == "state" ? "state:7" : key == "npages" || key == "totpages" ? key + ":1" : line;
      job += "\n";
    }
    write_text(to, job);
    ASSERT_EQ(::chown(to.c_str(), st.st_uid, st.st_gid), 0);
    ASSERT_EQ(::chmod(to.c_str(), st.st_mode & 0777), 0);
    ASSERT_EQ(::unlink(from.c_str()), 0);
  };
  const struct {
    std::vector<std::string> requests;          // posted before the round
    std::function<void()> at_hylafax;           // what happens at HylaFAX meanwhile
    std::map<std::string, std::string> states;  // number -> state after the round
    // number -> the receipts in the netmail area after the round, each event once
    std::map<std::string, std::vector<std::string>> receipts;
  } rounds[] = {
      {{"5550201", "5550202", "5550203"},
       {},
       {{"5550201", "handed-over"}, {"5550202", "handed-over"}, {"5550203", "handed-over"}},
       {{"5550201", {"queued"}}, {"5550202", {"queued"}}, {"5550203", {"queued"}}}},
      {{"5550204"},
       [&] { faxrm("5550202"); },
       {{"5550201", "handed-over"},
        {"5550202", "failed"},
        {"5550203", "handed-over"},
        {"5550204", "handed-over"}},
       {{"5550201", {"queued"}},
        {"5550202", {"queued", "failed"}},
        {"5550203", {"queued"}},
        {"5550204", {"queued"}}}},
      {{},
       [&] {
         done("5550201");
         faxrm("5550204");
       },
       {{"5550201", "sent"},
        {"5550202", "failed"},
        {"5550203", "handed-over"},
        {"5550204", "failed"}},
       {{"5550201", {"queued", "sent"}},
        {"5550202", {"queued", "failed"}},
        {"5550203", {"queued"}},
        {"5550204", {"queued", "failed"}}}},
  };
  for (size_t i = 0; i < std::size(rounds); ++i) {
    const int n = static_cast<int>(i) + 1;
    SCOPED_TRACE("round " + std::to_string(n));
    for (const std::string& number : rounds[i].requests) d.request(number);
    if (rounds[i].at_hylafax) rounds[i].at_hylafax();
    ASSERT_EQ(d.relaydoc(n).exit_code, 0);
    CommandResult r = d.send(n);
    // A server just started was seen to refuse a job now and then ("504 Cannot submit job");
    // the job stays queued and one more run hands it over, as it would from cron.
    for (const std::string& number : rounds[i].requests)
      if (journal_lives(d.journal())[number].states.back() == "queued") r = d.send(n);
    EXPECT_EQ(r.exit_code, n == 1 ? 0 : 4) << r.err << d.log();
    const CommandResult status = d.send(n, {"status", "--all"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_EQ(status_states(status.out), rounds[i].states) << status.out;
    std::map<std::string, std::string> on_record;
    for (const auto& [number, life] : journal_lives(d.journal()))
      on_record[number] = life.states.back();
    EXPECT_EQ(on_record, rounds[i].states) << d.journal();
    const ReceiptLives receipts = receipt_lives(d.root);
    EXPECT_EQ(receipts.events, rounds[i].receipts);
    EXPECT_TRUE(receipts.problems.empty()) << testing::PrintToString(receipts.problems);
  }
  const std::map<std::string, std::vector<std::string>> lives = {
      {"5550201", {"queued", "handed-over", "sent"}},
      {"5550202", {"queued", "handed-over", "failed"}},
      {"5550203", {"queued", "handed-over"}},
      {"5550204", {"queued", "handed-over", "failed"}}};
  const std::string log = d.log();
  for (const auto& [number, states] : lives) {
    SCOPED_TRACE(number);
    std::vector<std::string> seen = journal_lives(d.journal())[number].states;
    // A refusal by the server just started is a queued line of its own.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, states);
    EXPECT_NE(journal_value(journal_lives(d.journal())[number].last, "jobid"), "");
    EXPECT_EQ(times_in(log, "Fax sent to sender: " + number + " "), 1) << log;
    EXPECT_EQ(times_in(log, "Fax sent: " + number + " "), states.back() == "sent" ? 1 : 0);
    EXPECT_EQ(times_in(log, "Fax failed: " + number + " "), states.back() == "failed" ? 1 : 0);
  }
  EXPECT_EQ(times_in(log, ": Job aborted by request"), 2) << log;
  EXPECT_EQ(journal_value(journal_lives(d.journal())["5550201"].last, "pages"), "1");
  EXPECT_EQ(journal_value(journal_lives(d.journal())["5550202"].last, "reason"),
            "Job%20aborted%20by%20request");
}

size_t black_pixels(const std::string& pbm);

// A stand-in for efax's `fax send` (there is no modem): keeps the pages it is given, in the
// order given, under got/NUMBER/, and the arguments in got/NUMBER.args.
std::string efax_stand_in(const FaxDir& d) {
  make_dir(d.root + "/bin");
  make_dir(d.root + "/got");
  write_text(d.root + "/bin/fax",
             "#!/bin/sh\n[ \"$1\" = send ] || exit 2\nshift\ngot=" + d.root +
                 "/got/$1\nshift\nmkdir \"$got\" && echo \"$@\" > \"$got.args\" &&"
                 " stat -c %a \"$@\" > \"$got.modes\" && cp \"$@\" \"$got/\"\n");
  chmod((d.root + "/bin/fax").c_str(), 0755);
  return "PATH=" + d.root + "/bin:/usr/bin:/bin";
}

// The pages handed to the stand-in for `number`, in the order it got them.
std::vector<std::string> handed_pages(const FaxDir& d, const std::string& number) {
  std::istringstream args(read_text(d.root + "/got/" + number + ".args"));
  std::vector<std::string> names;
  for (std::string word; args >> word;) names.push_back(fs::path(word).filename());
  return names;
}

// A fax file as relaydoc writes it, of `pages` pages: with `form_feeds` a page each, parted by
// form feeds, otherwise one body that long without any.
std::string long_fax(int pages, bool form_feeds) {
  std::string text =
      "\r\n\r\n  Date : 12/21/26 09:15\r\n  From : Ann Sender\r\n  To   : Bob Dest\r\n"
      "  Phone: 5550101\r\n\r\n  Re: long\r\n\r\n";
  if (form_feeds) {
    for (int p = 2; p <= pages; ++p) text += "  Body page " + std::to_string(p) + "\r\n\f\r\n";
    return text + "  The last page.\r\n";
  }
  // Ten lines of the header block, then 62 lines on every page below its page line.
  for (int line = 10; line < pages * 62; ++line) text += "  Line " + std::to_string(line) + "\r\n";
  return text;
}

// efax gets every page of a long fax, in page order, as one TIFF G3 page each: 152 pages of a
// body without form feeds and 1 005 pages parted by them, numbered with four digits there.
TEST(RealSenders, EfaxGetsEveryPageOfLongFaxes) {
  REQUIRE_PACKAGE("paps", "/usr/bin/paps");
  REQUIRE_PACKAGE("ghostscript", "/usr/bin/gs");
  FaxDir d("SENDER=EFAX\r\n");
  const std::string path = efax_stand_in(d);
  for (const auto& [pages, form_feeds] :
       std::vector<std::pair<int, bool>>{{152, false}, {1005, true}}) {
    SCOPED_TRACE(pages);
    const std::string number = "555" + std::to_string(pages);
    const std::string name = "22103015." + std::to_string(pages % 1000 + 1);
    write_text(d.root + "/out/" + name, long_fax(pages, form_feeds));
    write_text(d.root + "/SENDFAX.BAT",
               "@Call SENDFAX " + d.root + "/out/" + name + " " + number + "\r\n");
    if (pages < 1000) {
      EXPECT_EQ(d.preview_pages(name), static_cast<size_t>(pages));
    }
    // Under a umask that would let anyone write: the pages show the fax and stay owner-only.
    const mode_t mask = ::umask(0);
    const CommandResult r = d.send({path});
    ::umask(mask);
    ASSERT_EQ(r.exit_code, 0) << r.err << read_text(d.root + "/RELAYDOC.LOG");
    const std::vector<std::string> got = handed_pages(d, number);
    ASSERT_EQ(got.size(), static_cast<size_t>(pages));
    // fax send dials at once: its exit code 0 is sent, with every page handed over.
    const JobLife life = journal_lives(read_text(d.root + "/RELAYDOC.JNL"))[number];
    EXPECT_EQ(life.states, (std::vector<std::string>{"sent"}));
    EXPECT_EQ(journal_value(life.last, "pages"), std::to_string(pages));
    std::string owner_only;
    for (int p = 0; p < pages; ++p) owner_only += "600\n";
    EXPECT_EQ(read_text(d.root + "/got/" + number + ".modes"), owner_only);
    const size_t digits = pages < 1000 ? 3 : 4;
    for (int p = 1; p <= pages; ++p) {
      std::string n = std::to_string(p);
      n.insert(0, digits - n.size(), '0');
      ASSERT_EQ(got[static_cast<size_t>(p - 1)], "page" + n + ".tif");
      ASSERT_EQ(
          tiff_pages(read_text(d.root + "/got/" + number + "/" + got[static_cast<size_t>(p - 1)])),
          1)
          << p;
    }
    // efax's own converter reads the first and the last page as fax pages with text on them.
    if (absent_on_purpose("efax")) continue;
    ASSERT_TRUE(path_exists("/usr/bin/efix")) << "/usr/bin/efix missing: install efax";
    for (const std::string& page : {got.front(), got.back()}) {
      const CommandResult pbm =
          run_command({"/usr/bin/efix", "-o", "pbm", d.root + "/got/" + number + "/" + page});
      ASSERT_EQ(pbm.exit_code, 0) << page << pbm.err;
      EXPECT_EQ(pbm.out.substr(0, 8), "P4 1728 ") << page;
      EXPECT_GT(black_pixels(pbm.out), 100u) << page;
    }
  }
  // The pages were scratch files: no page directory is left in the fax directory.
  EXPECT_EQ(scratch_left(d.root), std::vector<std::string>{});
}

// What tesseract reads on a page image, with the German and English data.
std::string read_back(const std::string& image) {
  const CommandResult r =
      run_command({"/usr/bin/tesseract", image, "-", "-l", "deu+eng"}, "", {"OMP_THREAD_LIMIT=1"});
  EXPECT_EQ(r.exit_code, 0) << image << r.err;
  return r.out;
}

// The pages as efax gets them, read back by OCR: of a CP437, a Latin-1 and a UTF-8 request
// exported with the default configuration, every page after the cover gives back the body's
// words with their accents and "Page n of 3" with its number, the header block the sender's
// name; the cover carries no page line; the preview draws as many pages as efax got.
TEST(RealSenders, PagesAsSentReadBackByOcr) {
  REQUIRE_PACKAGE("paps", "/usr/bin/paps");
  REQUIRE_PACKAGE("ghostscript", "/usr/bin/gs");
  REQUIRE_PACKAGE("tesseract", "/usr/bin/tesseract");
  const std::string langs = run_command({"/usr/bin/tesseract", "--list-langs"}).out;
  ASSERT_NE(langs.find("\ndeu"), std::string::npos) << langs << "install tesseract-ocr-deu";
  ASSERT_NE(langs.find("\neng"), std::string::npos) << langs << "install tesseract-ocr-eng";
  FaxDir d("SENDER=EFAX\r\n");
  const std::string path = efax_stand_in(d);
  const std::vector<std::string> files = d.export_requests(kRequests);
  ASSERT_EQ(files.size(), kRequests.size());
  std::vector<size_t> previewed;
  for (const std::string& file : files)
    previewed.push_back(d.preview_pages(fs::path(file).filename()));
  const CommandResult r = d.send({path});
  ASSERT_EQ(r.exit_code, 0) << r.err << read_text(d.root + "/RELAYDOC.LOG");
  for (size_t i = 0; i < kRequests.size(); ++i) {
    const Request& q = kRequests[i];
    SCOPED_TRACE(q.charset);
    const std::vector<std::string> pages = handed_pages(d, q.phone);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(previewed[i], pages.size());
    for (size_t n = 1; n <= pages.size(); ++n) {
      SCOPED_TRACE(n);
      const std::string text = read_back(d.root + "/got/" + q.phone + "/" + pages[n - 1]);
      if (n == 1) {
        EXPECT_EQ(text.find("Page"), std::string::npos) << text;
        EXPECT_NE(text.find("M\xC3\xBCller"), std::string::npos) << text;
        continue;
      }
      EXPECT_NE(text.find("Page " + std::to_string(n) + " of 3"), std::string::npos) << text;
      EXPECT_NE(text.find("2026-12-22"), std::string::npos) << text;
      for (const std::string& word : kWords)
        EXPECT_NE(text.find(word), std::string::npos) << word << " in\n" << text;
      if (n == 2) {
        EXPECT_NE(text.find("J\xC3\xBCrgen M\xC3\xBCller"), std::string::npos) << text;
      }
    }
  }
}

// Chinese, which DejaVu Sans Mono lacks, is drawn by a fallback font with taller lines and
// wider characters: the pages are laid out so that paps draws as many as they say, and the
// first and the last page read "Page 1 of n" and "Page n of n" for the n pages efax got.
TEST(RealSenders, AScriptTheFontLacksKeepsEveryPageNumbered) {
  REQUIRE_PACKAGE("paps", "/usr/bin/paps");
  REQUIRE_PACKAGE("ghostscript", "/usr/bin/gs");
  REQUIRE_PACKAGE("tesseract", "/usr/bin/tesseract");
  FaxDir d("SENDER=EFAX\r\n");
  const std::string path = efax_stand_in(d);
  std::string text =
      "\r\n\r\n  Date : 12/21/26 09:15\r\n  From : Li\r\n  To   : Bob Dest\r\n  Phone: 5550101\r\n"
      "  Chrs : UTF-8\r\n\r\n  Re: Fax\r\n\r\n";
  for (int i = 1; i <= 130; ++i) {
    text += "  ";
    for (int k = 0; k < 12; ++k) text += "\xE4\xB8\xAD\xE6\x96\x87";  // two characters
    text += " " + std::to_string(i) + "\r\n";
  }
  write_text(d.root + "/out/22103015.001", text);
  write_text(d.root + "/SENDFAX.BAT", "@Call SENDFAX " + d.root + "/out/22103015.001 5550101\r\n");
  const size_t previewed = d.preview_pages("22103015.001");
  const CommandResult r = d.send({path});
  ASSERT_EQ(r.exit_code, 0) << r.err << read_text(d.root + "/RELAYDOC.LOG");
  const std::vector<std::string> pages = handed_pages(d, "5550101");
  ASSERT_GT(pages.size(), 2u);
  EXPECT_EQ(previewed, pages.size());
  const std::string n = std::to_string(pages.size());
  EXPECT_NE(read_back(d.root + "/got/5550101/" + pages.front()).find("Page 1 of " + n),
            std::string::npos);
  EXPECT_NE(read_back(d.root + "/got/5550101/" + pages.back()).find("Page " + n + " of " + n),
            std::string::npos);
}

// A COMMAND gets the text file as %F and the rendered pages as %R, in the form RENDERFORMAT
// names: as many TIFF pages as the preview draws, or one PDF document.
TEST(RealSenders, CommandGetsTheRenderedPages) {
  REQUIRE_PACKAGE("paps", "/usr/bin/paps");
  REQUIRE_PACKAGE("ghostscript", "/usr/bin/gs");
  for (const std::string form : {"TIFF", "PDF"}) {
    SCOPED_TRACE(form);
    ScratchDir keep;
    const std::string script = keep.path() + "/keep";
    write_text(script, "#!/bin/sh\necho \"$@\" > " + keep.path() + "/args\nshift 2\ncp \"$@\" " +
                           keep.path() + "/\n");
    chmod(script.c_str(), 0755);
    FaxDir d("SENDER=COMMAND\r\nSENDCOMMAND=" + script + " %F %P %R\r\nRENDERFORMAT=" + form +
             "\r\n");
    const std::vector<std::string> files = d.export_requests({kRequests[2]});
    ASSERT_EQ(files.size(), 1u);
    const size_t previewed = d.preview_pages(fs::path(files[0]).filename());
    const CommandResult r = d.send();
    ASSERT_EQ(r.exit_code, 0) << r.err << read_text(d.root + "/RELAYDOC.LOG");
    std::istringstream args(read_text(keep.path() + "/args"));
    std::vector<std::string> words;
    for (std::string w; args >> w;) words.push_back(w);
    ASSERT_GE(words.size(), 3u);
    EXPECT_EQ(words[0], files[0]);
    EXPECT_EQ(words[1], "5550103");
    const std::vector<std::string> rendered(words.begin() + 2, words.end());
    if (form == "TIFF") {
      EXPECT_EQ(rendered.size(), previewed);
      for (const std::string& page : rendered)
        EXPECT_EQ(tiff_pages(read_text(keep.path() + "/" + std::string(fs::path(page).filename()))),
                  1);
    } else {
      ASSERT_EQ(rendered.size(), 1u);
      const std::string pdf =
          read_text(keep.path() + "/" + std::string(fs::path(rendered[0]).filename()));
      EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
      // Its pages as ghostscript reads the PDF back, one small image each.
      make_dir(keep.path() + "/read");
      ASSERT_EQ(
          run_command({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw",
                       "-r20", "-sOutputFile=" + keep.path() + "/read/p%03d.pbm",
                       keep.path() + "/" + std::string(fs::path(rendered[0]).filename())})
              .exit_code,
          0);
      EXPECT_EQ(list_dir(keep.path() + "/read").size(), previewed) << "pages of the PDF";
    }
  }
}

// A greyscale PNG decoded far enough to count its dark pixels: chunks and their CRCs checked,
// the image data inflated and its row filters undone.
struct GreyImage {
  uint32_t width = 0, height = 0;
  size_t dark = 0;  // pixels darker than mid-grey
  std::string error;
};

uint32_t be32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
         uint32_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3]);
}

GreyImage read_grey_png(const std::string& path) {
  GreyImage img;
  const std::string b = read_text(path);
  if (b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return img.error = "no PNG signature", img;
  std::string idat;
  uint8_t depth = 0, colour = 0;
  for (size_t at = 8; at + 12 <= b.size();) {
    const uint32_t len = be32(b, at);
    if (len > b.size() - at - 12) return img.error = "chunk past the end", img;
    const std::string type = b.substr(at + 4, 4);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(b.data() + at + 4), len + 4);
    if (crc != be32(b, at + 8 + len)) return img.error = "bad CRC in " + type, img;
    if (type == "IHDR") {
      img.width = be32(b, at + 8);
      img.height = be32(b, at + 12);
      depth = uint8_t(b[at + 16]);
      colour = uint8_t(b[at + 17]);
    }
    if (type == "IDAT") idat += b.substr(at + 8, len);
    at += 12 + len;
  }
  if (depth != 8 || colour != 0) return img.error = "not 8-bit greyscale", img;
  const size_t stride = img.width + 1;  // a filter byte before each row
  std::string raw(stride * img.height, '\0');
  uLongf raw_size = raw.size();
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size,
                 reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      raw_size != raw.size())
    return img.error = "image data does not inflate to its size", img;
  std::vector<uint8_t> prev(img.width, 0), row(img.width);
  for (uint32_t y = 0; y < img.height; ++y) {
    const uint8_t filter = uint8_t(raw[y * stride]);
    for (uint32_t x = 0; x < img.width; ++x) {
      const int a = x ? row[x - 1] : 0, up = prev[x], c = x ? prev[x - 1] : 0;
      const int p = a + up - c, pa = std::abs(p - a), pb = std::abs(p - up), pc = std::abs(p - c);
      const int predictor[] = {0, a, up, (a + up) / 2,
                               pa <= pb && pa <= pc ? a : (pb <= pc ? up : c)};
      if (filter > 4) return img.error = "unknown row filter", img;
      row[x] = uint8_t(uint8_t(raw[y * stride + 1 + x]) + predictor[filter]);
      if (row[x] < 128) ++img.dark;
    }
    prev = row;
  }
  return img;
}

// The preview of a fax file with a short cover page and a long body: one PNG per page, in
// page order, each a whole page that holds its text, the same for every sender.
TEST(RealSenders, PreviewDrawsEachPageOfTheFaxFile) {
  REQUIRE_PACKAGE("paps", "/usr/bin/paps");
  REQUIRE_PACKAGE("ghostscript", "/usr/bin/gs");
  std::string body;
  for (int i = 1; i <= 40; ++i)
    body +=
        "Line " + std::to_string(i) + " of the body, which holds far more ink than the cover.\r\n";
  const std::string text =
      "FAX COVER\r\n\f\r\n\r\nDate : 12/21/26 09:15\r\nPhone: 5550101\r\n\r\n" + body;
  for (const std::string sender : {"MGETTY", "EFAX"}) {
    SCOPED_TRACE(sender);
    FaxDir d("SENDER=" + sender + "\r\n");
    write_text(d.root + "/hold/22103015.001", text);
    // An earlier preview of more pages: its pages go, other files stay.
    make_dir(d.root + "/png");
    write_text(d.root + "/png/22103015.001-p003.png", "old");
    write_text(d.root + "/png/notes.txt", "mine");
    // Under a umask that would let anyone write: the images are as private as the fax.
    const mode_t mask = ::umask(0);
    const CommandResult r = d.send({}, {"preview", "22103015.001", "--png", d.root + "/png"});
    ::umask(mask);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const char* image : {"/png/22103015.001-p001.png", "/png/22103015.001-p002.png"}) {
      struct stat st;
      ASSERT_EQ(::stat((d.root + image).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << image;
    }
    EXPECT_EQ(r.out,
              d.root + "/png/22103015.001-p001.png\n" + d.root + "/png/22103015.001-p002.png\n");
    EXPECT_EQ(
        list_dir(d.root + "/png"),
        (std::vector<std::string>{"22103015.001-p001.png", "22103015.001-p002.png", "notes.txt"}));
    const GreyImage cover = read_grey_png(d.root + "/png/22103015.001-p001.png");
    const GreyImage page = read_grey_png(d.root + "/png/22103015.001-p002.png");
    for (const GreyImage* img : {&cover, &page}) {
      ASSERT_EQ(img->error, "");
      // A whole page at screen resolution, portrait.
      EXPECT_GT(img->width, 600u);
      EXPECT_LT(img->width, 1800u);
      EXPECT_GT(img->height, img->width);
    }
    // An empty page has no dark pixel at all; the cover's eight letters have some, and the
    // body's forty long lines have many times more.
    EXPECT_GT(cover.dark, 80u) << cover.dark;
    EXPECT_GT(page.dark, 40 * cover.dark / 2) << page.dark << " " << cover.dark;
    // Nothing changed in the queue, nothing left in the scratch directory; a second preview
    // replaces the first.
    EXPECT_TRUE(path_exists(d.root + "/hold/22103015.001"));
    EXPECT_EQ(scratch_left(d.root), std::vector<std::string>{});
    EXPECT_EQ(d.send({}, {"preview", "22103015.001", "--png", d.root + "/png"}).out, r.out);
    EXPECT_EQ(list_dir(d.root + "/png").size(), 3u);
  }
}

// A preview that cannot be made writes no image and says why: the exit codes of the table.
TEST(RealSenders, PreviewFailures) {
  REQUIRE_PACKAGE("paps", "/usr/bin/paps");
  REQUIRE_PACKAGE("ghostscript", "/usr/bin/gs");
  FaxDir d("SENDER=MGETTY\r\nSENDTIMEOUT=1\r\n");
  d.queue("22103015.001", "5550101", 2);  // in FAXOUT: found there too
  const std::string png = d.root + "/png";
  make_dir(d.root + "/paps-only");
  fs::create_symlink("/usr/bin/paps", d.root + "/paps-only/paps");
  struct Case {
    std::vector<std::string> words, env;
    int code;
    std::string says;
  };
  const Case cases[] = {
      {{"preview", "22103015.001"}, {}, 1, "--png DIR"},
      {{"preview", "--png", png}, {}, 1, "preview: a FILE is needed"},
      {{"preview", "out/22103015.001", "--png", png}, {}, 1, "Name a file"},
      {{"preview", "../out/22103015.001", "--png", png}, {}, 1, "Name a file"},
      {{"hold", "list", "--png", png}, {}, 1, "--png belongs to preview"},
      {{"preview", "22103015.999", "--png", png}, {}, 4, "No fax file 22103015.999"},
      {{"preview", "22103015.001", "--png", png},
       {"PATH=/nonexistent"},
       4,
       "Renderer not found: paps (install paps)"},
      {{"preview", "22103015.001", "--png", png},
       {"PATH=" + d.root + "/paps-only"},
       4,
       "Renderer not found: gs (install ghostscript)"},
      {{"preview", "22103015.001", "--png", d.root + "/no/such/dir"},
       {},
       3,
       "Unable to make directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[1]);
    const CommandResult r = d.send(c.env, c.words);
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(path_exists(png));
  }
  // Without its renderer no job can go: send stops at the start, names the package and takes
  // nothing from the queue.
  const std::string batch = read_text(d.root + "/SENDFAX.BAT");
  const CommandResult missing = d.send({"PATH=" + d.root + "/paps-only"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("Renderer not found: gs (install ghostscript)"), std::string::npos)
      << missing.err;
  EXPECT_EQ(read_text(d.root + "/SENDFAX.BAT"), batch);
  // A renderer that fails (its exit code and the last line of its error output), one that hangs
  // past the time limit.
  make_dir(d.root + "/bin");
  fs::create_symlink("/usr/bin/paps", d.root + "/bin/paps");
  const std::pair<std::string, std::string> renderers[] = {
      {"echo 'no fonts here' >&2\nexit 7", "Renderer exit code 7: no fonts here"},
      {"/bin/sleep 30", "Renderer stopped after 1 s: " + d.root + "/bin/gs"},
  };
  for (const auto& [script, says] : renderers) {
    write_text(d.root + "/bin/gs", "#!/bin/sh\n" + script + "\n");
    chmod((d.root + "/bin/gs").c_str(), 0755);
    const CommandResult r =
        d.send({"PATH=" + d.root + "/bin"}, {"preview", "22103015.001", "--png", png});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_EQ(list_dir(png), std::vector<std::string>{});
    EXPECT_EQ(scratch_left(d.root), std::vector<std::string>{});
    EXPECT_TRUE(path_exists(d.root + "/out/22103015.001"));
  }
}

// Sets a configuration line `KEY=...` of a shell script; false when the script has none.
bool set_script_value(std::string& script, const std::string& key, const std::string& value) {
  const size_t at = script.find("\n" + key + "=");
  if (at == std::string::npos) return false;
  const size_t end = script.find('\n', at + 1);
  script.replace(at + 1, end - at - 1, key + "=" + value);
  return true;
}

// The black pixels of a raw PBM (P4) image.
size_t black_pixels(const std::string& pbm) {
  int width = 0, height = 0, used = 0;
  if (std::sscanf(pbm.c_str(), "P4 %d %d%n", &width, &height, &used) != 2 || width <= 0 ||
      height <= 0)
    return 0;
  const size_t start = static_cast<size_t>(used) + 1, row = (static_cast<size_t>(width) + 7) / 8;
  if (pbm.size() < start + row * static_cast<size_t>(height)) return 0;
  size_t black = 0;
  for (size_t i = start; i < start + row * static_cast<size_t>(height); ++i)
    black += static_cast<size_t>(__builtin_popcount(static_cast<uint8_t>(pbm[i])));
  return black;
}

// mgetty-fax (which conflicts with hylafax-client, so it is unpacked from its package rather
// than installed): its faxspool, run by relaydoc-send with the G3 pages drawn of three German
// requests (CP437, Latin-1, UTF-8), queues three jobs in a scratch outgoing spool, each JOB file
// naming the number and as many G3 pages as the preview draws of its fax file.
TEST(RealSenders, MgettyFaxspoolQueuesEachJobWithItsPages) {
  const std::string deb = cached_deb("mgetty-fax");
  if (deb.empty() && absent_on_purpose("mgetty")) GTEST_SKIP() << "mgetty-fax absent on purpose";
  ASSERT_NE(deb, "") << "no mgetty-fax_*.deb in " << package_cache()
                     << ": .ci/run downloads it (apt-get download mgetty-fax)";
  REQUIRE_PACKAGE("ghostscript", "/usr/bin/gs");
  ScratchDir scratch;
  const std::string tree = scratch.path() + "/mgetty", bin = scratch.path() + "/bin",
                    out = scratch.path() + "/spool/outgoing";
  ASSERT_EQ(run_command({"dpkg-deb", "-x", deb, tree}).exit_code, 0);
  make_dir(bin);
  make_dir(scratch.path() + "/spool");
  make_dir(out);
  // The queue helper of the package is set-uid uucp with /var/spool/fax/outgoing built in; in
  // its place, one that does the three things faxspool asks of it (faxq-helper(8)) in the
  // scratch spool: a new job directory, a G3 file into it, the JOB file.
  write_text(bin + "/faxq-helper",
             "#!/bin/sh\nout=" + out +
                 "\ncase \"$1\" in\n"
                 "new) n=$(ls \"$out\" | grep -c '^F'); seq=$(printf 'F%06d' $((n + 1)))\n"
                 "     mkdir \"$out/$seq\" && echo \"$seq\" ;;\n"
                 "input) cat > \"$out/$2/$3\" ;;\n"
                 "activate) cat > \"$out/$2/JOB\" ;;\n"
                 "*) exit 10 ;;\nesac\n");
  // faxspool itself, its configuration section pointed at the scratch spool. No page header
  // line (it would need netpbm) and no cover page of mgetty's own: RelayDoc's is in the file.
  std::string faxspool = read_text(tree + "/usr/bin/faxspool");
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"FAX_SPOOL", scratch.path() + "/spool"},
                                                        {"FAX_SPOOL_OUT", out},
                                                        {"LAST_RUN", out + "/faxqueue_done"},
                                                        {"FAXQ_HELPER", bin + "/faxq-helper"},
                                                        {"FAX_HEADER", ""},
                                                        {"MAKE_COVER_PG", ""}})
    ASSERT_TRUE(set_script_value(faxspool, key, value)) << key << " not set in faxspool";
  write_text(bin + "/faxspool", faxspool);
  for (const char* program : {"/faxspool", "/faxq-helper"}) chmod((bin + program).c_str(), 0755);
  fs::create_symlink(tree + "/usr/bin/g3cat", bin + "/g3cat");

  FaxDir d("SENDER=MGETTY\r\n");
  const std::vector<std::string> files = d.export_requests(kRequests);
  ASSERT_EQ(files.size(), 3u);
  std::map<std::string, int> jobs;
  for (size_t i = 0; i < files.size(); ++i)
    jobs[kRequests[i].phone] = static_cast<int>(d.preview_pages(fs::path(files[i]).filename()));
  EXPECT_EQ(jobs, (std::map<std::string, int>{{"5550101", 3}, {"5550102", 3}, {"5550103", 3}}));
  const CommandResult r = d.send({"PATH=" + bin + ":/usr/bin:/bin"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << read_text(d.root + "/RELAYDOC.LOG");
  EXPECT_EQ(list_dir(d.root + "/out"), std::vector<std::string>{});

  std::map<std::string, int> queued;
  const std::vector<std::string> dirs = list_dir(out);
  EXPECT_EQ(dirs, (std::vector<std::string>{"F000001", "F000002", "F000003"}));
  for (const std::string& job_dir : dirs) {
    SCOPED_TRACE(job_dir);
    const std::string job = "\n" + read_text(out + "/" + job_dir + "/JOB");
    const size_t phone_at = job.find("\nphone "), pages_at = job.find("\npages ");
    ASSERT_NE(phone_at, std::string::npos) << job;
    ASSERT_NE(pages_at, std::string::npos) << job;
    const std::string number =
        job.substr(phone_at + 7, job.find('\n', phone_at + 1) - phone_at - 7);
    std::istringstream names(job.substr(pages_at + 7, job.find('\n', pages_at + 1) - pages_at - 7));
    int pages = 0;
    for (std::string g3; names >> g3;) {
      ++pages;
      EXPECT_EQ(g3, "f" + std::to_string(pages) + ".g3");
      // Each page decodes (with the package's own g32pbm) to a fax page with text on it.
      const CommandResult pbm =
          run_command({tree + "/usr/bin/g32pbm", out + "/" + job_dir + "/" + g3});
      ASSERT_EQ(pbm.exit_code, 0) << g3;
      EXPECT_GT(black_pixels(pbm.out), 500u) << g3;
    }
    queued[number] = pages;
  }
  EXPECT_EQ(queued, jobs);

  // Followed in the queue that the faxspool script's FAX_SPOOL_OUT names, by the job directory
  // each job has on record: one that faxrunq marked sent (JOB renamed JOB.done) is sent with
  // its pages, one whose directory faxrm removed failed, one still waiting stays handed over.
  std::map<std::string, JobLife> lives = journal_lives(read_text(d.root + "/RELAYDOC.JNL"));
  std::map<std::string, std::string> dir_of;
  for (const auto& [number, life] : lives) dir_of[number] = journal_value(life.last, "jobid");
  EXPECT_EQ(dir_of, (std::map<std::string, std::string>{
                        {"5550101", "F000001"}, {"5550102", "F000002"}, {"5550103", "F000003"}}));
  const std::string sent = out + "/" + dir_of["5550101"];
  fs::rename(sent + "/JOB", sent + "/JOB.done");
  write_text(sent + "/JOB.done", read_text(sent + "/JOB.done") +
                                     "Status Mon Jan 4 10:00:00 UTC 2027 successfully sent\n");
  fs::remove_all(out + "/" + dir_of["5550102"]);
  const CommandResult again = d.send({"PATH=" + bin + ":/usr/bin:/bin"});
  EXPECT_EQ(again.exit_code, 4) << again.err;
  lives = journal_lives(read_text(d.root + "/RELAYDOC.JNL"));
  EXPECT_EQ(lives["5550101"].states, (std::vector<std::string>{"queued", "handed-over", "sent"}));
  EXPECT_EQ(journal_value(lives["5550101"].last, "pages"), "3");
  EXPECT_EQ(lives["5550102"].states, (std::vector<std::string>{"queued", "handed-over", "failed"}));
  EXPECT_EQ(journal_value(lives["5550102"].last, "reason"),
            "removed%20from%20the%20mgetty-fax%20queue");
  EXPECT_EQ(lives["5550103"].states, (std::vector<std::string>{"queued", "handed-over"}));
  EXPECT_EQ(status_states(d.send({"PATH=" + bin + ":/usr/bin:/bin"}, {"status", "--all"}).out),
            (std::map<std::string, std::string>{
                {"5550101", "sent"}, {"5550102", "failed"}, {"5550103", "handed-over"}}));
}

}  // namespace
