// The package's default PageTransport: the HTTP client of src/lib/http when the package is built
// with it; otherwise a transport that refuses every request.
#include "lib/web/web_client.hpp"

#ifdef QO_WEB_HAVE_HTTP
#include "lib/http/http.hpp"
#endif

namespace qo::web {
namespace {

#ifdef QO_WEB_HAVE_HTTP

class HttpTransport : public PageTransport {
 public:
  PageResponse Get(const PageRequest& request) override {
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
    r.max_body_bytes = request.max_body_bytes > 0 ? static_cast<size_t>(request.max_body_bytes) : 0;
    r.resolve = request.resolve;
    r.proxy = request.proxy;
    r.abort = request.abort;
    PageResponse out;
    try {
      qo::http::Response response = client_.Send(r);
      out.status = static_cast<int>(response.status);
      out.reason = response.reason;
      out.headers = response.headers;
      out.body = std::move(response.body);
    } catch (const qo::http::Error& e) {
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
        throw TransportError(e.what());
      }
    }
    if (request.max_body_bytes >= 0 && static_cast<long long>(out.body.size()) > request.max_body_bytes) {
      out.body.resize(static_cast<size_t>(request.max_body_bytes));
      out.body_over_limit = true;
    }
    return out;
  }

 private:
  qo::http::Client client_;
};

#else

class NoTransport : public PageTransport {
 public:
  PageResponse Get(const PageRequest& request) override {
    throw TransportError("this build has no HTTP client: cannot request " + request.url);
  }
};

#endif

}  // namespace

std::shared_ptr<PageTransport> DefaultTransport() {
#ifdef QO_WEB_HAVE_HTTP
  static auto* transport = new std::shared_ptr<PageTransport>(std::make_shared<HttpTransport>());
#else
  static auto* transport = new std::shared_ptr<PageTransport>(std::make_shared<NoTransport>());
#endif
  return *transport;
}

bool HaveHttpClient() {
#ifdef QO_WEB_HAVE_HTTP
  return true;
#else
  return false;
#endif
}

}  // namespace qo::web
