// quarlo.infrastructure.web.fetcher: pages read with plain HTTP GET requests behind the SSRF guard,
// the cache, the robots rules, a per-host rate limit and retries, with redirects followed by hand.
#include "lib/http/http.hpp"
#include "lib/web/fetch.hpp"

#include <algorithm>
#include <climits>

#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/owned_items.hpp"
#include "bridge/reexport.hpp"
#include "quarlo/http.hpp"
#include "lib/web/ssrf.hpp"
#include "lib/web/url.hpp"
#include "quarlo/infrastructure/web/page_exchange.hpp"
#include "quarlo/infrastructure/web/scraper.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::infrastructure::web::fetcher {
namespace py = pybind11;
namespace web = ::qo::mod::infrastructure::web;
namespace {

::qo::mod::module_globals::ModuleGlobals g_globals;  // the names this module reads when it uses them
using qo::py::Await;
using qo::py::Task;

py::object ResolveProxyUrl(py::object proxy) {
  if (PyUnicode_Check(proxy.ptr())) return proxy;
  py::object server = proxy[py::str("server")];  // KeyError when missing
  py::object username = py::getattr(proxy, "get")("username");
  py::object password = py::getattr(proxy, "get")("password");
  auto text = [](py::object v) -> std::optional<std::string> {
    if (v.is_none()) return std::nullopt;
    return qo::py::Utf8(py::str(v), "proxy credential");
  };
  std::string out = qo::web::ResolveProxyUrl(qo::py::Utf8(server, "proxy server"), text(username), text(password));
  return qo::py::FromUtf8(out);
}

qo::web::HeaderList CookiePairs(py::object cookies) {
  qo::web::HeaderList pairs;
  if (cookies.is_none()) return pairs;
  auto add = [&](py::handle name, py::handle value) {
    pairs.emplace_back(qo::py::Utf8(py::str(name), "cookie name"), qo::py::Utf8(py::str(value), "cookie value"));
  };
  if (PyDict_Check(cookies.ptr())) {
    for (const auto& [k, v] : qo::py::DictPairs(cookies)) add(k, v);
    return pairs;
  }
  for (py::handle cookie : cookies) {
    py::dict map = py::reinterpret_borrow<py::dict>(cookie);
    if (map.contains("name") && map.contains("value")) {
      add(map["name"], map["value"]);
    } else {
      for (const auto& [k, v] : qo::py::DictPairs(map)) add(k, v);
    }
  }
  return pairs;
}

// The fetcher's fields, fixed at construction. The cache and the limiter are Python objects (a
// cache may be any object with async get/set, shared with other scrapers).
struct WebFetcher {
  double timeout = 30.0;
  std::string user_agent;
  long long max_retries = 3;
  long long max_response_size = 5000000;
  py::object rate_limiter;
  py::object cache;  // None or null: no cache
  bool check_robots = true;
  long long max_redirects = 5;

  py::object Cache() const { return cache ? cache : py::none(); }
};

std::unique_ptr<WebFetcher> MakeFetcher(py::object timeout, py::object user_agent, py::object max_retries,
                                        py::object max_response_size, py::object cache, py::object check_robots,
                                        py::object max_redirects) {
  auto f = std::make_unique<WebFetcher>();
  f->timeout = *qo::py::ReadTime(timeout, "timeout", {.negative_ok = true});
  bool given = PyUnicode_Check(user_agent.ptr()) && py::len(user_agent) > 0;
  py::object agent = given ? user_agent : g_globals.Get("get_random_ua")();
  f->user_agent = qo::py::Utf8(agent, "user_agent");
  f->max_retries = qo::py::ReadCount(max_retries, "max_retries", qo::py::kNoFloor);
  f->max_response_size = qo::py::ReadCount(max_response_size, "max_response_size", qo::py::kNoFloor);
  f->rate_limiter = g_globals.Get("RateLimiter")();
  f->cache = std::move(cache);
  f->check_robots = qo::py::Truthy(check_robots);
  f->max_redirects = qo::py::ReadCount(max_redirects, "max_redirects", qo::py::kNoFloor);
  return f;
}

// One attempt's state, shared by the coroutine and the worker steps (a worker step may outlive a
// cancelled coroutine). Failures are kept as data, so that no exception crosses a co_await.
struct FetchJob {
  std::optional<qo::web::PageFetch> fetch;
  qo::web::PageRequest hop;        // the current hop's guarded request
  qo::web::PageResponse response;  // the current hop's answer
  qo::web::FetchedPage page;
  std::optional<qo::http::Error> http_error;
  std::optional<std::string> invalid;
  std::optional<std::string> other;

