#include "lib/telemetry/ids.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib/base/fork_hooks.hpp"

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
// already given, and a forked child drops what it inherited, so parent and child never draw the same
// bytes.
constexpr size_t kRandomBuffer = 4096;
std::mutex g_random_mu;
uint8_t g_random[kRandomBuffer];
size_t g_random_used = kRandomBuffer;

// fork() runs between these: the buffer's lock is held across it, so the child never inherits it
// locked, and the child starts from an empty buffer.
void LockForFork() { g_random_mu.lock(); }
void UnlockAfterFork() { g_random_mu.unlock(); }
void DropInheritedRandom() {
  std::memset(g_random, 0, kRandomBuffer);
  g_random_used = kRandomBuffer;
  g_random_mu.unlock();
}

void Random16(uint8_t* out) {
  static const bool registered = [] {
    qo::fork::Install(qo::fork::Stage::kRandomIds,
                      {.prepare = &LockForFork, .parent = &UnlockAfterFork, .child = &DropInheritedRandom});
    return true;
  }();
  (void)registered;
  std::lock_guard<std::mutex> lock(g_random_mu);
  if (g_random_used + 16 > kRandomBuffer) {
    FillRandom(g_random, kRandomBuffer);
    g_random_used = 0;
  }
  std::memcpy(out, g_random + g_random_used, 16);
  std::memset(g_random + g_random_used, 0, 16);
  g_random_used += 16;
}

// Two lower-case hexadecimal digits per byte value.
struct HexPairs {
  char digits[256][2];
  constexpr HexPairs() : digits() {
    constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 256; ++i) {
      digits[i][0] = kHex[i >> 4];
      digits[i][1] = kHex[i & 0x0f];
    }
  }
};
constexpr HexPairs kHexPairs;

// The 16 bytes of a fresh version-4 UUID.
void Uuid4Bytes(uint8_t* b) {
  Random16(b);
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // variant 10xx
}

// Writes the digits of `b` to `out`, with a '-' before bytes 4, 6, 8 and 10 when `hyphens`.
void WriteHex(const uint8_t* b, bool hyphens, char* out) {
  if (!hyphens) {
    for (int i = 0; i < 16; ++i) std::memcpy(out + 2 * i, kHexPairs.digits[b[i]], 2);
    return;
  }
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    std::memcpy(out, kHexPairs.digits[b[i]], 2);
    out += 2;
  }
}

std::string Uuid4Text(bool hyphens) {
  uint8_t b[16];
  Uuid4Bytes(b);
  std::string out(hyphens ? 36 : 32, '\0');
  WriteHex(b, hyphens, out.data());
  return out;
}

}  // namespace

std::string NewUuid4() { return Uuid4Text(true); }

std::string NewUuid4Hex() { return Uuid4Text(false); }

void NewUuid4HexTo(char* out) {
  uint8_t b[16];
  Uuid4Bytes(b);
  WriteHex(b, false, out);
}

}  // namespace qo::telemetry
