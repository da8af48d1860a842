/*
 * Produces a repeatable stream of 32-bit words from a seed and shapes them into floats and bounded
 * integers. The constructor expands the seed into input_; next_u32 hands out buf_ word by word and
 * calls refill once index_ reaches its end, which is also the starting state. The other draws go
 * through next_u32, so adding or dropping one shifts the words that later draws receive.
 */
#include "rng.h"

#include "fault.h"

namespace kestavor {

namespace {

constexpr std::uint32_t rotl(std::uint32_t v, int c) { return (v << c) | (v >> (32 - c)); }
// The masks matter for c = 0, where an unmasked left shift by 32 would be undefined. rotl needs
// none, as its counts are fixed between 7 and 16.
constexpr std::uint32_t rotr(std::uint32_t v, unsigned c) {
  return (v >> (c & 31u)) | (v << ((32u - c) & 31u));
}

inline void quarter(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b]; x[d] ^= x[a]; x[d] = rotl(x[d], 16);
  x[c] += x[d]; x[b] ^= x[c]; x[b] = rotl(x[b], 12);
  x[a] += x[b]; x[d] ^= x[a]; x[d] = rotl(x[d], 8);
  x[c] += x[d]; x[b] ^= x[c]; x[b] = rotl(x[b], 7);
}

}  // namespace

void chacha_block(const std::array<std::uint32_t, 16>& input, int rounds,
                  std::array<std::uint32_t, 16>& out) {
  std::array<std::uint32_t, 16> x = input;
  // One pass is two rounds, columns then diagonals, so an odd count is rounded up.
  for (int i = 0; i < rounds; i += 2) {
    quarter(x, 0, 4, 8, 12);
    quarter(x, 1, 5, 9, 13);
    quarter(x, 2, 6, 10, 14);
    quarter(x, 3, 7, 11, 15);
    quarter(x, 0, 5, 10, 15);
    quarter(x, 1, 6, 11, 12);
    quarter(x, 2, 7, 8, 13);
    quarter(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) out[i] = x[i] + input[i];
}

SeededRng::SeededRng(std::uint64_t seed) {
  input_[0] = 0x61707865u;
  input_[1] = 0x3320646eu;
  input_[2] = 0x79622d32u;
  input_[3] = 0x6b206574u;
  std::uint64_t state = seed;
  for (int i = 0; i < 8; ++i) {
    // Advancing before the output is taken gives even seed 0 a non-zero state.
    state = state * 6364136223846793005ull + 11634580027462260723ull;
    const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
    const auto rot = static_cast<unsigned>(state >> 59);
    input_[4 + i] = rotr(xorshifted, rot);
  }
  // Words 12..13 are the block counter, 14..15 the zero nonce.
}

void SeededRng::refill() {
  for (int b = 0; b < 4; ++b) {
    std::array<std::uint32_t, 16> block;
    chacha_block(input_, 8, block);
    for (int i = 0; i < 16; ++i) buf_[b * 16 + i] = block[i];
    // Joining both words lets the increment carry: 0xffffffff in word 12 becomes 0 and word 13
    // grows by one.
    const std::uint64_t counter =
        (static_cast<std::uint64_t>(input_[13]) << 32 | input_[12]) + 1;
    input_[12] = static_cast<std::uint32_t>(counter);
    input_[13] = static_cast<std::uint32_t>(counter >> 32);
  }
  index_ = 0;
}

std::uint32_t SeededRng::next_u32() {
  if (index_ >= buf_.size()) refill();
  return buf_[index_++];
}

float SeededRng::next_f32() {
  const std::uint32_t w = next_u32();
  // A float holds 23 bits exactly, so the largest result is 1 - 2^-23.
  return static_cast<float>(w >> 9) * 0x1.0p-23f;
}

float SeededRng::range_f32(float lo, float hi) {
  check_invariant(lo < hi, "cannot sample empty range");
  const float f = next_f32();
  return f * (hi - lo) + lo;
}

std::uint32_t SeededRng::below(std::uint32_t n) {
  check_invariant(n != 0, "cannot sample empty range");
  const std::uint32_t w = next_u32();
  // The high half is the result: n = 6 and w = 0x80000000 give 3 * 2^32, so hi is 3 and lo is 0.
  const std::uint64_t p = static_cast<std::uint64_t>(w) * n;
  std::uint32_t hi = static_cast<std::uint32_t>(p >> 32);
  const auto lo = static_cast<std::uint32_t>(p);
  // Only when lo exceeds 2^32 - n can adding hi2, at most n - 1, wrap and carry into hi. The
  // largest w gives lo = 2^32 - n exactly and skips this, so hi stays below n.
  if (lo > 0u - n) {
    const std::uint32_t w2 = next_u32();
    const auto hi2 = static_cast<std::uint32_t>((static_cast<std::uint64_t>(w2) * n) >> 32);
    if (static_cast<std::uint32_t>(lo + hi2) < lo) hi += 1;
  }
  return hi;
}

float SeededRng::bet_f32() {
  const std::uint32_t w = next_u32();
  return static_cast<float>(w >> 8) * 0x1.0p-24f;
}

}  // namespace kestavor
