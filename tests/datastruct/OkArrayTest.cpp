/*
 * Tests the OkArray base class through RecordingArray, which overrides the storage and element
 * hooks. Each hook call is recorded with its starting element index and its element count, and the
 * capacity is logged after every storage adjustment. Tests compare these logs with exact expected
 * sequences, which pins down when append, insert, remove, resize, raw extraction and copying
 * reallocate and which hooks they call. PlainArray exposes the base comparison so it can be
 * checked against memcmp. The sort tests fill elements of many sizes with keys through putKey and
 * read them back through keys, which detects torn exchanges. They also pin comparison traces,
 * comparison counts and stack depth. The death tests match the message of each always-on check.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "datastruct/OkArray.h"

namespace {

// One call of an element hook: which hook, the element it starts at (counted
// from the array's storage, -1 when the place lies outside it) and how many
// elements it covers.
struct HookCall {
  // The hook letter in each record.
  char hook;  // 'c' create, 'd' destroy, 'y' copy into the array
  long index;
  unsigned count;
  bool operator==(const HookCall& o) const {
    return hook == o.hook && index == o.index && count == o.count;
  }
};

std::ostream& operator<<(std::ostream& os, const HookCall& c) {
  return os << c.hook << "(" << c.index << "," << c.count << ")";
}

// Elements are ints by default (any size for the sort tests). Every hook call
// and every storage adjustment is recorded, so the tests can see exactly what
// the base class asks of a derived array.
class RecordingArray : public OkArray {
 public:
  // A virtual call made from the base constructor would not reach these overrides, so this
  // constructor runs createElements itself over all num bytes. With count 3 this records the
  // single call c(0,3).
  explicit RecordingArray(unsigned count = 0, unsigned short size = sizeof(int))
      : OkArray(size, count) {
    if (num != 0) createElements(elements, num);
  }
  // Reserves exactly the list's length, so capacity equals length, and appends each value through
  // the copy hook. It then clears both logs, so a test sees only its own calls.
  RecordingArray(std::initializer_list<int> values) : OkArray(sizeof(int), 0) {
    setMaxLength(values.size());
    for (int v : values) append(&v);
    forget();
  }
  // Adopts a block that holds `bytes` bytes of elements, such as one returned by raw_cut.
  RecordingArray(unsigned short size, unsigned bytes, void* storage)
      : OkArray(size, bytes, storage) {}
  // Relies only on the base copy constructor, which the tests show copies bytes without calling
  // any hook.
  RecordingArray(const RecordingArray& a) : OkArray(a) {}
  // Runs in the derived destructor, while the destroy hook still reaches this class's override.
  ~RecordingArray() override { destroy(); }

  const char* className() const override { return "RECORDING"; }

  int& at(unsigned i) { return *static_cast<int*>((*this)[i]); }
  std::vector<int> values() const {
    std::vector<int> v(length());
    // num counts bytes: length() ints fill exactly num bytes.
    if (!v.empty()) memcpy(v.data(), (*this)[0], num);
    return v;
  }
  // maxi is in bytes, so the capacity in elements is maxi divided by the element size.
  unsigned capacity() const { return maxi / elementsize; }
  unsigned size() const { return elementsize; }
  bool hasStorage() const { return static_cast<void*>(elements) != nullptr; }
  void forget() {
    calls.clear();
    capacities.clear();
  }
  // Puts the byte count one element past the capacity, so the next operation meets a broken
  // num<=maxi rule. Only the death test uses it.
  void breakCountInvariant() { num = maxi + elementsize; }

  // Mutable because the copy and compare hooks are const.
  mutable std::vector<HookCall> calls;
  // Capacity in elements after each storage adjustment.
  std::vector<unsigned> capacities;
  // Tells which operand the first comparison received as left; the find test needs the searched
  // element there.
  mutable unsigned long comparisons = 0;
  mutable const void* firstCompared = nullptr;
  // Lowest stack frame seen in a comparison, to measure the sort's depth.
  mutable uintptr_t lowestFrame = 0;
  // When set, each comparison adds "<left>,<right>:<keys> " to it: the two
  // element indexes and every element's one-digit key (its last key byte) at
  // that moment, so the trace shows the exchanges between comparisons too.
  mutable std::string* trace = nullptr;

 protected:
  // Logs the capacity after the base has adjusted storage. Each entry marks one adjustment, which
  // is how the tests see when growth happened.
  void getmem() override {
    OkArray::getmem();
    capacities.push_back(capacity());
  }
  // Zeroes new elements, so values() reads 0 for ints created by resize.
  void createElements(void* place, unsigned bytes) override {
    record('c', place, bytes);
    memset(place, 0, bytes);
  }
  // Only records; the base still handles the storage.
  void destroyElements(void* place, unsigned bytes) override { record('d', place, bytes); }
  void copyElements(const void* from, void* to, unsigned bytes) const override {
    record('y', to, bytes);
    OkArray::copyElements(from, to, bytes);
  }
  int compareElements(const void* left, const void* right) const override {
    if (comparisons++ == 0) firstCompared = left;
    // The lowest frame address reached approximates the deepest recursion, because these frames
    // sit below the test's own frame on a downward-growing stack.
    uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (lowestFrame == 0 || frame < lowestFrame) lowestFrame = frame;
    if (trace != nullptr) {
      *trace += std::to_string(indexOf(left)) + "," + std::to_string(indexOf(right)) + ":";
      for (unsigned i = 0; i < length(); ++i)
        *trace += char('0' + static_cast<const unsigned char*>((*this)[i])[3]);
      *trace += ' ';
    }
    return OkArray::compareElements(left, right);
  }

 private:
  long indexOf(const void* element) const {
    return long((static_cast<const char*>(element) - static_cast<const char*>((*this)[0])) /
                elementsize);
  }
  // Converts a place into an element index within storage. The span ends at the larger of num and
  // maxi, so a place in the broken state still counts. A place outside the span, such as a fresh
  // block from raw_copy, gives -1, and so does an array with no storage. For example, with 4-byte
  // ints, base+8 gives index 2, and 12 bytes give a count of 3.
  void record(char hook, const void* place, unsigned bytes) const {
    uintptr_t p = reinterpret_cast<uintptr_t>(place);
    uintptr_t base = reinterpret_cast<uintptr_t>(static_cast<void*>(elements));
    uintptr_t end = base + (num > maxi ? num : maxi);
    long index = base != 0 && p >= base && p < end ? long((p - base) / elementsize) : -1;
    calls.push_back({hook, index, bytes / elementsize});
  }
};

std::vector<int> ints(void* block, unsigned count) {
  std::vector<int> v(count);
  if (count != 0) memcpy(v.data(), block, count * sizeof(int));
  return v;
}

// Distinct nonzero values, so a zeroed element created by resize never looks like one of them.
enum { W = 1, X = 2, Y = 3, Z = 4 };

TEST(OkArrayTest, NewEmptyArrayHasNoStorage) {
  RecordingArray a;
  EXPECT_EQ(a.length(), 0u);
  EXPECT_FALSE(a.hasStorage());
  EXPECT_EQ(a.raw_copy(), nullptr);
  EXPECT_TRUE(a.calls.empty());
}

TEST(OkArrayTest, CountConstructorAllocatesExactlyTheElements) {
  RecordingArray a(3);
  EXPECT_EQ(a.length(), 3u);
  EXPECT_EQ(a.capacity(), 3u);
  EXPECT_EQ(a.calls, (std::vector<HookCall>{{'c', 0, 3}}));
}

// The default step grows the capacity to 4, 8 and 12 at appends 1, 5 and 9. A step of 3 grows it
// at appends 1, 4 and 7. A step of 10 grows it once, at the first append.
TEST(OkArrayTest, AppendGrowsByTheIncrementStep) {
  struct Step {
    unsigned increment;                // 0: leave the default
    std::vector<unsigned> growAt;      // 1-based appends that reallocate
    std::vector<unsigned> capacities;  // capacity after each of them
  };
  const Step steps[] = {
      {0, {1, 5, 9}, {4, 8, 12}},
      {10, {1}, {10}},
      {3, {1, 4, 7}, {3, 6, 9}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.increment);
    RecordingArray a;
    if (s.increment != 0) a.setIncrementSize(s.increment);
    std::vector<unsigned> grewAt;
    for (int k = 1; k <= 9; ++k) {
      size_t before = a.capacities.size();
      a.append(&k);
      if (a.capacities.size() != before) grewAt.push_back(k);
    }
    EXPECT_EQ(grewAt, s.growAt);
    EXPECT_EQ(a.capacities, s.capacities);
    EXPECT_EQ(a.values(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  }
}

// Setting the step to 0 is ignored, so the first append still grows the capacity to 6.
TEST(OkArrayTest, ZeroIncrementKeepsThePreviousStep) {
  RecordingArray a;
  a.setIncrementSize(6);
  a.setIncrementSize(0);
  int v = 7;
  a.append(&v);
  EXPECT_EQ(a.capacities, (std::vector<unsigned>{6}));
}

TEST(OkArrayTest, SetMaxLengthNeverGoesBelowTheLength) {
  struct Case {
    unsigned count;
    unsigned capacity;
    bool adjusts;
  };
  // Counts at or below the capacity of 3 change nothing. Counts of 4 and 100 reallocate to exactly
  // that count.
  const Case cases[] = {
      {100, 100, true}, {1, 3, false}, {3, 3, false}, {0, 3, false}, {4, 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    RecordingArray a(3);
    a.forget();
    a.setMaxLength(c.count);
    EXPECT_EQ(a.capacity(), c.capacity);
    EXPECT_EQ(a.capacities.empty(), !c.adjusts);
    EXPECT_EQ(a.length(), 3u);
  }
}

// 97 appends fill the 100 reserved places. The 101st element then grows the capacity by the
// default step of 4, to 104.
TEST(OkArrayTest, ReservedCapacityIsUsedBeforeGrowing) {
  RecordingArray a(3);
  a.setMaxLength(100);
  a.forget();
  for (int k = 0; k < 97; ++k) a.append(&k);
  EXPECT_TRUE(a.capacities.empty());
  int last = 97;
  a.append(&last);
  EXPECT_EQ(a.capacities, (std::vector<unsigned>{104}));
  EXPECT_EQ(a.length(), 101u);
}

TEST(OkArrayTest, SetMaxLengthZeroReleasesEmptyStorage) {
  RecordingArray a;
  a.setMaxLength(8);
  EXPECT_TRUE(a.hasStorage());
  a.setMaxLength(0);
  EXPECT_FALSE(a.hasStorage());
}

// A single insert into a full array grows it by one element, not by the step.
TEST(OkArrayTest, InsertGrowsByExactlyOneElement) {
  RecordingArray a{W, X, Y};
  int v = Z;
  a.insert(&v, 1);
  EXPECT_EQ(a.capacities, (std::vector<unsigned>{4}));
  a.setMaxLength(6);
  a.forget();
  a.insert(&v, 0);
  EXPECT_TRUE(a.capacities.empty());
  EXPECT_EQ(a.values(), (std::vector<int>{Z, W, Z, X, Y}));
}

// Appending two elements to three grows to exactly 5, and the insert grows to exactly 7. Appending
// into reserved room does not reallocate.
TEST(OkArrayTest, ArrayAppendAndInsertGrowToExactlyTheSum) {
  RecordingArray a{W, X, Y};
  RecordingArray b{Z, Z};
  a.append(b);
  EXPECT_EQ(a.capacities, (std::vector<unsigned>{5}));
  a.insert(b, 1);
  EXPECT_EQ(a.capacities, (std::vector<unsigned>{5, 7}));
  EXPECT_EQ(a.values(), (std::vector<int>{W, Z, Z, X, Y, Z, Z}));
  a.setMaxLength(20);
  a.forget();
  a.append(b);
  EXPECT_TRUE(a.capacities.empty());
}

TEST(OkArrayTest, InsertPlacesElementsAndCopiesThroughTheHook) {
  RecordingArray a;
  int v = X;
  a.insert(&v, 0);
  v = Z;
  a.insert(&v, 1);
  v = W;
  a.insert(&v, 0);
  v = Y;
  a.insert(&v, 2);
  EXPECT_EQ(a.values(), (std::vector<int>{W, X, Y, Z}));
  // Each insert copies its one element through the hook at its destination index.
  EXPECT_EQ(a.calls, (std::vector<HookCall>{{'y', 0, 1}, {'y', 1, 1}, {'y', 0, 1}, {'y', 2, 1}}));
}

// a[1] points into storage that the growth may move, yet the appended value must still be X.
TEST(OkArrayTest, ElementOfTheArrayItselfSurvivesGrowth) {
  RecordingArray a{W, X, Y, Z};
  ASSERT_EQ(a.capacity(), a.length());
  a.append(a[1]);
  EXPECT_EQ(a.values(), (std::vector<int>{W, X, Y, Z, X}));

  RecordingArray b{W, X, Y, Z};
  b.insert(b[2], 1);
  EXPECT_EQ(b.values(), (std::vector<int>{W, Y, X, Y, Z}));
  b.insert(b[0], 3);
  EXPECT_EQ(b.values(), (std::vector<int>{W, Y, X, W, Y, Z}));
}

TEST(OkArrayTest, ArrayIntoItself) {
  struct Case {
    int posn;  // -1: append
    std::vector<int> result;
  };
  const Case cases[] = {
      {-1, {W, X, Y, Z, W, X, Y, Z}},
      {0, {W, X, Y, Z, W, X, Y, Z}},
      {2, {W, X, W, X, Y, Z, Y, Z}},
      {4, {W, X, Y, Z, W, X, Y, Z}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.posn);
    RecordingArray a{W, X, Y, Z};
    if (c.posn < 0) {
      a.append(a);
    } else {
      a.insert(a, c.posn);
    }
    EXPECT_EQ(a.values(), c.result);
    EXPECT_EQ(a.capacity(), 8u);
    long at = c.posn < 0 ? 4 : c.posn;
    // Each case makes a single copy-hook call for all 4 elements, at the place where they land,
    // and the capacity grows to exactly 8.
    EXPECT_EQ(a.calls, (std::vector<HookCall>{{'y', at, 4}}));
  }
}

// other is empty with 8-byte elements. Inserting it at 7, past a's length of 2, stops nothing and
// changes nothing, although the death test shows that appending an empty array of another element
// size stops the program.
TEST(OkArrayTest, EmptyArrayInsertIsNotChecked) {
  RecordingArray a{W, X};
  RecordingArray other(0, 8);
  a.insert(other, 7);
  EXPECT_EQ(a.values(), (std::vector<int>{W, X}));
}

// Removing zero elements past the end does nothing. Each real removal destroys exactly its span
// and keeps the capacity, even after removing everything.
TEST(OkArrayTest, RemoveDestroysExactlyTheRemovedElements) {
  RecordingArray a{W, X, Y, Z};
  a.remove(9, 0);
  EXPECT_TRUE(a.calls.empty());
  a.remove(1, 2);
  EXPECT_EQ(a.values(), (std::vector<int>{W, Z}));
  EXPECT_EQ(a.calls, (std::vector<HookCall>{{'d', 1, 2}}));
  EXPECT_EQ(a.capacity(), 4u);
  a.forget();
  a.remove(0, 2);
  EXPECT_EQ(a.length(), 0u);
  EXPECT_EQ(a.capacity(), 4u);
  EXPECT_EQ(a.calls, (std::vector<HookCall>{{'d', 0, 2}}));
  EXPECT_TRUE(a.capacities.empty());
}

// Growing creates only the new elements and sets the capacity to exactly the new length. Shrinking
// destroys only the dropped elements and shrinks the capacity. Resizing to the same length does
// nothing, and resizing to 0 releases the storage.
TEST(OkArrayTest, ResizeCreatesOrDestroysOnlyTheChangedElements) {
  RecordingArray a{W, X, Y};
  a.resize(5);
  EXPECT_EQ(a.calls, (std::vector<HookCall>{{'c', 3, 2}}));
  EXPECT_EQ(a.capacities, (std::vector<unsigned>{5}));
  EXPECT_EQ(a.values(), (std::vector<int>{W, X, Y, 0, 0}));
  a.forget();
  a.resize(2);
  EXPECT_EQ(a.calls, (std::vector<HookCall>{{'d', 2, 3}}));
  EXPECT_EQ(a.capacities, (std::vector<unsigned>{2}));
  EXPECT_EQ(a.values(), (std::vector<int>{W, X}));
  a.forget();
  a.resize(2);
  EXPECT_TRUE(a.calls.empty());
  EXPECT_TRUE(a.capacities.empty());
  a.resize(0);
  EXPECT_EQ(a.calls, (std::vector<HookCall>{{'d', 0, 2}}));
  EXPECT_FALSE(a.hasStorage());
  EXPECT_EQ(a.length(), 0u);
}

// destroy runs the hook over every element but leaves the length at 3. An empty array calls no
// hook.
TEST(OkArrayTest, DestroyRunsTheHookAndKeepsTheElements) {
  RecordingArray a{W, X, Y};
  a.destroy();
  EXPECT_EQ(a.calls, (std::vector<HookCall>{{'d', 0, 3}}));
  EXPECT_EQ(a.length(), 3u);
  RecordingArray empty;
  empty.destroy();
  EXPECT_TRUE(empty.calls.empty());
}

// The copying extractions record one copy into a block outside the array, hence index -1. raw_cut
// leaves no record. No extraction changes the capacity.
TEST(OkArrayTest, RawExtractionReturnsMallocBlocks) {
  struct Case {
    const char* name;
    void* (*take)(RecordingArray&);
    std::vector<int> block;
    std::vector<int> left;
  };
  // raw_cut moves the elements out without the copy hook; the others copy.
  const Case cases[] = {
      {"raw_copy", [](RecordingArray& a) { return a.raw_copy(); }, {W, X, Y, Z}, {W, X, Y, Z}},
      {"raw_extract(1,2)",
       [](RecordingArray& a) { return a.raw_extract(1, 2); },
       {X, Y},
       {W, X, Y, Z}},
      {"raw_extract(0,4)",
       [](RecordingArray& a) { return a.raw_extract(0, 4); },
       {W, X, Y, Z},
       {W, X, Y, Z}},
      {"raw_head(2)", [](RecordingArray& a) { return a.raw_head(2); }, {W, X}, {W, X, Y, Z}},
      {"raw_tail(2)", [](RecordingArray& a) { return a.raw_tail(2); }, {Y, Z}, {W, X, Y, Z}},
      {"raw_tail(4)", [](RecordingArray& a) { return a.raw_tail(4); }, {W, X, Y, Z}, {W, X, Y, Z}},
      {"raw_cut(1,2)", [](RecordingArray& a) { return a.raw_cut(1, 2); }, {X, Y}, {W, Z}},
      {"raw_cut(2,2)", [](RecordingArray& a) { return a.raw_cut(2, 2); }, {Y, Z}, {W, X}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingArray a{W, X, Y, Z};
    void* block = c.take(a);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(ints(block, c.block.size()), c.block);
    EXPECT_EQ(a.values(), c.left);
    EXPECT_EQ(a.capacity(), 4u);
    EXPECT_TRUE(a.capacities.empty());
    // The case name tells whether the elements were moved out by raw_cut or copied.
    bool moved = strncmp(c.name, "raw_cut", 7) == 0;
    std::vector<HookCall> expected;
    if (!moved) expected.push_back({'y', -1, unsigned(c.block.size())});
    EXPECT_EQ(a.calls, expected);
    free(block);
  }
}

// An extraction of zero elements gives null, even when it starts past the end, and calls no hook.
TEST(OkArrayTest, RawExtractionOfNothingIsNull) {
  RecordingArray empty;
  EXPECT_EQ(empty.raw_extract(0, 0), nullptr);
  EXPECT_EQ(empty.raw_cut(5, 0), nullptr);
  EXPECT_EQ(empty.raw_head(0), nullptr);
  EXPECT_EQ(empty.raw_tail(0), nullptr);
  RecordingArray a{W, X};
  EXPECT_EQ(a.raw_extract(9, 0), nullptr);
  EXPECT_EQ(a.raw_cut(9, 0), nullptr);
  EXPECT_TRUE(a.calls.empty());
  EXPECT_EQ(a.length(), 2u);
}

TEST(OkArrayTest, AdoptingConstructorTakesTheBlock) {
  RecordingArray a{W, X, Y, Z};
  // b owns the two cut elements, and its capacity equals exactly the bytes it was given.
  RecordingArray b(sizeof(int), 2 * sizeof(int), a.raw_cut(1, 2));
  EXPECT_EQ(b.values(), (std::vector<int>{X, Y}));
  EXPECT_EQ(b.capacity(), 2u);
  RecordingArray none(sizeof(int), 0, nullptr);
  EXPECT_EQ(none.length(), 0u);
  EXPECT_FALSE(none.hasStorage());
}

// The copy holds only the 3 elements, not the 10 reserved places, and it has separate storage, so
// changing b leaves a unchanged.
TEST(OkArrayTest, BaseCopyConstructorCopiesBytesWithoutHooks) {
  RecordingArray a{W, X, Y};
  a.setMaxLength(10);
  RecordingArray b(a);
  EXPECT_EQ(b.values(), (std::vector<int>{W, X, Y}));
  EXPECT_EQ(b.capacity(), 3u);
  EXPECT_TRUE(b.calls.empty());
  b.at(0) = Z;
  EXPECT_EQ(a.at(0), W);
  RecordingArray empty;
  RecordingArray c(empty);
  EXPECT_FALSE(c.hasStorage());
}

// find returns an index or -1. Searching from 4, the length, is allowed and finds nothing.
TEST(OkArrayTest, FindComparesTheSearchedElementFirst) {
  RecordingArray a{W, X, Y, X};
  int x = X;
  EXPECT_EQ(a.find(&x, 0), 1);
  EXPECT_EQ(a.firstCompared, &x);
  EXPECT_EQ(a.find(&x, 2), 3);
  EXPECT_EQ(a.find(&x, 4), -1);
  int z = Z;
  EXPECT_EQ(a.find(&z, 0), -1);
}

TEST(OkArrayTest, SwapExchangesBytes) {
  RecordingArray a{W, X, Y, Z};
  a.swap(0, 3);
  EXPECT_EQ(a.values(), (std::vector<int>{Z, X, Y, W}));
  a.swap(1, 1);
  EXPECT_EQ(a.values(), (std::vector<int>{Z, X, Y, W}));
  // Exchanging bytes calls no hook, and swapping an element with itself changes nothing.
  EXPECT_TRUE(a.calls.empty());
}

// The base hooks, open to the tests.
class PlainArray : public OkArray {
 public:
  PlainArray(unsigned count, unsigned short size) : OkArray(size, count) {}
  const char* className() const override { return "PLAIN"; }
  using OkArray::compareElements;
  unsigned char* at(unsigned i) { return static_cast<unsigned char*>((*this)[i]); }
};

// Reduces any comparison result to -1, 0 or 1, so only the order is compared.
int sign(int v) { return (v > 0) - (v < 0); }

// The base comparison is memcmp's whatever the element size, including the
// sizes it reads as whole words; bytes above 127 count as unsigned.
TEST(OkArrayTest, BaseComparisonOrdersLikeMemcmp) {
  std::mt19937 random(5);
  for (unsigned short size = 1; size <= 40; ++size) {
    SCOPED_TRACE(size);
    PlainArray a(2, size);
    for (int round = 0; round < 400; ++round) {
      for (unsigned b = 0; b < size; ++b)
        a.at(0)[b] = a.at(1)[b] = static_cast<unsigned char>(random());
      // Make them differ in one byte (or not at all), by a little or a lot.
      if (round % 8 != 0) {
        unsigned at = random() % size;
        a.at(1)[at] = static_cast<unsigned char>(round % 3 == 0 ? a.at(0)[at] ^ 0x80 : random());
      }
      const int expected = sign(memcmp(a.at(0), a.at(1), size));
      ASSERT_EQ(sign(a.compareElements(a.at(0), a.at(1))), expected) << round;
      ASSERT_EQ(sign(a.compareElements(a.at(1), a.at(0))), -expected) << round;
    }
  }
}

TEST(OkArrayTest, SwapExchangesElementsOfEverySize) {
  for (unsigned short size = 1; size <= 40; ++size) {
    SCOPED_TRACE(size);
    PlainArray a(3, size);
    for (unsigned i = 0; i < 3; ++i) memset(a.at(i), 'a' + i, size);
    a.swap(0, 2);
    a.swap(1, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a.at(0)), size), std::string(size, 'c'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a.at(1)), size), std::string(size, 'b'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a.at(2)), size), std::string(size, 'a'));
  }
}

// Sort tests use elements of any size whose first four bytes hold a key most
// significant byte first, so that the base memcmp order is the key order; the
// remaining bytes repeat the key, so that a torn exchange shows.
void putKey(RecordingArray& a, unsigned index, uint32_t key) {
  // Byte b takes key byte b % 4, most significant first. For example, key 0x01020304 in a 6-byte
  // element gives 01 02 03 04 01 02.
  unsigned char* e = static_cast<unsigned char*>(a[index]);
  for (unsigned b = 0; b < a.size(); ++b)
    e[b] = static_cast<unsigned char>(key >> (24 - 8 * (b % 4)));
}

// The keys in order, or an empty vector when an element is torn.
std::vector<uint32_t> keys(RecordingArray& a) {
  std::vector<uint32_t> result;
  for (unsigned i = 0; i < a.length(); ++i) {
    const unsigned char* e = static_cast<const unsigned char*>(a[i]);
    uint32_t key = uint32_t(e[0]) << 24 | uint32_t(e[1]) << 16 | uint32_t(e[2]) << 8 | e[3];
    for (unsigned b = 4; b < a.size(); ++b) {
      // Any byte that does not repeat its key byte means the element was torn.
      if (e[b] != e[b % 4]) return {};
    }
    result.push_back(key);
  }
  return result;
}

std::vector<uint32_t> sortInput(const std::string& order, unsigned n) {
  std::vector<uint32_t> v(n);
  // Seeded with n, so each input shape is the same on every run.
  std::mt19937 random(n);
  for (unsigned i = 0; i < n; ++i) {
    // Keys from 0 to n/2 guarantee duplicates. An organ pipe rises, then falls: for n=5 it is
    // 0,1,3,2,1.
    if (order == "random") v[i] = random() % (n / 2 + 1);
    if (order == "sorted") v[i] = i;
    if (order == "reversed") v[i] = n - i;
    if (order == "equal") v[i] = 7;
    if (order == "two values") v[i] = random() % 2;
    if (order == "organ pipe") v[i] = i < n / 2 ? i : n - i;
  }
  return v;
}

TEST(OkArrayTest, SortOrdersEveryInputShapeAndElementSize) {
  const char* orders[] = {"random", "sorted", "reversed", "equal", "two values", "organ pipe"};
  // Includes odd and large element sizes, so every way of exchanging elements is used.
  const unsigned short sizes[] = {4, 32, 33, 1025, 2000};
  for (unsigned short size : sizes) {
    for (const char* order : orders) {
      for (unsigned n : {1u, 2u, 3u, 5u, 64u, 700u}) {
        SCOPED_TRACE(std::string(order) + " size " + std::to_string(size) + " n " +
                     std::to_string(n));
        std::vector<uint32_t> input = sortInput(order, n);
        RecordingArray a(n, size);
        for (unsigned i = 0; i < n; ++i) putKey(a, i, input[i]);
        a.forget();
        a.qsort();
        std::sort(input.begin(), input.end());
        EXPECT_EQ(keys(a), input);
        // Sorting must neither call a hook nor reallocate.
        EXPECT_TRUE(a.calls.empty());
        EXPECT_TRUE(a.capacities.empty());
      }
    }
  }
}

// The sort's comparisons (which elements, in which order) and its exchanges
// between them are the same for every element size; these traces pin them.
TEST(OkArrayTest, SortMakesTheSameComparisonsAndExchangesForEverySize) {
  // Each trace entry is the left and right element indexes of one comparison, then every key at
  // that moment. The trace therefore pins both the order of comparisons and the exchanges between
  // them.
  const struct {
    std::vector<uint32_t> keys;
    const char* trace;
  } cases[] = {
      {{5, 1, 7, 3, 0, 6, 2, 4},
       "3,0:51730624 7,3:31750624 3,0:31740625 1,0:41730625 2,0:41730625 7,0:41730625 "
       "6,0:41730625 3,0:41230675 4,0:41230675 5,0:41230675 5,0:41230675 4,0:41230675 "
       "6,5:01234675 7,6:01234675 6,5:01234657 6,5:01234657 7,5:01234657 7,5:01234657 "
       "6,5:01234657 1,0:01234567 3,1:01234567 1,0:10234567 2,0:10234567 3,0:10234567 "
       "2,0:10234567 1,0:10234567 2,2:01234567 3,2:01234567 3,2:01234567 3,2:01234567 "
       "2,2:01234567 "},
      {{3, 1, 3, 0, 3, 2, 3, 1},
       "3,0:31303231 7,3:01333231 3,0:01313233 1,0:11303233 7,0:11303233 6,0:11303233 "
       "5,0:11303233 4,0:11303233 3,0:11303233 2,0:10313233 2,0:10313233 1,0:10313233 "
       "4,2:01313233 7,4:01313233 3,2:01313233 4,2:01313233 7,2:01313233 5,2:01313233 "
       "6,2:01313233 6,2:01313233 3,2:01313233 5,3:01133233 3,2:01123333 3,2:01213333 "
       "4,2:01213333 5,2:01213333 4,2:01213333 3,2:01213333 4,4:01123333 5,4:01123333 "
       "5,4:01123333 5,4:01123333 "},
      {{7, 6, 5, 4, 3, 2, 1, 0},
       "3,0:76543210 7,3:46573210 3,0:46503217 1,0:46503217 7,0:46503217 6,0:46503217 "
       "2,0:41503267 5,0:41503267 3,0:41203567 4,0:41203567 5,0:41203567 4,0:41203567 "
       "6,5:31204567 7,6:31204567 6,5:31204657 7,5:31204657 7,5:31204657 6,5:31204657 "
       "1,0:31204567 3,1:13204567 1,0:10234567 1,0:10234567 2,0:10234567 3,0:10234567 "
       "2,0:10234567 1,0:10234567 2,2:01234567 3,2:01234567 3,2:01234567 3,2:01234567 "
       "2,2:01234567 "},
      {{0, 1, 2, 3, 4, 3, 2, 1, 0},
       "4,0:012343210 8,4:012343210 4,0:012303214 1,0:012303214 8,0:012303214 "
       "7,0:012303214 6,0:012303214 5,0:012303214 4,0:012303214 2,0:002313214 "
       "3,0:002313214 2,0:002313214 1,0:002313214 5,2:002313214 8,5:002313214 "
       "3,2:003312214 8,2:003312214 7,2:003312214 4,2:003112234 5,2:003112234 "
       "6,2:003112234 7,2:003112234 6,2:003112234 7,7:002112334 8,7:002112334 "
       "8,7:002112334 8,7:002112334 7,7:002112334 3,2:002112334 5,3:001212334 "
       "3,2:002112334 4,2:002112334 5,2:002112334 5,2:002112334 3,2:002112334 "
       "4,3:001212334 3,2:001122334 3,2:001122334 4,2:001122334 3,2:001122334 "},
  };
  for (const auto& c : cases) {
    for (unsigned short size : {4, 8, 12, 16, 33}) {
      std::string input;
      for (uint32_t k : c.keys) input += char('0' + k);
      SCOPED_TRACE(input + " size " + std::to_string(size));
      RecordingArray a(c.keys.size(), size);
      for (unsigned i = 0; i < c.keys.size(); ++i) putKey(a, i, c.keys[i]);
      std::string trace;
      a.trace = &trace;
      a.qsort();
      EXPECT_EQ(trace, c.trace);
      std::vector<uint32_t> sorted = c.keys;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(keys(a), sorted);
    }
  }
}

// Ordered input used to cost a number of comparisons that grows with the square
// of the length; the median-of-three pivot keeps it near n log n.
TEST(OkArrayTest, OrderedInputCostsAboutNLogNComparisons) {
  const unsigned n = 4096;
  for (const char* order : {"sorted", "reversed", "equal"}) {
    SCOPED_TRACE(order);
    std::vector<uint32_t> input = sortInput(order, n);
    RecordingArray a(n);
    for (unsigned i = 0; i < n; ++i) putKey(a, i, input[i]);
    a.qsort();
    // For n=4096 the bound is 3 × 4096 × 12 comparisons, 12 being log2 of n.
    EXPECT_LT(a.comparisons, 3ul * n * 12);
  }
}

// Descending input used to recurse about n/2 deep and overflow the stack.
TEST(OkArrayTest, LongDescendingSortCompletesWithShallowRecursion) {
  const unsigned n = 200000;
  RecordingArray a(n);
  for (unsigned i = 0; i < n; ++i) putKey(a, i, n - i);
  // The frame of this test, compared with the lowest frame reached during sorting, gives the stack
  // depth the sort used.
  uintptr_t top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  a.qsort();
  std::vector<uint32_t> k = keys(a);
  ASSERT_EQ(k.size(), n);
  EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
  EXPECT_EQ(k.front(), 1u);
  // log2(200000) is about 18 levels; a few hundred bytes each at most.
  EXPECT_LT(top - a.lowestFrame, 64u * 1024);
}

// Sorting elements 1 to 3 turns 8,7,6 into 6,7,8 and leaves both ends in place. A zero-length
// range past the end, or a single element, changes nothing. An empty array makes no comparison.
TEST(OkArrayTest, SortRangeTouchesOnlyTheRange) {
  RecordingArray a(5);
  const uint32_t input[] = {9, 8, 7, 6, 5};
  for (unsigned i = 0; i < 5; ++i) putKey(a, i, input[i]);
  a.qsort(1, 3);
  EXPECT_EQ(keys(a), (std::vector<uint32_t>{9, 6, 7, 8, 5}));
  a.qsort(9, 0);
  a.qsort(4, 1);
  EXPECT_EQ(keys(a), (std::vector<uint32_t>{9, 6, 7, 8, 5}));
  RecordingArray empty;
  empty.qsort();
  EXPECT_EQ(empty.comparisons, 0u);
}

// Sizes around and above 1024 bytes, checked through the keys for torn elements.
TEST(OkArrayTest, SwapLargeElements) {
  for (unsigned short size : {1024, 1025, 4000}) {
    SCOPED_TRACE(size);
    RecordingArray a(3, size);
    for (unsigned i = 0; i < 3; ++i) putKey(a, i, i + 1);
    a.swap(0, 2);
    EXPECT_EQ(keys(a), (std::vector<uint32_t>{3, 2, 1}));
  }
}

// Every always-on check names its condition and the unit.
std::string report(const char* condition) {
  // EXPECT_DEATH takes a regular expression, so + * ( ) are escaped. For example, start+length <=
  // num becomes start\+length <= num.
  std::string escaped;
  for (const char* p = condition; *p; ++p) {
    if (strchr("+*()", *p)) escaped += '\\';
    escaped += *p;
  }
  // The check's message names the OkArray unit and a line number before the condition.
  return "OkArray:[0-9]+: .*Assertion `" + escaped + "' failed";
}

TEST(OkArrayDeathTest, PreconditionsStopTheProgram) {
  RecordingArray a{W, X, Y, Z, W};
  RecordingArray wide(1, 8);
  RecordingArray emptyWide(0, 8);
  int v = W;
  EXPECT_DEATH(a.append(emptyWide), report("elementsize == a.elementsize"));
  EXPECT_DEATH(a.insert(wide, 0), report("elementsize == a.elementsize"));
  EXPECT_DEATH(a.insert(&v, 6), report("posn <= num"));
  EXPECT_DEATH(a.insert(a, 6), report("posn <= num"));
  EXPECT_DEATH(a.remove(4, 2), report("start+length <= num"));
  EXPECT_DEATH(a.remove(UINT_MAX, 2), report("start+length <= num"));
  EXPECT_DEATH(a.raw_extract(3, 3), report("start+len<=num"));
  EXPECT_DEATH(a.raw_cut(1, UINT_MAX), report("start+len <= num"));
  EXPECT_DEATH(a.raw_head(6), report("len <= num"));
  EXPECT_DEATH(a.raw_tail(6), report("len <= num"));
  EXPECT_DEATH(a.qsort(2, 4), report("posn+len <= num"));
  EXPECT_DEATH(a.qsortInternal(0, 5, &v), report("k<=length()"));
  EXPECT_DEATH(a.find(&v, 6), report("start*elementsize <= num"));
  // UINT_MAX elements of 4 bytes cannot be counted in an unsigned byte total.
  EXPECT_DEATH(a.setMaxLength(UINT_MAX), report("bytes <= UINT_MAX"));
  // An element size of 0 stops the program in the constructor.
  EXPECT_DEATH(RecordingArray(0, 0), report("elementsize != 0"));
  EXPECT_DEATH(
      {
        a.breakCountInvariant();
        a.append(&v);
      },
      report("num<=maxi"));
}

}  // namespace
