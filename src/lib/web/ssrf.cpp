/*
 * Checks a URL before a request goes out and reports which addresses its host stands for.
 * ValidateUrl brings the host to one spelling, then either reads it as an IP literal or resolves
 * it, and passes every address to RejectIfInternal; refusals are thrown as UrlRefused. PinEntries
 * turns the checked addresses into host-to-address entries, so that a client can connect to those
 * instead of resolving the name again. A process-wide allow list and replacement resolver, both
 * behind one mutex, serve tests.
 */
#include "lib/web/ssrf.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace qo::web {
namespace {

// `mu` guards both other fields. It is not recursive, so code that holds it must not call
// OnAllowList or the setters.
struct Seam {
  std::mutex mu;
  std::vector<IpAddress> allow;
  Resolver resolver;
};

Seam& TheSeam() {
  static Seam* seam = new Seam();
  return *seam;
}

// Compares family and bytes but not the zone. The address arrives unwrapped, so a mapped address
// has to be listed in its IPv4 form.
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
  // strchr also finds the terminating zero, hence the extra test for c.
  return std::strchr("-._~!$&'()*+,;=", c) != nullptr && c != 0;
}

// Decodes once and then checks the result, so an escape cannot bring in a delimiter: "a%2Fb" is
// refused for its slash, and "%2541" because it decodes to "%41", whose percent sign is no host
// byte.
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

// ASCII names are returned unchanged, without case folding; ValidateUrl passes them in already
// lowered by DecodeHost.
std::string LookupName(const std::string& host) {
  bool ascii = true;
  for (char c : host) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return host;
  UErrorCode status = U_ZERO_ERROR;
  static UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
  if (idna == nullptr) throw UrlRefused("Invalid host in URL: '" + host + "' (international names are not supported)");
  std::string out(host.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  status = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &status);
  // A trailing dot (or a full stop that maps to one) leaves an empty last label, which is allowed.
  const uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL;
  // A result too long for the buffer also counts as a failure here, before `n` is used as a size.
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || n <= 0) {
    throw UrlRefused("Invalid host in URL: '" + host + "' cannot be mapped to an ASCII host name (IDNA)");
  }
  out.resize(static_cast<size_t>(n));
  // The mapping itself can produce ASCII delimiters, as a full-width slash becomes '/', so its
  // output is checked again.
  for (char c : out) {
    if (!IsHostByte(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) {
      throw UrlRefused("Invalid host in URL: '" + host + "' maps to '" + out + "', which is not a host name");
    }
  }
  // Empty labels inside the name (not only a trailing one) are not a host name either.
  std::string trimmed = out;
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.pop_back();
  if (trimmed.empty() || trimmed.front() == '.' || trimmed.find("..") != std::string::npos) {
    throw UrlRefused("Invalid host in URL: '" + host + "' maps to '" + out + "', which has an empty label");
  }
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string WithHost(std::string_view url, const std::string& host) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const size_t start = scheme_end + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  std::string_view authority = url.substr(start, end - start);
  const size_t at = authority.rfind('@');
  const size_t host_start = at == std::string_view::npos ? 0 : at + 1;
  std::string_view hostport = authority.substr(host_start);
  size_t host_len = hostport.size();
  if (!hostport.empty() && hostport.front() == '[') {
    size_t close = hostport.find(']');
    host_len = close == std::string_view::npos ? hostport.size() : close + 1;
  } else {
    size_t colon = hostport.rfind(':');
    if (colon != std::string_view::npos) host_len = colon;
  }
  std::string written = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::string out(url.substr(0, start + host_start));
  out += written;
  out += url.substr(start + host_start + host_len);
  return out;
}

void RejectIfInternal(const IpAddress& ip) {
  IpAddress unwrapped = UnwrapEmbeddedIpv4(ip);
  if (IsInternalAddress(unwrapped) && !OnAllowList(unwrapped)) {
    throw UrlRefused("Blocked private/reserved IP: " + ToText(unwrapped));
  }
}

std::optional<std::vector<IpAddress>> SystemResolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type keeps getaddrinfo from repeating each address for every type.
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
    // Drops repeats but keeps the resolver's order, which PinEntries passes on.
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
  // Decoding and mapping must precede the literal test below: full-width digits, for example,
  // become an ordinary IPv4 address only here. Bracketed hosts skip both steps.
  std::string host = parts.bracketed ? parts.host : LookupName(DecodeHost(parts.host));
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) throw UrlRefused("No hostname in URL");
  guarded.host = host;
  guarded.url = WithHost(url, host);
  // Trailing dots are gone by now, so "localhost." matches too. These names are refused before the
  // allow list is consulted.
  if (host == "localhost" || host == "metadata.google.internal" || host == "169.254.169.254") {
    throw UrlRefused("Blocked host: " + host);
  }
  std::optional<IpAddress> literal = ParseIpLiteral(host);
  if (!literal && !parts.bracketed) literal = ParseClassicIpv4(host);
  if (literal) {
    RejectIfInternal(*literal);
    guarded.literal = true;
    // A bracketed IPv6 literal is requested as written; other spellings in their standard form.
    guarded.url = parts.bracketed ? std::string(url) : WithHost(url, ToText(*literal));
    guarded.addresses.push_back(*literal);
    return guarded;
  }
  if (parts.bracketed) throw UrlRefused("Invalid host in URL: '" + host + "'");  // future-format literal

  Resolver resolver;
  {
    // The resolver is copied so that it runs without the lock: a slow lookup then holds up no
    // other thread, and a resolver may call the setters without deadlock.
    Seam& seam = TheSeam();
    std::lock_guard<std::mutex> lock(seam.mu);
    resolver = seam.resolver;
  }
  auto addresses = resolver ? resolver(host) : SystemResolve(host);
  if (!addresses || addresses->empty()) throw UrlRefused("Could not resolve host: " + host);
  // One internal address among several refuses the whole URL.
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

// With the resolver empty, ValidateUrl goes back to SystemResolve.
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
  // The client looks the name up as written: with a trailing dot it is another name to pin.
  entries.push_back(guarded.host + "." + value.substr(guarded.host.size()));
  return entries;
}

// Compares exactly, so the scheme must be in lower case. ValidateUrl does not call this; it
// refuses only ftp, file and data by name.
bool IsWebScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace qo::web
