/*
 * Turns address text into IpAddress values and back, and decides whether an address counts as
 * internal. ParseIpLiteral tries the strict IPv4 reader and then ParseIpv6, which uses that same
 * reader for a dotted tail; ParseClassicIpv4 is a separate, looser reader. Classification compares
 * leading bits with tables of blocks, and a table of exceptions is consulted only for the one
 * range per family that has them. The IPv6 tables are built through ParseIpv6 on first use and
 * only read afterwards.
 */
#include "lib/web/ip.hpp"

#include <cstdio>
#include <vector>

#include "lib/strings/ascii.hpp"

namespace qo::web {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }


// Each pass reads one run of digits and then needs a dot or the end of the text. An empty part, as
// in "1..2.3" or "1.2.3.", gives a run of length 0 and fails.
std::optional<uint32_t> ParseStrictIpv4(std::string_view text) {
  uint32_t value = 0;
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    size_t len = i - start;
    if (len == 0 || len > 3) return std::nullopt;
    // Leading zeros are refused because the notation is ambiguous: the sum below would make "010"
    // 10, while ParseClassicIpv4 reads it as octal 8.
    if (len > 1 && text[start] == '0') return std::nullopt;
    int part = 0;
    for (size_t k = start; k < i; ++k) part = part * 10 + (text[k] - '0');
    if (part > 255) return std::nullopt;
    value = (value << 8) | static_cast<uint32_t>(part);
    ++parts;
    if (i == text.size()) break;
    if (text[i] != '.' || parts == 4) return std::nullopt;
    ++i;
  }
  if (parts != 4) return std::nullopt;
  return value;
}

struct Block {
  std::array<uint8_t, 16> prefix;
  int length;
};

// Compares whole bytes while eight or more bits remain, then the top bits of one last byte. For
// 2001::/23 the third byte gets the mask 0xfe, so 2001:1ff:: (byte 0x01) is inside and 2001:200::
// (byte 0x02) is outside.
bool InBlock(const std::array<uint8_t, 16>& bytes, const Block& block) {
  int bits = block.length;
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((bytes[i] & mask) != (block.prefix[i] & mask)) return false;
  }
  return true;
}

// The parse result is dereferenced unchecked, so `text` must be valid IPv6 text; it is meant for
// constants in the code.
Block V6Block(const char* text, int length) {
  auto ip = ParseIpv6(text);
  return Block{ip->bytes, length};
}

struct V4Block {
  uint32_t prefix;
  int length;
};

bool InV4(uint32_t value, V4Block block) {
  if (block.length == 0) return true;
  uint32_t mask = block.length == 32 ? 0xffffffffu : ~((1u << (32 - block.length)) - 1);
  return (value & mask) == (block.prefix & mask);
}

constexpr uint32_t A(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// Blocks the IANA IPv4 Special-Purpose Address Registry lists as not globally reachable (the shared
// address space included), and loopback, link-local, reserved, multicast and unspecified.
const V4Block kInternalV4[] = {
    {A(0, 0, 0, 0), 8},       {A(10, 0, 0, 0), 8},       {A(100, 64, 0, 0), 10},
    {A(127, 0, 0, 0), 8},     {A(169, 254, 0, 0), 16},   {A(172, 16, 0, 0), 12},
    {A(192, 0, 2, 0), 24},    {A(192, 168, 0, 0), 16},   {A(198, 18, 0, 0), 15},
    {A(198, 51, 100, 0), 24}, {A(203, 0, 113, 0), 24},   {A(224, 0, 0, 0), 4},
    {A(240, 0, 0, 0), 4},
};
// 192.0.0.0/24 is not globally reachable except these two anycast addresses.
const V4Block kIetfProtocolV4 = {A(192, 0, 0, 0), 24};
const V4Block kGlobalInsideIetfV4[] = {{A(192, 0, 0, 9), 32}, {A(192, 0, 0, 10), 32}};

bool IsInternalV4(uint32_t value) {
  for (const auto& block : kInternalV4) {
    if (InV4(value, block)) return true;
  }
  if (InV4(value, kIetfProtocolV4)) {
    for (const auto& block : kGlobalInsideIetfV4) {
      if (InV4(value, block)) return false;
    }
    return true;
  }
  return false;
}

// Any match decides, so the order and the overlaps of the blocks do not matter. 2001:db8::/32
// needs its own entry because it lies outside 2001::/23. The vector is never freed, so it stays
// usable while static objects are destroyed at exit.
const std::vector<Block>& InternalV6() {
  static const std::vector<Block>* blocks = new std::vector<Block>{
      // IANA IPv6 Special-Purpose Address Registry: not globally reachable.
      V6Block("::1", 128), V6Block("::", 128), V6Block("::ffff:0:0", 96),
      V6Block("64:ff9b:1::", 48), V6Block("100::", 64), V6Block("2001:db8::", 32),
      V6Block("3fff::", 20), V6Block("5f00::", 16), V6Block("fc00::", 7), V6Block("fe80::", 10),
      // Multicast.
      V6Block("ff00::", 8),
      // IANA IPv6 Address Space: reserved by the IETF (fec0::/10 excepted). ::/8 holds the
      // IPv4-compatible addresses and the NAT64 prefix 64:ff9b::/96.
      V6Block("::", 8), V6Block("100::", 8), V6Block("200::", 7), V6Block("400::", 6),
      V6Block("800::", 5), V6Block("1000::", 4), V6Block("4000::", 3), V6Block("6000::", 3),
      V6Block("8000::", 3), V6Block("a000::", 3), V6Block("c000::", 3), V6Block("e000::", 4),
      V6Block("f000::", 5), V6Block("f800::", 6), V6Block("fe00::", 9),
  };
  return *blocks;
}

// 2001::/23 is not globally reachable except these blocks.
const std::vector<Block>& GlobalInsideIetfV6() {
  // Teredo, 2001::/32, matches none of these and therefore stays internal through the enclosing
  // /23.
  static const std::vector<Block>* blocks = new std::vector<Block>{
      V6Block("2001:1::1", 128), V6Block("2001:1::2", 128), V6Block("2001:1::3", 128),
      V6Block("2001:3::", 32),   V6Block("2001:4:112::", 48), V6Block("2001:20::", 28),
      V6Block("2001:30::", 28),
  };
  return *blocks;
}

}  // namespace

