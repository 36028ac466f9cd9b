// End-to-end round trips of build/relaydoc-area over every pair of formats in the build: three
// messages are posted into the source, copied, and `show` on both sides must agree on every
// field that both formats keep. Formats not in the build are skipped by name.
#include <gtest/gtest.h>

#include "msgbase/net_address.h"
#include "tests/support/test_support.h"
#include "tools/tool_runner.h"

namespace {

const char kLetters[] = {'F', 'J', 'S', 'H', 'E'};

// What a format keeps of the fields the tests post, as observed through `show`.
struct Keeps {
  bool points;          // points of the addresses
  bool zones_always;    // zones also of messages that are not netmail
  bool address_lines;   // INTL/TOPT/FMPT lines appear in the body of netmail
  bool is_receipt;      // the is-receipt flag
  bool audit_req;       // the audit-req flag
  bool counts_deleted;  // message_count still counts deleted messages
};

Keeps keeps(char letter) {
  switch (letter) {
    case 'J':
      return {true, true, false, false, true, false};
    case 'S':
      return {true, true, false, true, true, false};
    case 'H':
      return {false, true, true, true, true, false};
    case 'F':
      return {true, false, true, true, true, false};
    default:
      return {true, true, false, true, false, true};  // Ezycom
  }
}

// An area of the format in `root`; the directories a system operator would make are made.
std::string area_in(char letter, const std::string& root, const std::string& name) {
  std::string base = root + "/" + name;
  switch (letter) {
    case 'F':
      return "F" + base;
    case 'J':
      return "J" + base;
    case 'S':
      return "S" + base;
    case 'H':
      return "H001" + base;
    default:
      make_dir(base + "/area1");
      return "E0012" + base;
  }
}

std::string skip_reason(std::initializer_list<char> letters) {
  for (char l : letters)
    if (!format_built(l))
      return std::string("format ") + l + " (" + format_label(l) + ") is not in this build";
  return "";
}

std::string long_body() {
  std::string body;
  for (int i = 0; i < 60; ++i)
    body += "Line " + std::to_string(i) + " of a long body that goes past four thousand bytes " +
            std::string(20, static_cast<char>('a' + i % 26)) + "\n";
  return body;
}

struct Posting {
  std::vector<std::string> args;
  std::string body;
};

const std::vector<Posting>& postings() {
  static const std::vector<Posting> p = {
      {{"--from", "Alice Example", "--to", "Bob Example", "--subject", "Control lines", "--control",
        "MSGID: 2:280/1 12345678", "--control", "\x01PID: RelayDoc 1.0", "--control", "TZUTC: 0100",
        "--local", "--private", "--kind", "echo", "--no-pending"},
       "First line\r\nSecond line\n\n  Indented line\n"},
      {{"--from", "Carol", "--to", "All", "--subject", "A long body", "--date", "01-15-95",
        "--time", "9:05", "--crash", "--kill-sent", "--sent", "--received"},
       long_body()},
      {{"--from", "Dave Point", "--to", "Erin Point", "--subject", "Netmail between points",
        "--kind", "net", "--orig", "2:280/1.5", "--dest", "1:105/2.7", "--reply-to", "1",
        "--file-attach", "--receipt-req", "--audit-req", "--is-receipt", "--file-req"},
       "Hello from a point.\n"},
  };
  return p;
}

class RoundTrip : public ::testing::TestWithParam<std::pair<char, char>> {
 protected:
  ScratchDir dir;
};

NetAddress address_of(const std::string& text) {
  NetAddress a;
  parse_address(text, NetAddress{}, a);
  return a;
}

std::vector<std::string> without_address_lines(const std::vector<std::string>& controls) {
  std::vector<std::string> out;
  for (const std::string& c : controls) {
    std::string word = c.substr(0, 4);
    if (word != "INTL" && word != "TOPT" && word != "FMPT") out.push_back(c);
  }
  return out;
}

// The fields that both formats keep must read the same.
void expect_same(const ShownMessage& a, char la, const ShownMessage& b, char lb, bool netmail) {
  Keeps ka = keeps(la), kb = keeps(lb);
  for (const char* field : {"Number", "From", "To", "Subject", "Date", "Time", "Reply to", "Cost"})
    EXPECT_EQ(a.fields.at(field), b.fields.at(field)) << field;
  for (const char* field : {"Origin", "Destination"}) {
    NetAddress x = address_of(a.fields.at(field)), y = address_of(b.fields.at(field));
    EXPECT_EQ(x.net, y.net) << field;
    EXPECT_EQ(x.node, y.node) << field;
    if (netmail || (ka.zones_always && kb.zones_always)) {
      EXPECT_EQ(x.zone, y.zone) << field;
    }
    if (ka.points && kb.points) {
      EXPECT_EQ(x.point, y.point) << field;
    }
  }
  auto flags = [](const ShownMessage& m, const Keeps& k1, const Keeps& k2) {
    std::string out, words = m.fields.at("Attributes") + " ";
    for (size_t start = 0, end; (end = words.find(' ', start)) != std::string::npos;
         start = end + 1) {
      std::string w = words.substr(start, end - start);
      if (w.empty() || (w == "is-receipt" && !(k1.is_receipt && k2.is_receipt)) ||
          (w == "audit-req" && !(k1.audit_req && k2.audit_req)))
        continue;
      out += w + " ";
    }
    return out;
  };
  EXPECT_EQ(flags(a, ka, kb), flags(b, ka, kb));
  EXPECT_EQ(without_address_lines(a.controls), without_address_lines(b.controls));
  EXPECT_EQ(a.lines, b.lines);
}

TEST_P(RoundTrip, ShowAgreesAfterCopy) {
  auto [from, to] = GetParam();
  std::string reason = skip_reason({from, to});
  if (!reason.empty()) GTEST_SKIP() << reason;
  std::string source = area_in(from, dir.path(), "source");
  std::string dest = area_in(to, dir.path(), "dest");

  ASSERT_EQ(run_tool(dir.path(), {"create", source}).code, 0);
  for (size_t i = 0; i < postings().size(); ++i) {
    std::vector<std::string> args = {"post", source};
    args.insert(args.end(), postings()[i].args.begin(), postings()[i].args.end());
    ToolRun r = run_tool(dir.path(), args, postings()[i].body);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(i + 1) + "\n");
  }
  ToolRun copy = run_tool(dir.path(), {"copy", source, dest});
  ASSERT_EQ(copy.code, 0) << copy.err;
  EXPECT_EQ(copy.out, "Copied 3 messages\n");  // not a terminal: no progress line

