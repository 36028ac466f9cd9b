// read_line over an area of every format and over the in-memory base: the same bodies, laid
// out field by field in each format's files, read back as the same lines.
#include <memory>

#include "msgbase/area_factory.h"
#include "msgbase/ezycom/ezycom_test_fixture.h"
#include "msgbase/hudson/hudson_test_fixture.h"
#include "msgbase/jam/jam_test_fixture.h"
#include "msgbase/line_wrap_cases.h"
#include "msgbase/msgdir/msgdir_test_fixture.h"
#include "msgbase/squish/squish_test_fixture.h"
#include "tests/support/memory_base.h"
#include "tests/support/test_support.h"

namespace {

using wrap_cases::Line;

// What a NUL inside a body is to the format.
enum class Nul { kSkipped, kText, kEndsTheText };

struct Format {
  const char* name;
  // Writes an area of the bodies, message 1 first, under `root`; returns its identifier.
  // Null for the in-memory base.
  std::string (*write)(const std::string& root, const std::vector<std::string>& bodies);
  Nul nul;
  // text_ended turns true on the call that returns the last line (JAM), not on the call after
  // it: a body's last empty line, a CR alone at its end, is then not told from the end.
  bool ends_with_last_line;
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

std::string write_jam(const std::string& root, const std::vector<std::string>& bodies) {
  std::vector<jamtest::Message> messages;
  for (const std::string& body : bodies) messages.push_back(jamtest::simple("Fax", "s", body));
  jamtest::write_area(root + "/area", messages);
  return "J" + root + "/area";
}

std::string write_squish(const std::string& root, const std::vector<std::string>& bodies) {
  squish_test::AreaBuilder area;
  for (const std::string& body : bodies) {
    squish_test::FixtureMessage m;
    m.text = body;
    area.messages.push_back(m);
  }
  area.write(root + "/area");
  return "S" + root + "/area";
}

std::string write_hudson(const std::string& root, const std::vector<std::string>& bodies) {
  std::vector<FixtureMessage> messages;
  for (size_t i = 0; i < bodies.size(); ++i) {
    FixtureMessage m;
    m.number = static_cast<uint16_t>(i + 1);
    for (size_t at = 0; at < bodies[i].size(); at += 255)
      m.blocks.push_back(bodies[i].substr(at, 255));
    messages.push_back(m);
  }
  write_fixture_base(root, messages);
  return "H001" + root + "/";
}

std::string write_msgdir(const std::string& root, const std::vector<std::string>& bodies) {
  for (size_t i = 0; i < bodies.size(); ++i) {
    MsgFixture m;
    m.body = bodies[i];
    write_bytes(root + "/" + std::to_string(i + 1) + ".msg", build_msg(m));
  }
  return "F" + root;
}

std::string write_ezycom(const std::string& root, const std::vector<std::string>& bodies) {
  std::vector<HeaderFields> messages;
  for (const std::string& body : bodies) {
    HeaderFields h;
    h.body = body;
    messages.push_back(h);
  }
  make_dir(root + "/AREA1");
  write_area_files(root + "/AREA1/MsgH001.BBS", root + "/AREA1/MsgT001.BBS", messages);
  return "E0001" + root + "/";
}

const Format kFormats[] = {
    {"Memory", nullptr, Nul::kSkipped, false},
    {"JAM", write_jam, Nul::kSkipped, true},
    {"Squish", write_squish, Nul::kEndsTheText, false},
    {"Hudson", write_hudson, Nul::kText, false},
    {"MSG", write_msgdir, Nul::kEndsTheText, false},
    {"Ezycom", write_ezycom, Nul::kEndsTheText, false},
};

class ReadLineTest : public HostTest, public ::testing::WithParamInterface<Format> {
 protected:
  // Message 1, 2, ... of an area of the bodies, in the format under test.
  void open_area(const std::vector<std::string>& bodies) {
    const Format& f = GetParam();
    if (f.write == nullptr) {
      auto memory = std::make_unique<MemoryBase>();
      for (const std::string& body : bodies) memory->add("s", body);
      area_ = std::move(memory);
    } else {
      const std::string root = dir.file("base");
      make_dir(root);
      ASSERT_TRUE(open_message_area(area_, f.write(root, bodies)));
    }
    ASSERT_EQ(area_->seek_first(1), 0);
  }

  // The lines of the message at the cursor, read from the start of its text as callers read
  // them, then on to the next message. An empty line once the text has ended is the end.
  std::vector<Line> next_message_lines(uint8_t max) {
    std::vector<Line> out;
    EXPECT_TRUE(area_->seek_found());
    if (!area_->seek_found()) return out;
    EXPECT_EQ(area_->load_header(), 0);
    EXPECT_EQ(area_->rewind_text(), 0);
    for (int guard = 0; guard < 1000; ++guard) {
      std::string line = area_->read_line(max);
      if (area_->text_ended() && line.empty()) break;
      out.push_back({line, area_->last_line_wrapped()});
    }
    EXPECT_EQ(area_->text_error(), 0);
    EXPECT_EQ(area_->seek_next(), 0);
    return out;
  }

  static void expect_lines(const std::vector<Line>& got, const std::vector<Line>& want,
                           const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, want[i].text) << what << ", line " << i;
      EXPECT_EQ(got[i].wrapped, want[i].wrapped) << what << ", line " << i;
    }
  }

  std::unique_ptr<MessageBase> area_;
};

TEST_P(ReadLineTest, EveryBodyGivesTheLinesOfTheLineRules) {
  const auto& cases = wrap_cases::cases();
  std::vector<std::string> bodies;
  for (const wrap_cases::Case& c : cases) bodies.push_back(c.body);
  open_area(bodies);
  for (const wrap_cases::Case& c : cases) {
    std::vector<Line> want = c.lines;
    if (GetParam().ends_with_last_line && !want.empty() && want.back().text.empty())
      want.pop_back();
    expect_lines(next_message_lines(c.max), want, c.what);
  }
  EXPECT_FALSE(area_->seek_found());
}

TEST_P(ReadLineTest, Utf8TextIsCutBetweenCharacters) {
  const auto& cases = wrap_cases::utf8_cases();
  std::vector<std::string> bodies;
  for (const wrap_cases::Case& c : cases) bodies.push_back(c.body);
  open_area(bodies);
  area_->set_utf8_text(true);
  for (const wrap_cases::Case& c : cases) expect_lines(next_message_lines(c.max), c.lines, c.what);
}

TEST_P(ReadLineTest, ANulIsWhatTheFormatMakesOfIt) {
  open_area({std::string("a\0b\r", 4), "next\r"});
  std::vector<Line> want;
  switch (GetParam().nul) {
    case Nul::kSkipped:
      want = {{"ab", false}};
      break;
    case Nul::kText:
      want = {{std::string("a\0b", 3), false}};
      break;
    case Nul::kEndsTheText:
      want = {{"a", true}};
      break;
  }
  expect_lines(next_message_lines(80), want, "a NUL in the body");
  // Whatever a NUL is, it ends nothing beyond its message.
  expect_lines(next_message_lines(80), {{"next", false}}, "the message after it");
}

TEST_P(ReadLineTest, MaxZeroConsumesNothing) {
  open_area({"abc\r"});
  ASSERT_EQ(area_->load_header(), 0);
  ASSERT_EQ(area_->rewind_text(), 0);
  EXPECT_EQ(area_->read_line(0), "");
  EXPECT_EQ(area_->read_line(80), "abc");
}

INSTANTIATE_TEST_SUITE_P(Formats, ReadLineTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
