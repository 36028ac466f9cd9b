// The area factory: letters, locations and failures.
#include "msgbase/area_factory.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// Exercises the factory both through raw objects from make_message_base, where the test sets the
// location and creates and opens the base itself, and through the whole opens, open_message_area
// and open_area. Identifiers are the format letter, a board or area number for Hudson and Ezycom,
// then the path, so substr(1) yields the location that objects and descriptors take. Tests that
// need files work in a scratch directory. In the open_area test the table rows share that
// directory, so their order matters.
TEST(AreaFactory, UnknownLettersAndEmptyIdentifiersGiveNoObject) {
  for (const char* id : {"", "X/srv/bbs", "1", "?"}) {
    std::unique_ptr<MessageBase> area;
    EXPECT_FALSE(open_message_area(area, id)) << id;
    EXPECT_FALSE(area) << id;
    EXPECT_FALSE(make_message_base(id)) << id;
  }
}

// False here means that there was no object to close, not that a close failed.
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
    // Compares characters, not pointers; for kNone the name must be an empty string, as a null
    // pointer would fail here.
    EXPECT_STREQ(area_format_name(area_format(c.identifier)), c.name) << c.identifier;
  }
}

// Other programs of this host open a base's files as their own: every file that creating a base
// and storing a message makes has the mode of any other new file (0664 less the umask). (A *.MSG
// message is one file, made by the same create as every file of the export run.)
TEST(AreaFactory, NewBaseFilesHaveTheSharedMode) {
  ScratchDir dir;
  // The mask belongs to the whole process. With 027 a file asked for as 0664 loses group write and
  // the read bit of others, which leaves the 0640 expected below.
  const mode_t saved = umask(027);
  const char* prefixes[] = {"J", "S", "H001", "E0001"};
  for (const char* prefix : prefixes) {
    const char kind = prefix[0];
    const std::string root = dir.file(std::string("base") + prefix);
    make_dir(root);
    // Ezycom keeps the files of an area in a numbered directory under the base: area 0001 belongs
    // to area1, while 0101 in the registry test belongs to area2.
    if (kind == 'E') make_dir(root + "/area1");
    // JAM and Squish add an extension per file to the location, so it must end in a base name; the
    // other two take a directory.
    const std::string tail = kind == 'J' || kind == 'S' ? "/area" : "/";
    const std::string identifier = prefix + root + tail;
    std::unique_ptr<MessageBase> base = make_message_base(identifier);
    ASSERT_TRUE(base) << prefix;
    // Only the letter goes: the Hudson location still starts with its board number, 001.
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
    // The walk is recursive so that it reaches the files in Ezycom's area1 as well.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      struct stat st;
      ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u) << entry.path();
      ++files;
    }
    // Without this the mode check would pass for a format that left no files at all.
    EXPECT_GT(files, 0u) << prefix;
  }
  // Later tests in the same program must create their files under the usual mask again.
  umask(saved);
}

}  // namespace

// What the registry says of each format: how a location names the area's files.
TEST(AreaRegistry, EachFormatNamesTheFilesOfItsLocationWhole) {
  const std::string deep = "/srv/" + std::string(200, 'd');  // longer than any DOS width
  // The test creates none of these paths, so the answers have to follow from the location's text.
  // A location without a slash, such as "fax" or a bare board number, means the current directory,
  // and its patterns then carry no directory part.
  struct Case {
    std::string id;
    AreaNaming naming;
    std::vector<std::string> directories, patterns;
  } cases[] = {
      {"J" + deep + "/fax", AreaNaming::kPathPrefix, {deep}, {deep + "/fax.*"}},
      {"Sfax", AreaNaming::kPathPrefix, {"."}, {"fax.*"}},
      {"F" + deep, AreaNaming::kDirectory, {deep}, {}},
      {"H002" + deep, AreaNaming::kBoardDirectory, {deep}, {deep + "/*.bbs"}},
      {"H001", AreaNaming::kBoardDirectory, {"."}, {"*.bbs"}},
      {"E0101" + deep,
       AreaNaming::kAreaDirectory,
       {deep + "/", deep + "/area2/"},
       {deep + "/*.bbs", deep + "/area2/*.bbs"}},
  };
  for (const Case& c : cases) {
    const FormatDescriptor* f = find_format(c.id);
    ASSERT_NE(f, nullptr) << c.id;
    EXPECT_EQ(f->naming, c.naming) << c.id;
    const AreaFiles files = f->files(c.id.substr(1));
    EXPECT_EQ(files.directories, c.directories) << c.id;
    EXPECT_EQ(files.patterns, c.patterns) << c.id;
  }
  std::string letters;
  for (const FormatDescriptor& f : area_formats()) letters += f.letter;
  // One string checks both the set of letters and their order, so a format that is added, dropped
  // or moved shows up here.
  EXPECT_EQ(letters, "EFHJS");
  EXPECT_EQ(find_format("x/area"), nullptr);
}

// open_area: what exists opens; a Hudson open that creates says so, and one asked for an
// existing area creates nothing; an empty *.MSG directory is an empty area.
TEST(AreaRegistry, OpenAreaSaysWhatItFoundAndWhatItMade) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.file("msgs"));
  // The rows for "new" build on each other: the first must leave it absent, the second creates the
  // base, the third finds it, and board 002 then opens in the base made for board 001. "none" is
  // never created, as only Hudson makes a base at open. The JAM rows fail although msgs exists,
  // because an existing directory counts as an empty area only for *.MSG.
  struct Case {
    std::string id;
    OpenMode mode;
    OpenOutcome outcome;
    std::string directory;
  } cases[] = {
      {"Xnone", OpenMode::kRun, OpenOutcome::kNoFormat, ""},
      {"H001" + dir.file("new"), OpenMode::kExisting, OpenOutcome::kWouldCreate, dir.file("new")},
      {"H001" + dir.file("new"), OpenMode::kRun, OpenOutcome::kCreated, dir.file("new")},
      {"H001" + dir.file("new"), OpenMode::kRun, OpenOutcome::kOpened, ""},
      {"H002" + dir.file("new"), OpenMode::kExisting, OpenOutcome::kOpened, ""},
      {"F" + dir.file("msgs"), OpenMode::kExisting, OpenOutcome::kOpened, ""},
      {"F" + dir.file("msgs"), OpenMode::kRun, OpenOutcome::kOpened, ""},
      {"F" + dir.file("none"), OpenMode::kExisting, OpenOutcome::kMissing, ""},
      {"F" + dir.file("none"), OpenMode::kRun, OpenOutcome::kFailed, ""},
      {"J" + dir.file("msgs/fax"), OpenMode::kExisting, OpenOutcome::kMissing, ""},
      {"J" + dir.file("msgs/fax"), OpenMode::kRun, OpenOutcome::kFailed, ""},
  };
  for (const Case& c : cases) {
    OpenedArea opened = open_area(c.id, c.mode);
    EXPECT_EQ(opened.outcome, c.outcome) << c.id;
    EXPECT_EQ(opened.directory, c.directory) << c.id;
    const bool open = c.outcome == OpenOutcome::kOpened || c.outcome == OpenOutcome::kCreated;
    EXPECT_EQ(opened.area != nullptr, open) << c.id;
    // Has to be checked inside the loop, since the next row creates this very directory.
    if (c.outcome == OpenOutcome::kWouldCreate) {
      EXPECT_FALSE(std::filesystem::exists(dir.file("new"))) << "created by " << c.id;
    }
    // The close comes before the next row, which may open the same base again.
    if (opened.area) {
      EXPECT_TRUE(close_message_area(opened.area)) << c.id;
    }
  }
}