// Bytes 4 to 15 stay zero, which lets the defaulted operator== compare two IPv4 values correctly.
IpAddress IpAddress::V4(uint32_t value) {
  IpAddress ip;
  ip.bytes[0] = static_cast<uint8_t>(value >> 24);
  ip.bytes[1] = static_cast<uint8_t>(value >> 16);
  ip.bytes[2] = static_cast<uint8_t>(value >> 8);
  ip.bytes[3] = static_cast<uint8_t>(value);
  return ip;
}

uint32_t IpAddress::v4_value() const {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

// Collects 16-bit groups into `head` until a "::" is seen and into `tail` after it. The head is
// then written from the front and the tail against the end, so the zero-initialised bytes between
// them become the gap.
std::optional<IpAddress> ParseIpv6(std::string_view text) {
  // Groups before and after a "::", and an optional dotted IPv4 tail.
  std::vector<uint16_t> head, tail;
  bool seen_gap = false;
  size_t i = 0;
  if (text.size() < 2) return std::nullopt;
  if (text.substr(0, 2) == "::") {
    seen_gap = true;
    i = 2;
  } else if (text[0] == ':') {
    return std::nullopt;
  }
  std::optional<uint32_t> v4_tail;
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size() && AsciiHexValue(text[i]) >= 0) ++i;
    if (i < text.size() && text[i] == '.') {
      // Dotted IPv4 tail: must run to the end.
      v4_tail = ParseStrictIpv4(text.substr(start));
      if (!v4_tail) return std::nullopt;
      i = text.size();
      break;
    }
    size_t len = i - start;
    if (len == 0 || len > 4) return std::nullopt;
    uint16_t group = 0;
    for (size_t k = start; k < i; ++k) group = static_cast<uint16_t>(group * 16 + AsciiHexValue(text[k]));
    (seen_gap ? tail : head).push_back(group);
    if (i == text.size()) break;
    if (text[i] != ':') return std::nullopt;
    ++i;
    if (i < text.size() && text[i] == ':') {
      if (seen_gap) return std::nullopt;
      seen_gap = true;
      ++i;
    } else if (i == text.size()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  size_t groups = head.size() + tail.size() + (v4_tail ? 2 : 0);
  if (seen_gap ? groups > 7 : groups != 8) return std::nullopt;
  if (v4_tail) {
    tail.push_back(static_cast<uint16_t>(*v4_tail >> 16));
    tail.push_back(static_cast<uint16_t>(*v4_tail & 0xffff));
    // Without a gap the groups must be contiguous from the front, so the two IPv4 groups join the
    // head.
    if (!seen_gap) {
      head.insert(head.end(), tail.begin(), tail.end());
      tail.clear();
    }
  }
  IpAddress ip;
  ip.v6 = true;
  size_t pos = 0;
  for (uint16_t g : head) {
    ip.bytes[pos++] = static_cast<uint8_t>(g >> 8);
    ip.bytes[pos++] = static_cast<uint8_t>(g);
  }
  pos = 16 - 2 * tail.size();
  for (uint16_t g : tail) {
    ip.bytes[pos++] = static_cast<uint8_t>(g >> 8);
    ip.bytes[pos++] = static_cast<uint8_t>(g);
  }
  return ip;
}

// The zone is cut off before ParseIpv6, which knows no '%'. An IPv4 address with a zone fails,
// since without the zone it makes only two groups.
std::optional<IpAddress> ParseIpLiteral(std::string_view text) {
  if (auto v4 = ParseStrictIpv4(text)) return IpAddress::V4(*v4);
  std::string_view zone;
  size_t percent = text.find('%');
  if (percent != std::string_view::npos) {
    zone = text.substr(percent + 1);
    text = text.substr(0, percent);
    if (zone.empty() || zone.find('%') != std::string_view::npos) return std::nullopt;
  }
  auto ip = ParseIpv6(text);
  if (!ip) return std::nullopt;
  ip->zone = std::string(zone);
  return ip;
}

// Each part chooses its own base from its prefix, so "0x7f.1" and "0177.0.0.1" both give
// 127.0.0.1. A digit outside the base, such as the 8 in "08", rejects the whole text.
std::optional<IpAddress> ParseClassicIpv4(std::string_view text) {
  std::vector<uint64_t> parts;
  size_t i = 0;
  while (true) {
    if (parts.size() == 4) return std::nullopt;
    if (i >= text.size() || !IsDigit(text[i])) return std::nullopt;
    uint64_t value = 0;
    int base = 10;
    if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      base = 16;
      i += 2;
    } else if (text[i] == '0') {
      base = 8;
    }
    size_t digits = 0;
    while (i < text.size() && text[i] != '.') {
      int d = AsciiHexValue(text[i]);
      if (d < 0 || d >= base) return std::nullopt;
      value = value * base + d;
      // Checked after every digit, so a long part cannot overflow the 64-bit value.
      if (value > 0xffffffffull) return std::nullopt;
      ++digits;
      ++i;
    }
    // "0x" alone is a hexadecimal part without digits: inet_aton reads it as 0.
    (void)digits;
    parts.push_back(value);
    if (i == text.size()) break;
    ++i;  // the dot
    if (i == text.size()) return std::nullopt;  // empty last part
  }
  size_t n = parts.size();
  for (size_t k = 0; k + 1 < n; ++k) {
    if (parts[k] > 255) return std::nullopt;
  }
  uint64_t last_max = n == 1 ? 0xffffffffull : n == 2 ? 0xffffffull : n == 3 ? 0xffffull : 0xffull;
  if (parts[n - 1] > last_max) return std::nullopt;
  uint32_t value = static_cast<uint32_t>(parts[n - 1]);
  for (size_t k = 0; k + 1 < n; ++k) value |= static_cast<uint32_t>(parts[k]) << (24 - 8 * k);
  return IpAddress::V4(value);
}

