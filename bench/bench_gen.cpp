// Builds a large message area for the benchmarks through the library's own writers: echomail of
// ordinary length, one message in a hundred a fax request.
//
//   relaydoc-bench-gen AREA-ID COUNT [short] [every=N]
//
// AREA-ID is a format letter and location as in MSGAREAID (the directories must exist). The area
// must not exist yet. "short" writes bodies that fit one 256-byte block: a Hudson base holds at
// most 65535 body blocks, too few for 50 000 bodies of ordinary length. "every=N" makes one
// message in N a fax request (100 without it). Prints the number of messages stored and of fax
// requests among them.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "msgbase/area_factory.h"
#include "msgbase/message_base.h"

namespace {

// Words for bodies that read like echomail; picked by a fixed sequence so areas are reproducible.
const char* const kWords[] = {
    "the",    "node",    "list",   "mailer",  "packet", "tosser", "echo",    "area",  "sysop",
    "point",  "netmail", "crash",  "hold",    "poll",   "zone",   "system",  "board", "users",
    "reply",  "message", "origin", "thanks",  "about",  "modem",  "session", "night", "schedule",
    "update", "files",   "nodes",  "routing", "hub",    "feed",   "weekly",  "the",   "and",
    "of",     "to",      "a",      "in",      "is",     "for",    "with",    "that",  "this"};
constexpr unsigned kWordCount = sizeof(kWords) / sizeof(kWords[0]);

struct Sequence {
  unsigned state;
  unsigned next() {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7FFF;
  }
};

std::string two(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", v % 100);
  return buf;
}

// One message: `fax` makes it a request whose subject starts with the default search key.
void compose(MessageBase& area, long n, bool fax, bool short_body, Sequence& seq) {
  area.begin_new_message();
  area.set_mail_kind(kMailEcho);
  area.set_orig_addr(NetAddress{2, 280, static_cast<uint16_t>(1 + n % 400), 0});
  area.set_dest_addr(NetAddress{2, 280, 1, 0});
  area.set_from_name("Sender " + std::to_string(n % 977));
  area.set_to_name(fax ? "RelayDoc" : "All");
  if (fax)
    area.set_subject("ZOZORUR: 555" + std::to_string(1000 + n % 9000) + "/Bench fax " +
                     std::to_string(n));
  else
    area.set_subject("Re: weekly node list update " + std::to_string(n % 313));
  area.set_date_text(two(1 + n % 12) + "-" + two(1 + n % 28) + "-96");
  area.set_time_text(two(n % 24) + ":" + two(n % 60));
  area.set_local(fax);
  // Echomail bodies of one to two kilobytes, in lines of up to about seventy characters.
  const unsigned lines = short_body ? 2 : 14 + seq.next() % 14;
  area.write_line("Hello All,");
  area.write_line("");
  for (unsigned l = 0; l < lines; ++l) {
    std::string line;
    while (line.size() < 55 + seq.next() % 15) {
      if (!line.empty()) line += ' ';
      line += kWords[seq.next() % kWordCount];
    }
    area.write_line(line);
  }
  area.write_line("");
  area.write_line("--- RelayDoc bench");
  area.write_line(" * Origin: Benchmark area (2:280/" + std::to_string(1 + n % 400) + ")");
}

}  // namespace

int main(int argc, char** argv) {
  bool short_body = false;
  long every = 100;
  bool usage = argc < 3;
  for (int i = 3; i < argc && !usage; ++i) {
    const std::string arg = argv[i];
    if (arg == "short")
      short_body = true;
    else if (arg.rfind("every=", 0) == 0)
      usage = (every = std::strtol(arg.c_str() + 6, nullptr, 10)) <= 0;
    else
      usage = true;
  }
  if (usage) {
    std::fprintf(stderr, "usage: relaydoc-bench-gen AREA-ID COUNT [short] [every=N]\n");
    return 2;
  }
  const std::string id = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  std::unique_ptr<MessageBase> area = make_message_base(id);
  if (!area || count <= 0) {
    std::fprintf(stderr, "relaydoc-bench-gen: bad area identifier or count\n");
    return 2;
  }
  area->set_base_path(id.substr(1));
  if (!area->base_exists()) {
    if (uint16_t code = area->create_base(0, 0)) {
      std::fprintf(stderr, "relaydoc-bench-gen: create_base failed (%u)\n", code);
      return 1;
    }
  }
  area.reset();
  area = make_message_base(id);
  area->set_base_path(id.substr(1));
  // A *.MSG directory without messages answers 500 but is ready to store into.
  uint16_t code = area->open_base();
  if (code != 0 && !(code == 500 && (id[0] == 'F' || id[0] == 'f'))) {
    std::fprintf(stderr, "relaydoc-bench-gen: open_base failed (%u)\n", code);
    return 1;
  }
  // JAM and Squish areas are written under one lock: a Squish store under its own lock reads
  // the whole index each time, which makes a million messages take half an hour.
  const bool one_lock = id[0] == 'J' || id[0] == 'j' || id[0] == 'S' || id[0] == 's';
  if (one_lock && !area->lock_base()) {
    std::fprintf(stderr, "relaydoc-bench-gen: the area is locked\n");
    return 1;
  }
  Sequence seq{12345};
  long faxes = 0;
  for (long n = 1; n <= count; ++n) {
    const bool fax = n % every == every / 2;
    compose(*area, n, fax, short_body, seq);
    if (uint16_t c = area->store_message()) {
      std::fprintf(stderr, "relaydoc-bench-gen: store_message %ld failed (%u)\n", n, c);
      return 1;
    }
    if (fax) ++faxes;
  }
  if (one_lock && !area->unlock_base()) {
    std::fprintf(stderr, "relaydoc-bench-gen: writing the area back failed\n");
    return 1;
  }
  if (uint16_t c = area->close_base()) {
    std::fprintf(stderr, "relaydoc-bench-gen: close_base failed (%u)\n", c);
    return 1;
  }
  std::printf("%ld %ld\n", count, faxes);
  return 0;
}
