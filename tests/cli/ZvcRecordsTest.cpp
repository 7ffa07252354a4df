// The records of checked-out copies in .zvc.db.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "cli/ZvcRecords.h"
#include "tests/support/TempDir.h"

namespace {

TEST(ZvcRecords, ReadingMakesNoDatabaseAndTheFirstWriteDoes) {
  TempDir dir("zvc-records");
  ASSERT_TRUE(dir.made());
  std::optional<ZvcRecord> found;
  {
    ZvcRecords records(dir.path());
    ASSERT_TRUE(records.find("/a.html", found)) << records.error();
    EXPECT_FALSE(found);
    std::vector<ZvcRecord> all;
    ASSERT_TRUE(records.all(all));
    EXPECT_TRUE(all.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file(".zvc.db")));
  {
    ZvcRecords records(dir.path());
    ASSERT_TRUE(records.store({"/a.html", "1.2", contentHash("a\n"), 2, 100, true, false}))
        << records.error();
    ASSERT_TRUE(records.setLocked("/a.html", false));
  }
  ZvcRecords again(dir.path());
  ASSERT_TRUE(again.find("/a.html", found));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "1.2");
  EXPECT_EQ(found->hash, "78981922613b2afb6025042ff6bd878ac1994e85");  // git hash-object of "a\n"
  EXPECT_EQ(found->size, 2);
  EXPECT_FALSE(found->locked);
  ASSERT_TRUE(again.forget("/a.html"));
  ASSERT_TRUE(again.find("/a.html", found));
  EXPECT_FALSE(found);
}

TEST(ZvcRecords, ADatabaseOfANewerSchemaIsRefusedNotGuessedAt) {
  TempDir dir("zvc-records");
  ASSERT_TRUE(dir.made());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file(".zvc.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 2", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ZvcRecords records(dir.path());
  std::optional<ZvcRecord> found;
  EXPECT_FALSE(records.find("/a.html", found));
  EXPECT_EQ(records.error(), dir.file(".zvc.db") +
                                 " was written by a newer zvc (records version 2; this zvc "
                                 "knows 1)");
  EXPECT_FALSE(records.store({"/a.html", "1.1", "", 0, 0, false, false}));
}

}  // namespace
