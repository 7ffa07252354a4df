/*
 * Tests the kit's allocation wrappers and checks that every place taking memory stops the program
 * when a request fails. The heapwatch helper counts live heap blocks, so tests can see that
 * wrapper blocks are released by plain free and that zero-size requests leave nothing behind.
 * failNextRequest makes a chosen upcoming heap request fail. Each death case calls it just before
 * the allocation it targets. The expected message names the unit that made the request.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "datastruct/OkIntArray.h"
#include "datastruct/OkMemory.h"
#include "datastruct/OkRegEx.h"
#include "datastruct/OkSLinearPat.h"
#include "datastruct/OkStr.h"
#include "datastruct/OkStrArray.h"
#include "tests/datastruct/HeapWatch.h"

namespace {

TEST(OkMemory, BlocksAreUsableAndReleasedWithFree) {
  const long before = heapwatch::liveBlocks();
  // Each wrapper takes a unit name, which appears in the out-of-memory assertion.
  char* block = static_cast<char*>(okAllocate(5, "OkTest"));
  memcpy(block, "abcd", 5);
  // Reallocation keeps the first 5 bytes, so the string survives the growth to 9.
  block = static_cast<char*>(okReallocate(block, 9, "OkTest"));
  EXPECT_STREQ(block, "abcd");
  unsigned char* zeroed = static_cast<unsigned char*>(okAllocateZeroed(64, "OkTest"));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(zeroed[i], 0) << i;
  char* copy = okDuplicate("text", "OkTest");
  EXPECT_STREQ(copy, "text");
  // Three blocks are live: the reallocated block, the zeroed one and the duplicate.
  EXPECT_EQ(heapwatch::liveBlocks(), before + 3);
  free(copy);
  free(zeroed);
  free(block);
  EXPECT_EQ(heapwatch::liveBlocks(), before);
}

TEST(OkMemory, ZeroBytesGiveNullAndReleaseTheBlock) {
  const long before = heapwatch::liveBlocks();
  // Zero-byte requests return null instead of a block and add nothing to the live count.
  EXPECT_EQ(okAllocate(0, "OkTest"), nullptr);
  EXPECT_EQ(okAllocateZeroed(0, "OkTest"), nullptr);
  void* block = okAllocate(16, "OkTest");
  // Reallocating to 0 releases the block and returns null, so the count falls back to before.
  EXPECT_EQ(okReallocate(block, 0, "OkTest"), nullptr);
  EXPECT_EQ(heapwatch::liveBlocks(), before);
  // A null block passed to reallocate behaves as a fresh allocation.
  block = okReallocate(nullptr, 8, "OkTest");
  EXPECT_NE(block, nullptr);
  free(block);
}

TEST(OkMemory, OffsetWithinABlock) {
  char block[8] = {};
  // Gives p minus base when p lies in [base, base+size); one past the end, before the start, a
  // size of 0 and null all give -1.
  EXPECT_EQ(okOffsetWithin(block, block, 8), 0);
  EXPECT_EQ(okOffsetWithin(block + 7, block, 8), 7);
  EXPECT_EQ(okOffsetWithin(block + 8, block, 8), -1);
  EXPECT_EQ(okOffsetWithin(block, block + 1, 8), -1);
  EXPECT_EQ(okOffsetWithin(block, block, 0), -1);
  EXPECT_EQ(okOffsetWithin(nullptr, block, 8), -1);
}

std::string outOfMemory(const char* unit) {
  // The death-test pattern is the unit, a colon, a line number, then the assertion text.
  return std::string(unit) + ":[0-9]+: .*Assertion `out of memory' failed";
}

// Every place where the kit takes memory stops the program, naming the unit,
// when the heap is exhausted, instead of going on with a null block. Each case
// makes the request that matters fail.
TEST(OkMemoryDeathTest, ExhaustedHeapStopsTheProgram) {
  const struct {
    const char* name;
    const char* unit;
    void (*run)();
  } cases[] = {
      {"allocate", "OkTest",
       [] {
         heapwatch::failNextRequest();
         okAllocate(1, "OkTest");
       }},
      {"allocate zeroed", "OkTest",
       [] {
         heapwatch::failNextRequest();
         okAllocateZeroed(1, "OkTest");
       }},
      {"reallocate", "OkTest",
       [] {
         // The first allocation must succeed, so the failure is armed only after it.
         void* block = okAllocate(1, "OkTest");
         heapwatch::failNextRequest();
         okReallocate(block, 2, "OkTest");
       }},
      {"duplicate", "OkTest",
       [] {
         heapwatch::failNextRequest();
         okDuplicate("x", "OkTest");
       }},
      {"string from text", "OkStr",
       [] {
         heapwatch::failNextRequest();
         OkStr s("text");
       }},
      {"string append", "OkStr",
       [] {
         OkStr s("a");
         heapwatch::failNextRequest();
         s.append("bc");
       }},
      {"formatted string", "OkStr",
       [] {
         heapwatch::failNextRequest();
         OkStr s(const_cast<char*>("x"), "<%s>");
       }},
      {"long temporary", "OkTempStr",
       [] {
         // With 120 characters, s | s is long enough that the temporary for the joined text needs
         // heap memory.
         std::string text(120, 't');
         OkStr s(text.c_str());
         heapwatch::failNextRequest();
         OkStr joined = s | s;
       }},
      {"array of a count", "OkArray",
       [] {
         heapwatch::failNextRequest();
         OkIntArray a(3);
       }},
      {"array append", "OkArray",
       [] {
         OkIntArray a;
         heapwatch::failNextRequest();
         a.append(1);
       }},
      {"array reserve", "OkArray",
       [] {
         OkIntArray a;
         a.append(1);
         heapwatch::failNextRequest();
         a.setMaxLength(100);
       }},
      {"array copy", "OkArray",
       [] {
         OkStrArray a(2);
         heapwatch::failNextRequest();
         OkStrArray b(a);
       }},
      {"literal pattern", "OkSLinearPat",
       [] {
         heapwatch::failNextRequest();
         OkSLinearPat p("abc", 0);
       }},
      {"regular expression text", "OkRegEx",
       [] {
         heapwatch::failNextRequest();
         OkRegEx r("a+");
       }},
      {"regular expression compiled", "OkRegEx",
       [] {
         // The argument moves the failure past the request that copies the text, so it lands on
         // the compile step.
         heapwatch::failNextRequest(1);
         OkRegEx r("a+");
       }},
      {"regular expression search", "OkRegEx",
       [] {
         OkRegEx r("a+");
         char subject[] = "baa";
         heapwatch::failNextRequest();
         r.findBuffer(subject, 3);
       }},
  };
  // EXPECT_DEATH runs each case in a child process, so an armed failure never leaks into the next
  // case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.run(), outOfMemory(c.unit));
  }
}

}  // namespace
