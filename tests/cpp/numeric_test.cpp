/*
 * Pins down the edge behaviour of the numeric helpers: float to integer conversion, rounding,
 * wrapping and saturating arithmetic, and cell lookup. One table feeds each float through four
 * integer widths, while the other tests state their inputs inline. Expected values are exact, so a
 * change at a range limit or for NaN shows up here.
 */
#include "numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "types.h"

namespace kestavor {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// One input with its expected result per target type. Rows are filled by position, so the field
// order must match the table below.
struct TruncCase {
  float in;
  std::int32_t i32;
  std::uint32_t u32;
  std::uint8_t u8;
  std::int64_t i64;
};

class Trunc : public ::testing::TestWithParam<TruncCase> {};

TEST_P(Trunc, TowardZeroSaturatingNanZero) {
  const TruncCase& c = GetParam();
  EXPECT_EQ(trunc_i32(c.in), c.i32);
  EXPECT_EQ(trunc_u32(c.in), c.u32);
  EXPECT_EQ(trunc_u8(c.in), c.u8);
  EXPECT_EQ(trunc_i64(c.in), c.i64);
}

constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// Each type clamps at its own limit: -2147483904 is 256 below the i32 minimum, so i32 clamps, both
// unsigned types give 0 and i64 holds it exactly.
INSTANTIATE_TEST_SUITE_P(
    Edges, Trunc,
    ::testing::Values(TruncCase{2.9f, 2, 2, 2, 2}, TruncCase{-2.9f, -2, 0, 0, -2},
                      TruncCase{-0.5f, 0, 0, 0, 0}, TruncCase{-0.0f, 0, 0, 0, 0},
                      TruncCase{kNan, 0, 0, 0, 0}, TruncCase{kInf, kI32Max, kU32Max, 255, kI64Max},
                      TruncCase{-kInf, kI32Min, 0, 0, kI64Min},
                      TruncCase{255.9f, 255, 255, 255, 255}, TruncCase{256.0f, 256, 256, 255, 256},
                      // 2^31 is the first float past the i32 range; 2147483520 the last inside.
                      TruncCase{2147483648.0f, kI32Max, 2147483648u, 255, 2147483648ll},
                      TruncCase{2147483520.0f, 2147483520, 2147483520u, 255, 2147483520ll},
                      TruncCase{-2147483648.0f, kI32Min, 0, 0, -2147483648ll},
                      TruncCase{-2147483904.0f, kI32Min, 0, 0, -2147483904ll},
                      TruncCase{4294967296.0f, kI32Max, kU32Max, 255, 4294967296ll},
                      TruncCase{4294967040.0f, kI32Max, 4294967040u, 255, 4294967040ll},
                      TruncCase{1e30f, kI32Max, kU32Max, 255, kI64Max}));

TEST(RoundHalfAway, Halves) {
  EXPECT_EQ(round_half_away(0.5f), 1.0f);
  EXPECT_EQ(round_half_away(1.5f), 2.0f);
  EXPECT_EQ(round_half_away(2.5f), 3.0f);
  EXPECT_EQ(round_half_away(-0.5f), -1.0f);
  EXPECT_EQ(round_half_away(-2.5f), -3.0f);
  // Adding 0.5 to this value in float rounds up to 1.0, so a plain floor(x + 0.5) would fail here.
  EXPECT_EQ(round_half_away(0.49999997f), 0.0f);
}

TEST(Wrapping, WrapsAtBounds) {
  EXPECT_EQ(wrapping_add(kI32Max, 1), kI32Min);
  EXPECT_EQ(wrapping_sub(kI32Min, 1), kI32Max);
  // The product is 2^32, whose low 32 bits are all zero.
  EXPECT_EQ(wrapping_mul(65536, 65536), 0);
  // Negating the minimum gives 2^31, one past the maximum, which wraps back to the minimum.
  EXPECT_EQ(wrapping_neg(kI32Min), kI32Min);
  EXPECT_EQ(saturating_add(kI32Max, 1), kI32Max);
  EXPECT_EQ(saturating_sub(kI32Min, 1), kI32Min);
  EXPECT_EQ(saturating_sub_size(2, 5), 0u);
}

TEST(CellOf, TruncatesTowardZero) {
  // -5 / 20 is -0.25, which truncates to cell 0, where floor would give -1.
  EXPECT_EQ(cell_of(-5.0f, 20.0f), 0);
  EXPECT_EQ(cell_of(-20.0f, 20.0f), -1);
  EXPECT_EQ(cell_of(39.99f, 20.0f), 1);
  EXPECT_EQ(cell_of(kNan, 20.0f), 0);
  EXPECT_EQ(cell_of(1e38f, 20.0f), kI32Max);
  EXPECT_EQ(cell_of(-kInf, 20.0f), kI32Min);
}

}  // namespace
}  // namespace kestavor
