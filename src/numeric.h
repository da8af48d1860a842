// Exact numeric rules shared by every module: saturating truncation of floats to integers
// (toward zero, NaN gives 0), wrapping 32-bit arithmetic, and rounding half away from zero.
// A plain static_cast of NaN or of an out-of-range float is undefined behaviour in C++, so
// every float-to-integer conversion of game values goes through these helpers.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace kestavor {

// Toward zero, NaN -> 0, saturating at the bounds of T.
template <typename T>
constexpr T trunc_sat(float x) {
  static_assert(std::numeric_limits<T>::is_integer);
  if (x != x) return 0;
  // The bounds as floats: lo is exact (a power of two or zero); hi_excl is 2^digits, the
  // first float past the largest value of T.
  constexpr float lo = static_cast<float>(std::numeric_limits<T>::min());
  constexpr float hi_excl =
      static_cast<float>(std::numeric_limits<T>::max() / 2 + 1) * 2.0f;
  if (x <= lo) return std::numeric_limits<T>::min();
  if (x >= hi_excl) return std::numeric_limits<T>::max();
  return static_cast<T>(x);
}

constexpr std::int32_t trunc_i32(float x) { return trunc_sat<std::int32_t>(x); }
constexpr std::uint32_t trunc_u32(float x) { return trunc_sat<std::uint32_t>(x); }
constexpr std::int64_t trunc_i64(float x) { return trunc_sat<std::int64_t>(x); }
constexpr std::uint64_t trunc_u64(float x) { return trunc_sat<std::uint64_t>(x); }
constexpr std::uint8_t trunc_u8(float x) { return trunc_sat<std::uint8_t>(x); }
constexpr std::uint16_t trunc_u16(float x) { return trunc_sat<std::uint16_t>(x); }
constexpr std::int16_t trunc_i16(float x) { return trunc_sat<std::int16_t>(x); }
// Unsigned machine size (usize); the same rule as trunc_u64.
constexpr std::size_t trunc_usize(float x) { return trunc_sat<std::size_t>(x); }

// Round half away from zero (never banker's rounding).
inline float round_half_away(float x) { return std::roundf(x); }

// Wrapping 32-bit arithmetic for hematite, hit points, damage and chips.
constexpr std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrapping_mul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrapping_neg(std::int32_t a) {
  return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
}

// Saturating 32-bit arithmetic, where a rule says "saturating".
constexpr std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  const std::int64_t s = static_cast<std::int64_t>(a) + b;
  if (s > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (s < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(s);
}
constexpr std::int32_t saturating_sub(std::int32_t a, std::int32_t b) {
  const std::int64_t s = static_cast<std::int64_t>(a) - b;
  if (s > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (s < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(s);
}

// Unsigned subtraction that stops at zero (for counts the rules subtract).
constexpr std::size_t saturating_sub_size(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

}  // namespace kestavor
