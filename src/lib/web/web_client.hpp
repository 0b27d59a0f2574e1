// The network reads of the web package that are not page fetches: the robots check of a page and
// the DuckDuckGo HTML search, both over a PageTransport, and the package's default transport.
// Blocking: run on a worker thread. Nothing is shared between calls but the transport.
#ifndef QO_WEB_WEB_CLIENT_HPP_
#define QO_WEB_WEB_CLIENT_HPP_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/web/fetch.hpp"

namespace qo::web {

// The HTTP client of src/lib/http behind the PageTransport interface.
std::shared_ptr<PageTransport> DefaultTransport();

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

// One text search on the DuckDuckGo HTML endpoint; at most max_results hits (all when below 1).
// Throws qo::http::Error for a failed request or a status outside 2xx and InvalidUrl for a bad option value.
std::vector<SearchHit> SearchDuckDuckGo(PageTransport& transport, const SearchQuery& query);

// The hits of one DuckDuckGo HTML result page, in page order, adverts left out.
std::vector<SearchHit> ParseDuckDuckGoResults(std::string_view html);

// Percent-encodes `text` for a query component (space as "+").
std::string FormEncode(std::string_view text);

}  // namespace qo::web

#endif  // QO_WEB_WEB_CLIENT_HPP_
