/*
 * Produces a repeatable stream of 32-bit words and doubles from a seed. SeedWords splits an
 * integer into the key that the constructor mixes into the state; Next32 hands that state out word
 * by word, rebuilding it when used up, and NextDouble spends two words per draw.
 */
#include "lib/memory/random.hpp"

namespace qo::memory {

namespace {
constexpr int kN = 624;
constexpr int kM = 397;
constexpr std::uint32_t kMatrixA = 0x9908b0dfU;
constexpr std::uint32_t kUpper = 0x80000000U;
constexpr std::uint32_t kLower = 0x7fffffffU;
}  // namespace

void Mt19937::InitGenrand(std::uint32_t s) {
  mt_[0] = s;
  for (int i = 1; i < kN; ++i) {
    mt_[i] = 1812433253U * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
  }
  mti_ = kN;
}

Mt19937::Mt19937(const std::vector<std::uint32_t>& key_in) {
  std::vector<std::uint32_t> key = key_in.empty() ? std::vector<std::uint32_t>{0} : key_in;
  InitGenrand(19650218U);
  int i = 1;
  std::size_t j = 0;
  // The longer of state and key sets the number of rounds, so each key word is mixed in at least
  // once.
  int k = kN > static_cast<int>(key.size()) ? kN : static_cast<int>(key.size());
  for (; k; --k) {
    mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1664525U)) + key[j] + static_cast<std::uint32_t>(j);
    ++i;
    ++j;
    if (i >= kN) {
      // Slot 0 takes the last word before i returns to 1, because the next round reads mt_[i - 1].
      mt_[0] = mt_[kN - 1];
      i = 1;
    }
    if (j >= key.size()) j = 0;
  }
  for (k = kN - 1; k; --k) {
    mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1566083941U)) - static_cast<std::uint32_t>(i);
    ++i;
    if (i >= kN) {
      mt_[0] = mt_[kN - 1];
      i = 1;
    }
  }
  mt_[0] = 0x80000000U;
}

std::uint32_t Mt19937::Next32() {
  static const std::uint32_t mag01[2] = {0x0U, kMatrixA};
  std::uint32_t y;
  if (mti_ >= kN) {
    int kk = 0;
    for (; kk < kN - kM; ++kk) {
      y = (mt_[kk] & kUpper) | (mt_[kk + 1] & kLower);
      mt_[kk] = mt_[kk + kM] ^ (y >> 1) ^ mag01[y & 0x1U];
    }
    for (; kk < kN - 1; ++kk) {
      y = (mt_[kk] & kUpper) | (mt_[kk + 1] & kLower);
      // The index is kk - 227, a word already rebuilt in this pass, so the loops must run in
      // ascending order.
      mt_[kk] = mt_[kk + (kM - kN)] ^ (y >> 1) ^ mag01[y & 0x1U];
    }
    y = (mt_[kN - 1] & kUpper) | (mt_[0] & kLower);
    mt_[kN - 1] = mt_[kM - 1] ^ (y >> 1) ^ mag01[y & 0x1U];
    mti_ = 0;
  }
  y = mt_[mti_++];
  y ^= (y >> 11);
  y ^= (y << 7) & 0x9d2c5680U;
  y ^= (y << 15) & 0xefc60000U;
  y ^= (y >> 18);
  return y;
}

double Mt19937::NextDouble() {
  // 27 and 26 bits make a 53-bit integer; its largest value over 2^53 is still below 1.
  std::uint32_t a = Next32() >> 5;
  std::uint32_t b = Next32() >> 6;
  return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

std::vector<std::uint32_t> SeedWords(std::uint64_t seed) {
  std::vector<std::uint32_t> out;
  // The body runs once even for 0, giving {0}; 2^32 + 5 gives {5, 1}.
  do {
    out.push_back(static_cast<std::uint32_t>(seed & 0xffffffffU));
    seed >>= 32;
  } while (seed != 0);
  return out;
}

}  // namespace qo::memory
