/*
 * Tests the literal byte-string pattern, which searches with a 256-entry shift table indexed by
 * byte. Searches run over heap buffers of exactly len bytes, so a sanitizer catches any read past
 * the end. A subclass exposes the table so its values can be checked directly. A randomized test
 * compares results with memmem over small and full alphabets, often cutting the needle from the
 * buffer to force hits. Copies are deep, and assignment is ruled out at compile time.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "datastruct/OkSLinearPat.h"
#include "datastruct/OkStr.h"
#include "tests/datastruct/PatternSearch.h"

static_assert(std::is_copy_constructible_v<OkSLinearPat>, "copies are deep");
static_assert(!std::is_copy_assignable_v<OkSLinearPat>, "a pattern is fixed for its lifetime");

namespace {

// Searches a heap block of exactly `bytes.size()` bytes, so that the address
// sanitizer reports any read beyond `len`.
Found search(OkTextPat& pattern, const std::string& bytes) {
  const unsigned len = static_cast<unsigned>(bytes.size());
  // Holds exactly len bytes with no terminator, so any read past len goes outside the block.
  std::unique_ptr<char[]> buf(new char[len]);
  std::memcpy(buf.get(), bytes.data(), len);
  return searchAll(pattern, buf.get(), len);
}

// Shows the shift table to the tests.
class SkipTable : public OkSLinearPat {
 public:
  using OkSLinearPat::OkSLinearPat;
  // Indexes with the unsigned byte, so high bytes such as 0xff map to entries 128 to 255.
  uint32_t shift(unsigned char c) const { return skip[c]; }
};

TEST(OkSLinearPat, FindsTheLeftmostOccurrenceWithinLen) {
  struct Case {
    std::string pattern;
    unsigned patternLen;  // as given to the constructor; 0 takes strlen
    std::string buffer;
    int start;
    int end;
  };
  // A patternLen of 0 takes strlen, so patterns containing NUL pass their length explicitly. The
  // leftmost hit wins: aaa in aabaaaa is at 3..6, not 4..7. An empty pattern matches at 0 with end
  // 0, even in an empty buffer.
  const Case cases[] = {
      {"abc", 0, "xxabcxxabc", 2, 5},
      {"abc", 0, "abc", 0, 3},
      {"abc", 0, "ab", -1, 0},
      {"abc", 0, "", -1, 0},
      {"abc", 0, "xyzzyxabc", 6, 9},
      {"abc", 0, "ABC", -1, 0},
      {"b", 0, "aab", 2, 3},
      {"abab", 0, "aabababx", 1, 5},
      {"aaa", 0, "aabaaaa", 3, 6},
      {"", 0, "abc", 0, 0},
      {"", 0, "", 0, 0},
      {std::string("a\0b", 3), 3, std::string("xa\0a\0b", 6), 3, 6},
      {std::string("\0", 1), 1, std::string("ab\0", 3), 2, 3},
      {"\xff\x80", 0, "\x80\xff\x7f\xff\x80", 3, 5},
      {"\x80x", 0, "x\x80\x80x", 2, 4},
      // The constructor stops at the NUL when no length is given.
      {std::string("ab\0zz", 5), 0, "xab", 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("pattern \"" + c.pattern + "\" in \"" + c.buffer + "\"");
    OkSLinearPat pattern(c.pattern.data(), c.patternLen);
    expectFound(search(pattern, c.buffer), c.start, c.end);
  }
}

TEST(OkSLinearPat, NeverReadsBeyondLen) {
  OkSLinearPat pattern("abc", 0);
  char buf[] = "xxabc";
  // With len 4 the search sees only xxab, so it finds nothing: -1, with an end of 0.
  EXPECT_EQ(pattern.findBuffer(buf, 4), -1);
  EXPECT_EQ(pattern.findEndBuffer(buf, 4), 0);
  EXPECT_EQ(pattern.findBuffer(buf, 5), 2);
  // A null buffer with length 0 gives -1 without being read.
  EXPECT_EQ(pattern.findBuffer(nullptr, 0), -1);
  EXPECT_EQ(search(pattern, "xxab").start, -1);
}

TEST(OkSLinearPat, ShiftTableHoldsTheDistanceFromTheLastEarlierOccurrence) {
  struct Case {
    const char* pattern;
    std::vector<std::pair<unsigned char, uint32_t>> shifts;
    uint32_t others;
  };
  // Each byte except the last position gets the length minus 1 minus its last earlier index. In
  // abab, a was last at 2 (4-1-2=1) and b at 1 (2). Absent bytes get the full length, and an empty
  // pattern gives 0 everywhere.
  const Case cases[] = {
      {"abab", {{'a', 1}, {'b', 2}}, 4},
      {"b", {}, 1},
      {"", {}, 0},
      {"abcd", {{'a', 3}, {'b', 2}, {'c', 1}}, 4},
      {"\xff\x01x\xff", {{0xff, 3}, {0x01, 2}, {'x', 1}}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const SkipTable table(c.pattern, 0);
    for (unsigned byte = 0; byte < 256; ++byte) {
      uint32_t expected = c.others;
      for (const auto& [b, shift] : c.shifts) {
        if (b == byte) expected = shift;
      }
      EXPECT_EQ(table.shift(static_cast<unsigned char>(byte)), expected) << "byte " << byte;
    }
  }
}

TEST(OkSLinearPat, MatchesMemmemOnRandomBuffers) {
  // The fixed seed makes a failure reproducible from its round number.
  std::mt19937 random(20260612);
  // Small alphabets produce many partial matches, and 256 covers high bytes and NUL.
  const unsigned alphabets[] = {2, 4, 256};
  for (int round = 0; round < 20000; ++round) {
    const unsigned alphabet = alphabets[round % 3];
    std::uniform_int_distribution<unsigned> byte(0, alphabet - 1);
    std::string buffer(std::uniform_int_distribution<unsigned>(0, 200)(random), '\0');
    for (char& b : buffer) b = static_cast<char>(byte(random));
    std::string needle(std::uniform_int_distribution<unsigned>(0, 64)(random), '\0');
    // On even rounds the needle is cut from the buffer when it fits, which guarantees a hit.
    if (round % 2 == 0 && needle.size() <= buffer.size()) {
      const unsigned at = std::uniform_int_distribution<unsigned>(
          0, static_cast<unsigned>(buffer.size() - needle.size()))(random);
      needle = buffer.substr(at, needle.size());
    } else {
      for (char& b : needle) b = static_cast<char>(byte(random));
    }

    const void* hit = memmem(buffer.data(), buffer.size(), needle.data(), needle.size());
    const int start =
        hit == nullptr ? -1 : static_cast<int>(static_cast<const char*>(hit) - buffer.data());
    // No hit gives end 0, matching the class's convention.
    const int end = hit == nullptr ? 0 : start + static_cast<int>(needle.size());

    OkSLinearPat pattern(needle.empty() ? "" : needle.data(), static_cast<unsigned>(needle.size()));
    const Found found = search(pattern, buffer);
    // For a literal pattern the bracket ends must agree with the match ends.
    if (found.start != start || found.end != end || found.bracketStart != start ||
        found.bracketEnd != end) {
      ADD_FAILURE() << "round " << round << ": needle of " << needle.size() << " bytes in "
                    << buffer.size() << " bytes: expected " << start << ".." << end << ", got "
                    << found.start << ".." << found.end << " and " << found.bracketStart << ".."
                    << found.bracketEnd;
      // Stops at the first mismatch rather than reporting every later round.
      return;
    }
  }
}

TEST(OkSLinearPat, TakesTheCharactersOfAStringWithoutItsTerminator) {
  // Built from an OkStr, the pattern takes its characters, including any embedded NUL, but not its
  // terminator.
  OkSLinearPat plain{OkStr("abc")};
  expectFound(search(plain, "xxabcxxabc"), 2, 5);

  OkSLinearPat withNul{OkStr("a\0b", 3)};
  // The 3-byte pattern a\0b is found at 2..5; the a\0 at 0 does not continue into b.
  expectFound(search(withNul, std::string("a\0a\0b", 5)), 2, 5);

  OkSLinearPat empty{OkStr()};
  expectFound(search(empty, "abc"), 0, 0);
}

TEST(OkSLinearPat, CopyOwnsItsOwnPattern) {
  auto original = std::make_unique<OkSLinearPat>("abab", 0);
  OkSLinearPat copy(*original);
  original.reset();
  expectFound(search(copy, "aabababx"), 1, 5);

  OkSLinearPat empty("", 0);
  OkSLinearPat emptyCopy(empty);
  expectFound(search(emptyCopy, "abc"), 0, 0);
}

TEST(OkSLinearPat, ReleasedThroughTheInterface) {
  std::unique_ptr<OkTextPat> pattern = std::make_unique<OkSLinearPat>("bc", 0);
  expectFound(search(*pattern, "abc"), 1, 3);
}

// The ends are computed from findBuffer as dispatched, so a derived search
// moves them too.
TEST(OkSLinearPat, EndsFollowAnOverridingFindBuffer) {
  class SecondHalfOnly : public OkSLinearPat {
   public:
    using OkSLinearPat::OkSLinearPat;
    int findBuffer(char* buf, unsigned len) override {
      // Searches only the second half, then shifts the index back into whole-buffer terms: in
      // abxxab (len 6), xab is searched from offset 3, the hit at 1 becomes 4, and negative
      // results pass through unchanged.
      const int found = OkSLinearPat::findBuffer(buf + len / 2, len - len / 2);
      return found < 0 ? found : found + static_cast<int>(len / 2);
    }
  };
  SecondHalfOnly pattern("ab", 0);
  // The ab at 0 is skipped, and end 6 follows from the overriding search.
  expectFound(search(pattern, "abxxab"), 4, 6);
}

}  // namespace
