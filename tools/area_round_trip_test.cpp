// End-to-end round trips of build/relaydoc-area over every pair of formats in the build: three
// messages are posted into the source, copied, and `show` on both sides must agree on every
// field that both formats keep. Formats not in the build are skipped by name.
#include <gtest/gtest.h>

#include "msgbase/net_address.h"
#include "tests/support/test_support.h"
#include "tools/tool_runner.h"

namespace {

// Runs the area tool as its users do and judges it by its printed output and exit codes. The round
// trip posts three messages, copies them and compares what `show` prints for both areas, using a
// table of what each format can hold to leave out differences that are no error. A second group
// follows the counts through posting and deleting. The last two start from stored sample areas,
// one checking the listing and one a copy. Each test works in its own scratch directory, and the
// letter that opens an area id selects the format throughout.
const char kLetters[] = {'F', 'J', 'S', 'H', 'E'};

// What a format keeps of the fields the tests post, as observed through `show`.
struct Keeps {
  // Longest text the format holds, in characters; comparisons use the smaller width of the two
  // formats.
  size_t name_width, subject_width;
  bool points;          // points of the addresses
  bool zones_always;    // zones also of messages that are not netmail
  bool address_lines;   // INTL/TOPT/FMPT lines appear in the body of netmail
  bool is_receipt;      // the is-receipt flag
  bool audit_req;       // the audit-req flag
  bool counts_deleted;  // message_count still counts deleted messages
  bool cost;            // the cost field
};

// The rows are positional and must follow the order of the fields in Keeps. For 'F' that reads:
// names of 35, subjects of 71, points kept, zones not kept outside netmail, address lines in the
// body, both flags kept, deleted messages not counted, cost kept.
Keeps keeps(char letter) {
  switch (letter) {
    case 'J':
      return {65, 100, true, true, false, false, true, false, true};
    case 'S':
      return {34, 71, true, true, false, true, true, false, false};
    case 'H':
      return {35, 72, false, true, true, true, true, false, true};
    case 'F':
      return {35, 71, true, false, true, true, true, false, true};
    // This row is meant for 'E', but any letter without a case lands here too, so a new format
    // needs a case of its own.
    default:
      return {35, 72, true, true, false, true, false, true, true};  // Ezycom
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
      // For H and E, digits stand between the format letter and the path.
      return "H001" + base;
    default:
      make_dir(base + "/area1");
      return "E0012" + base;
  }
}

std::string long_body() {
  std::string body;
  for (int i = 0; i < 60; ++i)
    body += "Line " + std::to_string(i) + " of a long body that goes past four thousand bytes " +
            std::string(20, static_cast<char>('a' + i % 26)) + "\n";
  return body;
}

// One message to post: args follow the area on the command line, while body is handed to run_tool
// separately.
struct Posting {
  std::vector<std::string> args;
  std::string body;
};

// The order matters: the tests expect numbers 1, 2 and 3 in this order, and the third message
// replies to number 1. The first mixes CRLF and LF endings and gives one control line with its
// leading byte and two without, yet all must read back alike. The second has a long body and its
// own date. The third is the only netmail and the only one with points.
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

// Some formats show these address lines in the body and others do not, so they are left out before
// control lines are compared. The remaining lines keep their order.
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
  // These four have no entry in Keeps: they must agree for every pair of formats.
  for (const char* field : {"Number", "Date", "Time", "Reply to"})
    EXPECT_EQ(a.fields.at(field), b.fields.at(field)) << field;
  if (ka.cost && kb.cost) {
    EXPECT_EQ(a.fields.at("Cost"), b.fields.at("Cost"));
  }
  // Texts agree as far as the narrower field holds them.
  for (const char* field : {"From", "To", "Subject"}) {
    // From J to S, names are compared over min(65, 34) = 34 characters and subjects over min(100,
    // 71) = 71.
    size_t width = std::string(field) == "Subject" ? std::min(ka.subject_width, kb.subject_width)
                                                   : std::min(ka.name_width, kb.name_width);
    EXPECT_EQ(a.fields.at(field).substr(0, width), b.fields.at(field).substr(0, width)) << field;
  }
  for (const char* field : {"Origin", "Destination"}) {
    // Addresses are compared part by part, because one side may lack a point or zone that the
    // other prints.
    NetAddress x = address_of(a.fields.at(field)), y = address_of(b.fields.at(field));
    EXPECT_EQ(x.net, y.net) << field;
    EXPECT_EQ(x.node, y.node) << field;
    // From F to J the zone is checked for the third posting only, since F does not keep zones
    // outside netmail.
    if (netmail || (ka.zones_always && kb.zones_always)) {
      EXPECT_EQ(x.zone, y.zone) << field;
    }
    if (ka.points && kb.points) {
      EXPECT_EQ(x.point, y.point) << field;
    }
  }
  // Returns the flag words that both formats can hold. Both calls pass the two formats, so the
  // same words are dropped on either side: between J and S, is-receipt goes because J lacks it,
  // while audit-req stays.
  auto flags = [](const ShownMessage& m, const Keeps& k1, const Keeps& k2) {
    // The added blank ends the last word too; without it the loop would miss that word. An empty
    // list then gives one empty word, which is skipped.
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
  std::string source = area_in(from, dir.path(), "source");
  std::string dest = area_in(to, dir.path(), "dest");

  // Only the source is created; the copy has to make the destination itself.
  ASSERT_EQ(run_tool(dir.path(), {"create", source}).code, 0);
  for (size_t i = 0; i < postings().size(); ++i) {
    std::vector<std::string> args = {"post", source};
    args.insert(args.end(), postings()[i].args.begin(), postings()[i].args.end());
    ToolRun r = run_tool(dir.path(), args, postings()[i].body);
    ASSERT_EQ(r.code, 0) << r.err;
    // `post` prints the number it gave, and the later `show` calls rely on these being 1 to 3.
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
  // The expected lines carry no control byte, whichever way they were posted.
  EXPECT_EQ(without_address_lines(sa[0].controls), controls);
  std::vector<std::string> lines = {"First line", "Second line", "", "  Indented line"};
  EXPECT_EQ(sa[0].lines, lines);
  // The echo kind and --no-pending add no word of their own to the list.
  EXPECT_EQ(sa[0].fields["Attributes"], "local private");
  EXPECT_EQ(sa[1].fields["Date"], "01-15-95");
  EXPECT_EQ(sa[1].fields["Time"], "09:05");
  EXPECT_EQ(sa[1].lines.size(), 60u);
  EXPECT_EQ(sa[2].fields["Reply to"], "1");
  NetAddress orig = address_of(sa[2].fields["Origin"]),
             dst = address_of(sa[2].fields["Destination"]);
  // A source in format H is expected to give 2:280/1 with point 0; the others give point 5.
  EXPECT_EQ(orig, (NetAddress{2, 280, 1, static_cast<uint16_t>(keeps(from).points ? 5 : 0)}));
  EXPECT_EQ(dst, (NetAddress{1, 105, 2, static_cast<uint16_t>(keeps(from).points ? 7 : 0)}));
  // TOPT carries the destination's point and FMPT the origin's. This lets format H, which has no
  // points in its address fields, still pass them on.
  if (keeps(from).address_lines) {
    std::vector<std::string> c = sa[2].controls;
    EXPECT_NE(std::find(c.begin(), c.end(), "TOPT 7"), c.end());
    EXPECT_NE(std::find(c.begin(), c.end(), "FMPT 5"), c.end());
  }

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("message " + std::to_string(i + 1));
    // Only the third message, at index 2, is netmail, which decides whether its zone must survive.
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
  // Each format is also paired with itself, giving 5 x 5 = 25 pairs.
  for (char a : kLetters)
    for (char b : kLetters) pairs.push_back({a, b});
  return pairs;
}

INSTANTIATE_TEST_SUITE_P(AllFormats, RoundTrip, ::testing::ValuesIn(all_pairs()),
                         [](const auto& info) {
                           // Test names must be unique and plain, so the pair F, J becomes "FtoJ".
                           return std::string(1, info.param.first) + "to" + info.param.second;
                         });

class PostDeleteList : public ::testing::TestWithParam<char> {
 protected:
  ScratchDir dir;
};

// Takes the text after "key: " up to the end of the line, or "?" if the key is absent, which
// matches no expected value. The search minds upper and lower case: "Messages" does not match
// inside "Live messages".
std::string info_value(const std::string& out, const std::string& key) {
  size_t at = out.find(key + ": ");
  if (at == std::string::npos) return "?";
  size_t start = at + key.size() + 2;
  return out.substr(start, out.find('\n', start) - start);
}

TEST_P(PostDeleteList, CountsFollow) {
  char letter = GetParam();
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

  // Message 3 exists and 9 does not. One missing number must stop the whole request, and the next
  // call proves it by deleting 3 successfully.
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
  // After one deletion the plain count stays 3 for E and drops to 2 elsewhere; the live count
  // below is 2 for all.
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
  // With no live message left the number is 0, while the area itself still exists.
  EXPECT_EQ(info_value(r.out, "Highest active number"), "0");
}

INSTANTIATE_TEST_SUITE_P(AllFormats, PostDeleteList, ::testing::ValuesIn(kLetters),
                         [](const auto& info) { return std::string(1, info.param); });

// Areas that another program wrote: the same six messages as JAM, Squish and *.MSG.
class PeerSamples : public ::testing::Test {
 protected:
  ScratchDir dir;
  // A copy of the sample in the scratch directory, so that nothing touches the original.
  std::string sample(char letter) {
    std::string name = letter == 'J' ? "peer-jam" : letter == 'S' ? "peer-squish" : "peer-msg";
    std::string from = std::string(AREA_TOOL_TESTDATA) + "/" + name;
    make_dir(dir.file(name));
    for (const std::string& f : list_dir(from))
      write_bytes(dir.file(name + "/" + f), read_bytes(from + "/" + f));
    // For F the id names the directory itself; for J and S it names the base "area" of the files
    // inside.
    return std::string(1, letter) + dir.file(name) + (letter == 'F' ? "" : "/area");
  }
};

// The parameter comes through WithParamInterface because PeerSamples is already a Test;
// TestWithParam would bring in a second Test base.
class PeerList : public PeerSamples, public ::testing::WithParamInterface<char> {};

TEST_P(PeerList, ListsTheSixMessages) {
  char letter = GetParam();
  // One expected text serves all three formats, so they must agree to the byte. In row 2 the
  // sender fills its 20 columns exactly, while the long subject is printed uncut.
  const std::string want =
      "     1  05-17-23 09:15  Sender 1              Recipient 1           ZOZORUR: 555-1201 / "
      "sample 1  [local,private]\n"
      "     2  05-18-23 10:16  Alexander Maximilian  Recipient 2           A "
      "subject of seventy-one characters....................................  [local,received]\n"
      "     3  05-19-23 11:17  Sender 3              Recipient 3           ZOZORUR: 555-1203 / "
      "sample 3  [local]\n"
      "     4  03-05-96 14:30  Sender 4              Recipient 4           Subject 4  [local]\n"
      "     5  05-21-23 13:19  Sender 5              Recipient 5           ZOZORUR: 555-1205 / "
      "sample 5  [local,kill-sent,sent]\n"
      "     6  05-22-23 14:20  Sender 6              Recipient 6           Subject 6  [local]\n";
  ToolRun r = run_tool(dir.path(), {"list", sample(letter)});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, want);
}

INSTANTIATE_TEST_SUITE_P(PeerFormats, PeerList, ::testing::Values('J', 'S', 'F'),
                         [](const auto& info) { return std::string(1, info.param); });

class PeerCopy : public PeerSamples, public ::testing::WithParamInterface<char> {};

TEST_P(PeerCopy, CopyOfAPeerAreaAgrees) {
  char to = GetParam();
  std::string source = sample('F');
  std::string dest = area_in(to, dir.path(), "dest");
  ToolRun r = run_tool(dir.path(), {"copy", source, dest});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Copied 6 messages\n");
  std::vector<ShownMessage> a =
      parse_show(run_tool(dir.path(), {"show", source, "1", "2", "3", "4", "5", "6"}).out);
  std::vector<ShownMessage> b =
      parse_show(run_tool(dir.path(), {"show", dest, "1", "2", "3", "4", "5", "6"}).out);
  // The exit codes of both `show` calls are not looked at; a missing message is caught by these
  // counts.
  ASSERT_EQ(a.size(), 6u);
  ASSERT_EQ(b.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE("message " + std::to_string(i + 1));
    // The last argument has zones compared for all six messages, also where a format keeps them
    // only for netmail.
    expect_same(a[i], 'F', b[i], to, true);
  }
  // The points of message 2 travel in FMPT and TOPT lines of the *.MSG file.
  if (keeps(to).points) {
    EXPECT_EQ(b[1].fields["Origin"], "2:5020/100.7");
    EXPECT_EQ(b[1].fields["Destination"], "1:234/56.3");
  }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, PeerCopy, ::testing::ValuesIn(kLetters),
                         [](const auto& info) { return std::string(1, info.param); });

}  // namespace
