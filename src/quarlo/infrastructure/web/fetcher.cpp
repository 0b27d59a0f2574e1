// quarlo.infrastructure.web.fetcher: pages read with plain HTTP GET requests behind the SSRF guard,
// the cache, the robots rules, a per-host rate limit and retries, with redirects followed by hand.
#include "lib/http/http.hpp"
#include "lib/web/fetch.hpp"

#include "bridge/bridge.hpp"
#include "lib/web/ssrf.hpp"
#include "lib/web/url.hpp"
#include "lib/web/web_client.hpp"
#include "quarlo/infrastructure/web/common.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::infrastructure::web::fetcher {
namespace py = pybind11;
namespace web = ::qo::modules::web;
namespace {

const char* kModule = "quarlo.infrastructure.web.fetcher";
using qo::py::Await;
using qo::py::Task;

py::object ResolveProxyUrl(py::object proxy) {
  if (PyUnicode_Check(proxy.ptr())) return proxy;
  py::object server = proxy[py::str("server")];  // KeyError when missing
  py::object username = py::getattr(proxy, "get")("username");
  py::object password = py::getattr(proxy, "get")("password");
  auto text = [](py::object v) -> std::optional<std::string> {
    if (v.is_none()) return std::nullopt;
    return web::Utf8(py::str(v), "proxy credential");
  };
  std::string out = qo::web::ResolveProxyUrl(web::Utf8(server, "proxy server"), text(username), text(password));
  return web::Str(out);
}

qo::web::HeaderList CookiePairs(py::object cookies) {
  qo::web::HeaderList pairs;
  if (cookies.is_none()) return pairs;
  auto add = [&](py::handle name, py::handle value) {
    pairs.emplace_back(web::Utf8(py::str(name), "cookie name"), web::Utf8(py::str(value), "cookie value"));
  };
  if (PyDict_Check(cookies.ptr())) {
    for (auto [k, v] : py::reinterpret_borrow<py::dict>(cookies)) add(k, v);
    return pairs;
  }
  for (py::handle cookie : cookies) {
    py::dict map = py::reinterpret_borrow<py::dict>(cookie);
    if (map.contains("name") && map.contains("value")) {
      add(map["name"], map["value"]);
    } else {
      for (auto [k, v] : map) add(k, v);
    }
  }
  return pairs;
}

[[noreturn]] void RaiseHttpError(const std::string& message) {
  py::object cls = web::ModuleAttr(kModule, "HTTPError");
  qo::py::Raise(cls, web::Str(message));
}

[[noreturn]] void RaiseStatusError(const qo::web::HttpStatusError& e) {
  py::object cls = web::ModuleAttr(kModule, "HTTPStatusError");
  py::object error = cls(web::Str(e.what()));
  error.attr("url") = web::Str(e.url());
  error.attr("status_code") = e.status();
  error.attr("reason") = web::Str(e.reason());
  py::dict headers;
  for (const auto& [k, v] : e.headers()) headers[web::Str(k)] = web::Str(v);
  error.attr("headers") = headers;
  error.attr("body") = web::Str(e.body());
  qo::py::ThrowException(error);
}

struct FetchJob {
  std::string url;
  qo::web::FetchOptions options;
  qo::web::FetchedPage page;
  std::optional<qo::web::HttpStatusError> status_error;
  std::optional<std::string> transport_error;
  std::optional<std::string> invalid;
  std::optional<std::string> other;
};

void RunFetch(FetchJob& job) {
  try {
    job.page = qo::web::FetchPage(*qo::web::DefaultTransport(), job.url, job.options);
  } catch (const qo::web::HttpStatusError& e) {
    job.status_error = e;
  } catch (const qo::web::TransportError& e) {
    job.transport_error = e.what();
  } catch (const std::invalid_argument& e) {
    job.invalid = e.what();
  } catch (const std::exception& e) {
    job.other = e.what();
  }
}

// One attempt: its own request sequence from `url`, hop by hop.
Task<py::object> DoFetch(py::object self, py::object url, py::object cookies, py::object proxy) {
  qo::web::FetchOptions options;
  options.user_agent = web::Utf8(self.attr("_user_agent"), "_user_agent");
  options.timeout_seconds = py::cast<double>(self.attr("_timeout"));
  options.max_redirects = py::cast<int>(self.attr("_max_redirects"));
  options.max_response_size = py::cast<long long>(self.attr("_max_response_size"));
  options.cookies = CookiePairs(cookies);
  if (web::HasProxy(proxy)) {
    options.proxy_url = web::Utf8(py::str(web::ModuleAttr(kModule, "_resolve_proxy_url")(proxy)), "proxy");
  }
  std::string target = web::Utf8(url, "url");
  // The worker reports failures as data, so that no exception crosses the co_await (and the
  // lambda captures one pointer: g++ 12 mishandles richer captures in coroutines).
  auto job = std::make_shared<FetchJob>();
  job->url = std::move(target);
  job->options = std::move(options);
  job->options.abort = std::make_shared<qo::http::AbortSignal>();
  // Cancelling the fetch (or its time-out) aborts the transfer on the worker at once.
  qo::http::AbortOnExit abort_on_exit(job->options.abort);
  co_await web::OnWorker(job, &RunFetch);
  abort_on_exit.Release();
  if (job->status_error) RaiseStatusError(*job->status_error);
  if (job->transport_error) RaiseHttpError(*job->transport_error);
  if (job->invalid) qo::py::RaiseBuiltin(PyExc_ValueError, *job->invalid);
  if (job->other) qo::py::RaiseBuiltin(PyExc_RuntimeError, *job->other);
  if (job->page.too_large) co_return py::dict();
  py::dict result;
  result["url"] = url;
  result["html"] = web::Str(job->page.html);
  result["text"] = web::Str(job->page.text);
  result["status_code"] = job->page.status;
  co_return result;
}

Task<py::object> Fetch(py::object self, py::object url, py::object cookies, py::object proxy) {
  web::ModuleAttr(kModule, "validate_url")(url);
  std::string target = web::Utf8(url, "url");
  qo::web::UrlParts parts = qo::web::SplitUrl(target);
  if (!qo::web::IsWebScheme(parts.scheme)) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "Unsupported scheme: '" + parts.scheme +
                                               "' (the fetcher speaks http and https)");
  }
  py::object cache = self.attr("_cache");
  if (!cache.is_none()) {
    py::object cached = co_await Await(cache.attr("get")(url));
    if (web::NonEmptyMap(cached)) co_return cached;
  }
  if (web::Truthy(self.attr("_check_robots"))) {
    py::object allowed = co_await Await(web::ModuleAttr(kModule, "is_allowed")(url, self.attr("_user_agent")));
    if (!web::Truthy(allowed)) co_return py::dict();
  }
  co_await Await(self.attr("_rate_limiter").attr("acquire")(web::Str(parts.host)));
  py::object factory = py::cpp_function(
      [self, url, cookies, proxy]() { return DoFetch(self, url, cookies, proxy).ToPython("_do_fetch"); });
  py::object result;
  py::object failure;
  py::dict kwargs;  // outside the try-block: see GuardedScrape
  kwargs["max_retries"] = self.attr("_max_retries");
  kwargs["retryable_exceptions"] = py::make_tuple(web::ModuleAttr(kModule, "HTTPError"));
  py::object attempts = web::ModuleAttr(kModule, "with_retry")(factory, **kwargs);
  try {
    result = co_await Await(attempts);
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    failure = qo::py::ExceptionObject(std::current_exception());
  }
  if (failure) {
    web::LogFailure(kModule, "scrape_failed", "url", url, failure, self);
    co_return py::dict();
  }
  if (!cache.is_none() && web::NonEmptyMap(result)) co_await Await(cache.attr("set")(url, result));
  co_return result;
}

