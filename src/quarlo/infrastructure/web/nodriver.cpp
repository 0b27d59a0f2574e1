// quarlo.infrastructure.web.nodriver: pages loaded in Chrome driven over its DevTools protocol, with
// the browser's own user agent.
#include "bridge/bridge.hpp"
#include "quarlo/infrastructure/web/browser.hpp"
#include "quarlo/infrastructure/web/scraper.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::infrastructure::web::nodriver {
namespace py = pybind11;
namespace web = ::qo::mod::infrastructure::web;
namespace {

::qo::mod::module_globals::ModuleGlobals g_globals;  // the names this module reads when it uses them
using qo::py::Task;

struct NodriverScraper : ::qo::mod::infrastructure::web::ScraperState {};

// The browser's extra command-line arguments for a proxy: "--proxy-server=" and the address (of a
// map, its "server" entry; a map without one fails with KeyError).
std::vector<std::string> BrowserArgs(py::object proxy) {
  if (!::qo::mod::infrastructure::web::HasProxy(proxy)) return {};
  py::object server = PyUnicode_Check(proxy.ptr()) ? proxy : proxy[py::str("server")];
  std::string address = qo::py::Utf8(py::str(server), "proxy server");
  while (!address.empty() && address.back() == '/') address.pop_back();  // the browser takes no path
  return {"--proxy-server=" + address};
}

// The caller's proxy of one scrape, as the egress proxy chains it (the browser itself is pointed at
// the egress proxy).
::qo::mod::infrastructure::web::BrowserAttemptOptions ProxyOptions(py::object proxy) {
  ::qo::mod::infrastructure::web::BrowserAttemptOptions options;
  const std::string prefix = "--proxy-server=";
  for (const std::string& arg : BrowserArgs(proxy)) {
    if (arg.rfind(prefix, 0) == 0) options.proxy_server = arg.substr(prefix.size());
  }
  return options;
}

Task<py::object> Attempt(py::object self, py::object url, qo::Json cookies, py::object proxy) {
  ::qo::mod::infrastructure::web::BrowserAttemptOptions options = ProxyOptions(proxy);
  const NodriverScraper& scraper = qo::py::Self<NodriverScraper>(self);
  options.headless = scraper.headless;
  options.navigation_timeout = options.content_timeout = scraper.timeout;
  options.wait_network_idle = false;
  options.cookies_one_by_one = true;
  co_return co_await ::qo::mod::infrastructure::web::BrowserAttempt(g_globals, url, std::move(cookies), options);
}

Task<py::object> Scrape(py::object self, py::object url, py::object cookies, py::object proxy) {
  if (::qo::mod::infrastructure::web::NamesProxyServer(proxy)) ::qo::mod::infrastructure::web::CheckChainableProxy(ProxyOptions(proxy));
  // Cookies the browser cannot be sent are refused here, before any guard or attempt.
  qo::Json cookie_json = ::qo::mod::infrastructure::web::CookieJson(cookies);
  py::object attempt = py::cpp_function([self, url, cookie_json, proxy]() {
    return Attempt(self, url, cookie_json, proxy).ToPython("_do_scrape");
  });
  const NodriverScraper& scraper = qo::py::Self<NodriverScraper>(self);
  co_return co_await ::qo::mod::infrastructure::web::GuardedScrape(g_globals, self, scraper, url, py::none(), attempt);
}

}  // namespace
}  // namespace qo::mod::infrastructure::web::nodriver

namespace qo::modules {

void BindWebNodriver(py::module_& m) {
  using namespace ::qo::mod::infrastructure::web::nodriver;
  g_globals.Set(m);
  m.doc() = "The Chrome DevTools scraper.";
  ::qo::mod::infrastructure::web::RegisterBrowserErrors();
  ::qo::mod::infrastructure::web::ImportScraperNames(m);
  m.def("_browser_args", &BrowserArgs);

  py::class_<NodriverScraper> cls(m, "NodriverScraper",
      "Loads pages in Chrome driven over its DevTools protocol with the browser's own user agent, setting\n"
      "cookies one at a time, and reduces them with extract_smart. The navigation and the content read are\n"
      "each bounded by the time-out. Every scrape passes the SSRF guard, the cache, the robots rules (for the\n"
      "default agent) and retries with back-off; every request the page makes passes the SSRF guard as well.\n"
      "search() returns an empty list."
      "\nA BaseScraper (registered as a virtual subclass); its fields are fixed at construction.",
      qo::py::GcMembers<NodriverScraper, &NodriverScraper::cache>());
  cls.def(py::init([](py::object headless, py::object timeout, py::object max_retries, py::object cache,
                      py::object check_robots) {
            auto scraper = std::make_unique<NodriverScraper>();
            ::qo::mod::infrastructure::web::InitScraperState(*scraper, headless, timeout, max_retries, std::move(cache), check_robots);
            return scraper;
          }),
          py::arg("headless") = true, py::arg("timeout") = 30.0, py::arg("max_retries") = 3, py::arg("cache") = py::none(),
          py::arg("check_robots") = true);
  ::qo::mod::infrastructure::web::DefScraperFields(cls);
  qo::py::DefAsync(cls, "scrape", &Scrape, "self, url, cookies=None, proxy=None",
                   "Loads `url` and returns its scrape result, or an empty dict when it cannot be had.");
  qo::py::DefAsync(cls, "search", &::qo::mod::infrastructure::web::EmptySearch, "self, query, max_results=5",
                   "Returns an empty list: this scraper does not search.");
  ::qo::mod::infrastructure::web::RegisterScraper(cls);
}

}  // namespace qo::modules
