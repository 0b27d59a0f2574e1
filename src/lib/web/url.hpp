// URL splitting and reference resolution by the generic syntax of RFC 3986.
//
// The splitter reads a URL the way the web package needs it: the scheme (lower case), the authority
// with its user information, host (lower case except an IPv6 zone) and port, the path, the path's
// last-segment parameters, the query and the fragment. It never decodes percent escapes; callers that
// need a decoded host do that themselves. Plain functions of their arguments: any thread, no state.
#ifndef QO_WEB_URL_HPP_
#define QO_WEB_URL_HPP_

#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace qo::web {

// Bad input: a URL or a setting that cannot be read. The message names the value.
class InvalidUrl : public qo::Error {
 public:
  explicit InvalidUrl(const std::string& message) : qo::Error(qo::ErrorKind::kInvalidArgument, message) {}
};

struct UrlParts {
  std::string scheme;        // lower case; empty when the URL has none
  bool has_authority = false;
  std::string userinfo;      // text before the last '@' of the authority, without it
  bool has_userinfo = false;
  std::string host;          // lower case (a zone after '%' keeps its case); brackets removed
  bool bracketed = false;    // the host was written in square brackets
  std::string port;          // the digits after the host's ':' as written (may be empty or invalid)
  bool has_port = false;
  std::string path;          // as written, without the last segment's ";parameters"
  std::string params;        // text after the ';' in the last path segment, without it
  std::string query;         // after '?', without it
  bool has_query = false;
  std::string fragment;      // after '#', without it
  bool has_fragment = false;
  std::string raw_path;      // the whole path as written, parameters included
};

// Splits `url`. Throws InvalidUrl when the authority's square brackets are unbalanced or enclose
// something that is not an IP literal (an IPv6 address or an RFC 3986 future-format address).
UrlParts SplitUrl(std::string_view url);

// The port as a number: -1 when none is written or it is empty; throws InvalidUrl when it is not a
// decimal number from 0 to 65535.
int PortNumber(const UrlParts& parts);

// The scheme's default port: 80 for http, 443 for https, -1 otherwise.
int DefaultPort(std::string_view scheme);

// Resolves `reference` against the absolute URL `base` (RFC 3986, section 5.2), dot segments removed.
std::string ResolveReference(std::string_view base, std::string_view reference);

}  // namespace qo::web

#endif  // QO_WEB_URL_HPP_