  bool failed() const { return http_error || invalid || other; }

  // Runs `step`, filing what it throws.
  template <class F>
  void Guarded(F&& step) {
    try {
      step();
    } catch (const qo::http::Error& e) {
      http_error = e;
    } catch (const qo::web::InvalidUrl& e) {  // a refused URL among them
      invalid = e.what();
    } catch (const qo::web::TooManyRedirects& e) {
      invalid = e.what();
    } catch (const std::invalid_argument& e) {
      invalid = e.what();
    } catch (const std::exception& e) {
      other = e.what();
    }
  }
};

// The guard of the current hop: resolves its name (blocking), on a worker thread.
void GuardHop(FetchJob& job) {
  job.Guarded([&job] { job.hop = job.fetch->Hop(); });
}

// Whether the answer is a redirect to follow (the job moves to its target).
bool FollowHop(FetchJob& job) {
  bool follow = false;
  job.Guarded([&job, &follow] { follow = job.fetch->Follow(job.response); });
  return follow;
}

// The page of the final answer: decoding and text extraction (on a worker for a large body).
void FinishPage(FetchJob& job) {
  job.Guarded([&job] { job.page = job.fetch->Finish(job.response); });
}

// One attempt: its own request sequence from `url`, hop by hop. Each hop is guarded on a worker
// thread; its transfer runs on the HTTP client's I/O thread and holds no thread while it waits.
Task<py::object> DoFetch(py::object self, py::object url, py::object cookies, py::object proxy) {
  const WebFetcher& fetcher = qo::py::Self<WebFetcher>(self);
  qo::web::FetchOptions options;
  options.user_agent = fetcher.user_agent;
  options.timeout_seconds = fetcher.timeout;
  options.max_redirects = static_cast<int>(std::clamp<long long>(fetcher.max_redirects, INT_MIN, INT_MAX));
  options.max_response_size = fetcher.max_response_size;
  options.cookies = CookiePairs(cookies);
  if (::qo::mod::infrastructure::web::HasProxy(proxy)) {
    options.proxy_url = qo::py::Utf8(py::str(g_globals.Get("_resolve_proxy_url")(proxy)), "proxy");
  }
  std::string target = qo::py::Utf8(url, "url");
  auto job = std::make_shared<FetchJob>();
  options.abort = std::make_shared<qo::http::AbortSignal>();
  // Cancelling the fetch (or its time-out) aborts the transfer in flight at once.
  qo::http::AbortOnExit abort_on_exit(options.abort);
  job->fetch.emplace(std::move(target), std::move(options));
  for (;;) {
    auto guard_hop = [job] { GuardHop(*job); };
    co_await qo::py::ToThread(guard_hop);
    if (job->failed()) break;
    auto exchange = std::make_shared<::qo::mod::infrastructure::web::PageExchange>();
    exchange->request = std::move(job->hop);
    qo::py::Task<void> send = ::qo::mod::infrastructure::web::SendPage(exchange);
    co_await send;
    if (exchange->error) {
      job->http_error = std::move(exchange->error);
      break;
    }
    job->response = std::move(exchange->response);
    if (!FollowHop(*job)) break;
  }
  if (!job->failed()) {
    if (job->response.body.size() > ::qo::mod::infrastructure::web::kInlineTextBytes) {
      auto finish = [job] { FinishPage(*job); };
      co_await qo::py::ToThread(finish);
    } else {
      FinishPage(*job);
    }
  }
  abort_on_exit.Release();
  if (job->http_error) qo::mod::http::RaiseHttpError(*job->http_error);
  if (job->invalid) qo::py::RaiseBuiltin(PyExc_ValueError, *job->invalid);
  if (job->other) qo::py::RaiseBuiltin(PyExc_RuntimeError, *job->other);
  if (job->page.too_large) co_return py::dict();
  py::dict result;
  result["url"] = url;
  result["html"] = qo::py::FromUtf8(job->page.html);
  result["text"] = qo::py::FromUtf8(job->page.text);
  result["status_code"] = job->page.status;
  co_return result;
}

Task<py::object> Fetch(py::object self, py::object url, py::object cookies, py::object proxy) {
  g_globals.Get("validate_url")(url);
  std::string target = qo::py::Utf8(url, "url");
  qo::web::UrlParts parts = qo::web::SplitUrl(target);
  if (!qo::web::IsWebScheme(parts.scheme)) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "Unsupported scheme: '" + parts.scheme +
                                               "' (the fetcher speaks http and https)");
  }
  // The fields, read once: the coroutine holds `self`, and its state is fixed.
  const WebFetcher& fetcher = qo::py::Self<WebFetcher>(self);
  py::object cache = fetcher.Cache();
  py::object limiter = fetcher.rate_limiter;
  py::str agent = qo::py::FromUtf8(fetcher.user_agent);
  bool check_robots = fetcher.check_robots;
  long long max_retries = fetcher.max_retries;
  if (!limiter) qo::py::RaiseBuiltin(PyExc_RuntimeError, "this WebFetcher was cleared by the garbage collector");
  if (!cache.is_none()) {
    py::object cached = co_await Await(cache.attr("get")(url));
    if (::qo::mod::infrastructure::web::NonEmptyMap(cached)) co_return cached;
  }
  if (check_robots) {
    py::object allowed = co_await Await(g_globals.Get("is_allowed")(url, agent));
    if (!qo::py::Truthy(allowed)) co_return py::dict();
  }
  co_await Await(limiter.attr("acquire")(qo::py::FromUtf8(parts.host)));
  py::object factory = py::cpp_function(
      [self, url, cookies, proxy]() { return DoFetch(self, url, cookies, proxy).ToPython("_do_fetch"); });
  py::object result;
  py::object failure;
  py::dict kwargs;  // outside the try-block: see GuardedScrape
  kwargs["max_retries"] = max_retries;
  kwargs["retryable_exceptions"] = py::make_tuple(g_globals.Get("HTTPError"));
  py::object attempts = g_globals.Get("with_retry")(factory, **kwargs);
  try {
    result = co_await Await(attempts);
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    failure = qo::py::ExceptionObject(::qo::py::CurrentError());
  }
  if (failure) {
    ::qo::mod::infrastructure::web::LogFailure(g_globals, "scrape_failed", "url", url, failure, self);
    co_return py::dict();
  }
  if (!cache.is_none() && ::qo::mod::infrastructure::web::NonEmptyMap(result)) co_await Await(cache.attr("set")(url, result));
  co_return result;
}

