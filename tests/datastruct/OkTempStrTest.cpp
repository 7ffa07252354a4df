#include <gtest/gtest.h>
#include <limits.h>

#include <string>
#include <type_traits>

#include "datastruct/OkStr.h"
#include "datastruct/OkTempStr.h"
#include "tests/datastruct/HeapWatch.h"

namespace {

static_assert(!std::is_copy_constructible_v<OkTempStr>, "a copy would share the inline buffer");
static_assert(!std::is_copy_assignable_v<OkTempStr>, "a copy would share the inline buffer");

std::string bytesOf(const OkStr& s) { return std::string(s, s.length() + 1); }

bool isInline(const OkTempStr& t) {
  const char* begin = reinterpret_cast<const char*>(&t);
  return t.text() >= begin && t.text() < begin + sizeof t;
}

TEST(OkTempStrConcatenation, JoinsStringsAndTexts) {
  OkStr ab("ab"), cd("cd");
  OkStr joined = ab | cd;
  EXPECT_EQ(bytesOf(joined), std::string("abcd") + '\0');
  OkStr dashed;
  dashed = ab | "-" | cd;
  EXPECT_EQ(bytesOf(dashed), std::string("ab-cd") + '\0');
  OkStr textFirst = "<" | ab | ">";
  EXPECT_STREQ(textFirst, "<ab>");
  OkStr strings = ab | cd | ab | cd;
  EXPECT_STREQ(strings, "abcdabcd");
}

TEST(OkTempStrConcatenation, StringOperandsKeepInnerNul) {
  OkStr inner("a\0b", 3);
  OkStr joined = inner | "c" | inner;
  EXPECT_EQ(joined.length(), 7u);
  EXPECT_EQ(bytesOf(joined), std::string("a\0bca\0b", 8));
  EXPECT_TRUE(joined == (inner | "c" | inner));
}

TEST(OkTempStrConcatenation, EmptyOperandsGiveEmptyString) {
  OkStr empty;
  OkTempStr t(empty, 0, "", 0);
  EXPECT_EQ(t.length(), 0u);
  EXPECT_STREQ(t.text(), "");
  OkStr fromTemp = empty | empty;
  EXPECT_EQ(static_cast<const char*>(fromTemp), &OkStr::emptyString);
  OkStr assigned("was here");
  assigned = empty | "";
  EXPECT_EQ(static_cast<const char*>(assigned), &OkStr::emptyString);
}

TEST(OkTempStrStorage, InlineUpToNinetyNineCharacters) {
  const struct {
    unsigned first, second;
    bool inlined;
  } cases[] = {
      {0, 0, true},    {40, 59, true},  {99, 0, true},     {0, 99, true},
      {50, 50, false}, {100, 0, false}, {200, 300, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.second));
    std::string a(c.first, 'a'), b(c.second, 'b');
    OkTempStr t(a.data(), c.first, b.data(), c.second);
    EXPECT_EQ(isInline(t), c.inlined);
    EXPECT_EQ(std::string(t.text(), t.length() + 1), a + b + '\0');
    OkStr copied(t);
    EXPECT_EQ(bytesOf(copied), a + b + '\0');
    EXPECT_NE(static_cast<const char*>(copied), t.text());
  }
}

TEST(OkTempStrStorage, ExtendingMovesToHeapOnceAndReturnsSameTemporary) {
  std::string sixty(60, 's');
  OkTempStr t(sixty.data(), 30, sixty.data(), 30);
  EXPECT_TRUE(isInline(t));
  const OkTempStr& same = t | OkStr("0123456789") | "012345678901234567890123456789";
  EXPECT_EQ(&same, &t);
  EXPECT_EQ(t.length(), 100u);
  EXPECT_FALSE(isInline(t));
  t.concat("x", 1).concat("y\0z", 3);
  EXPECT_EQ(std::string(t.text(), t.length() + 1), sixty + "0123456789" +
                                                       "012345678901234567890123456789" + "x" +
                                                       std::string("y\0z", 3) + '\0');
}

TEST(OkTempStrStorage, HeapBlocksAreSizedExactly) {
  std::string text(60, 't');
  OkTempStr t(text.data(), 30, text.data(), 30);
  t.concat(text.data(), 50);
  EXPECT_EQ(heapwatch::blockSize(t.text()), 111u);
  t.concat("abc", 3);
  EXPECT_EQ(heapwatch::blockSize(t.text()), 114u);
  OkTempStr big(text.data(), 60, text.data(), 60);
  EXPECT_EQ(heapwatch::blockSize(big.text()), 121u);
  OkStr copied(big);
  EXPECT_EQ(heapwatch::blockSize(copied), 121u);
}

TEST(OkTempStrStorage, AssignmentIntoExistingString) {
  OkStr target("a rather long starting value");
  const char* buffer = target;
  OkStr x("x");
  target = x | "y";
  EXPECT_EQ(static_cast<const char*>(target), buffer);
  EXPECT_EQ(bytesOf(target), std::string("xy") + '\0');
  std::string longText(150, 'L');
  target = x | longText.c_str();
  EXPECT_EQ(bytesOf(target), "x" + longText + '\0');
}

// Growth moves the heap block (always, while the watch is on); the
// temporary's own text must be read from where it went.
TEST(OkTempStrStorage, OwnTextAsOperand) {
  heapwatch::MovingReallocations moving;
  for (unsigned n : {2u, 30u, 60u}) {
    SCOPED_TRACE(n);
    const std::string half(n, 'h');
    OkStr a(half.c_str());
    const OkTempStr& t = a | a;
    t | t.text();
    EXPECT_EQ(std::string(t.text(), t.length() + 1), half + half + half + half + '\0');
  }
}

TEST(OkTempStrDeathTest, LengthOverflow) {
  OkTempStr t("ab", 2, "cd", 2);
  EXPECT_DEATH(t.concat("x", UINT_MAX - 2), "chars<=UINT_MAX-slength");
  EXPECT_DEATH(OkTempStr("a", UINT_MAX, "b", 1), "nfirst\\+nsecond<UINT_MAX");
}

}  // namespace
