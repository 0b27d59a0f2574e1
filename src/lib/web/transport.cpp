/*
 * Turns a page request into a request of the shared HTTP client and the client's outcome back into
 * a page response. The blocking transport chains the two conversions around one asynchronous send,
 * waiting on a future that the completion callback fills. The client and the transport are each
 * created on first use and then shared by their callers.
 */
#include "lib/web/transport.hpp"

#include <future>
#include <utility>

namespace qo::web {
namespace {

class HttpTransport : public PageTransport {
 public:
  PageResponse Get(const PageRequest& request) override {
    // The callback holds its own reference to the promise. Waiting here on the client's I/O thread
    // would block the thread that has to deliver the outcome.
    auto promise = std::make_shared<std::promise<qo::http::AsyncOutcome>>();
    std::future<qo::http::AsyncOutcome> done = promise->get_future();
    WebClient()->SendAsync(ToHttpRequest(request),
                           [promise](qo::http::AsyncOutcome outcome) { promise->set_value(std::move(outcome)); });
    return ToPageResponse(done.get(), request);
  }
};

}  // namespace

std::shared_ptr<qo::http::Client> WebClient() {
  // The pointer is never deleted, so the client stays usable while other static objects are
  // destroyed at exit.
  static auto* client = new std::shared_ptr<qo::http::Client>(std::make_shared<qo::http::Client>());
  return *client;
}

qo::http::Request ToHttpRequest(const PageRequest& request) {
  qo::http::Request r;
  r.method = "GET";
  r.url = request.url;
  r.headers = request.headers;
  if (!request.cookies.empty()) {
    std::string cookie;
    for (const auto& [name, value] : request.cookies) {
      if (!cookie.empty()) cookie += "; ";
      cookie += name + "=" + value;
    }
    r.headers.emplace_back("Cookie", cookie);
  }
  r.timeout_seconds = request.timeout_seconds;
  r.follow_redirects = false;
  // Zero and negative limits both reach the client as 0; ToPageResponse tells them apart, cutting
  // the body to nothing for 0 and leaving it whole for a negative limit.
  r.max_body_bytes = request.max_body_bytes > 0 ? static_cast<size_t>(request.max_body_bytes) : 0;
  r.resolve = request.resolve;
  r.proxy = request.proxy;
  r.abort = request.abort;
  return r;
}

PageResponse ToPageResponse(qo::http::AsyncOutcome outcome, const PageRequest& request) {
  PageResponse out;
  if (outcome.response) {
    qo::http::Response& response = *outcome.response;
    out.status = static_cast<int>(response.status);
    out.reason = std::move(response.reason);
    out.headers = std::move(response.headers);
    out.body = std::move(response.body);
  } else {
    // An outcome without a response must carry an error, since it is dereferenced unchecked.
    const qo::http::Error& e = *outcome.error;
    if (e.kind() == qo::http::ErrorKind::kStatus) {
      // Every answer is data here: the fetcher follows redirects and checks statuses itself.
      out.status = static_cast<int>(e.status());
      out.reason = e.reason();
      out.headers = e.headers();
      out.body = e.body();
    } else if (e.kind() == qo::http::ErrorKind::kTooLarge) {
      out.status = 200;
      out.body_over_limit = true;
    } else {
      throw e;
    }
  }
  // With a limit of 10, a 12-byte body is cut to 10 and flagged, while one of exactly 10 is not.
  if (request.max_body_bytes >= 0 && static_cast<long long>(out.body.size()) > request.max_body_bytes) {
    out.body.resize(static_cast<size_t>(request.max_body_bytes));
    out.body_over_limit = true;
  }
  return out;
}

std::shared_ptr<PageTransport> DefaultTransport() {
  static auto* transport = new std::shared_ptr<PageTransport>(std::make_shared<HttpTransport>());
  return *transport;
}

}  // namespace qo::web