Task<py::object> Search(py::object, py::object, py::object max_results) {
  qo::py::CheckCount(max_results, "max_results", LLONG_MIN, true);  // NaN is no count, though nothing is searched
  co_return py::list();
}

Task<py::object> Scrape(py::object self, py::object url, py::object cookies, py::object proxy) {
  g_globals.Get("validate_url")(url);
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
  g_globals.Set(m);
  m.doc() = "The web fetcher: pages read over HTTP and reduced to text, without a browser.";
  qo::py::ImportNames(m, "quarlo.infrastructure.web.base", {"logger"});
  qo::py::ImportNames(m, "quarlo.infrastructure.web.ssrf", {"validate_url"});
  qo::py::ImportNames(m, "quarlo.infrastructure.web.robots", {"is_allowed"});
  qo::py::ImportNames(m, "quarlo.infrastructure.web.retry", {"with_retry"});
  qo::py::ImportNames(m, "quarlo.infrastructure.web.rate_limiter", {"RateLimiter"});
  qo::py::ImportNames(m, "quarlo.infrastructure.web.user_agents", {"get_random_ua"});
  // The HTTP client's one error family (quarlo.http): its root, and its status error, bound on their
  // first lookup as quarlo.http makes them.
  qo::py::BindHostNamesOnFirstLookup(m, {{"HTTPError", "quarlo.http", "HTTPClientError"},
                                         {"HTTPStatusError", "quarlo.http", "HTTPError"}});
  // What `from quarlo.infrastructure.web.fetcher import *` takes: the module's public names, the two
  // above included though they are not in the namespace until looked up.
  qo::py::SetExports(m, {"HTTPError", "HTTPStatusError", "RateLimiter", "WebFetcher", "get_random_ua", "is_allowed",
                         "logger", "validate_url", "with_retry"});
  m.def("_resolve_proxy_url", &ResolveProxyUrl, py::arg("proxy"),
        "The proxy URL of a proxy setting: a string unchanged; of a map, its 'server' with 'username' and\n"
        "'password' put into the network location when both are non-empty.");

  py::class_<WebFetcher> cls(
      m, "WebFetcher",
      "Reads pages with plain HTTP GET requests and reduces them to text. Every fetch passes the SSRF guard,\n"
      "the optional cache, the robots rules, a per-host rate limit (5 per second) and retries with back-off;\n"
      "redirects are followed by hand, each target passing the guard; a body longer than max_response_size\n"
      "gives no page. The result is {'url', 'html', 'text', 'status_code'}, or {} when no page was obtained.\n"
      "A BaseScraper (registered as a virtual subclass); its fields are fixed at construction.",
      qo::py::GcMembers<WebFetcher, &WebFetcher::rate_limiter, &WebFetcher::cache>());
  cls.def(py::init(&MakeFetcher), py::arg("timeout") = 30.0, py::arg("user_agent") = py::none(),
          py::arg("max_retries") = 3, py::arg("max_response_size") = 5000000, py::arg("cache") = py::none(),
          py::arg("check_robots") = true, py::arg("max_redirects") = 5);
  cls.def_property_readonly("_timeout", [](const WebFetcher& f) { return f.timeout; },
                            "The HTTP client's time-out in seconds.");
  cls.def_property_readonly("_user_agent", [](const WebFetcher& f) { return qo::py::FromUtf8(f.user_agent); },
                            "The User-Agent of every request and the agent asked of the robots rules.");
  cls.def_property_readonly("_max_retries", [](const WebFetcher& f) { return f.max_retries; },
                            "How many times a failed attempt is repeated.");
  cls.def_property_readonly("_max_response_size", [](const WebFetcher& f) { return f.max_response_size; },
                            "The largest declared body length accepted, in bytes.");
  cls.def_property_readonly("_rate_limiter", [](const WebFetcher& f) { return f.rate_limiter ? f.rate_limiter : py::none(); },
                            "This fetcher's own per-host RateLimiter.");
  cls.def_property_readonly("_cache", [](const WebFetcher& f) { return f.Cache(); }, "The result cache, or None.");
  cls.def_property_readonly("_check_robots", [](const WebFetcher& f) { return f.check_robots; },
                            "Whether the robots rules are asked before a fetch.");
  cls.def_property_readonly("_max_redirects", [](const WebFetcher& f) { return f.max_redirects; },
                            "The most redirects followed in one attempt.");
  qo::py::DefAsync(cls, "fetch", &Fetch, "self, url, cookies=None, proxy=None",
                   "Fetches `url`; raises ValueError when the SSRF guard refuses it, otherwise returns the page or {}.");
  qo::py::DefAsync(cls, "scrape", &Scrape, "self, url, cookies=None, proxy=None",
                   "Checks `url` with the SSRF guard, then returns fetch(url, cookies=cookies, proxy=proxy).");
  qo::py::DefAsync(cls, "search", &Search, "self, query, max_results=5",
                   "Returns an empty list: the fetcher does not search.");
  ::qo::mod::infrastructure::web::RegisterScraper(cls);
}

}  // namespace qo::modules
