// The 32-bit Arm division helpers, run here against the host's own division
// over the values where a bit-at-a-time divider goes wrong: divisors with
// the top bit set, dividends below the divisor, the extremes of each type.
#include <Uefi.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

extern "C" {
UINT64 __rt_udiv64(UINT64 Divisor, UINT64 Dividend);
INT64 __rt_sdiv64(INT64 Divisor, INT64 Dividend);
UINT32 __rt_udiv(UINT32 Divisor, UINT32 Dividend);
INT32 __rt_sdiv(INT32 Divisor, INT32 Dividend);
}

namespace {

const std::vector<UINT64> mUnsigned = {
    0,
    1,
    2,
    3,
    7,
    10,
    16,
    0x7FFFFFFF,
    0x80000000,
    0xFFFFFFFF,
    0x100000000ULL,
    12345678901234567ULL,
    0x7FFFFFFFFFFFFFFFULL,
    0x8000000000000000ULL,
    0x8000000000000001ULL,
    0xFFFFFFFFFFFFFFFEULL,
    0xFFFFFFFFFFFFFFFFULL,
};

// Each value and its negation, as 64 bits and as the low 32.
std::vector<INT64> SignedValues() {
  std::vector<INT64> Values;
  for (UINT64 Value : mUnsigned) {
    Values.push_back((INT64)Value);
    Values.push_back((INT64)(0 - Value));
  }
  return Values;
}

TEST(ArmDivision, UnsignedQuotientsAreTheHosts) {
  for (UINT64 Divisor : mUnsigned) {
    if (Divisor == 0) {
      continue; // the compiler traps before calling
    }
    for (UINT64 Dividend : mUnsigned) {
      SCOPED_TRACE(std::to_string(Dividend) + " / " + std::to_string(Divisor));
      EXPECT_EQ(__rt_udiv64(Divisor, Dividend), Dividend / Divisor);
      if ((UINT32)Divisor != 0) {
        EXPECT_EQ(__rt_udiv((UINT32)Divisor, (UINT32)Dividend), (UINT32)Dividend / (UINT32)Divisor);
      }
    }
  }
}

TEST(ArmDivision, SignedQuotientsAreTheHostsRoundedTowardZero) {
  const std::vector<INT64> Values = SignedValues();
  for (INT64 Divisor : Values) {
    for (INT64 Dividend : Values) {
      SCOPED_TRACE(std::to_string(Dividend) + " / " + std::to_string(Divisor));
      if (Divisor != 0 && !(Divisor == -1 && Dividend == std::numeric_limits<INT64>::min())) {
        EXPECT_EQ(__rt_sdiv64(Divisor, Dividend), Dividend / Divisor);
      }
      const INT32 Divisor32 = (INT32)Divisor;
      const INT32 Dividend32 = (INT32)Dividend;
      if (Divisor32 != 0 && !(Divisor32 == -1 && Dividend32 == std::numeric_limits<INT32>::min())) {
        EXPECT_EQ(__rt_sdiv(Divisor32, Dividend32), Dividend32 / Divisor32);
      }
    }
  }
}

// The one quotient that does not fit wraps, as a divide instruction's does.
TEST(ArmDivision, TheMostNegativeByMinusOneWraps) {
  EXPECT_EQ(__rt_sdiv64(-1, std::numeric_limits<INT64>::min()), std::numeric_limits<INT64>::min());
  EXPECT_EQ(__rt_sdiv(-1, std::numeric_limits<INT32>::min()), std::numeric_limits<INT32>::min());
}

} // namespace
