#include <gtest/gtest.h>

#include <string>

#include "server/store/LineDistance.h"

namespace {

std::string lines(const std::string& prefix, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

}  // namespace

TEST(LineDistance, CountsTheLinesOfTheShortestEditScript) {
  const size_t plenty = 1000000;
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    size_t lines;
  } cases[] = {
      {"the same text", "a\nb\nc\n", "a\nb\nc\n", 0},
      {"one line changed", "a\nb\nc\n", "a\nB\nc\n", 2},
      {"a line put in front", "a\nb\n", "x\na\nb\n", 1},
      {"a line taken from the end", "a\nb\nc\n", "a\nb\n", 1},
      {"the last line feed gone", "a\nb\n", "a\nb", 2},
      {"from nothing", "", "a\nb\n", 2},
      {"to nothing", "a\nb\nc", "", 3},
      {"two lines swapped", "a\nb\nc\nd\n", "a\nc\nb\nd\n", 2},
      {"every line replaced", lines("x", 50), lines("y", 50), 100},
      {"one in ten changed", lines("x", 100), lines("x", 90) + lines("z", 10), 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineDistance distance = lineDistance(c.before, c.after, plenty);
    EXPECT_TRUE(distance.found);
    EXPECT_EQ(distance.lines, c.lines);
  }
}

TEST(LineDistance, GivesUpPastItsStepsWithALowerBound) {
  // Nothing in common: the search needs about (2 * 1000)^2 / 2 steps.
  LineDistance apart = lineDistance(lines("x", 1000), lines("y", 1000), 10000);
  EXPECT_FALSE(apart.found);
  EXPECT_EQ(apart.lines, 2000u);
  EXPECT_TRUE(lineDistance(lines("x", 1000), lines("y", 1000), 3000000).found);
  // The same lines in another order: every line is matched somewhere, so the
  // bound comes from the rounds searched.
  std::string reversed;
  for (size_t i = 1000; i > 0; --i) reversed += "x" + std::to_string(i - 1) + "\n";
  LineDistance shuffled = lineDistance(lines("x", 1000), reversed, 10000);
  EXPECT_FALSE(shuffled.found);
  EXPECT_GT(shuffled.lines, 100u);
  EXPECT_LE(shuffled.lines, 1998u);
  // A common head and tail cost no steps.
  std::string same = lines("s", 100000);
  LineDistance framed = lineDistance(same + "a\n" + same, same + "b\n" + same, 10);
  EXPECT_TRUE(framed.found);
  EXPECT_EQ(framed.lines, 2u);
}
