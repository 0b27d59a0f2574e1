// quarlo.infrastructure.web.camoufox: pages loaded in a stealth Firefox build through a small driver
// layer. No such browser ships with the package: the module's `_driver` is None (the automation
// interface is absent) until an application installs a driver object, and until then every attempt
// fails and each scrape ends as a failed scrape.
//
// The driver is an object with:
//   launch(**options)            an async context manager yielding a browser; options: "headless",
//                                and optionally "locale", "timezone", "humanize", "geoip", "proxy"
//   browser.new_context()        async; a context with async add_cookies(list) and new_page()
//   browser.new_page()           async; a page in the browser's default context
//   page.goto(url, wait_until=, timeout=), page.wait_for_load_state(state, timeout=), page.content()
//   download_command             optional: the argv of a command that makes sure the browser build is
//                                in place (run once per scraper object until it succeeds)
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/infrastructure/web/scraper.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::infrastructure::web::camoufox {
namespace py = pybind11;
namespace web = ::qo::mod::infrastructure::web;
namespace {

::qo::mod::module_globals::ModuleGlobals g_globals;  // the names this module reads when it uses them
using qo::py::Await;
using qo::py::Task;

struct CamoufoxScraper : ::qo::mod::infrastructure::web::ScraperState {
  bool browser_installed = false;  // the driver's download command has succeeded for this object
};

bool Given(py::handle value) { return !value.is_none() && qo::py::Truthy(value); }

py::dict LaunchOptions(py::object self, py::object proxy, py::object locale, py::object timezone, py::object humanize,
                       py::object geoip) {
  py::dict options;
  options["headless"] = py::bool_(qo::py::Self<CamoufoxScraper>(self).headless);
  if (Given(locale)) options["locale"] = locale;
  if (Given(timezone)) options["timezone"] = timezone;
  if (qo::py::Truthy(humanize)) options["humanize"] = true;
  if (qo::py::Truthy(geoip)) options["geoip"] = true;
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

Task<void> EnsureBrowser(py::object self) {
  if (qo::py::Self<CamoufoxScraper>(self).browser_installed) co_return;
  py::object driver = g_globals.Get("_driver");
  if (driver.is_none()) co_return;  // nothing to fetch with; the launch reports the absence
  py::object command = qo::py::AttrOr(driver, "download_command", py::none());
  if (command.is_none()) {
    qo::py::Self<CamoufoxScraper>(self).browser_installed = true;
    co_return;
  }
  py::object devnull =
      py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kAsyncioSubprocessDEVNULL));
  py::dict kwargs;
  kwargs["stdout"] = devnull;
  kwargs["stderr"] = devnull;
  py::object process;
  bool missing = false;
  py::object start = qo::py::Imported(qo::py::ImportName::kAsyncioCreateSubprocessExec)(*py::tuple(command), **kwargs);
  try {
    process = co_await Await(start);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_FileNotFoundError)) throw;
    missing = true;
  }
  if (missing) co_return;  // no download command here: launch whatever build is in place
  py::object status = co_await Await(process.attr("wait")());
  // own number: the download command's exit status
  if (py::cast<long>(status) != 0) {
    qo::py::RaiseBuiltin(PyExc_RuntimeError,
                         "the stealth browser download failed with exit status " + py::cast<std::string>(py::str(status)));
  }
  qo::py::Self<CamoufoxScraper>(self).browser_installed = true;
}

Task<py::object> Attempt(py::object self, py::object url, py::object cookies, py::dict options) {
  co_await Await(self.attr("_ensure_browser")());
  py::object driver = g_globals.Get("_driver");
  if (driver.is_none()) {
    qo::py::RaiseBuiltin(PyExc_RuntimeError,
                         "the stealth Firefox automation interface is not available (no driver is installed)");
  }
  py::object scope = driver.attr("launch")(**options);
  py::object browser = co_await Await(scope.attr("__aenter__")());
  py::object html;
  py::object failure;
  // Every local of the try-block lives outside it: g++ 12 destroys such locals twice when an
  // exception leaves the block.
  py::object page;
  py::object context;
  py::object step;
  py::dict nav;
  py::dict idle;
  bool with_cookies = !cookies.is_none() && py::len(cookies) > 0;
  double ms = qo::py::Self<CamoufoxScraper>(self).timeout * 1000.0;
  nav["wait_until"] = "domcontentloaded";
  nav["timeout"] = ms;
  idle["timeout"] = ms;
  try {
    if (with_cookies) {
      step = browser.attr("new_context")();
      context = co_await Await(step);
      step = context.attr("add_cookies")(cookies);
      co_await Await(step);
      step = context.attr("new_page")();
      page = co_await Await(step);
    } else {
      step = browser.attr("new_page")();
      page = co_await Await(step);
    }
    step = page.attr("goto")(url, **nav);
    co_await Await(step);
    step = page.attr("wait_for_load_state")("networkidle", **idle);
    co_await Await(step);
    step = page.attr("content")();
    html = co_await Await(step);
  } catch (...) {
    failure = qo::py::ExceptionObject(::qo::py::CurrentError());
  }
  // Leaving the scope closes the browser; a failure inside is not suppressed.
  if (failure) {
    co_await Await(scope.attr("__aexit__")(py::type::of(failure), failure, failure.attr("__traceback__")));
    qo::py::ThrowException(failure);
  }
  co_await Await(scope.attr("__aexit__")(py::none(), py::none(), py::none()));
  co_return g_globals.Get("extract_smart")(html, url);
}

