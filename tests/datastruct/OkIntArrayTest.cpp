/*
 * Tests an integer array type whose failed preconditions are reported from both OkIntArray and an
 * OkArray unit. It covers construction, typed access, insertion and search, deep copying, slicing
 * into new arrays, sorting, and the assertion messages for bad arguments. Two helpers convert
 * between std::vector<int> and the array, so each test checks the whole contents in one
 * expectation. Sorting is checked against the stored byte order rather than numeric order, because
 * the base comparison works on raw bytes. The death tests match assertion text that names the unit
 * and the failed condition.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "datastruct/OkIntArray.h"

namespace {

// Appends in order, so element i equals values[i]; an empty vector gives an array that has never
// stored anything.
OkIntArray make(const std::vector<int>& values) {
  OkIntArray a;
  for (int v : values) a.append(v);
  return a;
}

// Reads back through at(), from index 0 to length()-1, so it also exercises the bounds assertion
// on every index.
std::vector<int> values(const OkIntArray& a) {
  std::vector<int> v;
  for (unsigned i = 0; i < a.length(); ++i) v.push_back(a.at(i));
  return v;
}

TEST(OkIntArrayTest, EmptyArrayHasNoStorage) {
  OkIntArray a;
  EXPECT_EQ(a.length(), 0u);
  // An array with no elements reports null from raw_copy, and copying it keeps that rather than
  // allocating.
  EXPECT_EQ(a.raw_copy(), nullptr);
  EXPECT_STREQ(a.className(), "ARRAY");
  OkIntArray copy(a);
  EXPECT_EQ(copy.length(), 0u);
  EXPECT_EQ(copy.raw_copy(), nullptr);
}

TEST(OkIntArrayTest, CountConstructorMakesWritableElements) {
  OkIntArray a(3);
  ASSERT_EQ(a.length(), 3u);
  for (unsigned i = 0; i < 3; ++i) a.at(i) = int(i) * 10;
  EXPECT_EQ(values(a), (std::vector<int>{0, 10, 20}));
  // operator[] yields an untyped pointer to the element, so it must be cast back to int*; index 2
  // holds 2*10=20.
  EXPECT_EQ(*static_cast<int*>(a[2]), 20);
}

TEST(OkIntArrayTest, TypedAppendInsertAndFind) {
  OkIntArray a;
  a.append(10);
  a.append(30);
  // insert(value, index) places 20 before the element at index 1, giving 10,20,30; inserting at 0
  // then prepends 0.
  a.insert(20, 1);
  a.insert(0, 0);
  EXPECT_EQ(values(a), (std::vector<int>{0, 10, 20, 30}));
  // find(value, from) searches from the given index; 20 is at index 2, so starting at 3 misses it
  // and returns -1.
  EXPECT_EQ(a.find(20, 0), 2);
  EXPECT_EQ(a.find(20, 3), -1);
  EXPECT_EQ(a.find(99, 0), -1);
}

TEST(OkIntArrayTest, CopyIsIndependent) {
  OkIntArray a = make({1, 2, 3});
  OkIntArray b(a);
  b.at(0) = 9;
  // Appending on the copy must not touch a's storage, so a stays at three elements.
  b.append(4);
  EXPECT_EQ(values(a), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(values(b), (std::vector<int>{9, 2, 3, 4}));
}

TEST(OkIntArrayTest, AssignmentCopiesDeeply) {
  OkIntArray a = make({1, 2, 3});
  OkIntArray b = make({7});
  b = a;
  a.at(1) = 0;
  EXPECT_EQ(values(b), (std::vector<int>{1, 2, 3}));
  const OkIntArray& same = b;
  // Self-assignment through a reference must keep the contents intact.
  b = same;
  EXPECT_EQ(values(b), (std::vector<int>{1, 2, 3}));
  b = OkIntArray();
  EXPECT_EQ(b.length(), 0u);
}

TEST(OkIntArrayTest, PiecesAreNewArrays) {
  struct Case {
    const char* name;
    OkIntArray (*take)(OkIntArray&);
    std::vector<int> piece;
    std::vector<int> left;
  };
  // extract, head and tail copy a piece and leave the source whole, while cut removes it: cut(1,2)
  // on 10,20,30,40 returns 20,30 and leaves 10,40. Zero-length requests give empty arrays.
  const Case cases[] = {
      {"extract(1,2)", [](OkIntArray& a) { return a.extract(1, 2); }, {20, 30}, {10, 20, 30, 40}},
      {"cut(1,2)", [](OkIntArray& a) { return a.cut(1, 2); }, {20, 30}, {10, 40}},
      {"head(2)", [](OkIntArray& a) { return a.head(2); }, {10, 20}, {10, 20, 30, 40}},
      {"tail(2)", [](OkIntArray& a) { return a.tail(2); }, {30, 40}, {10, 20, 30, 40}},
      {"head(0)", [](OkIntArray& a) { return a.head(0); }, {}, {10, 20, 30, 40}},
      {"tail(0)", [](OkIntArray& a) { return a.tail(0); }, {}, {10, 20, 30, 40}},
      {"cut(0,0)", [](OkIntArray& a) { return a.cut(0, 0); }, {}, {10, 20, 30, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OkIntArray a = make({10, 20, 30, 40});
    OkIntArray piece = c.take(a);
    EXPECT_EQ(values(piece), c.piece);
    EXPECT_EQ(values(a), c.left);
    EXPECT_STREQ(piece.className(), "ARRAY");
    // The piece's capacity equals its length: the next append grows it by
    // the default step, and the piece stays usable on its own.
    piece.append(50);
    EXPECT_EQ(piece.at(piece.length() - 1), 50);
  }
}

TEST(OkIntArrayTest, AdoptsARawBlock) {
  OkIntArray a = make({10, 20, 30, 40});
  // The constructor takes element size, byte count and a block; raw_tail(2) points at the bytes of
  // the last two elements, so b holds 30,40.
  OkIntArray b(sizeof(int), 2 * sizeof(int), a.raw_tail(2));
  EXPECT_EQ(values(b), (std::vector<int>{30, 40}));
}

TEST(OkIntArrayTest, SortsSmallArrays) {
  struct Case {
    std::vector<int> input;
    std::vector<int> sorted;
  };
  const Case cases[] = {
      {{3, 1, 2}, {1, 2, 3}},
      {{5, 4, 3, 2, 1}, {1, 2, 3, 4, 5}},
      {{4, 4, 4, 4}, {4, 4, 4, 4}},
      {{7}, {7}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    OkIntArray a = make(c.input);
    a.qsort();
    EXPECT_EQ(values(a), c.sorted);
  }
}

TEST(OkIntArrayTest, SortRangeLeavesTheRestAlone) {
  OkIntArray a = make({9, 8, 7, 6, 5});
  // Only indices 1 to 3 are sorted (8,7,6 becomes 6,7,8); 9 and 5 stay in place.
  a.qsort(1, 3);
  EXPECT_EQ(values(a), (std::vector<int>{9, 6, 7, 8, 5}));
}

// The base comparison orders the stored bytes, not the numbers.
TEST(OkIntArrayTest, SortFollowsTheStoredByteOrder) {
  OkIntArray a = make({1, 256, -1});
  a.qsort();
  const int one = 1;
  // True when the lowest-addressed byte of 1 is 1, that is, little-endian storage.
  bool leastSignificantFirst = *reinterpret_cast<const unsigned char*>(&one) == 1;
  if (leastSignificantFirst) {
    // Little-endian bytes are 00 01 00 00 for 256, 01 00 00 00 for 1 and ff ff ff ff for -1, so
    // byte order gives 256, 1, -1; big-endian bytes keep 1, 256, -1.
    EXPECT_EQ(values(a), (std::vector<int>{256, 1, -1}));
  } else {
    EXPECT_EQ(values(a), (std::vector<int>{1, 256, -1}));
  }
}

TEST(OkIntArrayTest, SortsALongDescendingArray) {
  const int n = 200000;
  OkIntArray a;
  // Reserving room for all n elements first makes the appends fill existing capacity.
  a.setMaxLength(n);
  for (int v = n; v > 0; --v) a.append(v);
  a.qsort();
  // Byte order: check the result against a byte-wise comparison instead of <.
  for (unsigned i = 1; i < a.length(); ++i) {
    ASSERT_LE(memcmp(a[i - 1], a[i], sizeof(int)), 0) << i;
  }
}

TEST(OkIntArrayDeathTest, PreconditionsNameTheCondition) {
  OkIntArray a = make({10, 20, 30, 40});
  // Four elements, so a length of 5 breaks `len <= num`.
  EXPECT_DEATH(a.head(5), "OkArray:[0-9]+: .*Assertion `len <= num' failed");
  EXPECT_DEATH(a.tail(5), "OkArray:[0-9]+: .*Assertion `len <= num' failed");
  EXPECT_DEATH(a.extract(3, 2), "OkArray:[0-9]+: .*Assertion `start\\+len<=num' failed");
  EXPECT_DEATH(a.cut(3, 2), "OkArray:[0-9]+: .*Assertion `start\\+len <= num' failed");
  EXPECT_DEATH(a.at(4), "OkIntArray:[0-9]+: .*Assertion `index < length\\(\\)' failed");
  const OkIntArray& c = a;
  EXPECT_DEATH(c.at(4), "OkIntArray:[0-9]+: .*Assertion `index < length\\(\\)' failed");
  // With 4-byte ints, 0x40000000 elements need 2^32 bytes, one more than UINT_MAX, so the count
  // constructor's byte check fires.
  EXPECT_DEATH(OkIntArray(0x40000000u), "OkArray:[0-9]+: .*Assertion `bytes <= UINT_MAX' failed");
}

}  // namespace
