/*
 * Tests the regular-expression pattern through a shared search helper: matching, handling of
 * malformed text, assignment and copying, and the special-character check. Each search copies the
 * text into a std::string so the pattern gets a writable buffer. A malformed pattern stays usable:
 * isValid reports false and a search reports start -2 with end 0.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "datastruct/OkRegEx.h"
#include "tests/datastruct/PatternSearch.h"

namespace {

// The length argument is not used by these patterns; passing 0 shows that.
Found search(OkTextPat& pattern, const char* text) {
  // The copy gives searchAll a writable char buffer and leaves the literal untouched.
  std::string copy(text);
  return searchAll(pattern, copy.data(), 0);
}

void expectMalformed(OkRegEx& pattern) {
  EXPECT_FALSE(pattern.isValid());
  // -2 marks a search on an invalid pattern, kept apart from -1 for no match.
  expectFound(search(pattern, "aabbbc"), -2, 0);
}

TEST(OkRegEx, FindsTheFirstMatchUpToTheTerminator) {
  OkRegEx pattern("b+");
  EXPECT_TRUE(pattern.isValid());
  // b+ in aabbbc matches bbb from 2 to 5, with the end exclusive.
  expectFound(search(pattern, "aabbbc"), 2, 5);
  expectFound(search(pattern, "xyz"), -1, 0);
  expectFound(search(pattern, ""), -1, 0);

  OkRegEx anchored("^a.*c$");
  expectFound(search(anchored, "abbc"), 0, 4);
  // $ must match at the terminator, so the trailing x rejects the whole text.
  expectFound(search(anchored, "abbcx"), -1, 0);
}

TEST(OkRegEx, MalformedTextLeavesAUsableInvalidPattern) {
  OkRegEx pattern("b+");
  pattern = "[a-z";
  expectMalformed(pattern);

  for (const char* text : {"[a-z", "(ab", "a{3,2}", "+", "(a)$0"}) {
    SCOPED_TRACE(text);
    OkRegEx constructed(text);
    expectMalformed(constructed);
  }
}

TEST(OkRegEx, AssignmentReplacesTheExpressionAsAWhole) {
  OkRegEx pattern("[");
  pattern = "c+";
  EXPECT_TRUE(pattern.isValid());
  expectFound(search(pattern, "abccd"), 2, 4);

  auto other = std::make_unique<OkRegEx>("b{2}");
  pattern = *other;
  // Deleting the source after assignment shows that pattern holds its own compiled copy.
  other.reset();
  expectFound(search(pattern, "abbbc"), 1, 3);

  OkRegEx invalid("(");
  pattern = invalid;
  expectMalformed(pattern);
}

TEST(OkRegEx, AssignmentReturnsAnIndependentCopy) {
  OkRegEx pattern("x");
  // returned is built from the assignment's result and then must survive pattern being reassigned;
  // c in aabbbc then matches at 5..6.
  OkRegEx returned = (pattern = "b+");
  pattern = "c";
  expectFound(search(returned, "aabbbc"), 2, 5);
  expectFound(search(pattern, "aabbbc"), 5, 6);

  OkRegEx source("a+");
  OkRegEx chained("z");
  OkRegEx last("y");
  // Assignment runs right to left, so both chained and last end up with a+, matching aa at 1..3.
  last = chained = source;
  expectFound(search(chained, "baab"), 1, 3);
  expectFound(search(last, "baab"), 1, 3);
}

TEST(OkRegEx, SelfAssignmentKeepsTheExpression) {
  OkRegEx pattern("b+");
  OkRegEx& alias = pattern;
  pattern = alias;
  EXPECT_TRUE(pattern.isValid());
  expectFound(search(pattern, "aabbbc"), 2, 5);

  OkRegEx invalid("[a-z");
  OkRegEx& invalidAlias = invalid;
  invalid = invalidAlias;
  expectMalformed(invalid);
}

TEST(OkRegEx, CopiesCompileTheirOwnText) {
  auto original = std::make_unique<OkRegEx>("b+");
  OkRegEx copy(*original);
  original.reset();
  expectFound(search(copy, "aabbbc"), 2, 5);

  OkRegEx invalid("a{");
  OkRegEx invalidCopy(invalid);
  expectMalformed(invalidCopy);
}

TEST(OkRegEx, EmptyMatchAtTheStartHasEndZero) {
  OkRegEx pattern("x*");
  // x* matches the empty string at 0, so end is 0 there as well as for no match.
  expectFound(search(pattern, "abc"), 0, 0);
}

TEST(OkRegEx, ReleasedThroughTheInterface) {
  std::unique_ptr<OkTextPat> pattern = std::make_unique<OkRegEx>("[0-9]+");
  expectFound(search(*pattern, "ab123c"), 2, 5);
}

TEST(OkIsRegEx, TellsWhetherAnySpecialCharacterOccurs) {
  // These are the characters OkIsRegEx looks for; ?, |, \, - and / are not among them, so texts
  // using only those count as plain.
  EXPECT_STREQ(regexpchars, ".+*^$(){}[]");
  struct Case {
    const char* text;
    bool special;
  };
  const Case cases[] = {
      {"index.html", true}, {"a+b", true},     {"index", false}, {"", false},
      {"a-b/c d", false},   {"a\\b?|", false}, {"x]", true},     {"\xff\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(OkIsRegEx(c.text), c.special ? 1 : 0);
  }
  // Each special character is tested alone, between two plain letters.
  for (const char* special = regexpchars; *special != '\0'; ++special) {
    const char text[] = {'a', *special, 'b', '\0'};
    SCOPED_TRACE(text);
    EXPECT_EQ(OkIsRegEx(text), 1);
  }
}

}  // namespace
