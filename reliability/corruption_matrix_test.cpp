// The corruption matrix: one numeric field of one record of a base (base header, index entry,
// frame header, message header, subfield header, text block, export list entry) is set to 0,
// all ones, 0x7FFFFFFF, the file's size, the record's own offset or the value of the same field
// in a neighbouring record; an export run and `check` follow. Afterwards no innocent message is
// changed or gone, no request is lost (one whose record was damaged may stay in the area, with
// check reporting the base), no run took longer than 10 s or more than 64 MiB, and no base file
// grew. The records are found from the layouts below, independently of the formats' code.
//
// The normal suite tries one value per field of the first two messages and the base records;
// every value of every field of every record:
//   RELAYDOC_FAULT_SWEEP=full build/reliability/corruption_matrix_test
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "msgbase/area_check.h"
#include "msgbase/area_factory.h"
#include "reliability/export_fixture.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace reliability {
namespace {

// One numeric field of one record in a file of the base.
struct Site {
  std::string kind;   // "message header", ...
  std::string field;  // its name in the layout
  std::string file;   // path under the base directory
  int64_t offset = 0;
  int width = 4;
  int64_t record = 0;      // offset of the record in the file
  int64_t neighbour = -1;  // offset of the same field in a neighbouring record, -1 if none
  int message = 0;         // 1-based message the record belongs to, 0 for none
  int64_t span = 0;        // bytes of the record that its fields cover
};

uint64_t get(const Bytes& b, int64_t at, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width && at + i < static_cast<int64_t>(b.size()); ++i)
    v |= uint64_t{b[at + i]} << (8 * i);
  return v;
}

