// Fixture of the export run's unit tests: a test host that records the console, a scratch
// configuration directory named by RELAYDOC, and an in-memory area handed to the run.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/export_run.h"
#include "app/run_sequence.h"
#include "tests/support/memory_base.h"
#include "tests/support/test_support.h"

// A line as the run says it on standard error: after the program's name.
inline std::string said(const std::string& text) { return "relaydoc: " + text; }

class ConsoleHost : public platform::TestHost {
 public:
  using TestHost::TestHost;
  void console_line(const std::string& text) override { lines.push_back(text); }
  void error_line(const std::string& text) override { errors.push_back(text); }
  // Not the locale of the machine the tests run on: a console whose charset is not known.
  std::string console_charset() override { return charset; }
  std::vector<std::string> lines;
  std::vector<std::string> errors;
  std::string charset;
};

class RunTest : public ::testing::Test {
 protected:
  RunTest() {
    install_test_host(host);
    setenv("RELAYDOC", dir.path().c_str(), 1);
    make_dir(dir.file("out"));
    make_dir(dir.file("hold"));
  }
  ~RunTest() override {
    platform::set_host(nullptr);
    unsetenv("RELAYDOC");
  }

  // The configuration: the scratch directories plus `extra` lines.
  void configure(const std::string& extra = "") {
    write_text(dir.file("RELAYDOC.INI"),
               "[FAXDIRS]\r\nFAXOUT=" + dir.file("out") + "\r\nHOLDDIR=" + dir.file("hold") +
                   "\r\nLOGFILE=" + dir.file("RELAYDOC.LOG") + "\r\nMSGAREAID=Fmemory\r\n" + extra);
  }

  // Runs with the in-memory area; `area` holds it again afterwards.
  int run(std::vector<std::string> args = {"/Q"}) {
    ExportRun r;
    r.args = std::move(args);
    r.open_area = [this](std::unique_ptr<MessageBase>& a, const std::string& id) {
      opened_with = id;
      a = std::move(area);
      return true;
    };
    r.close_area = [this](std::unique_ptr<MessageBase>& a) {
      const bool closed = a->close_base() == 0;
      area.reset(static_cast<MemoryBase*>(a.release()));
      return closed;
    };
    return run_relaydoc(r);
  }

  MemoryMessage& add(const std::string& subject, const std::string& body,
                     const std::string& from = "Ann Sender", const std::string& to = "Bob Dest") {
    MemoryMessage& m = area->add(subject, body);
    m.from = from;
    m.to = to;
    return m;
  }

  // A log line of the default style at the fixed clock, cut to 80 like every log line.
  static std::string logline(const std::string& message) {
    return ("12-22-26 10:30:15  " + message).substr(0, 80) + "\r\n";
  }
  std::string log() { return read_text(dir.file("RELAYDOC.LOG")); }

  ScratchDir dir;
  ConsoleHost host{platform::posix_host()};
  std::unique_ptr<MemoryBase> area = std::make_unique<MemoryBase>();
  std::string opened_with;
};
