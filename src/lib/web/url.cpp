/*
 * Cuts URLs into components and puts references back together with their base. Both entry points
 * start from the same raw split, which yields views into the caller's text plus a presence flag
 * for each optional component. Splitting then refines the authority into user information, host
 * and port, while resolving works on the raw pieces and recomposes a string. A port is kept as
 * text by the split and is checked only when it is asked for as a number.
 */
#include "lib/web/url.hpp"

#include <cctype>
#include <vector>

#include "lib/strings/ascii.hpp"
#include "lib/web/ip.hpp"

namespace qo::web {
namespace {

bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// The five components of RFC 3986 appendix B, undecoded and with their presence.
struct RawParts {
  // The views point into the text given to SplitRaw, so that text must outlive them. The flags
  // separate an absent component from an empty one: "a?" has a query, "a" has none.
  std::string_view scheme;
  bool has_scheme = false;
  std::string_view authority;
  bool has_authority = false;
  std::string_view path;
  std::string_view query;
  bool has_query = false;
  std::string_view fragment;
  bool has_fragment = false;
};

// Never fails: whatever fits no other component ends up in the path. The order of the cuts
// matters, because each one shortens the text that the next one searches.
RawParts SplitRaw(std::string_view url) {
  RawParts raw;
  size_t colon = url.find(':');
  // A colon ends a scheme only when a letter comes first and scheme characters fill the rest.
  // "a/b:c" therefore has no scheme, while "localhost:80" is read as scheme "localhost" with path
  // "80".
  if (colon != std::string_view::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(url[0]))) {
    bool ok = true;
    for (size_t i = 0; i < colon; ++i) ok = ok && IsSchemeChar(url[i]);
    if (ok) {
      raw.scheme = url.substr(0, colon);
      raw.has_scheme = true;
      url.remove_prefix(colon + 1);
    }
  }
  // The fragment goes before the query, so a '?' after the '#' stays in the fragment: "p#a?b" has
  // no query.
  size_t hash = url.find('#');
  if (hash != std::string_view::npos) {
    raw.fragment = url.substr(hash + 1);
    raw.has_fragment = true;
    url = url.substr(0, hash);
  }
  size_t question = url.find('?');
  if (question != std::string_view::npos) {
    raw.query = url.substr(question + 1);
    raw.has_query = true;
    url = url.substr(0, question);
  }
  // With the query and fragment already gone, the authority ends at the next slash or at the end
  // of the text.
  if (url.substr(0, 2) == "//") {
    url.remove_prefix(2);
    size_t slash = url.find('/');
    raw.authority = url.substr(0, slash);
    raw.has_authority = true;
    url = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
  }
  raw.path = url;
  return raw;
}

bool IsIpFuture(std::string_view text) {
  // "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
  if (text.size() < 4 || AsciiToLower(text[0]) != 'v') return false;
  size_t i = 1;
  while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) ++i;
  // An index still at 1 means that no hex digit followed the 'v'.
  if (i == 1 || i >= text.size() || text[i] != '.') return false;
  ++i;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-._~!$&'()*+,;=:").find(c) !=
                                                              std::string_view::npos)) {
      return false;
    }
  }
  return true;
}

// Works on whole segments used as a stack: ".." pops the one before it, or does nothing when none
// is left, so a path cannot climb above its root. "/a/b/../c" gives "/a/c" and "/../a" gives "/a".
std::string RemoveDotSegments(std::string_view input) {
  std::vector<std::string_view> out;
  std::string_view in = input;
  bool absolute = !in.empty() && in[0] == '/';
  // Split into segments; the trailing state decides whether a final slash remains.
  std::vector<std::string_view> segments;
  size_t start = absolute ? 1 : 0;
  while (true) {
    size_t slash = in.find('/', start);
    segments.push_back(in.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // A final "." or ".." names a directory, so its slash must survive: "/a/b/.." becomes "/a/". A
  // path that already ends in a slash keeps it through its empty last segment.
  bool trailing_slash = false;
  for (size_t i = 0; i < segments.size(); ++i) {
    std::string_view seg = segments[i];
    bool last = i + 1 == segments.size();
    if (seg == ".") {
      trailing_slash = last;
    } else if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing_slash = last;
    } else {
      out.push_back(seg);
      trailing_slash = false;
    }
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result += '/';
    result += out[i];
  }
  // When nothing is left, the leading slash alone is the result: "/a/.." gives "/", not "//".
  if (trailing_slash && !out.empty()) result += '/';
  return result;
}

}  // namespace