  ToolRun a = run_tool(dir.path(), {"show", source, "1", "2", "3"});
  ToolRun b = run_tool(dir.path(), {"show", dest, "1", "2", "3"});
  ASSERT_EQ(a.code, 0) << a.err;
  ASSERT_EQ(b.code, 0) << b.err;
  std::vector<ShownMessage> sa = parse_show(a.out), sb = parse_show(b.out);
  ASSERT_EQ(sa.size(), 3u);
  ASSERT_EQ(sb.size(), 3u);

  // The source holds what was posted, where its format keeps it.
  EXPECT_EQ(sa[0].fields["From"], "Alice Example");
  EXPECT_EQ(sa[0].fields["Date"], "12-22-26");  // the fixed clock
  EXPECT_EQ(sa[0].fields["Time"], "10:30");
  std::vector<std::string> controls = {"MSGID: 2:280/1 12345678", "PID: RelayDoc 1.0",
                                       "TZUTC: 0100"};
  EXPECT_EQ(without_address_lines(sa[0].controls), controls);
  std::vector<std::string> lines = {"First line", "Second line", "", "  Indented line"};
  EXPECT_EQ(sa[0].lines, lines);
  EXPECT_EQ(sa[0].fields["Attributes"], "local private");
  EXPECT_EQ(sa[1].fields["Date"], "01-15-95");
  EXPECT_EQ(sa[1].fields["Time"], "09:05");
  EXPECT_EQ(sa[1].lines.size(), 60u);
  EXPECT_EQ(sa[2].fields["Reply to"], "1");
  NetAddress orig = address_of(sa[2].fields["Origin"]),
             dst = address_of(sa[2].fields["Destination"]);
  EXPECT_EQ(orig, (NetAddress{2, 280, 1, static_cast<uint16_t>(keeps(from).points ? 5 : 0)}));
  EXPECT_EQ(dst, (NetAddress{1, 105, 2, static_cast<uint16_t>(keeps(from).points ? 7 : 0)}));
  if (keeps(from).address_lines) {
    std::vector<std::string> c = sa[2].controls;
    EXPECT_NE(std::find(c.begin(), c.end(), "TOPT 7"), c.end());
    EXPECT_NE(std::find(c.begin(), c.end(), "FMPT 5"), c.end());
  }

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("message " + std::to_string(i + 1));
    expect_same(sa[i], from, sb[i], to, i == 2);
  }
  // A copy that recovers points from control lines gives the destination what the source had.
  if (keeps(to).points) {
    EXPECT_EQ(address_of(sb[2].fields["Origin"]).point, 5);
    EXPECT_EQ(address_of(sb[2].fields["Destination"]).point, 7);
  }
}

