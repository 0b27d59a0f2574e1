// quarlo.infrastructure.web.playwright: pages loaded in headless Chromium, presenting one Chrome
// user agent per scraper object.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"
#include "quarlo/infrastructure/web/browser.hpp"
#include "quarlo/infrastructure/web/scraper.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::infrastructure::web::playwright {
namespace py = pybind11;
namespace web = ::qo::mod::infrastructure::web;
namespace {

::qo::mod::module_globals::ModuleGlobals g_globals;  // the names this module reads when it uses them
using qo::py::Task;

struct PlaywrightScraper : ::qo::mod::infrastructure::web::ScraperState {
  std::string user_agent;  // one Chrome agent, drawn when the object is built
};

// The launch options of one attempt: "headless" always, "proxy" only for a non-empty proxy.
py::dict LaunchOptions(py::object self, py::object proxy) {
  py::dict options;
  options["headless"] = py::bool_(qo::py::Self<PlaywrightScraper>(self).headless);
  if (::qo::mod::infrastructure::web::HasProxy(proxy)) {
    if (PyUnicode_Check(proxy.ptr())) {
      py::dict server;
      server["server"] = proxy;
      options["proxy"] = server;
    } else {
      options["proxy"] = proxy;
    }
  }
  return options;
}

// The attempt options of one scrape, from its launch options.
::qo::mod::infrastructure::web::BrowserAttemptOptions AttemptOptions(py::object self, py::object proxy) {
  const PlaywrightScraper& scraper = qo::py::Self<PlaywrightScraper>(self);
  py::dict launch = LaunchOptions(self, proxy);
  ::qo::mod::infrastructure::web::BrowserAttemptOptions options;
  options.headless = qo::py::Truthy(launch["headless"]);
  options.user_agent = scraper.user_agent;
  if (launch.contains("proxy")) {
    // The driver's proxy form: "server", and optionally "bypass", "username" and "password".
    py::object setting = launch["proxy"];
    options.proxy_server = qo::py::Utf8(setting["server"], "proxy server");
    py::object get = setting.attr("get");
    if (py::object bypass = get("bypass"); qo::py::Truthy(bypass)) options.proxy_bypass = qo::py::Utf8(py::str(bypass), "proxy bypass");
    if (py::object user = get("username"); qo::py::Truthy(user)) options.proxy_username = qo::py::Utf8(py::str(user), "proxy username");
    if (py::object password = get("password"); qo::py::Truthy(password)) {
      options.proxy_password = qo::py::Utf8(py::str(password), "proxy password");
    }
  }
  options.navigation_timeout = options.idle_timeout = options.content_timeout = scraper.timeout;
  return options;
}

Task<py::object> Attempt(py::object self, py::object url, qo::Json cookies, py::object proxy) {
  ::qo::mod::infrastructure::web::BrowserAttemptOptions options = AttemptOptions(self, proxy);
  co_return co_await ::qo::mod::infrastructure::web::BrowserAttempt(g_globals, url, std::move(cookies), options);
}

// Refuses at once a proxy that cannot be chained behind the egress guard; any other fault of the
// proxy setting is left to the attempts, where it fails them.
void CheckProxy(py::object self, py::object proxy) {
  if (!::qo::mod::infrastructure::web::NamesProxyServer(proxy)) return;
  std::optional<::qo::mod::infrastructure::web::BrowserAttemptOptions> options;
  try {
    options = AttemptOptions(self, proxy);
  } catch (py::error_already_set& e) {
    if (!qo::py::IsOrdinary(e)) throw;
  }
  if (options) ::qo::mod::infrastructure::web::CheckChainableProxy(*options);
}

Task<py::object> Scrape(py::object self, py::object url, py::object cookies, py::object proxy) {
  CheckProxy(self, proxy);
  // Cookies the browser cannot be sent are refused here, before any guard or attempt.
  qo::Json cookie_json = ::qo::mod::infrastructure::web::CookieJson(cookies);
  py::object attempt = py::cpp_function([self, url, cookie_json, proxy]() {
    return Attempt(self, url, cookie_json, proxy).ToPython("_do_scrape");
  });
  const PlaywrightScraper& scraper = qo::py::Self<PlaywrightScraper>(self);
  co_return co_await ::qo::mod::infrastructure::web::GuardedScrape(g_globals, self, scraper, url, qo::py::FromUtf8(scraper.user_agent), attempt);
}

}  // namespace
}  // namespace qo::mod::infrastructure::web::playwright

namespace qo::modules {

void BindWebPlaywright(py::module_& m) {
  using namespace ::qo::mod::infrastructure::web::playwright;
  g_globals.Set(m);
  m.doc() = "The headless-Chromium scraper.";
  ::qo::mod::infrastructure::web::RegisterBrowserErrors();
  ::qo::mod::infrastructure::web::ImportScraperNames(m);
  qo::py::ImportNames(m, "quarlo.infrastructure.web.cache", {"WebCache"});
  qo::py::ImportNames(m, "quarlo.infrastructure.web.user_agents", {"get_random_chrome_ua"});
  m.def("_launch_options", &LaunchOptions);

  py::class_<PlaywrightScraper> cls(m, "PlaywrightScraper",
      "Loads pages in Chromium (headless unless told otherwise) over the DevTools protocol, presenting one\n"
      "Chrome user agent drawn when the object is built, and reduces them with extract_smart. Every scrape\n"
      "passes the SSRF guard, the cache, the robots rules and retries with back-off; every request the page\n"
      "makes passes the SSRF guard as well. search() returns an empty list."
      "\nA BaseScraper (registered as a virtual subclass); its fields are fixed at construction.",
      qo::py::GcMembers<PlaywrightScraper, &PlaywrightScraper::cache>());
  cls.def(py::init([m](py::object headless, py::object timeout, py::object max_retries, py::object cache,
                       py::object check_robots) {
            auto scraper = std::make_unique<PlaywrightScraper>();
            ::qo::mod::infrastructure::web::InitScraperState(*scraper, headless, timeout, max_retries, std::move(cache), check_robots);
            scraper->user_agent = qo::py::Utf8(m.attr("get_random_chrome_ua")(), "user agent");
            return scraper;
          }),
          py::arg("headless") = true, py::arg("timeout") = 30.0, py::arg("max_retries") = 3, py::arg("cache") = py::none(),
          py::arg("check_robots") = true);
  ::qo::mod::infrastructure::web::DefScraperFields(cls);
  cls.def_property_readonly("_user_agent", [](const PlaywrightScraper& s) { return qo::py::FromUtf8(s.user_agent); },
                            "The Chrome user agent of every page load and robots check.");
  qo::py::DefAsync(cls, "scrape", &Scrape, "self, url, cookies=None, proxy=None",
                   "Loads `url` and returns its scrape result, or an empty dict when it cannot be had.");
  qo::py::DefAsync(cls, "search", &::qo::mod::infrastructure::web::EmptySearch, "self, query, max_results=5",
                   "Returns an empty list: this scraper does not search.");
  ::qo::mod::infrastructure::web::RegisterScraper(cls);
}

}  // namespace qo::modules
