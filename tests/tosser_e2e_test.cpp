// Receipts carried by a real tosser: crashmail (Debian's package) set up in a scratch directory
// for a *.MSG netmail area with a route to the requesters' node. Over several rounds requests
// arrive in the area (as the tosser imports them), relaydoc exports them and posts the
// receipts, and `crashmail SCAN` packs every receipt, once, into a packet for that node. The
// packets are read per the FTS-0001 type 2 layout, field by field.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "msgbase/coding.h"
#include "tests/e2e_support.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* kCrashmail = "/usr/bin/crashmail";

// A netmail request as a tosser imports it: the 190-byte header field by field, the INTL,
// FMPT and MSGID control lines, the body, a NUL.
Bytes request_file(const std::string& from, const std::string& subject, uint16_t node,
                   uint16_t point, const std::string& msgid) {
  std::string body = "\x01INTL 2:280/1 2:280/" + std::to_string(node) + "\r";
  if (point != 0)
    body +=
        "\x01"
        "FMPT " +
        std::to_string(point) + "\r";
  body += "\x01MSGID: " + msgid + "\rPlease fax the price list.\r";
  RecordBuilder b;
  b.fixed(from, 36)
      .fixed("Fax Service", 36)
      .fixed(subject, 72)
      .fixed("21 Dec 26  09:15:00", 20)
      .u16(0)       // times_read
      .u16(1)       // dest_node: the gateway 2:280/1
      .u16(node)    // orig_node
      .u16(0)       // cost
      .u16(280)     // orig_net
      .u16(280)     // dest_net
      .u32(0)       // date_written
      .u32(0)       // date_arrived
      .u16(0)       // reply_to
      .u16(0x0001)  // attribute: private
      .u16(0)       // first_reply
      .raw(body)
      .u8(0);
  return b.data();
}

// One message of a packet.
struct Packed {
  uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0, attr = 0;
  std::string to, from, subject, text;
};
struct Packet {
  uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0, version = 0;
  uint16_t orig_zone = 0, dest_zone = 0;
  std::vector<Packed> messages;
  std::string error;
};

// A NUL-ended field of at most `max` bytes from `at` on; false when it runs past the end.
bool zero_ended(const Bytes& b, size_t& at, size_t max, std::string& out) {
  out.clear();
  for (; at < b.size(); ++at) {
    if (b[at] == 0) {
      ++at;
      return out.size() <= max;
    }
    out += static_cast<char>(b[at]);
  }
  return false;
}

// FTS-0001: a 58-byte header, then packed messages (type 2), ended by a type word of 0.
Packet read_packet(const Bytes& b) {
  Packet p;
  if (b.size() < 60) return (p.error = "shorter than a header"), p;
  p.orig_node = get_u16(&b[0]);
  p.dest_node = get_u16(&b[2]);
  p.version = get_u16(&b[18]);
  p.orig_net = get_u16(&b[20]);
  p.dest_net = get_u16(&b[22]);
  p.orig_zone = get_u16(&b[34]);
  p.dest_zone = get_u16(&b[36]);
  size_t at = 58;
  for (;;) {
    if (at + 2 > b.size()) return (p.error = "no end of packet"), p;
    const uint16_t type = get_u16(&b[at]);
    if (type == 0) break;
    if (type != 2 || at + 34 > b.size())
      return (p.error = "a message of type " + std::to_string(type)), p;
    Packed m;
    m.orig_node = get_u16(&b[at + 2]);
    m.dest_node = get_u16(&b[at + 4]);
    m.orig_net = get_u16(&b[at + 6]);
    m.dest_net = get_u16(&b[at + 8]);
    m.attr = get_u16(&b[at + 10]);
    at += 14 + 20;  // the cost, then the date and time field of 20 bytes
    if (!zero_ended(b, at, 35, m.to) || !zero_ended(b, at, 35, m.from) ||
        !zero_ended(b, at, 71, m.subject) || !zero_ended(b, at, b.size(), m.text))
      return (p.error = "a message runs past the packet"), p;
    p.messages.push_back(m);
  }
  return p;
}

