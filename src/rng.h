// SeededRng: the one random generator of the system. ChaCha with 8 rounds, keyed from a 64-bit
// seed by eight PCG32 steps, zero nonce, a 64-bit block counter, four blocks buffered per
// refill and words drawn strictly in order. Every draw consumes whole 32-bit words:
//   next_f32        one word, top 23 bits scaled by 2^-23        -> [0, 1)
//   range_f32(a,b)  next_f32() * (b - a) + a, an empty range is a fault
//   below(n)        one word (two only on the rare rejection path) -> [0, n)
//   bet_f32         one word, top 24 bits scaled by 2^-24        -> [0, 1)
#pragma once

#include <array>
#include <cstdint>

namespace kestavor {

// The ChaCha block function with a configurable number of rounds (8 for the game; 20 only to
// check the core against the published vector). Writes 16 output words.
void chacha_block(const std::array<std::uint32_t, 16>& input, int rounds,
                  std::array<std::uint32_t, 16>& out);

class SeededRng {
 public:
  explicit SeededRng(std::uint64_t seed);

  std::uint32_t next_u32();
  float next_f32();
  float range_f32(float lo, float hi);
  // Uniform integer in [0, n); n == 0 is a fault.
  std::uint32_t below(std::uint32_t n);
  float bet_f32();

 private:
  void refill();

  std::array<std::uint32_t, 16> input_{};
  std::array<std::uint32_t, 64> buf_{};
  std::uint32_t index_ = 64;
};

}  // namespace kestavor
