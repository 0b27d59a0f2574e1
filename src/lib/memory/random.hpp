// The Mersenne Twister MT19937 with the seeding and double draws of CPython's random module:
// seeding from a key of 32-bit words (init_by_array, the words of |seed| from least significant),
// and uniform doubles in [0, 1) with 53-bit resolution from two 32-bit outputs.
//
// Concurrency: one generator per thread; no shared state.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qo::memory {

class Mt19937 {
 public:
  // Seeds from the 32-bit words of a non-negative integer, least significant first (an empty key
  // is taken as {0}).
  explicit Mt19937(const std::vector<std::uint32_t>& key);
  std::uint32_t Next32();
  double NextDouble();  // [0, 1), 53 bits

 private:
  void InitGenrand(std::uint32_t s);
  std::array<std::uint32_t, 624> mt_{};
  int mti_ = 625;
};

// The words of an unsigned 64-bit seed, as CPython splits an int.
std::vector<std::uint32_t> SeedWords(std::uint64_t seed);

}  // namespace qo::memory