std::string kludge(const std::string& text, const std::string& name) {
  const size_t at = text.find("\x01" + name + " ");
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 2;
  return text.substr(start, text.find('\r', start) - start);
}

struct Tosser {
  ScratchDir dir;
  std::string root = dir.path();

  Tosser() {
    for (const char* d : {"inb", "outb", "tmp", "packets", "netmail", "bad", "out", "hold"})
      make_dir(root + "/" + d);
    // The gateway is 2:280/1; mail for net 280 goes by way of 2:280/7, the requesters' node.
    write_text(root + "/crashmail.prefs",
               "SYSOP \"Gateway Sysop\"\nLOGFILE \"" + root + "/crashmail.log\"\nLOGLEVEL 6\n" +
                   "DUPEFILE \"" + root + "/dupes\" 200\nINBOUND \"" + root + "/inb\"\n" +
                   "OUTBOUND \"" + root + "/outb\"\nTEMPDIR \"" + root + "/tmp\"\n" +
                   "CREATEPKTDIR \"" + root + "/tmp\"\nPACKETDIR \"" + root + "/packets\"\n" +
                   "STATSFILE \"" + root + "/stats\"\nMSG_HIGHWATER\nAKA 2:280/1\n" +
                   "DOMAIN \"FidoNet\"\nNODE 2:280/7 \"\" \"\" PACKNETMAIL\n" +
                   "ROUTE \"2:280/*.*\" \"2:280/7\" 2:280/1\nNETMAIL \"NETMAIL\" 2:280/1 MSG \"" +
                   root + "/netmail\"\nAREA \"BAD\" 2:280/1 MSG \"" + root + "/bad\"\n");
    write_text(root + "/RELAYDOC.INI",
               "[FAXDIRS]\r\nMSGAREAID=F" + root + "/netmail\r\nFAXOUT=" + root +
                   "/out/\r\nHOLDDIR=" + root + "/hold/\r\nFAXDIR=" + root +
                   "/\r\nLOGFILE=" + root + "/RELAYDOC.LOG\r\nRECEIPTS=YES\r\n");
    write_text(root + "/PREFIX.LCL", "555\r\n");
    write_text(root + "/RELAYDOC.RCP", "Your fax to $PN         is $EV\r\n$RS\r\n");
  }
  // A request imported by the tosser: the number after the highest in the area.
  void request(const std::string& from, const std::string& number, uint16_t node, uint16_t point,
               const std::string& msgid) {
    int highest = 0;
    for (const std::string& name : list_dir(root + "/netmail"))
      highest = std::max(highest, std::atoi(name.c_str()));
    write_bytes(root + "/netmail/" + std::to_string(highest + 1) + ".msg",
                request_file(from, "ZOZORUR: " + number + " / Prices", node, point, msgid));
  }
  CommandResult relaydoc(int round) {
    return run_program(relaydoc_program(), root, {"/Q"},
                       {"RELAYDOC=" + root + "/",
                        "RELAYDOC_TEST_CLOCK=2026-12-22 1" + std::to_string(round) + ":30:15.00"});
  }
  CommandResult scan() {
    return run_program(kCrashmail, root, {"SETTINGS", root + "/crashmail.prefs", "SCAN"});
  }
  // The packets of a scan, taken away as a mailer sends them, into sent/<round>/.
  void take_packets(int round) {
    const std::string to = root + "/sent/" + std::to_string(round);
    make_dir(root + "/sent");
    make_dir(to);
    for (const std::string& name : list_dir(root + "/packets"))
      ASSERT_EQ(std::rename((root + "/packets/" + name).c_str(), (to + "/" + name).c_str()), 0);
  }
  // Every packet taken away so far.
  std::vector<Packet> packets() const {
    std::vector<Packet> all;
    if (!path_exists(root + "/sent")) return all;
    for (const std::string& round : list_dir(root + "/sent"))
      for (const std::string& name : list_dir(root + "/sent/" + round))
        if (name.size() > 4 && name.substr(name.size() - 4) == ".pkt")
          all.push_back(read_packet(read_bytes(root + "/sent/" + round + "/" + name)));
    return all;
  }
};

