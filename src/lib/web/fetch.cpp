/*
 * Runs one page fetch as a chain of guarded GET requests. PageFetch holds the current URL and the
 * redirect count: Hop() turns that URL into a request, Follow() replaces it from a Location
 * header, and Finish() turns the last answer into text, a too_large marker or an error. Because
 * Hop() judges the URL anew at each step, a redirect target meets the same checks as the first
 * URL. The free functions read headers, word status errors and put credentials into a proxy URL.
 */
#include "lib/web/fetch.hpp"

#include <cctype>

#include "lib/strings/ascii.hpp"
#include "lib/web/html.hpp"
#include "lib/web/ssrf.hpp"
#include "lib/text/unicode.hpp"
#include "lib/text/utf8.hpp"
#include "lib/web/text.hpp"
#include "lib/web/url.hpp"

namespace qo::web {
namespace {

// Guards one URL the fetcher is about to request and builds its request.
PageRequest RequestFor(const std::string& url, const FetchOptions& options) {
  GuardedUrl guarded = ValidateUrl(url);
  UrlParts parts = SplitUrl(url);
  // Runs at every hop, so a redirect from https to ftp ends here even where ValidateUrl has no
  // objection to the target.
  if (!IsWebScheme(parts.scheme)) {
    throw UrlRefused("Unsupported scheme: '" + parts.scheme + "' (only http and https are fetched)");
  }
  int port = PortNumber(parts);
  // A negative number means the URL names no port; the pins need a concrete one, so the scheme's
  // default fills in.
  if (port < 0) port = DefaultPort(parts.scheme);
  PageRequest request;
  // Through a proxy the URL goes out as given; directly, with its host as the guard judged it.
  request.url = options.proxy_url.empty() ? guarded.url : url;
  request.headers = {{"User-Agent", options.user_agent}};
  request.timeout_seconds = options.timeout_seconds;
  request.proxy = options.proxy_url;
  request.cookies = options.cookies;
  // Through a proxy the proxy resolves the name; the pin applies to direct connections.
  if (options.proxy_url.empty()) request.resolve = PinEntries(guarded, port);
  request.max_body_bytes = options.max_response_size;
  request.abort = options.abort;
  return request;
}

}  // namespace

std::optional<std::string> PageResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

std::string StatusMessage(std::string_view url, int status, std::string_view reason) {
  // The prefix opens the quote that the return statement closes, so the status and the optional
  // reason land inside it: '404 Not Found', or '404' for an empty reason.
  const char* what = status >= 300 && status < 400 ? "Redirect response '" : status < 500 ? "Client error '" : "Server error '";
  std::string out = what + std::to_string(status);
  if (!reason.empty()) out += " " + std::string(reason);
  return out + "' for url '" + qo::http::RedactUrl(url) + "'";
}

long long DeclaredLength(const std::optional<std::string>& header) {
  if (!header) return 0;
  std::string_view text = qo::text::StripSpace(*header);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  long long value = 0;
  bool prev_digit = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // An underscore counts only between two digits: "1_000" reads as 1000, while "_1", "1_" and
    // "1__0" fall through to the digit test and give 0.
    if (c == '_' && prev_digit && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
      prev_digit = false;
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    prev_digit = true;
    if (value > (1LL << 60)) return negative ? 0 : (1LL << 62);  // far above any cap
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::string DecodeBody(const PageResponse& response) {
  auto type = response.Header("content-type");
  if (type) {
    std::string lower = AsciiStrToLower(*type);
    size_t pos = lower.find("charset=");
    if (pos != std::string::npos) {
      std::string charset = lower.substr(pos + 8);
      // Cuts further parameters off, then the quotes: from charset="latin1"; x=y the first step
      // leaves "latin1" in its quotes and the next line strips them. With no delimiter, end is
      // npos and the whole rest is kept.
      size_t end = charset.find_first_of("; ");
      charset = charset.substr(0, end);
      if (!charset.empty() && (charset[0] == '"' || charset[0] == '\'')) charset = charset.substr(1, charset.size() - 2);
      if (charset == "iso-8859-1" || charset == "latin-1" || charset == "latin1" || charset == "l1" ||
          charset == "iso8859-1") {
        return Latin1ToUtf8(response.body);
      }
    }
  }
  return text::ToValidUtf8(SkipBom(response.body));
}

// start_ is declared before current_ and so is initialised first; it copies url before current_
// moves from it. Swapping the two members would leave start_ with a moved-from string.
PageFetch::PageFetch(std::string url, FetchOptions options)
    : start_(url), current_(std::move(url)), options_(std::move(options)) {}

PageRequest PageFetch::Hop() const { return RequestFor(current_, options_); }

bool PageFetch::Follow(const PageResponse& response) {
  if (response.status < 300 || response.status >= 400) return false;
  auto location = response.Header("location");
  // A 3xx without a usable Location counts as the final answer; Finish() then reports it as a
  // status error.
  if (!location || location->empty()) return false;
  // Tested before counting, so a limit of 5 allows five redirects and the sixth throws.
  if (redirects_ >= options_.max_redirects) {
    throw TooManyRedirects("too many redirects fetching " + start_);
  }
  // A relative Location is resolved against the hop that sent it, not against the first URL. If
  // this throws, the current URL and the count stay as they were.
  current_ = ResolveReference(current_, *location);
  ++redirects_;
  return true;
}

FetchedPage PageFetch::Finish(const PageResponse& response) const {
  FetchedPage page;
  // The status is judged before the size, so an oversized error page is reported as a status
  // error, not as too_large.
  if (response.status < 200 || response.status > 299) {
    throw qo::http::Error(qo::http::ErrorKind::kStatus, StatusMessage(current_, response.status, response.reason),
                          current_, response.status, response.reason, response.headers, response.body);
  }
  // The declared length may be absent or understated, so the transport's flag and the bytes
  // received are tested too. A too_large page keeps its default status and empty strings.
  if (DeclaredLength(response.Header("content-length")) > options_.max_response_size || response.body_over_limit ||
      static_cast<long long>(response.body.size()) > options_.max_response_size) {
    page.too_large = true;
    return page;
  }
  page.url = current_;
  page.status = response.status;
  page.html = DecodeBody(response);
  page.text = ExtractPageText(page.html);
  return page;
}

FetchedPage FetchPage(PageTransport& transport, std::string_view url, const FetchOptions& options) {
  PageFetch fetch{std::string(url), options};
  PageResponse response = transport.Get(fetch.Hop());
  while (fetch.Follow(response)) response = transport.Get(fetch.Hop());
  return fetch.Finish(response);
}

std::string ResolveProxyUrl(const std::string& server, const std::optional<std::string>& username,
                            const std::optional<std::string>& password) {
  if (!username || !password || username->empty() || password->empty()) return server;
  UrlParts parts = SplitUrl(server);
  if (!parts.has_authority || parts.host.empty()) {
    throw InvalidUrl("proxy server URL has no host: '" + server + "'");
  }
  int port = PortNumber(parts);
  // Built from the host and port alone, so user information already in the server URL is replaced
  // rather than doubled. Brackets go back around an IPv6 literal.
  std::string netloc = *username + ":" + *password + "@" + (parts.bracketed ? "[" + parts.host + "]" : parts.host);
  if (port > 0) netloc += ":" + std::to_string(port);
  // Everything but the network location is kept as written.
  std::string_view rest(server);
  size_t scheme_end = rest.find("//");
  size_t auth_start = scheme_end + 2;
  size_t auth_end = rest.find_first_of("/?#", auth_start);
  std::string out(rest.substr(0, auth_start));
  out += netloc;
  if (auth_end != std::string_view::npos) out += rest.substr(auth_end);
  return out;
}

}  // namespace qo::web
