// The package's default PageTransport: the HTTP client of src/lib/http.
#include "lib/http/http.hpp"
#include "lib/web/web_client.hpp"

namespace qo::web {
namespace {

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
        throw;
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

}  // namespace

std::shared_ptr<PageTransport> DefaultTransport() {
  static auto* transport = new std::shared_ptr<PageTransport>(std::make_shared<HttpTransport>());
  return *transport;
}

}  // namespace qo::web
