// gitBlobId against libgit2's blob ids, at lengths around SHA-1's block and
// padding boundaries and beyond.
#include <gtest/gtest.h>

#include <string>

#include "server/base/GitBlobId.h"
#include "server/store/SiteHistory.h"

namespace {

// Fails the test with gitBlobId's reason when it reports failure, and returns whatever id it
// produced.
std::string idOf(std::string_view content) {
  std::string id, why;
  EXPECT_TRUE(gitBlobId(content, id, why)) << why;
  return id;
}

}  // namespace

TEST(GitBlobIdTest, GivesTheIdsGitGives) {
  EXPECT_EQ(idOf(""), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
  EXPECT_EQ(idOf("hello\n"), "ce013625030ba8dba906f756967f9e9ca394464a");
  SiteHistory history;
  // Git hashes "blob <size>" and a NUL before the content, so 47 bytes hash as 55, the most one
  // 64-byte block holds with padding, and 48 spill into a second.
  for (size_t size :
       {1, 40, 47, 48, 49, 55, 56, 63, 64, 65, 111, 112, 119, 120, 128, 1000, 65537, 1 << 20}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 131 + size);
    EXPECT_EQ(idOf(content), history.blobId(content));
  }
}
