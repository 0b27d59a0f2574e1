// One attempt of a page fetch: GET requests, redirects followed by hand with every hop passed
// through the address guard and pinned to the addresses it judged, the status check, the body-size
// cap and the reduction of the page to text.
//
// PageFetch holds that sequence as steps a caller drives, so that the transfers themselves can run
// wherever the caller sends them (a coroutine hands them to the HTTP client's I/O thread and waits
// without holding a thread): Hop() guards the current URL (it resolves the name: blocking) and
// builds its request, Follow() reads a hop's answer and moves to the redirect target, Finish()
// turns the final answer into the page (decoding and text extraction: CPU work).
//
// PageTransport is the small blocking HTTP interface of the synchronous form, FetchPage; the
// package's default transport (transport.hpp) sends through the HTTP client's I/O thread and blocks
// the caller until the answer is in; tests provide stand-ins. Nothing is shared between fetches.
#ifndef QO_WEB_FETCH_HPP_
#define QO_WEB_FETCH_HPP_

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/http/http.hpp"

namespace qo::web {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct PageRequest {
  std::string url;
  HeaderList headers;
  double timeout_seconds = 30.0;
  std::string proxy;                 // proxy URL; empty for none
  HeaderList cookies;                // name and value of each cookie to send
  std::vector<std::string> resolve;  // "host:port:address[,address...]" pins for the connection
  long long max_body_bytes = -1;     // stop reading once the body passes this many bytes; -1: no cap
  std::shared_ptr<qo::http::AbortSignal> abort;  // optional: aborting it ends the request at once
  // The transport speaks only http and https, never follows redirects itself, and sends the request
  // to the pinned addresses only.
};

struct PageResponse {
  int status = 0;
  std::string reason;
  HeaderList headers;            // names as received
  std::string body;              // raw bytes
  bool body_over_limit = false;  // reading stopped because the body passed max_body_bytes

  // The first header of that name (ASCII case-insensitive), or nullopt.
  std::optional<std::string> Header(std::string_view name) const;
};

// A statusless failure of a transport or an unsuccessful final status is a qo::http::Error: the
// HTTP client's one error, whose kinds (connect, time-out, TLS, status, ...) the fetcher retries.
// Nothing else the fetch raises is an http::Error.

class PageTransport {
 public:
  virtual ~PageTransport() = default;
  // Sends one GET and returns the whole response, whatever its status. Throws qo::http::Error when
  // no response could be had.
  virtual PageResponse Get(const PageRequest& request) = 0;
};

// The redirect limit: an invalid-value failure, not retried.
class TooManyRedirects : public qo::Error {
 public:
  explicit TooManyRedirects(const std::string& message) : qo::Error(qo::ErrorKind::kInvalidArgument, message) {}
};

struct FetchOptions {
  std::string user_agent;
  double timeout_seconds = 30.0;
  std::string proxy_url;  // empty for none
  HeaderList cookies;
  int max_redirects = 5;
  long long max_response_size = 5000000;
  std::shared_ptr<qo::http::AbortSignal> abort;  // optional: aborting it ends the fetch at once
};

struct FetchedPage {
  bool too_large = false;  // the declared or received body passed the cap: no page
  std::string url;         // the URL of the final response
  int status = 0;
  std::string html;        // the body as text
  std::string text;        // the page's text without scripts, styles, navigation, headers, footers
};

// One attempt, step by step. Not thread-safe; each step may run on a different thread.
class PageFetch {
 public:
  PageFetch(std::string url, FetchOptions options);

  // Guards the current URL and returns its request: the host as the guard judged it (trailing dot
  // kept), pinned to the judged addresses unless a proxy is used. Blocking (name resolution).
  // Throws UrlRefused / InvalidUrl for a refused or unreadable URL.
  PageRequest Hop() const;

  // Reads the answer to the current hop. A 3xx with a Location moves the fetch to its target (the
  // next Hop() guards it) and returns true; any other answer returns false and is the final one.
  // Throws TooManyRedirects past max_redirects, InvalidUrl for an unreadable target.
  bool Follow(const PageResponse& response);

  // The page of the final answer. Throws qo::http::Error (kStatus) for a status outside 2xx; a body
  // past the cap gives a page with too_large set. Decodes and extracts the text: CPU work.
  FetchedPage Finish(const PageResponse& response) const;

  const std::string& url() const { return current_; }

 private:
  std::string start_;
  std::string current_;
  FetchOptions options_;
  int redirects_ = 0;
};

// One attempt through a blocking transport. Throws qo::http::Error (retryable: the transport's failures, and kStatus for a final
// status outside 2xx, with the status, reason, headers and raw body), TooManyRedirects, or the
// guard's UrlRefused / InvalidUrl for a refused or unreadable hop.
FetchedPage FetchPage(PageTransport& transport, std::string_view url, const FetchOptions& options);

// The declared body length: the header read as an integer the way Python's int() reads text
// (surrounding white space, a sign, underscores between digits); 0 when absent or unreadable.
long long DeclaredLength(const std::optional<std::string>& header);

// The message of a status error: "Client error '404 Not Found' for url '<url, secrets removed>'"
// ("Redirect response" for 3xx, "Server error" for 5xx).
std::string StatusMessage(std::string_view url, int status, std::string_view reason);

// The body as text: the charset of the content type when it is ISO-8859-1 (or its aliases),
// otherwise UTF-8 with every undecodable byte replaced by U+FFFD.
std::string DecodeBody(const PageResponse& response);

// The proxy URL of a proxy map: `server` unchanged unless both `username` and `password` are
// non-empty, else `server` with its network location replaced by user:password@host[:port].
// Throws InvalidUrl for an unreadable port or a server without a host.
std::string ResolveProxyUrl(const std::string& server, const std::optional<std::string>& username,
                            const std::optional<std::string>& password);

}  // namespace qo::web

#endif  // QO_WEB_FETCH_HPP_
