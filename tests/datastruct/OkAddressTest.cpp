/*
 * Checks OkAddress as an unsigned number that converts to void*. It tests that the default value
 * is null, that arithmetic with unsigned short, unsigned and unsigned long counts gives a new
 * address and leaves the operand unchanged, and that compound assignment changes the address in
 * place. It also tests that comparisons order addresses as unsigned values and give exactly 1 or
 * 0, and that arithmetic wraps at both ends of the range. Addresses come from a stack buffer, or
 * from raw integers through at() when a test needs values near the ends of the range.
 */
#include <gtest/gtest.h>
#include <stdint.h>

#include "datastruct/OkAddress.h"

namespace {

// Turns a plain number into an address, so tests can place addresses at the ends of the range
// without any memory behind them.
void* at(uintptr_t n) { return reinterpret_cast<void*>(n); }

TEST(OkAddressTest, DefaultIsNullAndEqualToAnotherDefault) {
  OkAddress a;
  OkAddress b;
  EXPECT_EQ(static_cast<void*>(a), nullptr);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(a <= b);
  EXPECT_TRUE(a >= b);
}

TEST(OkAddressTest, ArithmeticReturnsNewAddressAndLeavesOperandAlone) {
  char buffer[16];
  OkAddress a(buffer);
  EXPECT_TRUE(a + 4u > a);
  EXPECT_TRUE(a + 4u - 4u == a);
  EXPECT_EQ(static_cast<void*>(a + 4u), buffer + 4);
  EXPECT_EQ(static_cast<void*>(a + 4ul - 1ul), buffer + 3);
  EXPECT_EQ(static_cast<void*>(a + static_cast<unsigned short>(2)), buffer + 2);
  EXPECT_EQ(static_cast<void*>(a + 8u - static_cast<unsigned short>(3)), buffer + 5);
  EXPECT_EQ(static_cast<void*>(a), buffer);
}

TEST(OkAddressTest, CompoundAssignmentMovesInPlace) {
  char buffer[16];
  OkAddress a(buffer);
  a += static_cast<unsigned short>(3);
  EXPECT_EQ(static_cast<void*>(a), buffer + 3);
  a -= static_cast<unsigned short>(3);
  EXPECT_EQ(static_cast<void*>(a), buffer);
  a += 10u;
  a -= 2ul;
  EXPECT_EQ(static_cast<void*>(a), buffer + 8);
  a += 1ul;
  a -= 9u;
  EXPECT_EQ(static_cast<void*>(a), buffer);
}

// The count 65535 held in an unsigned short must widen to 65535, not to -1: 0x10000 + 65535 gives
// 0x1FFFF and 0x10000 - 65535 gives 1.
TEST(OkAddressTest, ShortCountWidensWithoutSign) {
  OkAddress a(at(0x10000));
  unsigned short n = 65535;
  EXPECT_EQ(static_cast<void*>(a + n), at(0x10000 + 65535));
  EXPECT_EQ(static_cast<void*>(a - n), at(0x10000 - 65535));
  a += n;
  EXPECT_EQ(static_cast<void*>(a), at(0x10000 + 65535));
}

TEST(OkAddressTest, ComparesAsUnsignedNumbers) {
  OkAddress low(at(0x1000));
  // All ones minus 0xfff has the top bit set, so a signed comparison would put it below low.
  OkAddress high(at(~static_cast<uintptr_t>(0) - 0xfff));
  EXPECT_TRUE(high > low);
  EXPECT_TRUE(high >= low);
  EXPECT_TRUE(low < high);
  EXPECT_TRUE(low <= high);
  EXPECT_FALSE(high < low);
  EXPECT_FALSE(high <= low);
  EXPECT_TRUE(high != low);
  EXPECT_FALSE(high == low);
}

// All ones plus 1 wraps to null, and null minus 1 wraps back to all ones.
TEST(OkAddressTest, ArithmeticWrapsAround) {
  OkAddress top(at(~static_cast<uintptr_t>(0)));
  EXPECT_EQ(static_cast<void*>(top + 1u), nullptr);
  EXPECT_TRUE(OkAddress() - 1ul == top);
}

// The results are compared with the ints 1 and 0, so any other nonzero value for true fails.
TEST(OkAddressTest, ComparisonResultsAreOneOrZero) {
  char buffer[2];
  OkAddress a(buffer);
  OkAddress b(buffer + 1);
  EXPECT_EQ(a < b, 1);
  EXPECT_EQ(a > b, 0);
  EXPECT_EQ(a == a, 1);
}

}  // namespace