UrlParts SplitUrl(std::string_view url) {
  RawParts raw = SplitRaw(url);
  UrlParts parts;
  parts.scheme = AsciiStrToLower(raw.scheme);
  parts.has_authority = raw.has_authority;
  parts.raw_path = std::string(raw.path);
  parts.query = std::string(raw.query);
  parts.has_query = raw.has_query;
  parts.fragment = std::string(raw.fragment);
  parts.has_fragment = raw.has_fragment;
  // Parameters of the last path segment.
  size_t last_slash = raw.path.rfind('/');
  // Searching from the last slash leaves semicolons of earlier segments in the path: "/a;x/b;y;z"
  // gives path "/a;x/b" and params "y;z".
  size_t semicolon = raw.path.find(';', last_slash == std::string_view::npos ? 0 : last_slash);
  if (semicolon != std::string_view::npos) {
    parts.path = std::string(raw.path.substr(0, semicolon));
    parts.params = std::string(raw.path.substr(semicolon + 1));
  } else {
    parts.path = std::string(raw.path);
  }
  if (!raw.has_authority) return parts;

  std::string_view authority = raw.authority;
  // The last '@' is the divider, so "a@b@h" has user information "a@b" and host "h".
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    parts.userinfo = std::string(authority.substr(0, at));
    parts.has_userinfo = true;
    authority.remove_prefix(at + 1);
  }
  size_t open = authority.find('[');
  size_t close = authority.find(']');
  if (open != std::string_view::npos || close != std::string_view::npos) {
    // Brackets must form a single pair that opens the host; text before '[' or a second bracket of
    // either kind is refused.
    if (open != 0 || close == std::string_view::npos || close < open ||
        authority.find('[', 1) != std::string_view::npos ||
        authority.find(']', close + 1) != std::string_view::npos) {
      throw InvalidUrl("Invalid IPv6 URL: unbalanced brackets in '" + std::string(url) + "'");
    }
    std::string_view literal = authority.substr(1, close - 1);
    if (auto ip = ParseIpLiteral(literal); !(ip && ip->v6) && !IsIpFuture(literal)) {
      throw InvalidUrl("Invalid IPv6 URL: '" + std::string(literal) +
                       "' in brackets is not an IPv6 address literal");
    }
    // Only the address part is lowered, because a zone names an interface and its case can matter.
    size_t percent = literal.find('%');
    parts.host = AsciiStrToLower(literal.substr(0, percent));
    if (percent != std::string_view::npos) parts.host += std::string(literal.substr(percent));
    parts.bracketed = true;
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') {
        throw InvalidUrl("Invalid URL: unexpected '" + std::string(rest) + "' after the host in '" +
                         std::string(url) + "'");
      }
      parts.port = std::string(rest.substr(1));
      parts.has_port = true;
    }
    return parts;
  }
  // The first colon ends an unbracketed host. For "h:1:2" the port text is "1:2", which PortNumber
  // later refuses.
  size_t colon = authority.find(':');
  parts.host = AsciiStrToLower(authority.substr(0, colon));
  if (colon != std::string_view::npos) {
    parts.port = std::string(authority.substr(colon + 1));
    parts.has_port = true;
  }
  return parts;
}

int PortNumber(const UrlParts& parts) {
  if (!parts.has_port || parts.port.empty()) return -1;
  // The length test comes before the arithmetic: five digits reach at most 99999, so the sum
  // cannot overflow an int, and the last test catches 65536 to 99999.
  if (parts.port.size() > 5) throw InvalidUrl("Port out of range 0-65535: '" + parts.port + "'");
  int value = 0;
  for (char c : parts.port) {
    if (c < '0' || c > '9') throw InvalidUrl("Port could not be read as a number: '" + parts.port + "'");
    value = value * 10 + (c - '0');
  }
  if (value > 65535) throw InvalidUrl("Port out of range 0-65535: '" + parts.port + "'");
  return value;
}

int DefaultPort(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return -1;
}

// Takes each component from the reference or from the base, depending on the first one the
// reference supplies. Against a base with path "/a/b" and query "x", "c" gives "/a/c", "?y" gives
// "/a/b?y", and an empty reference gives "/a/b?x".
std::string ResolveReference(std::string_view base, std::string_view reference) {
  RawParts b = SplitRaw(base);
  RawParts r = SplitRaw(reference);
  std::string scheme, authority, path, query;
  bool has_authority = false, has_query = false;
  if (r.has_scheme) {
    scheme = std::string(r.scheme);
    has_authority = r.has_authority;
    authority = std::string(r.authority);
    path = RemoveDotSegments(r.path);
    has_query = r.has_query;
    query = std::string(r.query);
  } else {
    scheme = std::string(b.scheme);
    if (r.has_authority) {
      has_authority = true;
      authority = std::string(r.authority);
      path = RemoveDotSegments(r.path);
      has_query = r.has_query;
      query = std::string(r.query);
    } else {
      has_authority = b.has_authority;
      authority = std::string(b.authority);
      if (r.path.empty()) {
        path = std::string(b.path);
        // The reference's query wins even when it is empty: a lone "?" replaces the base's query
        // with an empty one.
        has_query = r.has_query || b.has_query;
        query = std::string(r.has_query ? r.query : b.query);
      } else {
        if (r.path[0] == '/') {
          path = RemoveDotSegments(r.path);
        } else {
          std::string merged;
          // Without the added slash, the relative path would run straight into the host name.
          if (b.has_authority && b.path.empty()) {
            merged = "/" + std::string(r.path);
          } else {
            // Everything after the base's last slash is replaced, so "/a/b" merged with "c" is
            // "/a/c".
            size_t slash = b.path.rfind('/');
            merged = slash == std::string_view::npos
                         ? std::string(r.path)
                         : std::string(b.path.substr(0, slash + 1)) + std::string(r.path);
          }
          path = RemoveDotSegments(merged);
        }
        has_query = r.has_query;
        query = std::string(r.query);
      }
    }
  }
  // Recomposition goes by the presence flags, so an empty query keeps its '?'. The base's fragment
  // is never carried over.
  std::string out;
  if (!scheme.empty() || b.has_scheme || r.has_scheme) out += scheme + ":";
  if (has_authority) out += "//" + authority;
  out += path;
  if (has_query) out += "?" + query;
  if (r.has_fragment) out += "#" + std::string(r.fragment);
  return out;
}

}  // namespace qo::web
