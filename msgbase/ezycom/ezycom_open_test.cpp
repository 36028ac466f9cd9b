// EzycomBase locations, file names, creating an absent area, opening, closing, the factory.
#include <cstdlib>
#include <memory>

#include "msgbase/area_factory.h"
#include "msgbase/ezycom/ezycom_test_fixture.h"

using namespace ezycom;

namespace {

// The first four characters give the area number and the rest the base path. The group directory
// is (area - 1) / 100 + 1, so area 100 still lies in area1 while 101 starts area2 and 999 lies in
// area10. A number padded with blanks is accepted, an empty base path stays empty, and the
// separator added at the end follows the style of the path.
TEST(EzycomLocation, AreaNumberBasePathAndAreaDirectory) {
  struct Case {
    const char* location;
    uint16_t area;
    const char* base;
    const char* area_dir;
    const char* header;
  } cases[] = {
      {"0001C:\\EZY\\", 1, "C:\\EZY\\", "C:\\EZY\\area1\\", "C:\\EZY\\area1\\msgh001.bbs"},
      {"0100C:\\EZY", 100, "C:\\EZY\\", "C:\\EZY\\area1\\", "C:\\EZY\\area1\\msgh100.bbs"},
      {"0101/srv/ezy", 101, "/srv/ezy/", "/srv/ezy/area2/", "/srv/ezy/area2/msgh101.bbs"},
      {"0250/srv/ezy/", 250, "/srv/ezy/", "/srv/ezy/area3/", "/srv/ezy/area3/msgh250.bbs"},
      {"0007", 7, "", "area1\\", "area1\\msgh007.bbs"},
      {"  12D:\\", 12, "D:\\", "D:\\area1\\", "D:\\area1\\msgh012.bbs"},
      {"0999x", 999, "x\\", "x\\area10\\", "x\\area10\\msgh999.bbs"},
  };
  for (const Case& c : cases) {
    EzycomBase b;
    b.set_base_path(c.location);
    EXPECT_EQ(b.board_number(), c.area) << c.location;
    EXPECT_EQ(b.base_path(), c.base) << c.location;
    EXPECT_EQ(b.area_directory(), c.area_dir) << c.location;
    EXPECT_EQ(b.header_file_name(), c.header) << c.location;
  }
  EzycomBase b;
  b.set_base_path("0001C:\\EZY\\");
  EXPECT_EQ(b.body_file_name(), "C:\\EZY\\area1\\msgt001.bbs");
}

// The path is 152 characters long; taking the area number off the front must be the one thing that
// shortens the location.
TEST(EzycomLocation, LongBasePathIsKeptWhole) {
  const std::string path = "/" + std::string(150, 'p') + "/";
  EzycomBase b;
  b.set_base_path("0003" + path);
  EXPECT_EQ(b.base_path(), path);
  EXPECT_EQ(b.header_file_name(), path + "area1/msgh003.bbs");
}

using EzycomOpenTest = EzycomTest;

TEST_F(EzycomOpenTest, OpensAreaWrittenInDosSpellingThroughDriveLetter) {
  // C:\EZY\ is the scratch directory's EZY; every name on disk is in DOS spelling.
  make_dir(dir.file("EZY/AREA1"));
  // The header file is nothing but records laid end to end, without a file header, so joining five
  // of them makes a complete area.
  Bytes headers;
  for (int i = 0; i < 5; ++i) {
    HeaderFields h;
    Bytes rec = header_bytes(h, 0, 0);
    headers.insert(headers.end(), rec.begin(), rec.end());
  }
  // 5 * 186 = 930. The counts below are the file size divided by the record size, so they hold
  // only if the fixture builds records of exactly that size.
  ASSERT_EQ(headers.size(), 930u);
  write_bytes(dir.file("EZY/AREA1/MSGH001.BBS"), headers);
  // The body file may be empty but has to exist: open_base opens it after the header file and
  // fails without it.
  write_bytes(dir.file("EZY/AREA1/MSGT001.BBS"), {});
  // Drive C: resolves to the scratch directory through this variable, so it is set before
  // base_exists and open_base use a file name.
  setenv("RELAYDOC_DRIVE_C", dir.path().c_str(), 1);
  EzycomBase b;
  b.set_base_path("0001C:\\EZY\\");
  EXPECT_TRUE(b.base_exists());
  ASSERT_EQ(b.open_base(), 0);
  // message_count measures the open header file, while highest_number asks for the size by file
  // name, so the two checks take different routes to the same 5.
  EXPECT_EQ(b.message_count(), 5);
  EXPECT_EQ(b.highest_number(), 5);
  EXPECT_EQ(b.close_base(), 0);
  unsetenv("RELAYDOC_DRIVE_C");
  // Nothing was created beside the existing files.
  EXPECT_EQ(list_dir(dir.file("EZY")), std::vector<std::string>({"AREA1"}));
  EXPECT_EQ(list_dir(dir.file("EZY/AREA1")),
            std::vector<std::string>({"MSGH001.BBS", "MSGT001.BBS"}));
}

TEST_F(EzycomOpenTest, AreaWithoutFilesIsCreatedWithTheMissingSharedFiles) {
  // Creating an area makes files but no directories, so the group directory has to be there first.
  make_dir(dir.file("AREA1"));
  Bytes counts(2048, 0);
  counts[0] = 9;  // an existing counts file is left as it is
  // The name is in mixed case on purpose: the probe must find it in that spelling, or a second,
  // zeroed counts file would be made.
  write_bytes(dir.file("MsgCount.Bbs"), counts);
  EzycomBase b;
  b.set_base_path("0001" + base());
  EXPECT_FALSE(b.base_exists());
  // The header file is absent and so is the body file, so open_base calls create_base and then
  // opens the header file again.
  ASSERT_EQ(b.open_base(), 0);
  EXPECT_TRUE(b.base_exists());
  EXPECT_EQ(list_dir(dir.path()),
            std::vector<std::string>({"AREA1", "MsgCount.Bbs", "msgexprt.bbs", "msgfast.bbs"}));
  EXPECT_EQ(list_dir(dir.file("AREA1")), std::vector<std::string>({"msgh001.bbs", "msgt001.bbs"}));
  EXPECT_EQ(read_bytes(dir.file("AREA1/msgh001.bbs")).size(), 0u);
  EXPECT_EQ(read_bytes(dir.file("msgfast.bbs")).size(), 0u);
  EXPECT_EQ(read_bytes(dir.file("msgexprt.bbs")), Bytes(1024, 0));
  EXPECT_EQ(read_bytes(dir.file("MsgCount.Bbs")), counts);
  EXPECT_EQ(b.message_count(), 0);
  // An area without messages is no error: the seek returns 0, and seek_found tells that it stands
  // on nothing.
  EXPECT_EQ(b.seek_first(1), 0);
  EXPECT_FALSE(b.seek_found());
  EXPECT_EQ(b.highest_active_number(), 0);
}

TEST_F(EzycomOpenTest, AnAreaOfWhichAFileExistsIsNeverMadeAnew) {
  // A header or body file missing for a moment, as during a pack or a restore: opening fails
  // with the code of the missing file, and creating refuses; the other file stays as it was.
  build_shared();
  const Bytes counts = read_bytes(dir.file("MsgCount.Bbs"));
  // With the header file missing, open_base probes the body file, finds it and returns the
  // header's code instead of creating. With the body file missing, the header file opens first and
  // is closed again. create_base refuses in all three cases, since one existing file is enough.
  struct Case {
    bool header, body;
    uint16_t open_code;
  } cases[] = {{true, true, 0},
               {false, true, platform::dos::kFileNotFound},
               {true, false, platform::dos::kFileNotFound}};
  for (const Case& c : cases) {
    build_area(101, {HeaderFields{}, HeaderFields{}});
    if (!c.header) std::remove(header_path(101).c_str());
    if (!c.body) std::remove(body_path(101).c_str());
    // Listing and contents are taken after the removal, so they describe the state that creating
    // and opening must leave alone.
    const std::vector<std::string> files = list_dir(area_dir(101));
    const Bytes kept = read_bytes(c.header ? header_path(101) : body_path(101));
    EzycomBase b;
    b.set_base_path("0101" + base());
    // This format ignores both arguments of create_base.
    EXPECT_EQ(b.create_base(10, 20), platform::dos::kFileExists) << c.header << c.body;
    EXPECT_EQ(b.open_base(), c.open_code) << c.header << c.body;
    EXPECT_EQ(b.close_base(), 0);
    EXPECT_EQ(list_dir(area_dir(101)), files);
    EXPECT_EQ(read_bytes(c.header ? header_path(101) : body_path(101)), kept);
    EXPECT_EQ(read_bytes(dir.file("MsgCount.Bbs")), counts);
  }
}

TEST_F(EzycomOpenTest, FailedSearchesNeitherCreateNorEmptyAnything) {
  // Opening asks the files themselves, never a directory search that may fail.
  build_area(2, {HeaderFields{}});
  Bytes counts(2048, 0);
  counts[2] = 4;
  write_bytes(dir.file("MsgCount.Bbs"), counts);
  // From here directory searches fail. If such a failure counted as a missing file, creating area
  // 3 below would replace the counts file with zeros and lose the 4 stored above.
  test_host.add_fault({platform::Op::kFind, platform::dos::kGeneralFailure, "", 0, -1});
  EzycomBase b;
  b.set_base_path("0002" + base());
  ASSERT_EQ(b.open_base(), 0);
  EXPECT_EQ(b.message_count(), 1);
  EzycomBase fresh;
  // Area 3 falls in the same group directory as area 2, (3 - 1) / 100 + 1 = 1, so its files can be
  // made there.
  fresh.set_base_path("0003" + base());
  ASSERT_EQ(fresh.open_base(), 0);  // area 3 has no files: it is made
  test_host.clear_faults();
  EXPECT_EQ(read_bytes(dir.file("MsgCount.Bbs")), counts);
  EXPECT_EQ(read_bytes(header_path(2)).size(), 186u);
}

TEST_F(EzycomOpenTest, MissingAreaDirectoryFailsWithPathNotFound) {
  EzycomBase b;
  // Area 250 belongs in area3, which does not exist. Both files count as absent, so open_base goes
  // on to create_base, whose first create fails with this code.
  b.set_base_path("0250" + base());
  EXPECT_EQ(b.open_base(), platform::dos::kPathNotFound);
  EXPECT_EQ(b.last_error(), platform::dos::kPathNotFound);
  EXPECT_FALSE(b.base_exists());
  // The shared files of the base path are made all the same.
  EXPECT_EQ(list_dir(dir.path()),
            std::vector<std::string>({"msgcount.bbs", "msgexprt.bbs", "msgfast.bbs"}));
}

TEST_F(EzycomOpenTest, AreaNumberOutsideOneTo999FailsAndCreatesNothing) {
  make_dir(dir.file("AREA1"));
  make_dir(dir.file("AREA10"));
  make_dir(dir.file("AREA11"));
  // The directories above exist so that a refusal cannot come from a missing path. 1000 is parsed
  // as a number and would belong in area10, but it exceeds kLastArea; 12ab must not pass as area
  // 12.
  for (const char* number : {"0000", "1000", "abcd", "-001", "    ", "12ab"}) {
    EzycomBase b;
    b.set_base_path(number + base());
    EXPECT_NE(b.open_base(), 0) << number;
    EXPECT_NE(b.create_base(0, 0), 0) << number;
    EXPECT_FALSE(b.base_exists()) << number;
    // An area out of range has no word in lastcomb.bbs, so this returns before any file is opened;
    // the listing below would show a file left behind.
    b.set_last_read(1, 5);
  }
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>({"AREA1", "AREA10", "AREA11"}));
  EXPECT_TRUE(list_dir(dir.file("AREA1")).empty());
  EXPECT_TRUE(list_dir(dir.file("AREA10")).empty());
  EXPECT_TRUE(list_dir(dir.file("AREA11")).empty());
}