Task<py::object> Scrape(py::object self, py::object url, py::object cookies, py::object proxy) {
  web::ModuleAttr(kModule, "validate_url")(url);
  py::dict kwargs;
  kwargs["cookies"] = cookies;
  kwargs["proxy"] = proxy;
  co_return co_await Await(self.attr("fetch")(url, **kwargs));
}

}  // namespace
}  // namespace qo::mod::infrastructure::web::fetcher

namespace qo::modules {

void BindWebFetcher(py::module_& m) {
  using namespace ::qo::mod::infrastructure::web::fetcher;
  m.doc() = "The web fetcher: pages read over HTTP and reduced to text, without a browser.";
  py::module_ base = py::module_::import("quarlo.infrastructure.web.base");
  m.attr("logger") = base.attr("logger");
  m.attr("validate_url") = py::module_::import("quarlo.infrastructure.web.ssrf").attr("validate_url");
  m.attr("is_allowed") = py::module_::import("quarlo.infrastructure.web.robots").attr("is_allowed");
  m.attr("with_retry") = py::module_::import("quarlo.infrastructure.web.retry").attr("with_retry");
  m.attr("RateLimiter") = py::module_::import("quarlo.infrastructure.web.rate_limiter").attr("RateLimiter");
  m.attr("get_random_ua") = py::module_::import("quarlo.infrastructure.web.user_agents").attr("get_random_ua");
  py::object http_error = qo::py::DefineException(
      m, "HTTPError", PyExc_Exception,
      "A failure of the HTTP client: connecting, a time-out, the protocol, a proxy, or an unsuccessful status.");
  qo::py::DefineException(m, "HTTPStatusError", http_error,
                          "An answer with a status outside 200-299; carries url, status_code, reason, headers and body.");
  m.def("_resolve_proxy_url", &ResolveProxyUrl, py::arg("proxy"),
        "The proxy URL of a proxy setting: a string unchanged; of a map, its 'server' with 'username' and\n"
        "'password' put into the network location when both are non-empty.");

  py::object cls = web::MakeScraperClass(
      m, "WebFetcher",
      "Reads pages with plain HTTP GET requests and reduces them to text. Every fetch passes the SSRF guard,\n"
      "the optional cache, the robots rules, a per-host rate limit (5 per second) and retries with back-off;\n"
      "redirects are followed by hand, each target passing the guard; a body longer than max_response_size\n"
      "gives no page. The result is {'url', 'html', 'text', 'status_code'}, or {} when no page was obtained.",
      {{"fetch", py::cpp_function(&Fetch), "self, url, cookies=None, proxy=None",
        "Fetches `url`; raises ValueError when the SSRF guard refuses it, otherwise returns the page or {}."},
       {"scrape", py::cpp_function(&Scrape), "self, url, cookies=None, proxy=None",
        "Checks `url` with the SSRF guard, then returns fetch(url, cookies=cookies, proxy=proxy)."},
       {"search", web::EmptySearchImpl(), "self, query, max_results=5", "Returns an empty list: the fetcher does not search."}});
  web::DefInit(
      cls, "timeout=30.0, user_agent=None, max_retries=3, max_response_size=5000000, cache=None, check_robots=True, max_redirects=5",
      py::cpp_function([m](py::object self, py::object timeout, py::object user_agent, py::object max_retries,
          py::object max_response_size, py::object cache, py::object check_robots, py::object max_redirects) {
        py::dict kwargs;
        kwargs["timeout"] = timeout;
        py::module_::import("quarlo.infrastructure.web.base").attr("BaseScraper").attr("__init__")(self, **kwargs);
        bool given = !user_agent.is_none() && PyUnicode_Check(user_agent.ptr()) && py::len(user_agent) > 0;
        self.attr("_user_agent") = given ? user_agent : m.attr("get_random_ua")();
        self.attr("_max_retries") = max_retries;
        self.attr("_max_response_size") = max_response_size;
        self.attr("_rate_limiter") = m.attr("RateLimiter")();
        self.attr("_cache") = cache;
        self.attr("_check_robots") = check_robots;
        self.attr("_max_redirects") = max_redirects;
      }));
}

}  // namespace qo::modules
