/*
 * Tests OkStr, a counted byte string that keeps a terminating NUL after its bytes and may hold
 * inner NULs. Every empty string points at the shared OkStr::emptyString instead of owning a
 * buffer. The tests cover construction and formatting, assignment and text that points into the
 * string itself, pieces, editing, exact buffer sizes, comparison, hashing, scanning and
 * tokenizing. The heapwatch helpers report heap block counts and sizes. Death tests check the
 * precondition messages, and a corrupted-layout fixture checks the internal consistency
 * assertions.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "datastruct/OkStr.h"
#include "tests/datastruct/HeapWatch.h"

namespace {

// The string's bytes with its terminating NUL, inner NUL bytes included.
std::string bytesOf(const OkStr& s) { return std::string(s, s.length() + 1); }

// Adds one to the count so the literal's terminator is included, matching bytesOf.
std::string bytes(const char* text, size_t chars) { return std::string(text, chars + 1); }

// A string is shared exactly when its data pointer is the address of emptyString.
bool isShared(const OkStr& s) { return static_cast<const char*>(s) == &OkStr::emptyString; }

// ---- construction ----------------------------------------------------------

TEST(OkStrConstruction, EmptyFormsShareEmptyString) {
  // text gives the source for the counted-0 case, and text+3, its terminator, gives an empty %s
  // argument.
  char text[] = "xyz";
  const struct {
    const char* name;
    OkStr value;
  } cases[] = {
      {"default", OkStr()},
      {"count 0", OkStr(0)},
      {"empty text", OkStr("")},
      {"counted 0", OkStr(static_cast<const char*>(text), 0)},
      {"counted 0 from null", OkStr(static_cast<const char*>(nullptr), 0u)},
      {"formatted empty argument", OkStr(text + 3, "%s")},
      {"formatted empty int", OkStr(5, "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.length(), 0u);
    EXPECT_TRUE(isShared(c.value));
    EXPECT_STREQ(c.value, "");
  }
  // The shared empty string holds the single NUL that every empty string reads.
  EXPECT_EQ(OkStr::emptyString, 0);
}

TEST(OkStrConstruction, CountGivesZeroFilledCharacters) {
  OkStr s(5);
  EXPECT_EQ(s.length(), 5u);
  // Five zero characters plus the terminator: the count sets the length, and STREQ then stops at
  // the first NUL.
  EXPECT_EQ(bytesOf(s), std::string(6, '\0'));
  EXPECT_STREQ(s, "");
  s[0] = 'h';
  s[1] = 'i';
  EXPECT_STREQ(s, "hi");
  // Writing characters does not change the counted length.
  EXPECT_EQ(s.length(), 5u);
}

TEST(OkStrConstruction, CountedSourceKeepsInnerNul) {
  const char source[] = {'a', 'b', 0, 'c', 'd'};
  OkStr s(source, 5);
  EXPECT_EQ(s.length(), 5u);
  EXPECT_STREQ(s, "ab");
  EXPECT_EQ(bytesOf(s), bytes("ab\0cd", 5));

  OkStr copied(s);
  OkStr viaCopy = s.copy();
  OkStr assigned("zzzzzzzz");
  assigned = s;
  for (const OkStr* other : {&copied, &viaCopy, &assigned}) {
    EXPECT_EQ(bytesOf(*other), bytes("ab\0cd", 5));
    // Each copy must own its own buffer, not share the source's.
    EXPECT_NE(static_cast<const char*>(*other), static_cast<const char*>(s));
  }
}

TEST(OkStrConstruction, TextIsCopied) {
  char text[] = "hello";
  OkStr s(text);
  text[0] = 'j';
  EXPECT_STREQ(s, "hello");
  EXPECT_EQ(s.length(), 5u);
}

// A null format selects the default conversion for the argument's type.
TEST(OkStrConstruction, FormattingForms) {
  char x[] = "x";
  char empty[] = "";
  const struct {
    const char* name;
    OkStr value;
    const char* expected;
  } cases[] = {
      {"int default", OkStr(42, nullptr), "42"},
      {"int negative", OkStr(-5, nullptr), "-5"},
      {"int with format", OkStr(7, "n=%d"), "n=7"},
      {"float default", OkStr(1.5f, nullptr), "1.5"},
      {"double default", OkStr(0.25, nullptr), "0.25"},
      {"double with format", OkStr(2.0, "%.3f"), "2.000"},
      {"string with format", OkStr(x, "a%sb"), "axb"},
      {"string default", OkStr(x, nullptr), "x"},
      {"string empty", OkStr(empty, "%s"), ""},
      {"client body", OkStr(x, "cmd=getver&url=%s&lock="), "cmd=getver&url=x&lock="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bytesOf(c.value), std::string(c.expected) + '\0');
  }
}

// Formats that expand beyond the scratch areas keep their whole result instead
// of writing past the end of the scratch area.
TEST(OkStrConstruction, OverlongFormatsAreKeptWhole) {
  char x[] = "x";
  const struct {
    const char* name;
    OkStr value;
    std::string expected;
  } cases[] = {
      {"int padded to 60", OkStr(7, "%060d"), std::string(59, '0') + "7"},
      {"float padded to 50", OkStr(1.5f, "%50g"), std::string(47, ' ') + "1.5"},
      {"string width", OkStr(x, "%20s"), std::string(19, ' ') + "x"},
      {"string left-aligned", OkStr(x, "%-30s|"), "x" + std::string(29, ' ') + "|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bytesOf(c.value), c.expected + '\0');
  }
  // 1e308 printed with %.0f has 309 digits. Only the leading digits are checked, since the later
  // ones depend on the binary value of the double.
  OkStr huge(1e308, "%.0f");
  EXPECT_EQ(huge.length(), 309u);
  EXPECT_EQ(strncmp(huge, "1000000000000000", 16), 0);
}

TEST(OkStrConstruction, MoveLeavesSourceEmpty) {
  OkStr source("payload");
  const char* buffer = source;
  OkStr target(std::move(source));
  // The move hands over the buffer pointer itself. The source falls back to the shared empty
  // string and stays usable, as the assignment below shows.
  EXPECT_EQ(static_cast<const char*>(target), buffer);
  EXPECT_STREQ(target, "payload");
  EXPECT_TRUE(isShared(source));
  EXPECT_EQ(source.length(), 0u);

  OkStr other("old");
  other = std::move(target);
  EXPECT_STREQ(other, "payload");
  EXPECT_TRUE(isShared(target));
  source = "reused";
  EXPECT_STREQ(source, "reused");
}

TEST(OkStrConstruction, DestroyFreesHeapString) {
  const long before = heapwatch::liveBlocks();
  OkStr* s = new OkStr("on the heap");
  s->append('!');
  EXPECT_EQ(heapwatch::liveBlocks(), before + 1);
  // destroy must release the heap memory of a string created with new, bringing the live count
  // back to where it started.
  s->destroy();
  EXPECT_EQ(heapwatch::liveBlocks(), before);
}

// ---- assignment ------------------------------------------------------------

TEST(OkStrAssignment, EmptyValuesReleaseTheBuffer) {
  // Every form of empty value must give up the old buffer and point at the shared empty string.
  const struct {
    const char* name;
    void (*assign)(OkStr&);
  } cases[] = {
      {"null text", [](OkStr& s) { s = static_cast<const char*>(nullptr); }},
      {"empty text", [](OkStr& s) { s = ""; }},
      {"empty string", [](OkStr& s) { s = OkStr(); }},
      {"empty copy",
       [](OkStr& s) {
         const OkStr empty;
         s = empty;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OkStr s("something");
    c.assign(s);
    EXPECT_TRUE(isShared(s));
    EXPECT_EQ(s.length(), 0u);
  }
}

TEST(OkStrAssignment, ShorterValueKeepsBufferLongerGrows) {
  OkStr s("abcdef");
  const char* buffer = s;
  s = "xy";
  // A shorter value is written into the existing buffer.
  EXPECT_EQ(static_cast<const char*>(s), buffer);
  EXPECT_EQ(bytesOf(s), bytes("xy", 2));
  s = "a much longer text than before";
  EXPECT_STREQ(s, "a much longer text than before");
  EXPECT_EQ(s.length(), 30u);
}

// A text that points into the string itself is read as it was before the
// edit, although growth moves the buffer (always, while the watch is on).
TEST(OkStrAliasing, TextInsideTheStringItself) {
  // insert's arguments are text, position and optional count. For example, "insert piece across"
  // inserts the 2 bytes "bc" from s+1 at position 2 of "abcd", giving "abbccd".
  const struct {
    const char* name;
    void (*edit)(OkStr&);
    std::string expected;
  } cases[] = {
      {"append whole", [](OkStr& s) { s.append(s); }, "abcdabcd"},
      {"append tail", [](OkStr& s) { s.append(s + 2); }, "abcdcd"},
      {"append counted", [](OkStr& s) { s.append(s + 1, 2); }, "abcdbc"},
      {"append own NUL", [](OkStr& s) { s.append(s + 3, 2); }, std::string("abcdd\0", 6)},
      {"insert whole at 0", [](OkStr& s) { s.insert(s, 0u); }, "abcdabcd"},
      {"insert whole at end", [](OkStr& s) { s.insert(s, 4u); }, "abcdabcd"},
      {"insert whole inside", [](OkStr& s) { s.insert(s, 1u); }, "aabcdbcd"},
      {"insert piece before", [](OkStr& s) { s.insert(s, 3u, 2u); }, "abcabd"},
      {"insert piece after", [](OkStr& s) { s.insert(s + 2, 1u); }, "acdbcd"},
      {"insert piece across", [](OkStr& s) { s.insert(s + 1, 2u, 2u); }, "abbccd"},
      {"insert piece at posn", [](OkStr& s) { s.insert(s + 2, 2u, 1u); }, "abccd"},
      {"assign tail", [](OkStr& s) { s = static_cast<const char*>(s) + 1; }, "bcd"},
      {"assign itself", [](OkStr& s) { s = static_cast<const char*>(s); }, "abcd"},
      {"assign terminator", [](OkStr& s) { s = static_cast<const char*>(s) + 4; }, ""},
  };
  // While this watch is active, every growth moves the buffer. Any read of the old buffer after
  // growth would therefore show up as a wrong result.
  heapwatch::MovingReallocations moving;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OkStr s("abcd");
    c.edit(s);
    EXPECT_EQ(bytesOf(s), c.expected + '\0');
  }
  OkStr inner("a\0b", 3);
  // With an explicit count of 3, the whole "a\0b" is appended, inner NUL included.
  inner.append(inner, inner.length());
  EXPECT_EQ(bytesOf(inner), bytes("a\0ba\0b", 6));
}

// Self-assignment of a string with an inner NUL must keep all three bytes.
TEST(OkStrAssignment, SelfAssignmentLeavesStringUnchanged) {
  const char source[] = {'a', 0, 'b'};
  OkStr s(source, 3);
  const OkStr& alias = s;
  s = alias;
  EXPECT_EQ(bytesOf(s), bytes("a\0b", 3));
}

// ---- pieces ----------------------------------------------------------------

TEST(OkStrPieces, ExtractHeadTailCut) {
  OkStr abcd("abcd");
  const struct {
    const char* name;
    OkStr piece;
    const char* expected;
  } cases[] = {
      {"extract middle", abcd.extract(1, 2), "bc"},
      {"extract at end", abcd.extract(4, 0), ""},
      {"head all", abcd.head(4), "abcd"},
      {"head 0", abcd.head(0), ""},
      {"tail all", abcd.tail(4), "abcd"},
      {"tail 0", abcd.tail(0), ""},
      {"tail 2", abcd.tail(2), "cd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bytesOf(c.piece), std::string(c.expected) + '\0');
    // A piece is shared exactly when it is empty.
    EXPECT_EQ(isShared(c.piece), *c.expected == 0);
  }
  EXPECT_STREQ(abcd, "abcd");

  // cut returns the piece and removes it from the source. Cutting everything leaves the source on
  // the shared empty string.
  OkStr piece = abcd.cut(1, 2);
  EXPECT_STREQ(piece, "bc");
  EXPECT_EQ(bytesOf(abcd), bytes("ad", 2));
  OkStr rest = abcd.cut(0, 2);
  EXPECT_STREQ(rest, "ad");
  EXPECT_TRUE(isShared(abcd));
}

TEST(OkStrPieces, PiecesKeepInnerNul) {
  OkStr s("x\0y\0z", 5);
  EXPECT_EQ(bytesOf(s.extract(1, 3)), bytes("\0y\0", 3));
  EXPECT_EQ(bytesOf(s.tail(2)), bytes("\0z", 2));
}

// ---- editing ---------------------------------------------------------------

TEST(OkStrEditing, Append) {
  OkStr s("ab");
  s.append("", 0);
  EXPECT_EQ(bytesOf(s), bytes("ab", 2));
  // Appending a NUL character raises the length like any other byte.
  s.append('\0');
  EXPECT_EQ(s.length(), 3u);
  EXPECT_EQ(bytesOf(s), bytes("ab\0", 3));
  s.append("cd");
  EXPECT_EQ(bytesOf(s), bytes("ab\0cd", 5));
  s.append("e\0f", 3);
  EXPECT_EQ(bytesOf(s), bytes("ab\0cde\0f", 8));

  OkStr empty;
  empty.append("");
  // Appending nothing to the shared empty string must not allocate.
  EXPECT_TRUE(isShared(empty));
  empty.append('z');
  EXPECT_STREQ(empty, "z");
}

TEST(OkStrEditing, Insert) {
  const struct {
    const char* name;
    void (*edit)(OkStr&);
    std::string expected;
  } cases[] = {
      {"char at 0", [](OkStr& s) { s.insert('x', 0u); }, "xab"},
      {"char at end", [](OkStr& s) { s.insert('x', s.length()); }, "abx"},
      {"char NUL", [](OkStr& s) { s.insert('\0', 1u); }, std::string("a\0b", 3)},
      {"text at 0", [](OkStr& s) { s.insert("XY", 0u, 0u); }, "XYab"},
      {"text counted", [](OkStr& s) { s.insert("XY", 2u, 1u); }, "abX"},
      {"text middle", [](OkStr& s) { s.insert("XY", 1u); }, "aXYb"},
      {"empty text beyond end", [](OkStr& s) { s.insert("", 99u, 0u); }, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OkStr s("ab");
    c.edit(s);
    EXPECT_EQ(bytesOf(s), c.expected + '\0');
  }
  OkStr empty;
  empty.insert('q', 0u);
  EXPECT_STREQ(empty, "q");
}

TEST(OkStrEditing, Remove) {
  OkStr abcd("abcd");
  const char* buffer = abcd;
  // Removal shortens in place and keeps the buffer. Removing everything returns the string to the
  // shared empty string.
  abcd.remove(1, 3);
  EXPECT_EQ(bytesOf(abcd), bytes("a", 1));
  EXPECT_EQ(static_cast<const char*>(abcd), buffer);
  abcd.remove(0, 0);
  EXPECT_STREQ(abcd, "a");
  abcd.remove(0, abcd.length());
  EXPECT_TRUE(isShared(abcd));

  OkStr empty;
  empty.remove(0, 0);
  EXPECT_TRUE(isShared(empty));

  OkStr inner("a\0b\0c", 5);
  inner.remove(1, 2);
  EXPECT_EQ(bytesOf(inner), bytes("a\0c", 3));
}

TEST(OkStrEditing, Resize) {
  OkStr ab("ab");
  ab.resize(5, 0);
  EXPECT_EQ(bytesOf(ab), bytes("ab\0\0\0", 5));
  ab.resize(1, 0);
  EXPECT_EQ(bytesOf(ab), bytes("a", 1));
  ab.resize(0, 0);
  EXPECT_TRUE(isShared(ab));
  // New characters come out zero whatever the second argument: 'x' still gives three NULs.
  ab.resize(3, 'x');
  EXPECT_EQ(bytesOf(ab), std::string(4, '\0'));

  // A shortened buffer that is lengthened again must not show old bytes.
  OkStr s("abcdef");
  // After shortening to "ab", lengthening must give zeros, not the old "cd".
  s.resize(2);
  s.resize(4);
  EXPECT_EQ(bytesOf(s), bytes("ab\0\0", 4));
}

TEST(OkStrEditing, SetMaxLength) {
  OkStr empty;
  // Reserving room on an empty string keeps it shared. On "ab", neither a larger nor a smaller
  // maximum changes the bytes.
  empty.setMaxLength(100);
  EXPECT_TRUE(isShared(empty));
  OkStr ab("ab");
  ab.setMaxLength(100);
  EXPECT_EQ(bytesOf(ab), bytes("ab", 2));
  ab.setMaxLength(1);
  EXPECT_EQ(bytesOf(ab), bytes("ab", 2));
}

TEST(OkStrEditing, LowerRaiseCnt) {
  OkStr s("AbC1");
  s.lower();
  EXPECT_STREQ(s, "abc1");
  s.raise();
  EXPECT_STREQ(s, "ABC1");
  // lower runs over the full counted length, past the inner NUL.
  OkStr inner("A\0b", 3);
  inner.lower();
  EXPECT_EQ(bytesOf(inner), bytes("a\0b", 3));
  OkStr empty;
  empty.raise();
  EXPECT_TRUE(isShared(empty));

  EXPECT_EQ(OkStr("banana").cnt('a'), 3u);
  // The terminator is not counted; only NULs inside the length are.
  EXPECT_EQ(OkStr("ab").cnt('\0'), 0u);
  EXPECT_EQ(OkStr("a\0\0b", 4).cnt('\0'), 2u);
}

TEST(OkStrEditing, IndexWritesInPlace) {
  OkStr s("abc");
  s[1] = 'X';
  EXPECT_STREQ(s, "aXc");
  const OkStr& view = s;
  EXPECT_EQ(view[2], 'c');
}

// ---- growth ----------------------------------------------------------------

TEST(OkStrGrowth, ShorteningKeepsTheBuffer) {
  OkStr s("abcdefgh");
  const char* buffer = s;
  s.remove(0, 3);
  s.resize(2);
  s = "x";
  // Removing, shrinking, assigning a shorter value and lowering the maximum all keep the original
  // buffer.
  s.setMaxLength(1);
  EXPECT_EQ(static_cast<const char*>(s), buffer);
  EXPECT_STREQ(s, "x");
}

TEST(OkStrGrowth, BuffersAreSizedExactly) {
  // Blocks hold the length plus one byte for the terminator: a 3-character string takes 4 bytes.
  OkStr s(3);
  EXPECT_EQ(heapwatch::blockSize(s), 4u);
  OkStr grown;
  for (char c = 'a'; c <= 'z'; c++) {
    grown.append(c);
    ASSERT_EQ(heapwatch::blockSize(grown), grown.length() + 1u);
  }
  grown.append("0123456789", 10);
  // 26 letters plus 10 digits make length 36 and a 37-byte block. The inserts then give 39 and 40.
  EXPECT_EQ(heapwatch::blockSize(grown), 37u);
  grown.insert("AB", 3u);
  EXPECT_EQ(heapwatch::blockSize(grown), 39u);
  grown.insert('!', 0u);
  EXPECT_EQ(heapwatch::blockSize(grown), 40u);

  grown.remove(0, 30);
  // Removing 30 characters leaves 9 but keeps the 40-byte block.
  EXPECT_EQ(heapwatch::blockSize(grown), 40u);
  grown.append('x');
  // Growth reallocates to the exact size: length 10 gives an 11-byte block.
  EXPECT_EQ(heapwatch::blockSize(grown), 11u);

  grown.setMaxLength(100);
  EXPECT_EQ(heapwatch::blockSize(grown), 101u);
  EXPECT_EQ(grown.length(), 10u);
  grown.append('y');
  // Growth also gives up room reserved by setMaxLength: one more character shrinks the 101-byte
  // block to 12.
  EXPECT_EQ(heapwatch::blockSize(grown), 12u);

  OkStr formatted(12345, nullptr);
  EXPECT_EQ(heapwatch::blockSize(formatted), 6u);
  OkStr copied(formatted);
  EXPECT_EQ(heapwatch::blockSize(copied), 6u);
  grown = formatted;
  // Assigning a shorter value keeps grown's 12-byte block, while the empty `assigned` gets an
  // exact 6-byte block.
  EXPECT_EQ(heapwatch::blockSize(grown), 12u);
  OkStr assigned;
  assigned = formatted;
  EXPECT_EQ(heapwatch::blockSize(assigned), 6u);
}

// ---- comparison and hashing ------------------------------------------------

TEST(OkStrComparison, InnerNulCountsForEqualityNotForOrdering) {
  OkStr first("a\0b", 3);
  OkStr second("a\0c", 3);
  EXPECT_FALSE(first == second);
  EXPECT_TRUE(first != second);
  EXPECT_EQ(compare(first, second), 0);
  EXPECT_TRUE(first <= second);
  EXPECT_TRUE(first >= second);
  EXPECT_FALSE(first < second);
  EXPECT_FALSE(first > second);
  EXPECT_FALSE(first == "a");
  EXPECT_FALSE("a" == first);
  EXPECT_EQ(compare(first, "a"), 0);

  OkStr shorter("a\0", 2);
  EXPECT_FALSE(first == shorter);
}

TEST(OkStrComparison, AgainstTexts) {
  OkStr abc("abc");
  EXPECT_TRUE(abc == "abc");
  EXPECT_TRUE("abc" == abc);
  EXPECT_TRUE(abc != "abcd");
  EXPECT_TRUE("ab" != abc);
  EXPECT_FALSE(abc != "abc");
  EXPECT_TRUE(OkStr() == "");
  EXPECT_TRUE(OkStr("abc") == abc);
}

// "\xe9" after "z" shows bytes compare as unsigned; "Z" before "a" shows no case folding.
TEST(OkStrComparison, Ordering) {
  const struct {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"abc", "abd", -1}, {"ab", "abc", -1}, {"b", "a", 1},  {"same", "same", 0},
      {"", "a", -1},      {"\xe9", "z", 1},  {"Z", "a", -1},
  };
  // Collapses any compare result to -1, 0 or 1 so it can be matched with the table.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    OkStr a(c.a), b(c.b);
    EXPECT_EQ(sign(compare(a, b)), c.sign);
    EXPECT_EQ(sign(compare(a, c.b)), c.sign);
    EXPECT_EQ(sign(compare(c.a, c.b)), c.sign);
    const struct {
      // Each operator is checked with two strings, with the string first and with the text first.
      OkBool byStrings, byText, byTextFirst, expected;
    } ops[] = {
        {a < b, a < c.b, c.a < b, c.sign < 0},     {a <= b, a <= c.b, c.a <= b, c.sign <= 0},
        {a > b, a > c.b, c.a > b, c.sign > 0},     {a >= b, a >= c.b, c.a >= b, c.sign >= 0},
        {a == b, a == c.b, c.a == b, c.sign == 0}, {a != b, a != c.b, c.a != b, c.sign != 0},
    };
    for (const auto& op : ops) {
      EXPECT_EQ(op.byStrings, op.expected);
      EXPECT_EQ(op.byText, op.expected);
      EXPECT_EQ(op.byTextFirst, op.expected);
    }
  }
  OkStr self("self");
  EXPECT_EQ(compare(self, self), 0);
}

TEST(OkStrHash, KnownValues) {
  const struct {
    std::string text;
    unsigned hash;
  } cases[] = {
      {"", 0x0u},
      {"a", 0x308u},
      {"abc", 0x030b1318u},
      {"abcd", 0x0b131b20u},
      {"abcde", 0x6162606cu},
      {"abcdef", 0x61616874u},
      {"abcdefgh", 0x4a515824u},
      {"abcdefghij", 0x4a515824u},
      {std::string("\0\0\0\x01", 4), 0x8u},
      {"\xff\xff\xff\xff", 0xfffffff8u},
      {std::string("a\0c", 3), 0x3080318u},
      {std::string("ab\0cdefg\0", 9), 0x4249335bu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Builds the string with an explicit count so inner and trailing NULs are part of what gets
    // hashed.
    OkStr s(c.text.data(), static_cast<unsigned>(c.text.size()));
    EXPECT_EQ(s.hash(), c.hash);
  }
}

// ---- scanning --------------------------------------------------------------

TEST(OkStrScanning, SearchPositions) {
  // next and skip return the first matching or non-matching index at or after posn, or the length
  // if there is none. nextR and skipR scan backwards from posn and return one past the hit, or 0.
  // For example, nextR(5,'/') on "a/b/c" finds the slash at 3 and returns 4.
  const struct {
    const char* name;
    unsigned got;
    unsigned expected;
  } cases[] = {
      {"next at end", OkStr("abc").next(3, 'a'), 3},
      {"skip at end", OkStr("abc").skip(3, 'x'), 3},
      {"nextR at 0", OkStr("abc").nextR(0, 'a'), 0},
      {"skipR at 0", OkStr("abc").skipR(0, 'x'), 0},
      {"next found", OkStr("a/b/c").next(0, '/'), 1},
      {"next from posn", OkStr("a/b/c").next(2, '/'), 3},
      {"next missing", OkStr("a/b/c").next(0, ':'), 5},
      {"nextR 5", OkStr("a/b/c").nextR(5, '/'), 4},
      {"nextR 3", OkStr("a/b/c").nextR(3, '/'), 2},
      {"nextR 1", OkStr("a/b/c").nextR(1, '/'), 0},
      {"nextR at index 0", OkStr("/x").nextR(2, '/'), 1},
      {"skip run", OkStr("aaab").skip(0, 'a'), 3},
      {"skip to end", OkStr("aaab").skip(3, 'b'), 4},
      {"skipR one", OkStr("aaab").skipR(4, 'b'), 3},
      {"skipR all", OkStr("aaa").skipR(3, 'a'), 0},
      {"next set", OkStr("ab;c,d").next(0, ",;"), 2},
      {"skip set", OkStr("  \tx").skip(0, " \t"), 3},
      {"nextR set", OkStr("a.b/c").nextR(5, "./"), 4},
      {"skipR set", OkStr("ab;;,").skipR(5, ",;"), 2},
      {"next empty set", OkStr("abc").next(1, ""), 3},
      {"skip empty set", OkStr("abc").skip(1, ""), 1},
      {"nextR empty set", OkStr("abc").nextR(3, ""), 0},
      {"skipR empty set", OkStr("abc").skipR(3, ""), 3},
      {"next finds inner NUL", OkStr("ab\0c", 4).next(0, '\0'), 2},
      {"set count covers NUL", OkStr("xy\0a", 4).next(0, "ab", 3), 2},
      {"set count 0 stops at NUL", OkStr("xy\0a", 4).next(0, "ab", 0), 3},
      {"set count excludes a", OkStr("xy\0a", 4).next(0, "ab", 1), 3},
      {"high byte in set", OkStr("a\xe9z").next(0, "\xe9"), 1},
      {"empty string next", OkStr().next(0, 'a'), 0},
      {"empty string nextR", OkStr().nextR(0, "ab"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }
}

TEST(OkStrScanning, DirectoryPartOfPath) {
  OkStr path("/site/docs/index.html");
  // In this 21-byte path nextR gives 11, just past the last slash, so extract(0,11) keeps the
  // slash. For the dot it gives 17, so the tail takes the last 4 bytes.
  EXPECT_STREQ(path.extract(0, path.nextR(path.length(), '/')), "/site/docs/");
  EXPECT_STREQ(path.tail(path.length() - path.nextR(path.length(), '.')), "html");
}

struct TokenStep {
  std::string token;
  unsigned posn;
};

// Runs `take` from `start` as a client loop does and records every step.
template <typename Take>
std::vector<TokenStep> steps(unsigned start, unsigned count, Take take) {
  std::vector<TokenStep> result;
  unsigned posn = start;
  for (unsigned i = 0; i < count; i++) {
    OkStr token = take(posn);
    result.push_back({std::string(token, token.length()), posn});
  }
  return result;
}

void expectSteps(const std::vector<TokenStep>& got, const std::vector<TokenStep>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(got[i].token, expected[i].token);
    EXPECT_EQ(got[i].posn, expected[i].posn);
  }
}

TEST(OkStrTokens, TokenTreatsRunsAsOneSeparator) {
  OkStr s(",a,,b,");
  // After a token, token skips the whole run of separators. The leading comma yields an empty
  // token, and at the end it returns an empty token without moving.
  expectSteps(steps(0, 4, [&](unsigned& p) { return s.token(p, ','); }),
              {{"", 1}, {"a", 4}, {"b", 6}, {"", 6}});

  OkStr reply("12:msg text\r\n");
  unsigned posn = 0;
  // A set count of 0 uses the set up to its NUL. The position moves past the colon to 3, and the
  // next call consumes the trailing "\r\n".
  EXPECT_STREQ(reply.token(posn, ":\r\n", 0), "12");
  EXPECT_EQ(posn, 3u);
  EXPECT_STREQ(reply.token(posn, "\r\n"), "msg text");
  EXPECT_EQ(posn, reply.length());

  OkStr text("abc def");
  posn = 2;
  // With an empty set nothing separates, so the token is the rest of the string.
  EXPECT_STREQ(text.token(posn, ""), "c def");
  EXPECT_EQ(posn, text.length());
}

TEST(OkStrTokens, ClientLineLoop) {
  const struct {
    const char* reply;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {""}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\ntwo\n\nthree", {"one", "two", "three"}},
      {"\nlead", {"", "lead"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    OkStr reply(c.reply);
    std::vector<std::string> lines;
    unsigned posn = 0;
    // An empty reply still yields one empty line. A trailing newline adds no line, and a blank
    // line inside is skipped because "\n\n" is one run.
    do {
      OkStr line = reply.token(posn, '\n');
      lines.push_back(std::string(line, line.length()));
    } while (posn < reply.length());
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(OkStrTokens, PtokenTreatsEachDelimiterAsSeparator) {
  OkStr s("a;;b");
  // ptoken consumes exactly one delimiter per call, so ";;" yields an empty token. After the last
  // token the position is the length plus one: 5 for "a;;b", 1 for an empty string.
  expectSteps(steps(0, 3, [&](unsigned& p) { return s.ptoken(p, ';'); }),
              {{"a", 2}, {"", 3}, {"b", 5}});
  OkStr t("a;b;");
  expectSteps(steps(0, 2, [&](unsigned& p) { return t.ptoken(p, ';'); }), {{"a", 2}, {"b", 4}});
  OkStr empty;
  expectSteps(steps(0, 1, [&](unsigned& p) { return empty.ptoken(p, ';'); }), {{"", 1}});
}

TEST(OkStrTokens, TokenRMirrorsToken) {
  OkStr s("a,,b");
  // Scanning backwards, "b" is taken and both commas are skipped to reach position 1. A trailing
  // separator yields one empty token, and a leading one is consumed along with "a".
  expectSteps(steps(4, 2, [&](unsigned& p) { return s.tokenR(p, ','); }), {{"b", 1}, {"a", 0}});
  OkStr trailing("a,");
  expectSteps(steps(2, 2, [&](unsigned& p) { return trailing.tokenR(p, ','); }),
              {{"", 1}, {"a", 0}});
  OkStr leading(",a");
  expectSteps(steps(2, 1, [&](unsigned& p) { return leading.tokenR(p, ','); }), {{"a", 0}});
  OkStr path("/usr//lib/x");
  expectSteps(steps(path.length(), 3, [&](unsigned& p) { return path.tokenR(p, "/"); }),
              {{"x", 9}, {"lib", 4}, {"usr", 0}});
}

TEST(OkStrTokens, TokensKeepInnerNul) {
  OkStr s("a\0b;c", 5);
  unsigned posn = 0;
  EXPECT_EQ(bytesOf(s.token(posn, ';')), bytes("a\0b", 3));
  EXPECT_EQ(posn, 4u);

  // A NUL delimiter is a byte like any other, backwards too.
  posn = 0;
  EXPECT_EQ(bytesOf(s.token(posn, '\0')), bytes("a", 1));
  EXPECT_EQ(posn, 2u);
  posn = s.length();
  // Backwards from the end, the token runs to the inner NUL at 1, and the position stops on it.
  EXPECT_EQ(bytesOf(s.tokenR(posn, '\0')), bytes("b;c", 3));
  EXPECT_EQ(posn, 1u);
}

// ---- preconditions ---------------------------------------------------------

TEST(OkStrDeathTest, PieceBounds) {
  OkStr abcd("abcd");
  EXPECT_DEATH(abcd.extract(3, 2), "OkStr.*start\\+chars<slength");
  // A start of UINT_MAX must also die, although start+chars wraps around in unsigned arithmetic.
  EXPECT_DEATH(abcd.extract(UINT_MAX, 2), "start\\+chars<slength");
  EXPECT_DEATH(abcd.head(5), "chars<slength");
  EXPECT_DEATH(abcd.tail(5), "chars<slength");
  EXPECT_DEATH(abcd.cut(2, 3), "start\\+chars < slength");
  EXPECT_DEATH(abcd.remove(1, 4), "start\\+chars < slength");
  EXPECT_DEATH(abcd.remove(1, UINT_MAX), "start\\+chars < slength");
}

TEST(OkStrDeathTest, InsertPositions) {
  OkStr ab("ab");
  // The character and text forms of insert check the position with different conditions, so their
  // messages differ.
  EXPECT_DEATH(ab.insert('x', ab.length() + 1), "move > 0");
  EXPECT_DEATH(ab.insert("XY", 3u), "posn<slength");
}

TEST(OkStrDeathTest, IndexBeyondLastCharacter) {
  OkStr abc("abc");
  // Index 3 of "abc" fails i<slength-1, so slength counts the terminator and is 4 here.
  EXPECT_DEATH(abc[3] = 'x', "i<slength-1");
  const OkStr empty;
  // Even a const empty string has no character at index 0.
  EXPECT_DEATH((void)empty[0], "i<slength-1");
}

TEST(OkStrDeathTest, ScanPositions) {
  OkStr s("ab");
  unsigned posn = 3;
  EXPECT_DEATH(s.next(3, 'a'), "posn<slength");
  EXPECT_DEATH(s.next(3, "a"), "posn<slength");
  EXPECT_DEATH(s.skip(3, 'a'), "posn<slength");
  EXPECT_DEATH(s.skip(3, "a"), "posn<slength");
  EXPECT_DEATH(s.nextR(3, 'a'), "posn<slength");
  EXPECT_DEATH(s.nextR(3, "a"), "posn<slength");
  EXPECT_DEATH(s.skipR(3, 'a'), "posn<slength");
  EXPECT_DEATH(s.skipR(3, "a"), "posn<slength");
  EXPECT_DEATH(s.token(posn, 'a'), "posn<slength");
  EXPECT_DEATH(s.token(posn, "a"), "posn<slength");
  EXPECT_DEATH(s.ptoken(posn, 'a'), "posn<slength");
  EXPECT_DEATH(s.tokenR(posn, 'a'), "posn<slength");
  EXPECT_DEATH(s.tokenR(posn, "a"), "posn<slength");

  OkStr empty;
  posn = 0;
  empty.ptoken(posn, ';');
  // The first call moved posn to 1, past the empty string, so a second call must die.
  EXPECT_DEATH(empty.ptoken(posn, ';'), "posn<slength");
  EXPECT_DEATH(empty.next(1, 'a'), "posn<slength");
}

TEST(OkStrDeathTest, EmptyFloatingResult) {
  // An empty format gives an empty result, which the floating forms reject.
  EXPECT_DEATH(OkStr(1.5f, ""), "slength>1");
  EXPECT_DEATH(OkStr(0.25, ""), "slength>1");
}

TEST(OkStrDeathTest, LengthOverflow) {
  OkStr ab("ab");
  // "ab" has slength 3, so a count of UINT_MAX exceeds UINT_MAX-3.
  EXPECT_DEATH(ab.append("x", UINT_MAX), "chars<=UINT_MAX-slength");
  EXPECT_DEATH(ab.insert("x", 0u, UINT_MAX - 1), "chars<=UINT_MAX-slength");
  // A length of UINT_MAX would leave no room for the terminator in slength.
  EXPECT_DEATH(OkStr(UINT_MAX), "len<UINT_MAX");
}

// A string whose two members were overwritten; the layout is part of the
// class's contract (`slength`, then `data`).
struct RawStr {
  unsigned slength;
  char* data;
};
// Keeps the fixture's overwrite from writing more or fewer bytes than an OkStr holds.
static_assert(sizeof(RawStr) == sizeof(OkStr), "OkStr is two members");

class OkStrCorruptedDeathTest : public ::testing::Test {
 protected:
  // Writes the two raw members into uninitialised storage without running a constructor, and
  // launders the pointer so it can be used as an OkStr.
  OkStr* overwritten(unsigned slength, char* data) {
    RawStr raw{slength, data};
    memcpy(static_cast<void*>(storage), &raw, sizeof raw);
    return std::launder(reinterpret_cast<OkStr*>(storage));
  }
  alignas(OkStr) unsigned char storage[sizeof(OkStr)];
};

TEST_F(OkStrCorruptedDeathTest, InvariantChecks) {
  // A null data pointer fails the destructor's check.
  EXPECT_DEATH(overwritten(1, nullptr)->~OkStr(), "Assertion `data' failed");
  char stray[4] = "abc";
  // slength 1 means empty, so data must be the shared string, not a stray buffer.
  EXPECT_DEATH(overwritten(1, stray)->append('x'), "data == &emptyString");
  // slength 4 means three characters, which must not live in the shared empty string.
  EXPECT_DEATH(overwritten(4, &OkStr::emptyString)->resize(0), "data != &emptyString");
}

}  // namespace