std::string ToText(const IpAddress& ip) {
  char buf[64];
  if (!ip.v6) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip.bytes[0], ip.bytes[1], ip.bytes[2], ip.bytes[3]);
    return buf;
  }
  uint16_t groups[8];
  for (int g = 0; g < 8; ++g) groups[g] = static_cast<uint16_t>((ip.bytes[2 * g] << 8) | ip.bytes[2 * g + 1]);
  // The longest run of two or more zero groups, the first on a tie.
  int best_start = -1, best_len = 0;
  for (int g = 0; g < 8;) {
    if (groups[g] != 0) {
      ++g;
      continue;
    }
    int start = g;
    while (g < 8 && groups[g] == 0) ++g;
    // The strict comparison keeps the first of two equal runs: 2001:db8:0:0:1:0:0:1 becomes
    // 2001:db8::1:0:0:1.
    if (g - start > best_len) {
      best_start = start;
      best_len = g - start;
    }
  }
  if (best_len < 2) best_start = -1;
  std::string out;
  for (int g = 0; g < 8; ++g) {
    if (g == best_start) {
      out += "::";
      g += best_len - 1;
      continue;
    }
    // The "::" already ends in a colon, so the group after it adds none.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[g]);
    out += buf;
  }
  if (!ip.zone.empty()) out += "%" + ip.zone;
  return out;
}

// Takes the IPv4 address from bytes 12 to 15 of a mapped address and from bytes 2 to 5 of a 6to4
// one: 2002:7f00:1:: becomes 127.0.0.1. The result is a plain IPv4 value, without a zone.
IpAddress UnwrapEmbeddedIpv4(const IpAddress& ip) {
  if (!ip.v6) return ip;
  static const Block kMapped = V6Block("::ffff:0:0", 96);
  static const Block k6to4 = V6Block("2002::", 16);
  if (InBlock(ip.bytes, kMapped)) {
    return IpAddress::V4((uint32_t{ip.bytes[12]} << 24) | (uint32_t{ip.bytes[13]} << 16) |
                         (uint32_t{ip.bytes[14]} << 8) | ip.bytes[15]);
  }
  if (InBlock(ip.bytes, k6to4)) {
    return IpAddress::V4((uint32_t{ip.bytes[2]} << 24) | (uint32_t{ip.bytes[3]} << 16) |
                         (uint32_t{ip.bytes[4]} << 8) | ip.bytes[5]);
  }
  return ip;
}

// 2002::/16 is in none of the tables, so a 6to4 address is judged by its embedded IPv4 address
// only if the caller unwraps it first.
bool IsInternalAddress(const IpAddress& ip) {
  if (!ip.v6) return IsInternalV4(ip.v4_value());
  static const Block kIetfProtocol = V6Block("2001::", 23);
  for (const auto& block : InternalV6()) {
    if (InBlock(ip.bytes, block)) return true;
  }
  if (InBlock(ip.bytes, kIetfProtocol)) {
    for (const auto& block : GlobalInsideIetfV6()) {
      if (InBlock(ip.bytes, block)) return false;
    }
    return true;
  }
  return false;
}

}  // namespace qo::web