void put(Bytes& b, int64_t at, int width, uint64_t v) {
  for (int i = 0; i < width && at + i < static_cast<int64_t>(b.size()); ++i)
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The fields of a record: (name, offset in the record, width).
struct FieldDef {
  const char* name;
  int offset, width;
};

// Adds every field of a record at `record` of `file`, with its neighbour record, if any.
void add_record(std::vector<Site>& sites, const std::string& kind, const std::string& file,
                int64_t record, int64_t neighbour, int message,
                const std::vector<FieldDef>& fields) {
  int64_t span = 0;
  for (const FieldDef& f : fields) span = std::max<int64_t>(span, f.offset + f.width);
  for (const FieldDef& f : fields)
    sites.push_back({kind, f.name, file, record + f.offset, f.width, record,
                     neighbour < 0 ? -1 : neighbour + f.offset, message, span});
}

// Puts the damaged field back where the run left its record: in place, or where a rewrite of
// the file (an index written back without the entries of deleted messages) moved it. A record
// that the run changed stays as the run left it.
void restore(Bytes& now, const Bytes& damaged, const Site& site, uint64_t old) {
  const int64_t inside = site.offset - site.record;
  const auto image_at = [&](int64_t at) {
    if (at < 0 || at + site.span > static_cast<int64_t>(now.size())) return false;
    return std::equal(damaged.begin() + site.record, damaged.begin() + site.record + site.span,
                      now.begin() + at);
  };
  // In place when the field still holds the damage (other fields of the record, such as the
  // links to a deleted neighbour, may have changed as they should).
  int64_t at = static_cast<int64_t>(now.size()) >= site.offset + site.width &&
                       get(now, site.offset, site.width) == get(damaged, site.offset, site.width)
                   ? site.record
                   : -1;
  // Records of a file that moved keep their alignment.
  for (int64_t pos = site.span ? site.record % site.span : 0;
       at < 0 && site.span > 0 && pos + site.span <= static_cast<int64_t>(now.size());
       pos += site.span)
    if (image_at(pos)) at = pos;
  if (at >= 0) put(now, at + inside, site.width, old);
}

const std::vector<FieldDef> kJamBaseHeader = {{"signature", 0, 4},     {"date_created", 4, 4},
                                              {"mod_counter", 8, 4},   {"active_msgs", 12, 4},
                                              {"password_crc", 16, 4}, {"base_msg_num", 20, 4}};
const std::vector<FieldDef> kJamIndex = {{"name_crc", 0, 4}, {"header_offset", 4, 4}};
const std::vector<FieldDef> kJamHeader = {{"signature", 0, 4},       {"revision", 4, 2},
                                          {"reserved_word", 6, 2},   {"subfield_len", 8, 4},
                                          {"times_read", 12, 4},     {"msgid_crc", 16, 4},
                                          {"reply_crc", 20, 4},      {"reply_to", 24, 4},
                                          {"reply_first", 28, 4},    {"reply_next", 32, 4},
                                          {"date_written", 36, 4},   {"date_received", 40, 4},
                                          {"date_processed", 44, 4}, {"message_number", 48, 4},
                                          {"attribute", 52, 4},      {"attribute2", 56, 4},
                                          {"text_offset", 60, 4},    {"text_length", 64, 4},
                                          {"password_crc", 68, 4},   {"cost", 72, 2}};
const std::vector<FieldDef> kJamSubfield = {{"lo_id", 0, 2}, {"hi_id", 2, 2}, {"data_len", 4, 4}};

std::vector<Site> jam_sites(const std::string& base) {
  std::vector<Site> s;
  const Bytes jhr = read_bytes(base + "/area.jhr"), jdx = read_bytes(base + "/area.jdx");
  add_record(s, "base header", "area.jhr", 0, -1, 0, kJamBaseHeader);
  const int64_t entries = static_cast<int64_t>(jdx.size() / 8);
  for (int64_t k = 0; k < entries; ++k) {
    const int message = static_cast<int>(k + 1);
    add_record(s, "index entry", "area.jdx", 8 * k, k + 1 < entries ? 8 * (k + 1) : 8 * (k - 1),
               message, kJamIndex);
    const int64_t header = static_cast<int64_t>(get(jdx, 8 * k + 4, 4));
    const int64_t other =
        static_cast<int64_t>(get(jdx, 8 * (k + 1 < entries ? k + 1 : k - 1) + 4, 4));
    add_record(s, "message header", "area.jhr", header, other, message, kJamHeader);
    const int64_t end = header + 76 + static_cast<int64_t>(get(jhr, header + 8, 4));
    std::vector<int64_t> subfields;
    for (int64_t at = header + 76; at + 8 <= end && at + 8 <= static_cast<int64_t>(jhr.size());
         at += 8 + static_cast<int64_t>(get(jhr, at + 4, 4)))
      subfields.push_back(at);
    for (size_t i = 0; i < subfields.size(); ++i)
      add_record(s, "subfield header", "area.jhr", subfields[i],
                 subfields.size() > 1 ? subfields[i + 1 < subfields.size() ? i + 1 : i - 1] : -1,
                 message, kJamSubfield);
  }
  return s;
}

const std::vector<FieldDef> kSquishBaseHeader = {
    {"len", 0, 2},           {"num_msg", 4, 4},
    {"high_msg", 8, 4},      {"skip_msg", 12, 4},
    {"high_water", 16, 4},   {"uid", 20, 4},
    {"begin_frame", 104, 4}, {"last_frame", 108, 4},
    {"free_frame", 112, 4},  {"last_free_frame", 116, 4},
    {"end_frame", 120, 4},   {"max_msg", 124, 4},
    {"keep_days", 128, 2},   {"frame_header_size", 130, 2}};
const std::vector<FieldDef> kSquishIndex = {
    {"frame_offset", 0, 4}, {"umsgid", 4, 4}, {"name_hash", 8, 4}};
const std::vector<FieldDef> kSquishFrame = {
    {"frame_id", 0, 4},    {"next_frame", 4, 4},      {"prev_frame", 8, 4}, {"frame_length", 12, 4},
    {"msg_length", 16, 4}, {"control_length", 20, 4}, {"frame_type", 24, 2}};
// The message header follows the 28-byte frame header.
const std::vector<FieldDef> kSquishHeader = {
    {"attr", 28 + 0, 4},           {"orig.zone", 28 + 148, 2},    {"orig.net", 28 + 150, 2},
    {"orig.node", 28 + 152, 2},    {"dest.net", 28 + 158, 2},     {"dest.node", 28 + 160, 2},
    {"date_written", 28 + 164, 4}, {"date_arrived", 28 + 168, 4}, {"reply_to", 28 + 174, 4},
    {"replies[0]", 28 + 178, 4},   {"umsgid", 28 + 214, 4}};

std::vector<Site> squish_sites(const std::string& base) {
  std::vector<Site> s;
  const Bytes sqd = read_bytes(base + "/area.sqd"), sqi = read_bytes(base + "/area.sqi");
  add_record(s, "base header", "area.sqd", 0, -1, 0, kSquishBaseHeader);
  const int64_t entries = static_cast<int64_t>(sqi.size() / 12);
  for (int64_t k = 0; k < entries; ++k) {
    const int message = static_cast<int>(k + 1);
    const int64_t other = k + 1 < entries ? k + 1 : k - 1;
    add_record(s, "index entry", "area.sqi", 12 * k, 12 * other, message, kSquishIndex);
    const int64_t frame = static_cast<int64_t>(get(sqi, 12 * k, 4));
    const int64_t other_frame = static_cast<int64_t>(get(sqi, 12 * other, 4));
    add_record(s, "frame header", "area.sqd", frame, other_frame, message, kSquishFrame);
    add_record(s, "message header", "area.sqd", frame, other_frame, message, kSquishHeader);
  }
  return s;
}

const std::vector<FieldDef> kHudsonInfo = {
    {"low_msg", 0, 2}, {"high_msg", 2, 2}, {"active_total", 4, 2}, {"active_by_board[1]", 6, 2}};
const std::vector<FieldDef> kHudsonIndex = {{"number", 0, 2}, {"board", 2, 1}};
const std::vector<FieldDef> kHudsonRecipient = {{"who_to length", 0, 1}};
const std::vector<FieldDef> kHudsonHeader = {
    {"number", 0, 2},         {"reply_to", 2, 2},          {"first_reply", 4, 2},
    {"times_read", 6, 2},     {"start_block", 8, 2},       {"block_count", 10, 2},
    {"dest_net", 12, 2},      {"dest_node", 14, 2},        {"orig_net", 16, 2},
    {"orig_node", 18, 2},     {"dest_zone", 20, 1},        {"orig_zone", 21, 1},
    {"cost", 22, 2},          {"msg_attr", 24, 1},         {"net_attr", 25, 1},
    {"board", 26, 1},         {"post_time length", 27, 1}, {"post_date length", 33, 1},
    {"who_to length", 42, 1}, {"who_from length", 78, 1},  {"subject length", 114, 1}};

std::vector<Site> hudson_sites(const std::string& base) {
  std::vector<Site> s;
  add_record(s, "base header", "msginfo.bbs", 0, -1, 0, kHudsonInfo);
  const Bytes hdr = read_bytes(base + "/msghdr.bbs");
  const int64_t n = static_cast<int64_t>(hdr.size() / 187);
  for (int64_t k = 0; k < n; ++k) {
    const int message = static_cast<int>(k + 1);
    const int64_t other = k + 1 < n ? k + 1 : k - 1;
    add_record(s, "index entry", "msgidx.bbs", 3 * k, 3 * other, message, kHudsonIndex);
    add_record(s, "index entry", "msgtoidx.bbs", 36 * k, 36 * other, message, kHudsonRecipient);
    add_record(s, "message header", "msghdr.bbs", 187 * k, 187 * other, message, kHudsonHeader);
    const int64_t block = static_cast<int64_t>(get(hdr, 187 * k + 8, 2));
    add_record(s, "text block", "msgtxt.bbs", 256 * block, 256 * (block + 1), message,
               {{"length", 0, 1}});
  }
  for (const char* list : {"echomail.bbs", "netmail.bbs"}) {
    const int64_t entries = static_cast<int64_t>(read_bytes(base + "/" + list).size() / 2);
    for (int64_t k = 0; k < entries; ++k)
      add_record(s, "export list entry", list, 2 * k, entries > 1 ? 2 * (k ? k - 1 : 1) : -1, 0,
                 {{"record", 0, 2}});
  }
  return s;
}

const std::vector<FieldDef> kEzycomHeader = {
    {"reply_to", 0, 2},        {"first_reply", 2, 2},    {"text_start", 4, 4},
    {"text_length", 8, 4},     {"dest.zone", 12, 2},     {"dest.net", 14, 2},
    {"dest.node", 16, 2},      {"orig.zone", 20, 2},     {"orig.net", 22, 2},
    {"orig.node", 24, 2},      {"cost", 28, 2},          {"msg_attr", 30, 1},
    {"net_attr", 31, 1},       {"spare_attr", 32, 1},    {"posted_at", 33, 4},
    {"received_at", 37, 4},    {"who_to length", 41, 1}, {"who_from length", 77, 1},
    {"subject length", 113, 1}};

std::vector<Site> ezycom_sites(const std::string& base) {
  std::vector<Site> s;
  add_record(s, "base header", "msgcount.bbs", 0, 2, 0, {{"count of area 1", 0, 2}});
  add_record(s, "base header", "msgexprt.bbs", 0, 1, 0, {{"flag of area 1", 0, 1}});
  const int64_t n = static_cast<int64_t>(read_bytes(base + "/AREA1/msgh001.bbs").size() / 186);
  for (int64_t k = 0; k < n; ++k) {
    const int message = static_cast<int>(k + 1);
    const int64_t other = k + 1 < n ? k + 1 : k - 1;
    add_record(s, "message header", "AREA1/msgh001.bbs", 186 * k, 186 * other, message,
               kEzycomHeader);
    add_record(s, "index entry", "msgfast.bbs", 8 * k, 8 * other, message,
               {{"to_key", 0, 4}, {"area", 4, 2}, {"message", 6, 2}});
  }
  return s;
}

const std::vector<FieldDef> kMsgHeader = {
    {"times_read", 164, 2},   {"dest_node", 166, 2},    {"orig_node", 168, 2},
    {"cost", 170, 2},         {"orig_net", 172, 2},     {"dest_net", 174, 2},
    {"date_written", 176, 4}, {"date_arrived", 180, 4}, {"reply_to", 184, 2},
    {"attribute", 186, 2},    {"first_reply", 188, 2}};

std::vector<Site> msg_sites(const std::string&, int messages) {
  std::vector<Site> s;
  // The neighbour of a field is the same field of the next message's file: a value that
  // makes sense somewhere in the area.
  for (int k = 1; k <= messages; ++k)
    for (const FieldDef& f : kMsgHeader)
      s.push_back(
          {"message header", f.name, std::to_string(k) + ".msg", f.offset, f.width, 0, -1, k});
  return s;
}

std::vector<AreaMessage> corruption_messages() {
  return {request_message(1, "555-1201", 300), innocent_message(2, 2500),
          request_message(3, "555-1203", 5000), innocent_message(4, 120)};
}

struct Outcome {
  int runs = 0, kept = 0, faxed_damaged = 0, problems = 0;
  double longest = 0;
  long largest_kb = 0;
};

class CorruptionMatrix : public ::testing::TestWithParam<Format> {};

TEST_P(CorruptionMatrix, ADamagedFieldLosesNoRequestAndTouchesNoInnocentMessage) {
  const Format& f = GetParam();
  const std::string name = f.name;
  const std::vector<AreaMessage> msgs = corruption_messages();
  ScratchDir work;
  const std::string tmpl = work.file("template");
  make_dir(tmpl);
  std::string error;
  ASSERT_TRUE(build_area(f, tmpl, msgs, error)) << error;
  if (name == "Hudson") {
    // An echo message waiting for export puts an entry into ECHOMAIL.BBS.
    std::unique_ptr<MessageBase> b;
    ASSERT_TRUE(open_message_area(b, f.id(tmpl)));
    b->set_mail_kind(1);
    b->begin_new_message();
    b->set_from_name("Echo Writer");
    b->set_to_name("All");
    b->set_subject("Innocent echo");
    b->set_date_text("12-21-26");
    b->set_time_text("09:20");
    b->set_echo_pending(true);
    b->write_line("An echo message.");
    ASSERT_EQ(b->store_message(), 0);
    ASSERT_TRUE(close_message_area(b));
  }
  const AreaSnapshot before = snapshot_area(f.id(tmpl));
  ASSERT_TRUE(before.opened && before.error.empty()) << before.error;
  const std::string base = tmpl + "/base";
  const auto sizes_before = file_sizes(base);
  std::vector<Site> sites = name == "JAM"      ? jam_sites(base)
                            : name == "Squish" ? squish_sites(base)
                            : name == "Hudson" ? hudson_sites(base)
                            : name == "Ezycom" ? ezycom_sites(base)
                                               : msg_sites(base, static_cast<int>(msgs.size()));
  ASSERT_FALSE(sites.empty());

  const char* sweep = std::getenv("RELAYDOC_FAULT_SWEEP");
  const bool full = sweep && std::string(sweep) == "full";
  const bool sanitized =
      fs::path(build_dir()).filename().string().find("sanitize") != std::string::npos;
  std::map<std::string, Outcome> table;
  std::vector<std::string> problems;
  size_t site_number = 0;
  for (const Site& site : sites) {
    ++site_number;
    if (!full && site.message > 2) continue;
    const Bytes original = read_bytes(base + "/" + site.file);
    const uint64_t top = site.width >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * site.width)) - 1;
    std::vector<std::pair<const char*, uint64_t>> values = {
        {"0", 0},
        {"all ones", top},
        {"0x7FFFFFFF", std::min<uint64_t>(0x7FFFFFFF, top >> 1)},
        {"the file's size", std::min<uint64_t>(original.size(), top)},
        {"its own offset", std::min<uint64_t>(site.record, top)}};
    if (site.neighbour >= 0)
      values.push_back({"a neighbour's", get(original, site.neighbour, site.width)});
    for (size_t v = 0; v < values.size(); ++v) {
      if (!full && v != (site_number + name.size()) % values.size()) continue;
      const uint64_t old = get(original, site.offset, site.width);
      if (values[v].second == old) continue;
      const std::string root = work.file("case");
      fs::remove_all(root);
      fs::copy(tmpl, root, fs::copy_options::recursive);
      const std::string id = f.id(root);
      write_config(root, id);
      Bytes damaged = original;
      put(damaged, site.offset, site.width, values[v].second);
      write_bytes(root + "/base/" + site.file, damaged);
      const std::string where = site.kind + " " + site.field + " of " + site.file + " at " +
                                std::to_string(site.offset) + " set to " + values[v].first + ": ";
      Outcome& o = table[site.kind];
      ++o.runs;
      RunResult run = export_run(root, "2026-12-22 10:30:15.25");
      const auto start = std::chrono::steady_clock::now();
      CheckReport check = check_area(id);
      const double check_seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      o.longest = std::max({o.longest, run.seconds, check_seconds});
      o.largest_kb = std::max(o.largest_kb, run.max_rss_kb);
      std::vector<std::string> found;
      // The sanitizers slow a run and take memory of their own; their limits are looser.
      if (run.seconds > (sanitized ? 40 : 10) || check_seconds > (sanitized ? 40 : 10))
        found.push_back("took " + std::to_string(std::max(run.seconds, check_seconds)) + " s");
      if (run.max_rss_kb > (sanitized ? 512 : 64) * 1024)
        found.push_back("the run took " + std::to_string(run.max_rss_kb / 1024) + " MiB");
      if (run.exit_code < 0) found.push_back("the run was ended by a signal");
      for (const auto& [file, size] : file_sizes(root + "/base")) {
        auto was = sizes_before.find(file);
        if (was != sizes_before.end() && size > was->second)
          found.push_back(file + " grew from " + std::to_string(was->second) + " to " +
                          std::to_string(size) + " bytes");
      }
      // Put the damaged field back, so that the messages can be compared through the library.
      if (path_exists(root + "/base/" + site.file)) {  // a deleted *.MSG file stays deleted
        Bytes now = read_bytes(root + "/base/" + site.file);
        restore(now, damaged, site, old);
        write_bytes(root + "/base/" + site.file, now);
      }
      const AreaSnapshot after = snapshot_area(id);
      const FaxCensus faxes = take_fax_census(root, msgs);
      for (size_t i = 0; i < msgs.size(); ++i) {
        const int n = static_cast<int>(i + 1);
        const AreaMessage& m = msgs[i];
        const bool damaged_own = site.message == n;
        if (m.request) {
          const bool faxed = faxes.whole.count(n) && faxes.whole.at(n) > 0;
          const bool kept = after.messages.count(m.subject) > 0;
          // A request whose own record was damaged may go out as that record reads (a length
          // or offset that stays inside the file cannot be told from the true one), or stay.
          const bool faxed_as_damaged = damaged_own && faxes.phones.count(m.phone) > 0;
          if (!faxed && !kept && !faxed_as_damaged)
            found.push_back("request " + std::to_string(n) + " lost");
          if (faxed_as_damaged && !faxed) ++o.faxed_damaged;
          if (!faxed && kept) {
            ++o.kept;
            // A damage elsewhere that keeps a request from going out is one check must name.
            if (!damaged_own && check.sound())
              found.push_back("request " + std::to_string(n) +
                              " stayed unexported and check calls the base sound");
          }
          continue;
        }
        auto was = before.messages.find(m.subject);
        auto is = after.messages.find(m.subject);
        if (is == after.messages.end())
          found.push_back("innocent message " + std::to_string(n) + " gone");
        else if (is->second.body != was->second.body || is->second.from != was->second.from ||
                 is->second.to != was->second.to)
          found.push_back("innocent message " + std::to_string(n) + " changed");
      }
      // A fax of a damaged request may hold what its damaged record pointed at.
      const bool request_damaged = site.message > 0 && msgs[site.message - 1].request;
      if (!request_damaged) {
        for (const std::string& p : faxes.partial) found.push_back(p);
        for (const std::string& p : faxes.strange) found.push_back(p);
      }
      if (!found.empty()) {
        ++o.problems;
        for (const std::string& p : found) problems.push_back(where + p);
      }
    }
  }
  std::cout << "[ corrupt  ] " << name << (full ? " (full sweep)" : " (sampled)") << "\n";
  for (const auto& [kind, o] : table)
    std::cout << "[ corrupt  ]   " << kind << ": " << o.runs << " cases, " << o.problems
              << " with problems, " << o.kept << " requests left unexported, " << o.faxed_damaged
              << " faxed as their damaged record read, longest " << o.longest << " s, largest "
              << o.largest_kb / 1024 << " MiB\n";
  EXPECT_TRUE(problems.empty()) << name << ":\n" << joined(problems);
}

auto format_name = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Formats, CorruptionMatrix, ::testing::ValuesIn(all_formats()),
                         format_name);

}  // namespace
}  // namespace reliability