TEST(TosserE2e, CrashmailPacksEveryReceiptOnceForTheRequestersNode) {
  ASSERT_TRUE(path_exists(kCrashmail)) << kCrashmail << " missing: install crashmail";
  Tosser t;
  struct Asker {
    std::string from, number;
    uint16_t node, point;
  };
  const std::vector<std::vector<Asker>> rounds = {
      {{"Ann Asker", "555-0101", 7, 0}, {"Bo Point", "777-0102", 7, 1}},
      {{"Cy Asker", "555-0201", 7, 0}},
      {{"Di Point", "555-0301", 7, 2}, {"Ed Asker", "777-0302", 7, 0}}};
  // receipt subject -> what its packed message must carry
  struct Expected {
    std::string to, reply, destination;
  };
  std::map<std::string, Expected> expected;
  for (size_t r = 0; r < rounds.size(); ++r) {
    SCOPED_TRACE("round " + std::to_string(r + 1));
    for (const Asker& a : rounds[r]) {
      const std::string msgid = "2:280/" + std::to_string(a.node) +
                                (a.point ? "." + std::to_string(a.point) : "") + " 0000" +
                                a.number.substr(4);
      t.request(a.from, a.number, a.node, a.point, msgid);
      const std::string event = a.number.rfind("777", 0) == 0 ? "held" : "queued";
      expected["Fax to " + a.number + ": " + event] = Expected{
          a.from, msgid,
          "2:280/" + std::to_string(a.node) + (a.point ? "." + std::to_string(a.point) : "")};
    }
    const CommandResult exported = t.relaydoc(static_cast<int>(r) + 1);
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    const CommandResult scanned = t.scan();
    ASSERT_EQ(scanned.exit_code, 0) << scanned.out << scanned.err;
    t.take_packets(static_cast<int>(r) + 1);

    // Every receipt so far, each once, in packets for 2:280/7 from 2:280/1.
    std::map<std::string, int> seen;
    for (const Packet& p : t.packets()) {
      ASSERT_EQ(p.error, "");
      EXPECT_EQ(p.version, 2);
      EXPECT_EQ(p.orig_zone, 2);
      EXPECT_EQ(p.orig_net, 280);
      EXPECT_EQ(p.orig_node, 1);
      EXPECT_EQ(p.dest_zone, 2);
      EXPECT_EQ(p.dest_net, 280);
      EXPECT_EQ(p.dest_node, 7);
      for (const Packed& m : p.messages) {
        SCOPED_TRACE(m.subject);
        ++seen[m.subject];
        ASSERT_EQ(expected.count(m.subject), 1u);
        const Expected& e = expected.at(m.subject);
        EXPECT_EQ(m.to, e.to);
        EXPECT_EQ(m.from, "RelayDoc");
        EXPECT_EQ(kludge(m.text, "REPLY:"), e.reply);
        EXPECT_EQ(kludge(m.text, "MSGID:").rfind("2:280/1 ", 0), 0u);
        EXPECT_EQ(m.orig_net, 280);
        EXPECT_EQ(m.orig_node, 1);
        EXPECT_EQ(m.dest_net, 280);
        // The destination as the packed message names it: its node and a TOPT line.
        const std::string topt = kludge(m.text, "TOPT");
        EXPECT_EQ("2:280/" + std::to_string(m.dest_node) + (topt.empty() ? "" : "." + topt),
                  e.destination);
        EXPECT_NE(m.text.find("Your fax to "), std::string::npos);
      }
    }
    std::map<std::string, int> want;
    for (const auto& [subject, e] : expected) want[subject] = 1;
    EXPECT_EQ(seen, want);
    // The requests are gone from the area; the receipts stay there, marked sent by the tosser.
    EXPECT_EQ(read_text(t.root + "/RELAYDOC.LOG").find("Unable"), std::string::npos);
  }
}

}  // namespace
