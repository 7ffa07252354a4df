// Libraries opened by soname on first use: a table fills from a library that
// is there, and a missing library or symbol is a reason, never a crash.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "server/base/LazyLibrary.h"

namespace {

#define ZV_TEST_FUNCTIONS(X) X(cos) X(sqrt)

struct MathTable {
  ZV_TEST_FUNCTIONS(ZV_LAZY_MEMBER)
};

bool fill(const char* soname, MathTable& table, std::string& why) {
  void* library = openLazyLibrary(soname, why);
  return library != nullptr ZV_TEST_FUNCTIONS(ZV_LAZY_FIND);
}

}  // namespace

TEST(LazyLibraryTest, FillsATableFromALibraryThatIsThere) {
  MathTable table;
  std::string why;
  ASSERT_TRUE(fill("libm.so.6", table, why)) << why;
  EXPECT_EQ(table.sqrt(16.0), 4.0);
  EXPECT_EQ(table.cos(0.0), 1.0);
}

TEST(LazyLibraryTest, AMissingLibraryOrSymbolIsAReason) {
  MathTable table;
  std::string why;
  EXPECT_FALSE(fill("libzv-no-such-library.so.0", table, why));
  EXPECT_NE(why.find("cannot load libzv-no-such-library.so.0"), std::string::npos) << why;
  EXPECT_EQ(table.cos, nullptr);

  void* library = openLazyLibrary("libm.so.6", why);
  ASSERT_NE(library, nullptr) << why;
  void* address = nullptr;
  EXPECT_FALSE(findLazySymbol(library, "libm.so.6", "zv_no_such_function", address, why));
  EXPECT_EQ(why, "libm.so.6 lacks zv_no_such_function");
  EXPECT_EQ(address, nullptr);
}
