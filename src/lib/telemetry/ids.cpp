#include "lib/telemetry/ids.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qo::telemetry {
namespace {

void FillRandom(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // The kernel's random source does not fail on a supported Linux; without it no id can be
      // made safely.
      std::fprintf(stderr, "quarlo: getrandom failed (errno %d)\n", errno);
      std::abort();
    }
    got += static_cast<size_t>(r);
  }
}

// 16 random bytes from a shared buffer refilled from the kernel 4 KiB at a time: one system call per 256
// identifiers rather than one each. The bytes handed out are wiped, so the buffer never holds an id
// already given.
void Random16(uint8_t* out) {
  constexpr size_t kBuffer = 4096;
  static std::mutex mu;
  static uint8_t buffer[kBuffer];
  static size_t used = kBuffer;
  std::lock_guard<std::mutex> lock(mu);
  if (used + 16 > kBuffer) {
    FillRandom(buffer, kBuffer);
    used = 0;
  }
  std::memcpy(out, buffer + used, 16);
  std::memset(buffer + used, 0, 16);
  used += 16;
}

std::string Uuid4Text(bool hyphens) {
  uint8_t b[16];
  Random16(b);
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // variant 10xx
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

}  // namespace

std::string NewUuid4() { return Uuid4Text(true); }

std::string NewUuid4Hex() { return Uuid4Text(false); }

}  // namespace qo::telemetry
