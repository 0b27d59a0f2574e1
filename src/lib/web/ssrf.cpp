#include "lib/web/ssrf.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace qo::web {
namespace {

struct Seam {
  std::mutex mu;
  std::vector<IpAddress> allow;
  Resolver resolver;
};

Seam& TheSeam() {
  static Seam* seam = new Seam();
  return *seam;
}

bool OnAllowList(const IpAddress& ip) {
  Seam& seam = TheSeam();
  std::lock_guard<std::mutex> lock(seam.mu);
  for (const auto& allowed : seam.allow) {
    if (allowed.v6 == ip.v6 && allowed.bytes == ip.bytes) return true;
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A host name may hold only these after percent-decoding (RFC 3986 reg-name characters, and bytes
// of non-ASCII names); anything else could be read differently by the HTTP layer or a browser.
bool IsHostByte(unsigned char c) {
  if (c >= 0x80) return true;
  if (std::isalnum(c)) return true;
  return std::strchr("-._~!$&'()*+,;=", c) != nullptr && c != 0;
}

std::string DecodeHost(const std::string& host) {
  std::string out;
  for (size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (c == '%') {
      int hi = i + 2 < host.size() ? HexDigit(host[i + 1]) : -1;
      int lo = hi >= 0 ? HexDigit(host[i + 2]) : -1;
      if (lo < 0) throw UrlRefused("Invalid host in URL: '" + host + "' holds a bad percent escape");
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!IsHostByte(u)) throw UrlRefused("Invalid host in URL: '" + host + "'");
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

void RejectIfInternal(const IpAddress& ip) {
  IpAddress unwrapped = UnwrapEmbeddedIpv4(ip);
  if (IsInternalAddress(unwrapped) && !OnAllowList(unwrapped)) {
    throw UrlRefused("Blocked private/reserved IP: " + ToText(unwrapped));
  }
}

std::optional<std::vector<IpAddress>> SystemResolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) return std::nullopt;
  std::vector<IpAddress> out;
  for (addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
    IpAddress ip;
    if (ai->ai_family == AF_INET) {
      auto* sin = reinterpret_cast<sockaddr_in*>(ai->ai_addr);
      ip = IpAddress::V4(ntohl(sin->sin_addr.s_addr));
    } else if (ai->ai_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(ai->ai_addr);
      ip.v6 = true;
      std::memcpy(ip.bytes.data(), sin6->sin6_addr.s6_addr, 16);
      if (sin6->sin6_scope_id != 0) ip.zone = std::to_string(sin6->sin6_scope_id);
    } else {
      continue;
    }
    if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
  }
  freeaddrinfo(result);
  if (out.empty()) return std::nullopt;
  return out;
}

GuardedUrl ValidateUrl(std::string_view url) {
  for (char c : url) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '\\') {
      throw UrlRefused("Invalid character in URL: white space, control characters and backslashes "
                       "are not accepted");
    }
  }
  UrlParts parts = SplitUrl(url);
  if (parts.scheme == "ftp" || parts.scheme == "file" || parts.scheme == "data") {
    throw UrlRefused("Blocked scheme: " + parts.scheme);
  }
  if (!parts.has_authority || parts.host.empty()) throw UrlRefused("No hostname in URL");

  GuardedUrl guarded;
  std::string host = parts.bracketed ? parts.host : DecodeHost(parts.host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) throw UrlRefused("No hostname in URL");
  guarded.host = host;
  if (host == "localhost" || host == "metadata.google.internal" || host == "169.254.169.254") {
    throw UrlRefused("Blocked host: " + host);
  }
  std::optional<IpAddress> literal = ParseIpLiteral(host);
  if (!literal && !parts.bracketed) literal = ParseClassicIpv4(host);
  if (literal) {
    RejectIfInternal(*literal);
    guarded.literal = true;
    guarded.addresses.push_back(*literal);
    return guarded;
  }
  if (parts.bracketed) throw UrlRefused("Invalid host in URL: '" + host + "'");  // future-format literal

  Resolver resolver;
  {
    Seam& seam = TheSeam();
    std::lock_guard<std::mutex> lock(seam.mu);
    resolver = seam.resolver;
  }
  auto addresses = resolver ? resolver(host) : SystemResolve(host);
  if (!addresses || addresses->empty()) throw UrlRefused("Could not resolve host: " + host);
  for (const auto& ip : *addresses) RejectIfInternal(ip);
  guarded.addresses = std::move(*addresses);
  return guarded;
}

void SetGuardTestAllowList(std::vector<IpAddress> addresses) {
  Seam& seam = TheSeam();
  std::lock_guard<std::mutex> lock(seam.mu);
  seam.allow = std::move(addresses);
}

void SetGuardTestResolver(Resolver resolver) {
  Seam& seam = TheSeam();
  std::lock_guard<std::mutex> lock(seam.mu);
  seam.resolver = std::move(resolver);
}

void ClearGuardTestSeam() {
  Seam& seam = TheSeam();
  std::lock_guard<std::mutex> lock(seam.mu);
  seam.allow.clear();
  seam.resolver = nullptr;
}

std::vector<std::string> PinEntries(const GuardedUrl& guarded, int port) {
  std::vector<std::string> entries;
  if (guarded.literal || guarded.addresses.empty()) return entries;
  std::string value = guarded.host + ":" + std::to_string(port) + ":";
  for (size_t i = 0; i < guarded.addresses.size(); ++i) {
    IpAddress ip = guarded.addresses[i];
    ip.zone.clear();
    std::string text = ToText(ip);
    value += (i ? "," : "") + (ip.v6 ? "[" + text + "]" : text);
  }
  entries.push_back(value);
  return entries;
}

bool IsWebScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace qo::web
