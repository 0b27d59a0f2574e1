// The outbound-address guard: decides whether a caller-supplied URL may be fetched, and names the
// addresses it checked so that the connection can be pinned to them (a second lookup of the name
// could otherwise answer with an internal address).
//
// ValidateUrl may be called from any thread; it blocks for the address lookup of a host name. The
// test seam (an allow-list of addresses and an injected resolver) is process-wide, empty by default,
// and set only by code running in the process: nothing read from the network or from configuration
// changes it.
#ifndef QO_WEB_SSRF_HPP_
#define QO_WEB_SSRF_HPP_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/web/ip.hpp"
#include "lib/web/url.hpp"

namespace qo::web {

// A refused URL. Its message is one of "Blocked scheme: <scheme>", "No hostname in URL",
// "Blocked host: <host>", "Blocked private/reserved IP: <address>", "Could not resolve host: <host>",
// "Invalid character in URL: ..." or "Invalid host in URL: ...".
class UrlRefused : public InvalidUrl {
 public:
  using InvalidUrl::InvalidUrl;
};

// Host names are judged in the form the HTTP client resolves: percent escapes decoded, lower case,
// trailing dots removed, a non-ASCII name mapped to its ASCII form by IDNA (UTS #46, non-transitional;
// a name that cannot be mapped is refused), and an address literal in any accepted spelling written
// in its standard form. `url` is the URL with its host written that way: request it (not the
// caller's text), so that the client looks up exactly the name that was judged.
struct GuardedUrl {
  std::string host;                  // normalised: lower case, decoded, IDNA-mapped, no trailing dots
  std::string url;                   // the URL to request: the input with its host written as `host`
  bool literal = false;              // the host was an address literal (nothing to pin)
  std::vector<IpAddress> addresses;  // the addresses judged, in resolver order
};

// Throws UrlRefused (or InvalidUrl from the splitter) when the URL is refused.
GuardedUrl ValidateUrl(std::string_view url);

// Refuses the address (after unwrapping IPv4-mapped and 6to4 forms) with UrlRefused
// "Blocked private/reserved IP: <address>" when it is internal and not on the test allow-list.
void RejectIfInternal(const IpAddress& ip);

// Resolver: the addresses of a host name, both families, or nullopt when the lookup fails.
using Resolver = std::function<std::optional<std::vector<IpAddress>>(const std::string& host)>;
std::optional<std::vector<IpAddress>> SystemResolve(const std::string& host);

// Test seam. Addresses on the allow-list pass the internal-address test; a resolver replaces the
// system's. Both are off until set; ClearGuardTestSeam turns them off again.
void SetGuardTestAllowList(std::vector<IpAddress> addresses);
void SetGuardTestResolver(Resolver resolver);
void ClearGuardTestSeam();

// "host:port:address" entries that pin every name the guard resolved to the addresses it judged
// (the host with and without a trailing dot), for the HTTP layer's resolve list. Empty for an
// address literal.
std::vector<std::string> PinEntries(const GuardedUrl& guarded, int port);

// `host` (percent-decoded, lower case) in the form the HTTP client resolves: unchanged when ASCII,
// otherwise its IDNA ASCII form. Throws UrlRefused when a non-ASCII name cannot be mapped.
std::string LookupName(const std::string& host);

// `url` with the host of its authority replaced by `host` (brackets added for an IPv6 address).
std::string WithHost(std::string_view url, const std::string& host);

// True for the schemes the fetcher and the browsers speak: http and https.
bool IsWebScheme(std::string_view scheme);

}  // namespace qo::web

#endif  // QO_WEB_SSRF_HPP_
