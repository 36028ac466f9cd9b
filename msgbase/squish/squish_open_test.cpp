// Squish files: path prefix, creating, opening, the base header checks, the name hash, the
// index written back at unlock, and the area lock on byte 0 of the data file.
#include <memory>

#include "msgbase/area_factory.h"
#include "msgbase/squish/squish_base.h"
#include "msgbase/squish/squish_test_fixture.h"

using namespace squish;

using namespace squish_test;

namespace {

class SquishOpen : public SquishAreaTest {};

// Each case goes through set_base_path alone, which touches no file, so none of these directories
// has to exist. Only the last part is cut, at its last dot: "/srv/area.v2.sqd" keeps ".v2", and
// the dots of "bbs-2.1" and ".fido" stay. The drive path holds no "/", so its parts are joined
// with "\" again.
TEST(SquishPath, ExpandsToAFullPathAndCutsOnlyTheLastExtension) {
  const std::string cwd = platform::host().current_directory();
  // Longer than the 78-byte name field of the base header: the path used for file names must stay
  // whole even where the header can hold only its beginning.
  const std::string long_dir = "/srv/" + std::string(150, 'd');
  const struct {
    std::string given, expected;
  } cases[] = {
      {"/srv/bbs-2.1/msgs/area", "/srv/bbs-2.1/msgs/area"},
      {"/home/sysop/.fido/Area", "/home/sysop/.fido/Area"},
      {"/srv/Msgs/AREA.SQD", "/srv/Msgs/AREA"},
      {"/srv/a/./b/../Area.sqd", "/srv/a/Area"},
      {"/srv/area.v2.sqd", "/srv/area.v2"},
      {"C:\\BBS\\MSGS\\AREA.SQD", "C:\\BBS\\MSGS\\AREA"},
      {"msgs/Area", cwd + "/msgs/Area"},
      {"Area", cwd + "/Area"},
      {long_dir + "/area", long_dir + "/area"},
  };
  for (const auto& c : cases) {
    SquishBase base;
    base.set_base_path(c.given);
    EXPECT_EQ(c.expected, base.base_path()) << c.given;
  }
}

TEST(SquishHash, IgnoresCaseAndKeepsTheHighBitClear) {
  EXPECT_EQ(squish_name_hash("ABC"), squish_name_hash("abc"));
  EXPECT_EQ(squish_name_hash("Fax Service"), reference_hash("Fax Service"));
  for (const char* name : {"ABC", "A long recipient name of many letters", "\xFF\xFE\xFD\xFC\xFB"})
    EXPECT_EQ(0u, squish_name_hash(name) & 0x80000000u) << name;
  // The value another program stored for the recipient of the first sample message.
  EXPECT_EQ(0x06FCFE31u, squish_name_hash("Recipient 1"));
  EXPECT_EQ(0u, squish_name_hash(""));
}

// Lower case concerns the extensions only; "Echo" and "Fax" keep the case they were given.
TEST_F(SquishOpen, CreateBaseWritesANewAreaInLowerCase) {
  make_dir(dir.file("Echo"));
  SquishBase base;
  base.set_base_path(dir.file("Echo/Fax.SQD"));
  EXPECT_EQ(dir.file("Echo/Fax"), base.base_path());
  ASSERT_EQ(0, base.create_base(300, 14));
  EXPECT_EQ((std::vector<std::string>{"Fax.sqd", "Fax.sqi", "Fax.sql"}),
            list_dir(dir.file("Echo")));
  const Bytes d = read_bytes(dir.file("Echo/Fax.sqd"));
  ASSERT_EQ(256u, d.size());
  EXPECT_EQ(256, le16(d, 0));
  EXPECT_EQ(0u, le32(d, 4));
  // The header holds the next number to give out, so a new area starts at 1 and highest_number,
  // which subtracts one, gives 0 below.
  EXPECT_EQ(1u, le32(d, 20));
  // The name field starts at byte 24 and holds at most 77 characters before its closing zero. Both
  // sides are cut to 77 because the test directory's path may be longer.
  EXPECT_EQ(dir.file("Echo/Fax").substr(0, 77),
            std::string(reinterpret_cast<const char*>(&d[24])).substr(0, 77));
  EXPECT_EQ(0, d[24 + 77]);
  // The end of the frames equals the header size: with no frame yet, the first one would start
  // right behind the header.
  EXPECT_EQ(256u, le32(d, 120));
  EXPECT_EQ(300u, le32(d, 124));
  EXPECT_EQ(14, le16(d, 128));
  EXPECT_EQ(28, le16(d, 130));
  EXPECT_TRUE(read_bytes(dir.file("Echo/Fax.sqi")).empty());
  EXPECT_TRUE(read_bytes(dir.file("Echo/Fax.sql")).empty());

  EXPECT_TRUE(base.base_exists());
  ASSERT_EQ(0, base.open_base());
  EXPECT_EQ(0, base.highest_number());
  // message_count reads the header from the file by name, not from the open state, so this also
  // checks what create_base wrote.
  EXPECT_EQ(0, base.message_count());
  // Refused because the data file is open, before create_base looks for existing files.
  EXPECT_EQ(kErrDataOpen, base.create_base(10, 10));
  EXPECT_EQ("", chain_problems(dir.file("Echo/Fax")));
}

TEST_F(SquishOpen, CreateBaseMakesMissingDirectoriesWithDotsInTheirNames) {
  SquishBase base;
  base.set_base_path(dir.file("bbs-2.1/.fido/Area.SQD"));
  ASSERT_EQ(0, base.create_base(0, 0));
  EXPECT_EQ((std::vector<std::string>{"Area.sqd", "Area.sqi", "Area.sql"}),
            list_dir(dir.file("bbs-2.1/.fido")));
  ASSERT_EQ(0, base.open_base());
  base.begin_new_message();
  base.write_line("kept");
  EXPECT_EQ(0, base.store_message());
  EXPECT_EQ("", chain_problems(dir.file("bbs-2.1/.fido/Area")));
}

TEST_F(SquishOpen, BaseHeaderLengthZeroIsReadAs256AndAboveTheLimitIsRefused) {
  AreaBuilder a;
  a.messages.resize(2);
  // With a stored length of zero, open_data_file keeps the header length the state already has.
  a.len = 0;
  a.write(prefix());
  {
    // The inner scope closes the files before the loop below writes them anew.
    SquishBase base;
    open(base);
    EXPECT_EQ(2, base.highest_number());
    load(base, 1);
    EXPECT_EQ("Subject", base.subject());
  }
  // A refused open closes both files again, so the next round can replace them.
  for (uint16_t len : {357, 400}) {
    a.len = len;
    a.write(prefix());
    SquishBase base;
    base.set_base_path(prefix());
    EXPECT_EQ(kErrHeaderLength, base.open_base()) << len;
  }
}

TEST_F(SquishOpen, MissingIndexFileIsCode100AndMissingAreaFails) {
  AreaBuilder a;
  a.messages.resize(1);
  a.build();
  // Only the data file is written. open_base opens the index first and turns any failure there
  // into its own code, before it looks at the data file.
  write_bytes(prefix() + ".sqd", a.sqd);
  SquishBase base;
  base.set_base_path(prefix());
  EXPECT_TRUE(base.base_exists());
  EXPECT_EQ(kErrNoIndexFile, base.open_base());

  SquishBase none;
  none.set_base_path(dir.file("nothing"));
  EXPECT_FALSE(none.base_exists());
  EXPECT_NE(0, none.open_base());
}

TEST_F(SquishOpen, FilesInUpperCaseAreFound) {
  AreaBuilder a;
  a.messages.resize(3);
  a.build();
  write_bytes(dir.file("AREA.SQD"), a.sqd);
  write_bytes(dir.file("AREA.SQI"), a.sqi);
  SquishBase base;
  base.set_base_path(dir.file("area"));
  ASSERT_EQ(0, base.open_base());
  EXPECT_EQ(3, base.message_count());
}

TEST_F(SquishOpen, UnlockWritesExactlyNumMsgEntries) {
  // Another program left a blank record behind the counted entries.
  AreaBuilder a;
  a.messages.resize(3);
  a.build();
  Bytes index = a.sqi;
  // One more entry of 12 zero bytes: the file has 48 bytes, while the three counted messages need
  // 36. The unlock must cut it back although no message changed.
  index.resize(index.size() + 12, 0);
  write_bytes(prefix() + ".sqd", a.sqd);
  write_bytes(prefix() + ".sqi", index);
  SquishBase base;
  open(base);
  ASSERT_TRUE(base.lock_base());
  EXPECT_TRUE(base.unlock_base());
  EXPECT_EQ(a.sqi, read_bytes(prefix() + ".sqi"));
  EXPECT_EQ(a.sqd, read_bytes(prefix() + ".sqd"));
}

TEST_F(SquishOpen, LockHeldElsewhereStopsChangesAfterFifteenSeconds) {
  AreaBuilder a = write_area(2);
  SquishBase holder, other;
  holder.set_base_path(prefix());
  other.set_base_path(prefix());
  ASSERT_EQ(0, holder.open_base());
  ASSERT_EQ(0, other.open_base());
  ASSERT_TRUE(holder.lock_base());
  EXPECT_TRUE(holder.lock_base());  // nested: counted, still one lock

  load(other, 1);
  // Taken as a difference, since earlier calls may have paused too.
  const uint64_t paused = test_host.paused_ms();
  EXPECT_FALSE(other.lock_base());
  EXPECT_EQ(15000u, test_host.paused_ms() - paused);
  // Both calls try to take the area lock themselves and hand on the code of the refusal. The
  // message was loaded beforehand, so the lock is what stops them.
  EXPECT_EQ(platform::dos::kLockViolation, other.delete_message());
  EXPECT_EQ(platform::dos::kLockViolation, other.rewrite_header());
  other.begin_new_message();
  other.write_line("new");
  EXPECT_EQ(5, other.store_message());
  // Refused changes must leave both files as they were, byte for byte.
  EXPECT_EQ(a.sqd, read_bytes(prefix() + ".sqd"));
  EXPECT_EQ(a.sqi, read_bytes(prefix() + ".sqi"));

  EXPECT_TRUE(holder.unlock_base());  // the inner pair
  EXPECT_TRUE(holder.unlock_base());
  EXPECT_FALSE(holder.unlock_base());  // not held any more
  // The message composed since is no loaded one: the deletion waits for a load.
  EXPECT_EQ(kErrNotLoaded, other.delete_message());
  load(other, 1);
  ok(other.delete_message());
  EXPECT_EQ(1, other.message_count());
  EXPECT_EQ("", chain_problems(prefix()));
}

TEST_F(SquishOpen, FactoryOpensTheLetterS) {
  AreaBuilder a = write_area(2);
  // The first character chooses the kind of area in either case; the rest is the path prefix.
  for (const char* letter : {"S", "s"}) {
    std::unique_ptr<MessageBase> area;
    ASSERT_TRUE(open_message_area(area, letter + prefix())) << letter;
    ASSERT_NE(nullptr, dynamic_cast<SquishBase*>(area.get()));
    ok(area->seek_first(1));
    EXPECT_TRUE(area->seek_found());
    EXPECT_EQ(2, area->message_count());
    EXPECT_TRUE(close_message_area(area));
  }
  std::unique_ptr<MessageBase> area;
  EXPECT_FALSE(open_message_area(area, "S" + dir.file("missing")));
  // A failed open must leave the caller without an area object.
  EXPECT_FALSE(area);
}

}  // namespace
