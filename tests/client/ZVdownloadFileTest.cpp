// The replacement of a checked-out file. This program interposes fsync and
// rename to see in which order the file is published.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/engine/ZVdownloadFile.h"
#include "tests/support/TempDir.h"

namespace {

bool recording = false;
std::vector<std::string> events;

}  // namespace

extern "C" int fsync(int fd) {
  if (recording) {
    struct stat st;
    bool directory = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    events.push_back(directory ? "sync directory" : "sync file");
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int rename(const char* from, const char* to) noexcept {
  if (recording) events.push_back("rename");
  return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace {

class ZVdownloadFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp.made()); }
  void TearDown() override { recording = false; }

  TempDir tmp{"zvdownload"};
};

// A crash at any moment leaves either the old document or the whole new one:
// the new bytes are on the disk before their name replaces the old file.
TEST_F(ZVdownloadFileTest, TheNewFileIsSyncedBeforeItReplacesTheOldOne) {
  const std::string target = tmp.file("doc");
  ASSERT_TRUE(writeFile(target, "old"));
  ZVdownloadFile file;
  ASSERT_EQ(file.open(target.c_str()), 0);
  ASSERT_EQ(file.write("new content", 11), 0);
  events.clear();
  recording = true;
  ASSERT_EQ(file.commit(), 0);
  recording = false;
  EXPECT_EQ(events, (std::vector<std::string>{"sync file", "rename", "sync directory"}));
  EXPECT_EQ(readFile(target), "new content");
  EXPECT_EQ(directoryEntries(tmp.path()), std::vector<std::string>{"doc"});
}

TEST_F(ZVdownloadFileTest, DiscardLeavesTheOldFileAndNoTemporary) {
  const std::string target = tmp.file("doc");
  ASSERT_TRUE(writeFile(target, "old"));
  {
    ZVdownloadFile file;
    ASSERT_EQ(file.open(target.c_str()), 0);
    ASSERT_EQ(file.write("half", 4), 0);
  }
  EXPECT_EQ(readFile(target), "old");
  EXPECT_EQ(directoryEntries(tmp.path()), std::vector<std::string>{"doc"});
}

}  // namespace
