#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "server/html/IsolatedRun.h"

namespace {

// Asks the child for `bytes` and writes every page of them; "got" when it
// could, "refused" when malloc said no.
std::string grab(size_t bytes) {
  void* block = malloc(bytes);
  if (block == nullptr) return "refused";
  memset(block, 1, bytes);
  free(block);
  return "got";
}

}  // namespace

TEST(IsolatedRun, AChildGetsMemoryUpToItsLimitAndNoMore) {
  struct Case {
    const char* name;
    size_t bytes;
    bool granted;
  } cases[] = {
      {"a tenth of the limit", childMemoryBytes / 10, true},
      {"half of it", childMemoryBytes / 2, true},
      {"past it", childMemoryBytes + (size_t{64} << 20), false},
      {"twice it", 2 * childMemoryBytes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string result = "unset";
    bool done = runIsolated([&]() { return grab(c.bytes); }, result);
    // Refused either way: malloc says no, or a sanitizer's allocator ends
    // the child instead.
    EXPECT_EQ(done && result == "got", c.granted) << result;
  }
}

TEST(IsolatedRun, AChildThatThrowsFailsAndTheCallerGoesOn) {
  std::string result = "unset";
  EXPECT_FALSE(runIsolated(
      []() -> std::string {
        std::string huge;
        huge.reserve(2 * childMemoryBytes);
        return huge;
      },
      result));
  EXPECT_EQ(result, "");
  EXPECT_TRUE(runIsolated([]() { return std::string("fine"); }, result));
  EXPECT_EQ(result, "fine");
}
