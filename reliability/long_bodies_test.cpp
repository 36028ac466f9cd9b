// Bodies of every length go out whole: 0 and 1 byte, one byte either side of the buffer sizes
// the formats once cut at (16 000, 64 blocks of 255 bytes, 34 000) and 1 MB, in every format.
// An export run faxes each stored one line for line; relaydoc-area post and copy keep each
// whole or refuse it with exit code 4, never cut. And the long request that other programs
// wrote (600 lines, 37 200 bytes) comes out with all its lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>

#include "msgbase/area_factory.h"
#include "reliability/export_fixture.h"
#include "tests/support/test_support.h"
#include "tools/area_tool.h"
#include "tools/tool_runner.h"

namespace fs = std::filesystem;

namespace reliability {
namespace {

const size_t kLengths[] = {0,     1,     15999, 16000, 16001, 16319,
                           16320, 16321, 33999, 34000, 34001, size_t{1} << 20};

// Exactly `bytes` bytes: lines of 60 characters ended by CR, the last one cut where the length
// ends (without its CR when the cut falls inside it).
std::string exact_body(size_t index, size_t bytes) {
  std::string body;
  for (int n = 0; body.size() < bytes; ++n) {
    std::ostringstream line;
    line << "L" << index << " line " << n << ": pack my box with five dozen liquor jugs";
    std::string l = line.str();
    l.resize(60, '.');
    body += l + "\r";
  }
  body.resize(bytes);
  return body;
}

// The lines of a body; empty lines at the end are no text (some formats end a body with one).
std::vector<std::string> lines_of(const std::string& body) {
  std::vector<std::string> lines = body_lines(body);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string phone_of(size_t i) { return "555-1" + std::to_string(100 + i); }

// The body lines of the fax for `phone`: the lines after the header block's blank line that
// follows "Re:", the margin taken off. Empty with `found` false when no batch line names it.
std::vector<std::string> fax_body(const std::string& root, const std::string& phone, bool& found) {
  found = false;
  std::istringstream batch(file_text(root + "/SENDFAX.BAT"));
  std::string path;
  for (std::string line; std::getline(batch, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string call = "@Call SENDFAX ";
    if (line.rfind(call, 0) == 0 && line.size() > phone.size() &&
        line.compare(line.size() - phone.size(), phone.size(), phone) == 0)
      path = line.substr(call.size(), line.find(' ', call.size()) - call.size());
  }
  std::vector<std::string> body;
  if (path.empty()) return body;
  found = true;
  std::istringstream fax(file_text(path));
  bool re = false, in_body = false;
  for (std::string line; std::getline(fax, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (in_body) {
      body.push_back(line);
    } else if (re && line.empty()) {
      in_body = true;
    } else if (line.find("Re: ") != std::string::npos) {
      re = true;
    }
  }
  return body;
}

class LongBodies : public ::testing::TestWithParam<Format> {};

TEST_P(LongBodies, ExportedWholePostedAndCopiedWholeOrRefused) {
  const Format& f = GetParam();
  ScratchDir work;
  const std::string root = work.file("area");
  make_dir(root);
  make_dir(root + "/base");
  if (std::string(f.name) == "Ezycom") make_dir(root + "/base/AREA1");
  const std::string id = f.id(root);
  std::vector<bool> stored;
  {
    std::unique_ptr<MessageBase> b = make_message_base(id);
    ASSERT_TRUE(b);
    b->set_base_path(id.substr(1));
    ASSERT_EQ(b->create_base(0, 0), 0);
    const uint16_t code = b->open_base();
    ASSERT_TRUE(code == 0 || (code == 500 && id[0] == 'F')) << code;
    for (size_t i = 0; i < std::size(kLengths); ++i) {
      b->begin_new_message();
      b->set_from_name("Long Writer");
      b->set_to_name("Fax Service");
      b->set_subject("ZOZORUR: " + phone_of(i) + " / length " + std::to_string(kLengths[i]));
      b->set_date_text("12-21-26");
      b->set_time_text("09:15");
      b->write_text(exact_body(i, kLengths[i]));
      stored.push_back(b->store_message() == 0);
    }
    ASSERT_EQ(b->close_base(), 0);
  }
  // Copies of the stored area for post and copy, taken before the export empties it.
  fs::copy(root + "/base", work.file("source"), fs::copy_options::recursive);
  write_config(root, id);

  RunResult run = export_run(root, "2026-12-22 10:30:15.25");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  for (size_t i = 0; i < std::size(kLengths); ++i) {
    if (!stored[i]) continue;
    bool found = false;
    std::vector<std::string> body = fax_body(root, phone_of(i), found);
    EXPECT_TRUE(found) << f.name << ": the body of " << kLengths[i] << " bytes was not faxed";
    while (!body.empty() && body.back().empty()) body.pop_back();
    EXPECT_TRUE(body == lines_of(exact_body(i, kLengths[i])))
        << f.name << ": the fax of the body of " << kLengths[i] << " bytes holds " << body.size()
        << " lines";
  }

  // The identifier of an area in directory `name` of the scratch directory, which is made
  // for the formats that keep their files in a given directory (*.MSG creates its own).
  auto area_at = [&](const std::string& name) {
    std::string at = f.id(work.path());
    at.replace(at.find("/base"), 5, "/" + name);
    if (std::string(f.name) != "MSG") make_dir(work.file(name));
    if (std::string(f.name) == "Ezycom") make_dir(work.file(name + "/AREA1"));
    return at;
  };

  // post: whole or refused with exit code 4.
  for (size_t i = 0; i < std::size(kLengths); ++i) {
    const std::string post_id = area_at("post" + std::to_string(i));
    ToolRun created = run_tool(work.path(), {"create", post_id});
    ASSERT_EQ(created.code, 0) << created.err;
    const std::string body = exact_body(i, kLengths[i]);
    ToolRun posted = run_tool(work.path(), {"post", post_id, "--from", "A", "--to", "B"}, body);
    AreaSnapshot after = snapshot_area(post_id);
    if (posted.code == 4) {
      EXPECT_TRUE(after.messages.empty()) << f.name << ": a refused post left a message behind";
      continue;
    }
    ASSERT_EQ(posted.code, 0) << f.name << " post of " << kLengths[i] << " bytes: " << posted.err;
    ASSERT_EQ(after.messages.size(), 1u) << after.error;
    EXPECT_TRUE(lines_of(after.messages.begin()->second.body) == lines_of(body))
        << f.name << ": post of " << kLengths[i] << " bytes was not kept whole";
  }

  // copy: every copy whole; a body the destination cannot hold ends the copy with exit code 4.
  std::string source_id = f.id(work.path());
  source_id.replace(source_id.find("/base"), 5, "/source");
  const std::string copy_id = area_at("copy");
  ToolRun copied = run_tool(work.path(), {"copy", source_id, copy_id});
  EXPECT_TRUE(copied.code == 0 || copied.code == 4) << copied.err;
  AreaSnapshot copies = snapshot_area(copy_id);
  for (size_t i = 0; i < std::size(kLengths); ++i) {
    auto c = copies.messages.find("ZOZORUR: " + phone_of(i) + " / length " +
                                  std::to_string(kLengths[i]));
    if (c == copies.messages.end()) {
      EXPECT_TRUE(copied.code == 4 || !stored[i])
          << f.name << ": the copy of " << kLengths[i] << " bytes is missing with exit code 0";
      continue;
    }
    EXPECT_TRUE(lines_of(c->second.body) == lines_of(exact_body(i, kLengths[i])))
        << f.name << ": the copy of " << kLengths[i] << " bytes is not whole";
  }
}

auto format_name = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Formats, LongBodies, ::testing::ValuesIn(all_formats()), format_name);

// The request of 600 lines that other programs wrote: each area is exported with every line.
struct PeerArea {
  const char* name;
  const char* dir;
  const char* id;  // with "%" for the copy's directory
};

class PeerLong : public ::testing::TestWithParam<PeerArea> {};

TEST_P(PeerLong, ExportedWithAll600Lines) {
  const PeerArea& p = GetParam();
  ScratchDir work;
  const std::string root = work.path();
  fs::copy(source_dir() + "/tests/testdata/peer-long/" + p.dir, root + "/base",
           fs::copy_options::recursive);
  for (const auto& e : fs::directory_iterator(root + "/base"))
    fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write);
  std::string id = p.id;
  id.replace(id.find('%'), 1, root + "/base");
  write_config(root, id);
  RunResult run = export_run(root, "2026-12-22 10:30:15.25");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  bool found = false;
  std::vector<std::string> body = fax_body(root, "555-1301", found);
  ASSERT_TRUE(found);
  std::vector<std::string> expected;
  for (int n = 0; n < 600; ++n) {
    char line[80];
    std::snprintf(line, sizeof line, "Big body line %05d: the five boxing wizards jump quickly....",
                  n);
    expected.push_back(line);
  }
  std::vector<std::string> text;
  for (const std::string& l : body) {
    if (l.rfind("Big body line ", 0) == 0) text.push_back(l);
    // The NUL that ends the Hudson writer's text is not faxed.
    EXPECT_EQ(l.find('\0'), std::string::npos) << p.name;
  }
  EXPECT_TRUE(text == expected) << p.name << ": " << text.size() << " of the 600 lines";
}

const PeerArea kPeerAreas[] = {
    {"Squish", "sq", "S%/area"},
    {"JAM", "jam", "J%/area"},
    {"MSG", "msg", "F%"},
    {"Hudson", "hudson", "H001%"},
};

void PrintTo(const PeerArea& p, std::ostream* os) { *os << p.name; }

INSTANTIATE_TEST_SUITE_P(Samples, PeerLong, ::testing::ValuesIn(kPeerAreas), format_name);

}  // namespace
}  // namespace reliability
