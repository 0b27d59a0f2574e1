/*
 * Checks robots rules and runs DuckDuckGo searches over a transport supplied by the caller. Both
 * tasks are split into building a request, sending it and interpreting the answer, and the
 * blocking functions merely chain these steps. Each request is built from the URL guard's result,
 * so the host that was judged and the addresses pinned for it go out together. Failures differ: a
 * robots check that cannot be completed generally allows the page, while a search throws.
 */
#include "lib/web/web_client.hpp"

#include <cctype>

#include "lib/strings/ascii.hpp"
#include "lib/web/html.hpp"
#include "lib/web/robots.hpp"
#include "lib/web/ssrf.hpp"
#include "lib/web/text.hpp"
#include "lib/web/url.hpp"

namespace qo::web {
namespace {


// Decodes form style, with '+' as a space. An escape that is cut short or not hexadecimal is kept
// as written: "a%2Fb+c" gives "a/b c", while "%zz" and a final "%4" stay unchanged.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && AsciiHexValue(text[i + 1]) >= 0 &&
        AsciiHexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(AsciiHexValue(text[i + 1]) * 16 + AsciiHexValue(text[i + 2]));
      i += 2;
    } else if (text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

// Compares whole class tokens, which a substring search would not do: "result" matches in "result
// result--ad" but not in "result__a".
bool HasClass(const HtmlNode& node, std::string_view name) {
  std::string_view cls = node.cls;
  size_t i = 0;
  while (i < cls.size()) {
    while (i < cls.size() && (cls[i] == ' ' || cls[i] == '\t' || cls[i] == '\n')) ++i;
    size_t start = i;
    while (i < cls.size() && cls[i] != ' ' && cls[i] != '\t' && cls[i] != '\n') ++i;
    if (cls.substr(start, i - start) == name) return true;
  }
  return false;
}

// The text beneath a node, text nodes joined as written, white space runs made one space.
std::string TextUnder(const HtmlDocument& doc, int index) {
  std::string raw;
  // A node's subtree is the index range from the node itself up to, but not including, its end.
  for (int i = index + 1; i < doc.nodes[index].end; ++i) {
    if (doc.nodes[i].kind == HtmlNode::kText) raw += doc.nodes[i].text;
  }
  std::string out;
  bool space = false;
  for (char c : raw) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      space = true;
      continue;
    }
    // A space is written only once a further character follows, and never first, so both ends come
    // out trimmed.
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The target of a result link: DuckDuckGo wraps it as //duckduckgo.com/l/?uddg=<encoded>&...
std::string ResultTarget(const std::string& href) {
  size_t at = href.find("uddg=");
  // The name must start a parameter, so "xuddg=" does not count. The value begins 5 characters on,
  // after "uddg=": "?uddg=a%2Fb&x=1" yields "a/b".
  if (at != std::string::npos && (at == 0 || href[at - 1] == '?' || href[at - 1] == '&')) {
    size_t end = href.find('&', at);
    std::string value = href.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
    return PercentDecode(value);
  }
  if (href.rfind("//", 0) == 0) return "https:" + href;
  return href;
}

}  // namespace

std::string FormEncode(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Bytes are read as unsigned because isalnum and the table index need non-negative values; a
  // two-byte UTF-8 character such as 0xC3 0xA9 becomes "%C3%A9".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Returns nullopt when the robots URL is refused by the guard, does not resolve or has another
// scheme. Only an error from deriving the robots URL escapes, since that call stands outside the
// try block.
std::optional<PageRequest> RobotsRequest(std::string_view url) {
  std::string robots_url = RobotsUrl(url);  // InvalidUrl reaches the caller
  try {
    GuardedUrl guarded = ValidateUrl(robots_url);
    UrlParts parts = SplitUrl(robots_url);
    if (!IsWebScheme(parts.scheme)) return std::nullopt;
    PageRequest request;
    request.url = guarded.url;
    request.timeout_seconds = 5.0;
    request.resolve = PinEntries(guarded, DefaultPort(parts.scheme));
    request.max_body_bytes = 512 * 1024;  // rules past this size are not read
    return request;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Only a status of exactly 200 supplies rules to apply; with any other status, or a body that
// cannot be processed, the page counts as allowed.
bool RobotsVerdict(std::string_view url, std::string_view user_agent, const PageResponse& response) {
  if (response.status != 200) return true;
  try {
    std::string body = DecodeBody(response);
    return PathAllowed(url, CollectDisallowed(body, user_agent));
  } catch (const std::exception&) {
    return true;
  }
}

bool RobotsAllow(PageTransport& transport, std::string_view url, std::string_view user_agent) {
  // Outside the try block on purpose of control flow: an unreadable page URL throws to the caller,
  // whereas a failed transfer below means allowed.
  std::optional<PageRequest> request = RobotsRequest(url);
  if (!request) return true;
  try {
    return RobotsVerdict(url, user_agent, transport.Get(*request));
  } catch (const std::exception&) {
    return true;
  }
}

std::vector<SearchHit> ParseDuckDuckGoResults(std::string_view html) {
  HtmlDocument doc = ParseHtml(html);
  std::vector<SearchHit> hits;
  const auto& nodes = doc.nodes;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const HtmlNode& node = nodes[i];
    if (node.kind != HtmlNode::kElement || !HasClass(node, "result") || HasClass(node, "result--ad")) continue;
    SearchHit hit;
    bool have_link = false;
    for (int k = static_cast<int>(i) + 1; k < node.end; ++k) {
      const HtmlNode& inner = nodes[k];
      if (inner.kind != HtmlNode::kElement) continue;
      // The first matching link supplies title and target. A snippet is taken until one has text,
      // and a result without a link is dropped.
      if (!have_link && inner.name == "a" && HasClass(inner, "result__a")) {
        hit.title = TextUnder(doc, k);
        hit.href = ResultTarget(inner.href);
        have_link = true;
      } else if (HasClass(inner, "result__snippet") && hit.body.empty()) {
        hit.body = TextUnder(doc, k);
      }
    }
    if (have_link && !hit.href.empty()) hits.push_back(std::move(hit));
    // The loop's increment then lands on the first node after this result's subtree.
    i = static_cast<size_t>(node.end) - 1;  // results do not nest
  }
  return hits;
}

std::string SearchUrl(const SearchQuery& query) {
  // An endpoint that already has a query is extended with '&'. The text "a b&c" is sent as
  // "q=a+b%26c", so it cannot add parameters.
  std::string url = query.endpoint + (query.endpoint.find('?') == std::string::npos ? "?" : "&");
  url += "q=" + FormEncode(query.query);
  if (!query.region.empty()) url += "&kl=" + FormEncode(query.region);
  if (!query.safesearch.empty()) {
    // An unknown setting maps to an empty value, which is refused below; an empty setting omits
    // the parameter.
    std::string value = query.safesearch == "on" ? "1" : query.safesearch == "moderate" ? "-1"
                        : query.safesearch == "off" ? "-2" : "";
    if (value.empty()) {
      throw InvalidUrl("safesearch must be 'on', 'moderate' or 'off', got '" + query.safesearch + "'");
    }
    url += "&kp=" + value;
  }
  if (!query.timelimit.empty()) {
    if (query.timelimit != "d" && query.timelimit != "w" && query.timelimit != "m" && query.timelimit != "y") {
      throw InvalidUrl("timelimit must be 'd', 'w', 'm' or 'y', got '" + query.timelimit + "'");
    }
    url += "&df=" + query.timelimit;
  }
  return url;
}

PageRequest SearchRequest(const SearchQuery& query, const std::string& url) {
  GuardedUrl guarded = ValidateUrl(url);
  UrlParts parts = SplitUrl(url);
  int port = PortNumber(parts);
  PageRequest request;
  request.url = guarded.url;
  request.headers = {{"User-Agent", "Mozilla/5.0 (X11; Linux x86_64; rv:133.0) Gecko/20100101 Firefox/133.0"}};
  request.timeout_seconds = query.timeout_seconds;
  // A pin names its port, so an explicit port must be used when there is one; -1 means none was
  // written and selects the scheme's default, 80 or 443.
  request.resolve = PinEntries(guarded, port < 0 ? DefaultPort(parts.scheme) : port);
  request.max_body_bytes = 5000000;
  return request;
}

std::vector<SearchHit> SearchHits(const std::string& url, const PageResponse& response, long long max_results) {
  if (response.status < 200 || response.status > 299) {
    throw qo::http::Error(qo::http::ErrorKind::kStatus, StatusMessage(url, response.status, response.reason), url,
                          response.status, response.reason, response.headers, response.body);
  }
  std::vector<SearchHit> hits = ParseDuckDuckGoResults(DecodeBody(response));
  // A limit of zero or less returns every hit.
  if (max_results > 0 && static_cast<long long>(hits.size()) > max_results) hits.resize(max_results);
  return hits;
}

std::vector<SearchHit> SearchDuckDuckGo(PageTransport& transport, const SearchQuery& query) {
  std::string url = SearchUrl(query);
  PageRequest request = SearchRequest(query, url);
  return SearchHits(url, transport.Get(request), query.max_results);
}

}  // namespace qo::web
