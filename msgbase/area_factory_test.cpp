// The area factory: letters, locations and failures.
#include "msgbase/area_factory.h"

#include <sys/stat.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace {

TEST(AreaFactory, UnknownLettersAndEmptyIdentifiersGiveNoObject) {
  for (const char* id : {"", "X/srv/bbs", "1", "?"}) {
    std::unique_ptr<MessageBase> area;
    EXPECT_FALSE(open_message_area(area, id)) << id;
    EXPECT_FALSE(area) << id;
    EXPECT_FALSE(make_message_base(id)) << id;
  }
}

TEST(AreaFactory, ClosingAnEmptyAreaDoesNothing) {
  std::unique_ptr<MessageBase> area;
  EXPECT_FALSE(close_message_area(area));
  EXPECT_FALSE(area);
}

TEST(AreaFactory, TheFirstLetterPicksTheFormatInAnyCase) {
  struct Case {
    const char* identifier;
    AreaFormat format;
    const char* name;
  } cases[] = {
      {"e0001/x", AreaFormat::kEzycom, "Ezycom"},
      {"F/x", AreaFormat::kMsgDir, "*.MSG"},
      {"h001/x", AreaFormat::kHudson, "Hudson"},
      {"J/x/area", AreaFormat::kJam, "JAM"},
      {"s/x/area", AreaFormat::kSquish, "Squish"},
      {"X/x", AreaFormat::kNone, ""},
      {"", AreaFormat::kNone, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(area_format(c.identifier), c.format) << c.identifier;
    EXPECT_STREQ(area_format_name(area_format(c.identifier)), c.name) << c.identifier;
  }
}

// Other programs of this host open a base's files as their own: every file that creating a base
// and storing a message makes has the mode of any other new file (0666 less the umask). (A *.MSG
// message is one file, made by the same create as every file of the export run.)
TEST(AreaFactory, NewBaseFilesHaveTheSharedMode) {
  ScratchDir dir;
  const mode_t saved = umask(027);
  const char* prefixes[] = {"J", "S", "H001", "E0001"};
  for (const char* prefix : prefixes) {
    const char kind = prefix[0];
    const std::string root = dir.file(std::string("base") + prefix);
    make_dir(root);
    if (kind == 'E') make_dir(root + "/area1");
    const std::string tail = kind == 'J' || kind == 'S' ? "/area" : "/";
    const std::string identifier = prefix + root + tail;
    std::unique_ptr<MessageBase> base = make_message_base(identifier);
    ASSERT_TRUE(base) << prefix;
    base->set_base_path(identifier.substr(1));
    ASSERT_EQ(base->create_base(100, 0), 0) << prefix;
    ASSERT_EQ(base->open_base(), 0) << prefix;
    base->begin_new_message();
    base->set_from_name("Sender");
    base->set_to_name("Fax");
    base->set_subject("mode");
    base->write_line("body");
    EXPECT_EQ(base->store_message(), 0) << prefix;
    EXPECT_EQ(base->close_base(), 0) << prefix;
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      struct stat st;
      ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u) << entry.path();
      ++files;
    }
    EXPECT_GT(files, 0u) << prefix;
  }
  umask(saved);
}

}  // namespace
