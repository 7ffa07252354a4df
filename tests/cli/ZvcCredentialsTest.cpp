#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/ZvcCredentials.h"
#include "tests/support/TempDir.h"

namespace {

TEST(ZvcCredentials, OnlyAPrivateRegularFileOfTheUserMayHoldAPassword) {
  const uid_t me = 1000;
  struct Case {
    mode_t mode;
    uid_t owner;
    const char* problem;
  } cases[] = {
      {S_IFREG | 0600, me, ""},
      {S_IFREG | 0400, me, ""},
      {S_IFREG | 0700, me, ""},
      {S_IFREG | 0620, me, ""},  // others may not read it; writing is not reading
      {S_IFREG | 0640, me,
       "readable by group or others (mode 0640); make it private with chmod 600"},
      {S_IFREG | 0604, me,
       "readable by group or others (mode 0604); make it private with chmod 600"},
      {S_IFREG | 0644, me,
       "readable by group or others (mode 0644); make it private with chmod 600"},
      {S_IFREG | 0600, me + 1, "owned by another user (uid 1001)"},
      {S_IFDIR | 0700, me, "not a regular file"},
      {S_IFIFO | 0600, me, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode << " uid " << std::dec << c.owner);
    struct stat info {};
    info.st_mode = c.mode;
    info.st_uid = c.owner;
    EXPECT_EQ(credentialsFileProblem(info, me), c.problem);
  }
}

TEST(ZvcCredentials, ReadsTheFirstLineOfAPrivateFile) {
  TempDir dir("zvc-credentials");
  ASSERT_TRUE(dir.made());
  struct Case {
    const char* text;
    const char* password;
  } cases[] = {
      {"s3cret\n", "s3cret"},
      {"s3cret\r\nsecond line\n", "s3cret"},
      {"with spaces and = & signs", "with spaces and = & signs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string path = dir.file("pw");
    writeFile(path, c.text);
    chmod(path.c_str(), 0600);
    std::string password, error;
    EXPECT_TRUE(readCredentialsFile(path, password, error)) << error;
    EXPECT_EQ(password, c.password);
  }
}

TEST(ZvcCredentials, RefusesWithTheReason) {
  TempDir dir("zvc-credentials");
  ASSERT_TRUE(dir.made());
  std::string path = dir.file("pw");
  std::string password, error;

  writeFile(path, "s3cret\n");
  chmod(path.c_str(), 0644);
  EXPECT_FALSE(readCredentialsFile(path, password, error));
  EXPECT_EQ(error, "refusing credentials file " + path +
                       ": readable by group or others (mode 0644); make it private with chmod 600");
  EXPECT_EQ(password, "");

  writeFile(path, "\nsecond\n");
  chmod(path.c_str(), 0600);
  EXPECT_FALSE(readCredentialsFile(path, password, error));
  EXPECT_EQ(error, "credentials file " + path + " holds no password on its first line");

  EXPECT_FALSE(readCredentialsFile(dir.file("missing"), password, error));
  EXPECT_EQ(error, dir.file("missing") + ": No such file or directory");

  // Refused at once: opening a FIFO for reading would wait for a writer.
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(readCredentialsFile(fifo, password, error));
  EXPECT_EQ(error, fifo + ": not a regular file");
}

}  // namespace
