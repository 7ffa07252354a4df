/*
 * Checks which strings an OkStrArray constructs, copies, destroys and compares, by watching its
 * element hooks. CountingStrArray logs each hook call into a StringLog owned by the test and then
 * forwards the call to OkStrArray. Each test runs an array operation and then compares the log, or
 * the array's texts, with the exact strings expected. ExposedStrArray opens up the protected copy
 * hook and the capacity so overlap and sizing can be checked directly. Death tests pin the
 * assertion text of the bounds preconditions.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "datastruct/OkStrArray.h"

namespace {

// Builds the std::string from length() rather than the terminating NUL, so inner NUL bytes stay in
// what the tests compare.
std::string text(const OkStr& s) { return std::string(static_cast<const char*>(s), s.length()); }

// What the element hooks did, string by string.
struct StringLog {
  // Counts elements, not bytes: the hook's byte count is divided by sizeof(OkStr).
  unsigned created = 0;
  std::vector<std::string> copied;
  std::vector<std::string> destroyed;
  unsigned long compared = 0;
  // Resets every member at once by assigning a fresh log.
  void clear() { *this = StringLog(); }
};

// Forwards every hook to OkStrArray after recording which strings it touched,
// so the tests see exactly which strings the array constructs and destroys.
class CountingStrArray : public OkStrArray {
 public:
  // The log is held by reference, so it must outlive the array; the destructor still writes to it.
  explicit CountingStrArray(StringLog& log) : log(log) {}
  CountingStrArray(StringLog& log, unsigned count) : OkStrArray(count), log(log) {}
  CountingStrArray(StringLog& log, std::initializer_list<const char*> texts) : log(log) {
    for (const char* t : texts) append(t);
    // Clears the log after filling, so later checks see only the operation under test and not
    // these appends.
    log.clear();
  }
  // Destroys the strings through the counting hook; OkStrArray's destructor
  // then finds none left.
  ~CountingStrArray() override { resize(0); }

 protected:
  // Growing from 3 to 5 strings passes 2*sizeof(OkStr) bytes, which adds 2 here.
  void createElements(void* place, unsigned bytes) override {
    log.created += bytes / sizeof(OkStr);
    OkStrArray::createElements(place, bytes);
  }
  // Records the texts before forwarding, because they cannot be read once the base hook has
  // destroyed them.
  void destroyElements(void* place, unsigned bytes) override {
    const OkStr* s = static_cast<const OkStr*>(place);
    for (unsigned k = 0; k < bytes / sizeof(OkStr); ++k) log.destroyed.push_back(text(s[k]));
    OkStrArray::destroyElements(place, bytes);
  }
  // Logs the source texts before the base hook copies them; the method is const but can still
  // write the log through the reference.
  void copyElements(const void* from, void* to, unsigned bytes) const override {
    const OkStr* s = static_cast<const OkStr*>(from);
    for (unsigned k = 0; k < bytes / sizeof(OkStr); ++k) log.copied.push_back(text(s[k]));
    OkStrArray::copyElements(from, to, bytes);
  }
  // Counts calls so the sort test can show that ordering goes through this hook.
  int compareElements(const void* left, const void* right) const override {
    ++log.compared;
    return OkStrArray::compareElements(left, right);
  }

 private:
  StringLog& log;
};

// Reaches the protected copy hook and the capacity.
class ExposedStrArray : public OkStrArray {
 public:
  ExposedStrArray() = default;
  explicit ExposedStrArray(const OkStrArray& a) : OkStrArray(a) {}
  // Divides maxi by elementsize to give the capacity as a number of strings.
  unsigned capacity() const { return maxi / elementsize; }
  void copy(const OkStr* from, OkStr* to, unsigned count) const {
    // The hook takes bytes, so the string count is scaled by sizeof(OkStr).
    copyElements(from, to, count * sizeof(OkStr));
  }
};

std::vector<std::string> texts(const OkStrArray& a) {
  std::vector<std::string> v;
  for (unsigned i = 0; i < a.length(); ++i) v.push_back(text(a.at(i)));
  return v;
}

using Texts = std::vector<std::string>;

// Long enough that every string owns a heap buffer, so a lost, doubled or
// stale string shows under the sanitizers and valgrind.
const char* const W = "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww";
const char* const X = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
const char* const Y = "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy";
const char* const Z = "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz";

// An empty array owns no block, so raw_copy gives null for it and for its copy.
TEST(OkStrArrayTest, EmptyArrayHasNoStorage) {
  OkStrArray a;
  EXPECT_EQ(a.length(), 0u);
  EXPECT_EQ(a.raw_copy(), nullptr);
  EXPECT_STREQ(a.className(), "ARRAY");
  OkStrArray copy(a);
  EXPECT_EQ(copy.length(), 0u);
  EXPECT_EQ(copy.raw_copy(), nullptr);
}

TEST(OkStrArrayTest, CountConstructorMakesEmptyStrings) {
  StringLog log;
  {
    CountingStrArray a(log, 3);
    EXPECT_EQ(texts(a), (Texts{"", "", ""}));
    a.at(1) = X;
    EXPECT_EQ(texts(a), (Texts{"", X, ""}));
  }
  // Leaving the block destroys all three strings in index order, the edited one included.
  EXPECT_EQ(log.destroyed, (Texts{"", X, ""}));
}

// Nine appends and one front insert: each string should be copied exactly once, when it is added.
// Growing the block and shifting for the insert must move strings without the copy hook, and
// createElements must never run.
TEST(OkStrArrayTest, GrowthMovesStringsWithoutCopying) {
  StringLog log;
  Texts appended;
  {
    CountingStrArray a(log);
    for (int i = 0; i < 9; ++i) {
      appended.push_back(std::string(40, char('a' + i)));
      a.append(appended.back().c_str());
    }
    a.insert(OkStr("first"), 0);
    Texts copies = appended;
    copies.push_back("first");
    EXPECT_EQ(log.copied, copies);
    EXPECT_TRUE(log.destroyed.empty());
    EXPECT_EQ(log.created, 0u);
  }
  Texts all = appended;
  all.insert(all.begin(), "first");
  // Destruction runs in index order, so "first", now at index 0, comes before the appended
  // strings.
  EXPECT_EQ(log.destroyed, all);
}

// Removing index 0 destroys only W; X and Y slide down without going through the copy hook.
TEST(OkStrArrayTest, RemoveDestroysExactlyTheRemovedStrings) {
  StringLog log;
  CountingStrArray a(log, {W, X, Y});
  a.remove(0, 1);
  EXPECT_EQ(log.destroyed, (Texts{W}));
  EXPECT_TRUE(log.copied.empty());
  EXPECT_EQ(texts(a), (Texts{X, Y}));
}

// resize(5) creates just the two new empty strings. resize(1) then destroys the four strings above
// index 0, in order.
TEST(OkStrArrayTest, ResizeCreatesAndDestroysOnlyTheChangedStrings) {
  StringLog log;
  CountingStrArray a(log, {W, X, Y});
  a.resize(5);
  EXPECT_EQ(log.created, 2u);
  EXPECT_EQ(texts(a), (Texts{W, X, Y, "", ""}));
  a.resize(1);
  EXPECT_EQ(log.destroyed, (Texts{X, Y, "", ""}));
  EXPECT_EQ(texts(a), (Texts{W}));
  EXPECT_TRUE(log.copied.empty());
}

// Copy construction copies through a's hook. It sizes b to the two strings held, not to a's
// maximum length of 10. After the third append b's capacity is 6.
TEST(OkStrArrayTest, CopyIsIndependentAndCopiesWithTheSourceHook) {
  StringLog log;
  CountingStrArray a(log, {"one", "two"});
  a.setMaxLength(10);
  ExposedStrArray b(a);
  EXPECT_EQ(log.copied, (Texts{"one", "two"}));
  EXPECT_EQ(b.capacity(), 2u);
  b.at(0) = "changed";
  EXPECT_EQ(texts(a), (Texts{"one", "two"}));
  b.append("three");
  EXPECT_EQ(texts(b), (Texts{"changed", "two", "three"}));
  EXPECT_EQ(b.capacity(), 6u);
}

// Inserting an array into itself copies onto a destination above the source;
// the hook must be just as safe with the destination below it. The source slots
// hold byte duplicates of strings owned elsewhere, as the array's own moves
// leave them, and the destination slots are raw memory.
TEST(OkStrArrayTest, CopyHookHandlesOverlapInBothDirections) {
  struct Case {
    const char* name;
    unsigned from;
    unsigned to;
  };
  // Shifting by one slot up and by one slot down means three of the four slots overlap in each
  // case.
  const Case cases[] = {{"destination above", 0, 1}, {"destination below", 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OkStrArray owner;
    for (const char* t : {W, X, Y, Z}) owner.append(t);
    // Five slots leave room for four strings moved by one slot in either direction.
    alignas(OkStr) unsigned char raw[5 * sizeof(OkStr)];
    OkStr* slots = static_cast<OkStr*>(static_cast<void*>(raw));
    // Places byte duplicates of owner's four strings at slot `from`; owner still owns the
    // originals.
    memcpy(raw + c.from * sizeof(OkStr), owner[0], 4 * sizeof(OkStr));
    ExposedStrArray().copy(slots + c.from, slots + c.to, 4);
    Texts copied;
    for (unsigned k = 0; k < 4; ++k) copied.push_back(text(slots[c.to + k]));
    EXPECT_EQ(copied, (Texts{W, X, Y, Z}));
    // The raw storage runs no destructors, so each copy is destroyed by hand; owner then destroys
    // its own strings.
    for (unsigned k = 0; k < 4; ++k) slots[c.to + k].~OkStr();
  }
}

TEST(OkStrArrayTest, AssignmentCopiesDeeply) {
  OkStrArray a;
  a.append(W);
  a.append(X);
  OkStrArray b;
  b.append(Z);
  b = a;
  a.at(0) = Y;
  EXPECT_EQ(texts(b), (Texts{W, X}));
  const OkStrArray& same = b;
  // Self-assignment goes through a const reference and must leave both strings intact.
  b = same;
  EXPECT_EQ(texts(b), (Texts{W, X}));
  b = OkStrArray();
  EXPECT_EQ(b.length(), 0u);
}

// For each piece, `copies` says whether the copy hook should see the piece's strings. cut moves
// its strings out instead of copying them, and empty pieces copy nothing.
TEST(OkStrArrayTest, PiecesOwnTheirStrings) {
  struct Case {
    const char* name;
    OkStrArray (*take)(OkStrArray&);
    Texts piece;
    Texts left;
    bool copies;
  };
  const Case cases[] = {
      {"extract(1,2)", [](OkStrArray& a) { return a.extract(1, 2); }, {X, Y}, {W, X, Y, Z}, true},
      {"cut(1,2)", [](OkStrArray& a) { return a.cut(1, 2); }, {X, Y}, {W, Z}, false},
      {"head(2)", [](OkStrArray& a) { return a.head(2); }, {W, X}, {W, X, Y, Z}, true},
      {"tail(2)", [](OkStrArray& a) { return a.tail(2); }, {Y, Z}, {W, X, Y, Z}, true},
      {"head(0)", [](OkStrArray& a) { return a.head(0); }, {}, {W, X, Y, Z}, false},
      {"cut(0,0)", [](OkStrArray& a) { return a.cut(0, 0); }, {}, {W, X, Y, Z}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringLog log;
    CountingStrArray a(log, {W, X, Y, Z});
    OkStrArray piece = c.take(a);
    EXPECT_EQ(texts(piece), c.piece);
    EXPECT_EQ(texts(a), c.left);
    EXPECT_EQ(log.copied, c.copies ? c.piece : Texts{});
    EXPECT_TRUE(log.destroyed.empty());
    // Editing the piece must leave the source untouched, which shows that the piece owns its
    // strings.
    if (piece.length() != 0) piece.at(0) = "edited";
    EXPECT_EQ(texts(a), c.left);
  }
}

TEST(OkStrArrayTest, ArrayIntoItself) {
  struct Case {
    int posn;  // -1: append
    Texts result;
  };
  // Position 1 gives W, then the whole original W X Y Z, then the remaining X Y Z.
  const Case cases[] = {
      {-1, {W, X, Y, Z, W, X, Y, Z}}, {0, {W, X, Y, Z, W, X, Y, Z}}, {1, {W, W, X, Y, Z, X, Y, Z}},
      {2, {W, X, W, X, Y, Z, Y, Z}},  {3, {W, X, Y, W, X, Y, Z, Z}}, {4, {W, X, Y, Z, W, X, Y, Z}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.posn);
    StringLog log;
    {
      CountingStrArray a(log, {W, X, Y, Z});
      if (c.posn < 0) {
        a.append(a);
      } else {
        a.insert(a, c.posn);
      }
      EXPECT_EQ(texts(a), c.result);
      // Whatever the position, the hook copies each source string exactly once.
      EXPECT_EQ(log.copied, (Texts{W, X, Y, Z}));
    }
    Texts destroyed = log.destroyed;
    Texts result = c.result;
    // The order of destruction is not fixed here, so both lists are sorted. Each of the eight
    // strings must then be destroyed exactly once.
    std::sort(destroyed.begin(), destroyed.end());
    std::sort(result.begin(), result.end());
    EXPECT_EQ(destroyed, result);
  }
}

TEST(OkStrArrayTest, StringOfTheArrayItselfSurvivesGrowth) {
  OkStrArray a;
  a.append(W);
  a.append(X);
  // With the maximum at the current length, appending must grow the block while its argument still
  // refers to element 0 of that block.
  a.setMaxLength(2);
  a.append(a.at(0));
  EXPECT_EQ(texts(a), (Texts{W, X, W}));
  a.setMaxLength(3);
  a.insert(a.at(1), 0);
  EXPECT_EQ(texts(a), (Texts{X, W, X, W}));
}

// find returns the index of the first equal string at or after the start, or -1. It accepts an
// OkStr, a text or an element pointer.
TEST(OkStrArrayTest, SortsAndFindsByContent) {
  OkStrArray a;
  for (const char* t : {"pear", "apple", "fig"}) a.append(t);
  a.qsort();
  EXPECT_EQ(texts(a), (Texts{"apple", "fig", "pear"}));
  OkStr fig("fig");
  EXPECT_EQ(a.find(fig, 0), 1);
  EXPECT_EQ(a.find("pear", 0), 2);
  EXPECT_EQ(a.find("pear", 3), -1);
  EXPECT_EQ(a.find("plum", 0), -1);
  EXPECT_EQ(a.find(&fig, 0), 1);
}

TEST(OkStrArrayTest, SortsManyStringsWithoutCopying) {
  StringLog log;
  CountingStrArray a(log);
  Texts expected;
  // A fixed seed makes the 3000 strings, and so the test, repeat exactly.
  std::mt19937 random(7);
  for (int i = 0; i < 3000; ++i) {
    // Values modulo 1000 give many duplicate strings, so equal keys are sorted too.
    expected.push_back(std::to_string(random() % 1000) + std::string(20, 'x'));
    a.append(expected.back().c_str());
  }
  log.clear();
  a.qsort();
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(texts(a), expected);
  // Sorting must rearrange strings without copying or destroying any, yet it must compare them
  // through the hook.
  EXPECT_TRUE(log.copied.empty());
  EXPECT_TRUE(log.destroyed.empty());
  EXPECT_GT(log.compared, 0u);
}

TEST(OkStrArrayTest, TextFormsAreNotTakenForElementAddresses) {
  OkStrArray a;
  a.append("b");
  a.insert("a", 0);
  char buffer[] = "c";
  // A char array decays to char*; it must still be treated as text, not as an element pointer like
  // &fig above.
  a.append(buffer);
  EXPECT_EQ(texts(a), (Texts{"a", "b", "c"}));
  EXPECT_EQ(a.find(buffer, 0), 2);
}

TEST(OkStrArrayTest, AdoptsARawBlockOfStrings) {
  OkStrArray a;
  a.append(W);
  a.append(X);
  // The arguments are the element size, the byte count and the block. Because raw_copy hands over
  // a copy, b keeps W and X after a changes.
  OkStrArray b(sizeof(OkStr), 2 * sizeof(OkStr), a.raw_copy());
  a.at(0) = Y;
  EXPECT_EQ(texts(b), (Texts{W, X}));
}

TEST(OkStrArrayDeathTest, PreconditionsNameTheCondition) {
  OkStrArray a;
  a.append(W);
  // Each message must name the source file and the failed condition.
  EXPECT_DEATH(a.at(1), "OkStrArray:[0-9]+: .*Assertion `index < length\\(\\)' failed");
  EXPECT_DEATH(a.head(2), "OkArray:[0-9]+: .*Assertion `len <= num' failed");
  EXPECT_DEATH(a.insert(X, 2), "OkArray:[0-9]+: .*Assertion `posn <= num' failed");
  EXPECT_DEATH(a.cut(1, 1), "OkArray:[0-9]+: .*Assertion `start\\+len <= num' failed");
}

}  // namespace