TEST_F(EzycomOpenTest, MissingBodyFileFailsAndClosesTheHeaderFile) {
  build_area(3, {HeaderFields{}});
  std::remove(body_path(3).c_str());
  EzycomBase b;
  b.set_base_path("0003" + base());
  EXPECT_EQ(b.open_base(), platform::dos::kFileNotFound);
  // The file still holds one record on disk; the count is 0 because message_count gives 0 for a
  // handle that is not open.
  EXPECT_EQ(b.message_count(), 0);  // the header file is closed again
}

TEST_F(EzycomOpenTest, HeaderOpenFailureIsReportedBeforeTheBodyFileIsTried) {
  build_area(3, {HeaderFields{}});
  test_host.add_fault({platform::Op::kOpen, platform::dos::kTooManyOpenFiles, "msgh003", 0, -1});
  EzycomBase b;
  b.set_base_path("0003" + base());
  EXPECT_EQ(b.open_base(), platform::dos::kTooManyOpenFiles);
  // This code does not mean an absent file, so open_base neither probes the body file nor creates
  // the area. A single open also shows that the failure was not retried.
  EXPECT_EQ(test_host.calls(platform::Op::kOpen), 1u);
}

TEST_F(EzycomOpenTest, CloseBaseClosesFilesAndReturnsZero) {
  build_area(3, {HeaderFields{}, HeaderFields{}});
  EzycomBase b;
  open_area(b, 3);
  EXPECT_EQ(b.message_count(), 2);
  EXPECT_EQ(b.close_base(), 0);
  EXPECT_EQ(b.message_count(), 0);
  // Closing again with the files already closed still gives 0, so callers may close without
  // tracking the state.
  EXPECT_EQ(b.close_base(), 0);
}

TEST_F(EzycomOpenTest, FactoryOpensLetterEWithAreaNumberAndBasePath) {
  HeaderFields h;
  h.subject = "ZOZORUR: 5551234/Test";
  build_area(12, {h});
  std::unique_ptr<MessageBase> area;
  // The leading letter picks the format, and what follows it is the location: four digits, then
  // the base path.
  ASSERT_TRUE(open_message_area(area, "e0012" + base()));
  ASSERT_NE(dynamic_cast<EzycomBase*>(area.get()), nullptr);
  EXPECT_EQ(area->board_number(), 12);
  // The order matters: the seek picks the current record, load_header takes that record, and
  // subject reads from the one loaded.
  EXPECT_EQ(area->seek_first(1), 0);
  ASSERT_TRUE(area->seek_found());
  EXPECT_EQ(area->load_header(), 0);
  EXPECT_EQ(area->subject(), "ZOZORUR: 5551234/Test");
  EXPECT_TRUE(close_message_area(area));
  EXPECT_FALSE(area);
  // 2000 is beyond the last area, so opening is refused and the caller's pointer stays empty.
  EXPECT_FALSE(open_message_area(area, "E2000" + base()));
  EXPECT_FALSE(area);
}

}  // namespace
