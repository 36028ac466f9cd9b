// End-to-end fixtures: runs build/relaydoc in a scratch directory with a fixed clock and
// chosen faults, and lays out stored messages (*.MSG) byte by byte from the 190-byte header.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tests/support/test_support.h"

// Exit code, standard output and standard error of a finished program.
using ProgramResult = CommandResult;

// Runs `program` with `args` in `dir`. The environment is this process's without RELAYDOC and
// the test variables, plus `env` ("NAME=value" each); the system configuration directory is
// one that does not exist unless `env` names one. `as_cron`: as cron starts a job, in a
// session of its own without a terminal and with standard input closed.
ProgramResult run_program(const std::string& program, const std::string& dir,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}, bool as_cron = false);
// The environment that run_program gives a program.
std::vector<std::string> child_environment(const std::vector<std::string>& env);

// Every file under `root` (path relative to it) with its bytes, to show that a run changed none.
std::map<std::string, Bytes> file_snapshot(const std::string& root);

// The banner a run without /Q prints first.
inline const std::string kBanner =
    "\nRelayDoc -- FAX Message Base Export Utility, Ver. 1.00, beta\n\n";

// The fixed clock of the end-to-end runs: Tuesday 22 December 2026, 10:30:15.25.
constexpr const char* kE2eClock = "RELAYDOC_TEST_CLOCK=2026-12-22 10:30:15.25";

// The relaydoc program of this build.
std::string relaydoc_program();

// Lines as a program says them on standard error: each line of `text` (ended by LF) after the
// program's name and ": ".
std::string said(const std::string& text, const std::string& program = "relaydoc");

struct StoredMessage {
  std::string from = "Ann Sender";
  std::string to = "Bob Dest";
  std::string subject;
  std::string date_time = "21 Dec 26  09:15:00";
  std::string body;  // lines end with CR
};

// One *.MSG file: the header field by field, the body, a terminating NUL.
Bytes stored_message(const StoredMessage& m);

// Requests from senders whose names are not ASCII: "Jürgen Müller" in CP437 without a CHRS line
// (ü is 0x81), and "André Lévy" in Latin-1 with "CHRS: LATIN-1 2" (é is 0xE9); the names as
// UTF-8 and as ASCII shows them.
StoredMessage cp437_request(const std::string& subject);
StoredMessage latin1_request(const std::string& subject);
inline const std::string kCp437NameUtf8 = "J\xC3\xBCrgen M\xC3\xBCller";
inline const std::string kLatin1NameUtf8 = "Andr\xC3\xA9 L\xC3\xA9vy";
inline const std::string kCp437NameAscii = "J?rgen M?ller";
inline const std::string kLatin1NameAscii = "Andr? L?vy";
