// The life table of fax jobs, for the end-to-end tests: requests posted into a *.MSG area, rounds
// of relaydoc and relaydoc-send each at its own hour, and what the journal, status and the log
// say of every job after each round. One table of rounds and expected states per sender; a
// test adds a column by adding a field to its rows.
#pragma once

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/support/test_support.h"

struct LifeDir {
  ScratchDir dir;
  std::string root = dir.path();
  int next_message = 1;

  // The receipts go to a netmail area of their own (RECEIPTAREA), as a tosser's would be.
  explicit LifeDir(const std::string& keys) {
    for (const char* d : {"out", "hold", "msgs", "netmail"}) make_dir(root + "/" + d);
    write_text(root + "/RELAYDOC.INI",
               "[FAXDIRS]\r\nFAXOUT=" + root + "/out/\r\nHOLDDIR=" + root + "/hold/\r\nFAXDIR=" +
                   root + "/\r\nLOGFILE=" + root + "/RELAYDOC.LOG\r\nMSGAREAID=F" + root +
                   "/msgs\r\nRECEIPTS=YES\r\nRECEIPTAREA=F" + root + "/netmail\r\n" + keys);
  }
  // A request for a fax to `number`, as a message of the area, with a MSGID of the number.
  void request(const std::string& number) {
    StoredMessage m;
    m.subject = "ZOZORUR: " + number + "/Life of " + number;
    m.body = "\x01MSGID: " + request_msgid(number) + "\rPlease fax this to " + number + ".\r";
    write_bytes(root + "/msgs/" + std::to_string(next_message++) + ".msg", stored_message(m));
  }
  // The clock of round `round`: one hour after the round before, so each job is one of its own.
  static std::string clock(int round) {
    return "RELAYDOC_TEST_CLOCK=2026-12-22 " + std::to_string(10 + round) + ":30:15.00";
  }
  CommandResult relaydoc(int round) {
    return run_program(relaydoc_program(), root, {"/Q"}, {"RELAYDOC=" + root + "/", clock(round)});
  }
  // relaydoc-send /Q with `words`; `env` adds variables, and a PATH in it replaces the test's
  // own (through env(1), since run_program keeps the first of two).
  CommandResult send(int round, const std::vector<std::string>& words = {},
                     const std::vector<std::string>& env = {}) {
    std::vector<std::string> args, e{"RELAYDOC=" + root + "/", clock(round)};
    for (const std::string& v : env) (v.rfind("PATH=", 0) == 0 ? args : e).push_back(v);
    args.push_back(build_dir() + "/relaydoc-send");
    args.push_back("/Q");
    args.insert(args.end(), words.begin(), words.end());
    return run_program("/usr/bin/env", root, args, e);
  }
  static std::string request_msgid(const std::string& number) { return "1:100/1 0" + number; }
  std::string log() const {
    return path_exists(root + "/RELAYDOC.LOG") ? read_text(root + "/RELAYDOC.LOG") : "";
  }
  std::string journal() const {
    return path_exists(root + "/RELAYDOC.JNL") ? read_text(root + "/RELAYDOC.JNL") : "";
  }
};

// A value of a journal line ("" when the key is not there), still escaped.
inline std::string journal_value(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 2;
  return line.substr(start, line.find(' ', start) - start);
}

// Each number's states in the order the journal took them, and its last line.
struct JobLife {
  std::vector<std::string> states;
  std::string last;
};
inline std::map<std::string, JobLife> journal_lives(const std::string& journal) {
  std::map<std::string, JobLife> lives;
  std::istringstream in(journal);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("job ", 0) != 0) continue;
    JobLife& life = lives[journal_value(line, "number")];
    life.states.push_back(journal_value(line, "state"));
    life.last = line;
  }
  return lives;
}

// The state that status shows of each number (its second and third words).
inline std::map<std::string, std::string> status_states(const std::string& out) {
  std::map<std::string, std::string> states;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string file, state, number;
    if (words >> file >> state >> number) states[number] = state;
  }
  return states;
}

// Each number's receipts in the netmail area, as relaydoc-area show gives them: the events in
// the order posted. A receipt that is not addressed to the requester's node as a reply to the
// request is a problem.
struct ReceiptLives {
  std::map<std::string, std::vector<std::string>> events;
  std::vector<std::string> problems;
};
inline ReceiptLives receipt_lives(const std::string& root) {
  ReceiptLives lives;
  const std::string area = "F" + root + "/netmail";
  const std::string tool = build_dir() + "/relaydoc-area";
  std::istringstream list(run_program(tool, root, {"list", area}).out);
  for (std::string line; std::getline(list, line);) {
    std::istringstream words(line);
    std::string number;
    if (!(words >> number)) continue;
    const CommandResult shown = run_program(tool, root, {"show", area, number});
    std::map<std::string, std::string> fields;
    std::vector<std::string> body;
    std::istringstream in(shown.out);
    bool in_body = false;
    for (std::string l; std::getline(in, l);) {
      if (l == "--")
        in_body = true;
      else if (in_body)
        body.push_back(l);
      else if (const size_t colon = l.find(": "); colon != std::string::npos)
        fields[l.substr(0, colon)] = l.substr(colon + 2);
    }
    const std::string subject = fields["Subject"];
    const size_t colon = subject.find(": ");
    if (subject.rfind("Fax to ", 0) != 0 || colon == std::string::npos) {
      lives.problems.push_back("message " + number + " is no receipt: " + subject);
      continue;
    }
    const std::string fax_number = subject.substr(7, colon - 7);
    lives.events[fax_number].push_back(subject.substr(colon + 2));
    const std::string reply = "^AREPLY: " + LifeDir::request_msgid(fax_number);
    if (fields["To"] != "Ann Sender" || fields["Destination"] != "1:100/1" ||
        fields["Origin"] != "1:100/2" || std::find(body.begin(), body.end(), reply) == body.end())
      lives.problems.push_back("receipt " + number + " (" + subject + ") to " + fields["To"] +
                               " at " + fields["Destination"] + " from " + fields["Origin"] +
                               " without " + reply);
  }
  return lives;
}

inline int times_in(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}
