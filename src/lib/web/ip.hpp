// IP addresses for the outbound-address guard: parsing of the strict literal forms and of the classic
// numbers-and-dots IPv4 notation, the canonical text form, and the internal-address classification.
// Plain values and functions: any thread, no state.
#ifndef QO_WEB_IP_HPP_
#define QO_WEB_IP_HPP_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qo::web {

struct IpAddress {
  bool v6 = false;
  // IPv4: bytes[0..3], most significant first; IPv6: all sixteen bytes.
  std::array<uint8_t, 16> bytes{};
  std::string zone;  // IPv6 zone after '%', kept as written; empty when none

  static IpAddress V4(uint32_t value);
  uint32_t v4_value() const;  // REQUIRES: !v6
  bool operator==(const IpAddress& other) const = default;
};

// Strict dotted-decimal IPv4 (four parts of one to three digits, 0 to 255, no leading zero in a
// multi-digit part), or IPv6 text (RFC 4291 section 2.2) with an optional "%zone".
std::optional<IpAddress> ParseIpLiteral(std::string_view text);

// IPv6 text alone (no zone).
std::optional<IpAddress> ParseIpv6(std::string_view text);

// The classic IPv4 notation of inet_aton: one to four parts, each decimal, octal (leading 0) or
// hexadecimal (0x); the last part fills the remaining bytes.
std::optional<IpAddress> ParseClassicIpv4(std::string_view text);

// Canonical text: dotted decimal for IPv4; RFC 5952 for IPv6, then "%zone" when there is one.
std::string ToText(const IpAddress& ip);

// IPv4-mapped (::ffff:0:0/96) addresses become their IPv4 address; otherwise 6to4 (2002::/16)
// addresses become the IPv4 address that follows the prefix. Everything else is returned unchanged.
IpAddress UnwrapEmbeddedIpv4(const IpAddress& ip);

// True when the address (already unwrapped) is private, loopback, link-local, reserved, multicast or
// unspecified by the IANA registries, or lies in the shared address space 100.64.0.0/10. IPv6
// addresses that embed an IPv4 address by a translation prefix (NAT64, IPv4-compatible, Teredo) fall
// in blocks the registries already mark as not globally reachable or reserved.
bool IsInternalAddress(const IpAddress& ip);

}  // namespace qo::web

#endif  // QO_WEB_IP_HPP_
