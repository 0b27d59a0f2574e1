// The multiplier of the library's own tables' hashing: Fibonacci hashing takes a table's home from
// the top bits of a 64-bit hash times 2^64 / phi, whose top bits depend on every bit of the key (the
// low ones only on the low bits). SmallTable's homes and the stepped maps' buckets both read them.
//
// Concurrency: constants and pure functions; any thread.
#pragma once

#include <cstdint>

namespace qo {

// 2^64 / phi rounded to odd: the multiplier of Fibonacci hashing and the constant of HashCombine.
inline constexpr uint64_t kGoldenRatio64 = 0x9E3779B97F4A7C15ull;

// A 64-bit key mixed for a table whose homes read the product's top bits.
constexpr uint64_t HashMix(uint64_t key) noexcept { return key * kGoldenRatio64; }

}  // namespace qo
