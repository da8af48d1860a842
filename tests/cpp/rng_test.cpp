/*
 * Pins the random number generator to fixed outputs, from the raw ChaCha block up to the numbers
 * drawn from it. The block tests pass a 16-word state straight to chacha_block, while the others
 * seed a SeededRng and compare its draws. Draws share one stream, so their order matters and a
 * method that takes an extra word shifts all later results. Several tests therefore check how many
 * words were used as well as the values.
 */
#include "rng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fault.h"

namespace kestavor {
namespace {

// Prints the low byte of each word first, so 0x2fef003e becomes "3e00ef2f". bytes may be at most
// 64, the size of the block.
std::string block_hex(const std::array<std::uint32_t, 16>& out, int bytes) {
  std::string s;
  char buf[3];
  for (int i = 0; i < bytes; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", (out[i / 4] >> (8 * (i % 4))) & 0xffu);
    s += buf;
  }
  return s;
}

TEST(ChaCha, EightRoundsZeroKey) {
  std::array<std::uint32_t, 16> in{0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};
  std::array<std::uint32_t, 16> out;
  chacha_block(in, 8, out);
  EXPECT_EQ(block_hex(out, 32), "3e00ef2f895f40d67f5bb8e81f09a5a12c840ec3ce9a7f3b181be188ef711a1e");
}

TEST(ChaCha, TwentyRoundsBlockFunctionVector) {
  // Key 00..1f, counter 1, nonce 00:00:00:09:00:00:00:4a:00:00:00:00.
  std::array<std::uint32_t, 16> in{0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};
  for (int i = 0; i < 8; ++i) {
    const auto b = static_cast<std::uint32_t>(4 * i);
    // Packs four consecutive key bytes with the lowest first: i = 0 gives 0x03020100 and i = 1
    // gives 0x07060504.
    in[4 + i] = b | (b + 1) << 8 | (b + 2) << 16 | (b + 3) << 24;
  }
  in[12] = 1;
  in[13] = 0x09000000u;
  in[14] = 0x4a000000u;
  in[15] = 0;
  std::array<std::uint32_t, 16> out;
  chacha_block(in, 20, out);
  const std::array<std::uint32_t, 16> want{
      0xe4e7f110u, 0x15593bd1u, 0x1fdd0f50u, 0xc47120a3u, 0xc7f4d1c7u, 0x0368c033u,
      0x9aaa2204u, 0x4e6cd4c3u, 0x466482d2u, 0x09aa9f07u, 0x05d7c214u, 0xa2028bd9u,
      0xd19c12b5u, 0xb94e16deu, 0xe883d0cbu, 0x4e3c50a2u};
  EXPECT_EQ(out, want);
}

struct SeedWords {
  std::uint64_t seed;
  std::array<std::uint32_t, 4> words;
};

class FirstWords : public ::testing::TestWithParam<SeedWords> {};

TEST_P(FirstWords, MatchVector) {
  SeededRng rng(GetParam().seed);
  for (std::uint32_t w : GetParam().words) EXPECT_EQ(rng.next_u32(), w);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, FirstWords,
    ::testing::Values(
        SeedWords{0, {0xa79a3b6cu, 0xb585f767u, 0xbad8c037u, 0x7746a55fu}},
        SeedWords{1, {0x8ca40db1u, 0x67094ceau, 0xfc0e8e6bu, 0x149406d8u}},
        SeedWords{42, {0x395d5ba1u, 0xae90bfb5u, 0x25799188u, 0xf3453fc6u}},
        SeedWords{0xDEADBEEFull, {0x43ec8df9u, 0xff01307fu, 0x2dc1b3dbu, 0x946b5cc5u}},
        SeedWords{~0ull, {0xe3a73caeu, 0xaf202386u, 0x97be2dd8u, 0x6da0df03u}}));

TEST(SeededRng, SecondRefillContinuesCounter) {
  SeededRng rng(0);
  // 64 draws use up four blocks of 16 words. A counter that started over here would repeat
  // 0xa79a3b6c, the first word for seed 0.
  for (int i = 0; i < 64; ++i) rng.next_u32();
  EXPECT_EQ(rng.next_u32(), 0xd39cb892u);
}

TEST(SeededRng, BelowSmallRange) {
  SeededRng rng(42);
  const std::vector<std::uint32_t> want{2, 6, 1, 9, 7, 4, 3, 6};
  // The results follow the word's place in the 32-bit range, not its remainder: 0x395d5ba1 is
  // about 0.224 of 2^32, and times 10 that gives 2, while the remainder would be 7.
  for (std::uint32_t w : want) EXPECT_EQ(rng.below(10), w);
}

TEST(SeededRng, BelowLargeRangeTakesSecondWordOnRejection) {
  SeededRng rng(7);
  const std::vector<std::uint32_t> want{420010280u, 473388291u, 503968088u,
                                        810268377u, 108317415u, 213494455u};
  // Only one full span of 3000000000 fits in 2^32, so an even spread has to reject about 30% of
  // words. These six results cost four extra words.
  for (std::uint32_t w : want) EXPECT_EQ(rng.below(3000000000u), w);
  // Ten words in all: the next draw is word 10 of a fresh generator.
  SeededRng fresh(7);
  for (int i = 0; i < 10; ++i) fresh.next_u32();
  EXPECT_EQ(rng.next_u32(), fresh.next_u32());
}

TEST(SeededRng, Floats) {
  SeededRng rng(42);
  // The first word, 0x395d5ba1, shifted right by 9 is 1879725, and 1879725 / 2^23 is this value.
  // Widening to double is exact, so equality is a fair test.
  EXPECT_EQ(static_cast<double>(rng.next_f32()), 0.22408068180084229);
  EXPECT_EQ(static_cast<double>(rng.next_f32()), 0.6818960905075073);
  EXPECT_EQ(static_cast<double>(rng.next_f32()), 0.14638614654541016);
}

TEST(SeededRng, RangeAndBetFloatsUseOneWordEach) {
  // Equal seeds give equal streams, so b reveals the raw words that a turns into floats.
  SeededRng a(5), b(5);
  const std::uint32_t w0 = b.next_u32();
  const std::uint32_t w1 = b.next_u32();
  const float f0 = static_cast<float>(w0 >> 9) * 0x1.0p-23f;
  EXPECT_EQ(a.range_f32(-3.0f, 5.0f), f0 * 8.0f + -3.0f);
  // Matches only if range_f32 took exactly one word. The 24 bits left by the shift fit a float
  // exactly.
  EXPECT_EQ(a.bet_f32(), static_cast<float>(w1 >> 8) * 0x1.0p-24f);
}

TEST(SeededRng, EmptyRangesAreFaults) {
  SeededRng rng(1);
  EXPECT_THROW(rng.below(0), InternalFault);
  EXPECT_THROW(rng.range_f32(1.0f, 1.0f), InternalFault);
  // Comparisons with NaN are false, so a check written as hi <= lo would let this through.
  EXPECT_THROW(rng.range_f32(0.0f, NAN), InternalFault);
}

}  // namespace
}  // namespace kestavor
