// The network reads of the web package that are not page fetches: the robots check of a page and
// the DuckDuckGo HTML search. Each is split into steps a coroutine can drive (build the guarded
// request: blocking, it resolves the name; read the answer) and offered whole over a blocking
// PageTransport. Nothing is shared between calls but the transport.
#ifndef QO_WEB_WEB_CLIENT_HPP_
#define QO_WEB_WEB_CLIENT_HPP_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/web/fetch.hpp"
#include "lib/web/transport.hpp"

namespace qo::web {

// The guarded request for the robots file of `url`'s site (5-second time-out, pinned, body capped),
// or nullopt when the guard refuses it or the scheme is not http(s) (the page is then allowed).
// Blocking (name resolution). Throws InvalidUrl only when `url` cannot be split.
std::optional<PageRequest> RobotsRequest(std::string_view url);

// Whether the robots file answered by `response` lets `user_agent` fetch `url`: any status but 200
// means yes.
bool RobotsVerdict(std::string_view url, std::string_view user_agent, const PageResponse& response);

// Whether the robots rules of `url`'s site let `user_agent` fetch it. Reads "/robots.txt" of the
// scheme and host (default port) with a 5-second time-out, without following redirects; any status
// but 200 and any failure mean yes. Throws InvalidUrl only when `url` cannot be split.
bool RobotsAllow(PageTransport& transport, std::string_view url, std::string_view user_agent);

struct SearchHit {
  std::string title;
  std::string href;
  std::string body;
};

struct SearchQuery {
  std::string endpoint = "https://html.duckduckgo.com/html/";
  std::string query;
  long long max_results = 5;
  std::string region;      // "kl", e.g. "us-en"; empty: none
  std::string safesearch;  // "on", "moderate" or "off"; empty: none
  std::string timelimit;   // "d", "w", "m" or "y"; empty: none
  double timeout_seconds = 30.0;
};

// The search URL of `query`. Throws InvalidUrl for a bad option value.
std::string SearchUrl(const SearchQuery& query);

// The guarded request for `url` (from SearchUrl). Blocking (name resolution). Throws UrlRefused /
// InvalidUrl when the guard refuses it.
PageRequest SearchRequest(const SearchQuery& query, const std::string& url);

// The hits of the answer to a search of `url`; at most max_results (all when below 1). Throws
// qo::http::Error (kStatus) for a status outside 2xx. Parses HTML: CPU work.
std::vector<SearchHit> SearchHits(const std::string& url, const PageResponse& response, long long max_results);

// One text search on the DuckDuckGo HTML endpoint; at most max_results hits (all when below 1).
// Throws qo::http::Error for a failed request or a status outside 2xx and InvalidUrl for a bad option value.
std::vector<SearchHit> SearchDuckDuckGo(PageTransport& transport, const SearchQuery& query);

// The hits of one DuckDuckGo HTML result page, in page order, adverts left out.
std::vector<SearchHit> ParseDuckDuckGoResults(std::string_view html);

// Percent-encodes `text` for a query component (space as "+").
std::string FormEncode(std::string_view text);

}  // namespace qo::web

#endif  // QO_WEB_WEB_CLIENT_HPP_