std::vector<std::pair<char, char>> all_pairs() {
  std::vector<std::pair<char, char>> pairs;
  for (char a : kLetters)
    for (char b : kLetters) pairs.push_back({a, b});
  return pairs;
}

INSTANTIATE_TEST_SUITE_P(AllFormats, RoundTrip, ::testing::ValuesIn(all_pairs()),
                         [](const auto& info) {
                           return std::string(1, info.param.first) + "to" + info.param.second;
                         });

class PostDeleteList : public ::testing::TestWithParam<char> {
 protected:
  ScratchDir dir;
};

std::string info_value(const std::string& out, const std::string& key) {
  size_t at = out.find(key + ": ");
  if (at == std::string::npos) return "?";
  size_t start = at + key.size() + 2;
  return out.substr(start, out.find('\n', start) - start);
}

TEST_P(PostDeleteList, CountsFollow) {
  char letter = GetParam();
  std::string reason = skip_reason({letter});
  if (!reason.empty()) GTEST_SKIP() << reason;
  std::string area = area_in(letter, dir.path(), "area");
  ToolRun r = run_tool(dir.path(), {"info", area});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(info_value(r.out, "Exists"), "no");
  ASSERT_EQ(run_tool(dir.path(), {"create", area}).code, 0);
  for (const char* subject : {"one", "two", "three"})
    ASSERT_EQ(run_tool(dir.path(), {"post", area, "--from", "A", "--to", "B", "--subject", subject},
                       "text\n")
                  .code,
              0);
  r = run_tool(dir.path(), {"info", area});
  EXPECT_EQ(info_value(r.out, "Exists"), "yes");
  EXPECT_EQ(info_value(r.out, "Messages"), "3");
  EXPECT_EQ(info_value(r.out, "Live messages"), "3");
  EXPECT_EQ(info_value(r.out, "Highest number"), "3");
  EXPECT_EQ(info_value(r.out, "Highest active number"), "3");

  r = run_tool(dir.path(), {"delete", area, "3", "9"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "relaydoc-area: message 9 does not exist\nrelaydoc-area: nothing deleted\n");
  r = run_tool(dir.path(), {"delete", area, "3"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Deleted message 3\n");
  r = run_tool(dir.path(), {"list", area});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "     1  12-22-26 10:30  A                     B                     one\n"
            "     2  12-22-26 10:30  A                     B                     two\n");
  r = run_tool(dir.path(), {"info", area});
  EXPECT_EQ(info_value(r.out, "Messages"), keeps(letter).counts_deleted ? "3" : "2");
  EXPECT_EQ(info_value(r.out, "Live messages"), "2");
  EXPECT_EQ(info_value(r.out, "Highest active number"), "2");
  EXPECT_EQ(run_tool(dir.path(), {"show", area, "3"}).code, 3);

  r = run_tool(dir.path(), {"delete", area, "1", "2"});
  EXPECT_EQ(r.code, 0) << r.err;
  r = run_tool(dir.path(), {"list", area});
  EXPECT_EQ(r.out, "");
  r = run_tool(dir.path(), {"info", area});
  EXPECT_EQ(info_value(r.out, "Live messages"), "0");
  EXPECT_EQ(info_value(r.out, "Highest active number"), "0");
}

INSTANTIATE_TEST_SUITE_P(AllFormats, PostDeleteList, ::testing::ValuesIn(kLetters),
                         [](const auto& info) { return std::string(1, info.param); });

}  // namespace