Task<py::object> Scrape(py::object self, py::object url, py::object cookies, py::object proxy, py::object locale,
                        py::object timezone, py::object humanize, py::object geoip) {
  py::object attempt = py::cpp_function([self, url, cookies, proxy, locale, timezone, humanize, geoip]() {
    return Attempt(self, url, cookies, LaunchOptions(self, proxy, locale, timezone, humanize, geoip)).ToPython("_do_scrape");
  });
  const CamoufoxScraper& scraper = qo::py::Self<CamoufoxScraper>(self);
  co_return co_await ::qo::mod::infrastructure::web::GuardedScrape(g_globals, self, scraper, url, py::none(), attempt);
}

}  // namespace
}  // namespace qo::mod::infrastructure::web::camoufox

namespace qo::modules {

void BindWebCamoufox(py::module_& m) {
  using namespace ::qo::mod::infrastructure::web::camoufox;
  g_globals.Set(m);
  m.doc() = "The stealth Firefox scraper, over a driver layer that an application installs as `_driver`.";
  ::qo::mod::infrastructure::web::ImportScraperNames(m);
  m.attr("_driver") = py::none();
  m.def("_launch_options", &LaunchOptions);

  py::class_<CamoufoxScraper> cls(m, "CamoufoxScraper",
      "Loads pages in a stealth Firefox build through the module's driver (`_driver`), with the caller's\n"
      "cookies, proxy, locale and time zone, and reduces them with extract_smart. Every scrape passes the\n"
      "SSRF guard, the cache, the robots rules (for the default agent) and retries with back-off. Without a\n"
      "driver every scrape past the cache and robots steps logs 'scrape_failed' and returns an empty dict.\n"
      "search() returns an empty list."
      "\nA BaseScraper (registered as a virtual subclass); its fields are fixed at construction.",
      qo::py::GcMembers<CamoufoxScraper, &CamoufoxScraper::cache>());
  cls.def(py::init([](py::object headless, py::object timeout, py::object max_retries, py::object cache,
                      py::object check_robots) {
            auto scraper = std::make_unique<CamoufoxScraper>();
            ::qo::mod::infrastructure::web::InitScraperState(*scraper, headless, timeout, max_retries, std::move(cache), check_robots);
            return scraper;
          }),
          py::arg("headless") = true, py::arg("timeout") = 30.0, py::arg("max_retries") = 3, py::arg("cache") = py::none(),
          py::arg("check_robots") = true);
  ::qo::mod::infrastructure::web::DefScraperFields(cls);
  cls.def_property(
      "_browser_installed", [](const CamoufoxScraper& s) { return s.browser_installed; },
      [](CamoufoxScraper& s, py::handle value) { s.browser_installed = qo::py::Truthy(value); },
      "Whether the driver's download command has succeeded for this object.");
  qo::py::DefAsync(cls, "scrape", &Scrape,
                   "self, url, cookies=None, proxy=None, locale=None, timezone=None, humanize=False, geoip=False",
                   "Loads `url` and returns its scrape result, or an empty dict when it cannot be had.");
  qo::py::DefAsync(cls, "search", &::qo::mod::infrastructure::web::EmptySearch, "self, query, max_results=5",
                   "Returns an empty list: this scraper does not search.");
  qo::py::DefAsync(cls, "_ensure_browser", &EnsureBrowser, "self",
                   "Runs the driver's download command once per object, until it succeeds.");
  ::qo::mod::infrastructure::web::RegisterScraper(cls);
}

}  // namespace qo::modules
