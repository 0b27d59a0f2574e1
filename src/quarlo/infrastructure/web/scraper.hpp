// The machinery the page sources of quarlo.infrastructure.web share: the browser scrapers' fixed
// fields and their guarded scrape sequence, the package's failure log, the proxy tests and the
// names a scraper module reads at scrape time. Text, truth and number arguments go through the
// bridge's one set of value helpers (qo::py::Utf8, FromUtf8, Truthy, and the number readers ReadNumber, ReadCount).
//
// Concurrency: everything here runs on the event loop thread with the GIL held.
#pragma once

#include "bridge/bridge.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::infrastructure::web {

namespace py = pybind11;

// The fields every browser scraper shares, fixed at construction: the typed C++ state of the
// scraper classes (which are pybind11 classes registered as virtual subclasses of BaseScraper).
struct ScraperState {
  bool headless = true;
  double timeout = 30.0;
  long long max_retries = 3;
  py::object cache;  // None or null: no cache
  bool check_robots = true;

  py::object Cache() const { return cache ? cache : py::none(); }
};

// Fills `state` from the constructor arguments every browser scraper takes; TypeError names a
// parameter of the wrong type.
void InitScraperState(ScraperState& state, py::handle headless, py::handle timeout, py::handle max_retries,
                      py::object cache, py::handle check_robots);

// Number and integer arguments are read by the bridge's typed readers (TypeError naming the
// parameter; an int past long long saturates).
using qo::py::kNoFloor;
using qo::py::ReadCount;
using qo::py::ReadNumber;

// The read-only properties of the shared fields (_headless, _timeout, _max_retries, _cache,
// _check_robots), for a class whose state derives from ScraperState.
template <class T>
void DefScraperFields(py::class_<T>& cls) {
  cls.def_property_readonly("_headless", [](const T& s) { return s.headless; }, "Whether the browser runs without a window.");
  cls.def_property_readonly("_timeout", [](const T& s) { return s.timeout; }, "The time budget of one page load, seconds.");
  cls.def_property_readonly("_max_retries", [](const T& s) { return s.max_retries; }, "Repetitions of a failed attempt.");
  cls.def_property_readonly("_cache", [](const T& s) { return s.Cache(); }, "The result cache, or None.");
  cls.def_property_readonly("_check_robots", [](const T& s) { return s.check_robots; }, "Whether robots rules are asked.");
}

// Registers `cls` as a virtual subclass of BaseScraper.
void RegisterScraper(py::handle cls);

// The shared sequence of a browser scrape: guard, cache lookup, robots check (with `robots_agent`,
// or the default agent when it is None), retried attempts made by `make_attempt`, "scrape_failed"
// on failure, cache store of a non-empty result. `module` holds the scraper module's globals, whose
// names (validate_url, is_allowed, with_retry, logger) are read when they are used, so that names
// rebound on the module take effect; `state` is the scraper's, copied.
qo::py::Task<py::object> GuardedScrape(::qo::mod::module_globals::ModuleGlobals module, py::object self, ScraperState state,
                                       py::object url, py::object robots_agent, py::object make_attempt);

// Logs the package's one failure event through the module's `logger`.
void LogFailure(::qo::mod::module_globals::ModuleGlobals module, const char* event, const char* key, py::handle value,
                py::handle error, py::handle self);

// True for a dict (or other mapping) with at least one entry.
bool NonEmptyMap(py::handle obj);

// A proxy setting as given to a scrape: None, "" and {} count as none.
bool HasProxy(py::handle proxy);

// A proxy setting that names a server: a non-empty str, or a mapping with a "server" entry. (A
// mapping without one is not refused here: it fails inside the scrape's attempts, so that the
// failure is retried, logged and reported like any other failed attempt.)
bool NamesProxyServer(py::handle proxy);

// Makes the names every browser scraper module looks up at scrape time its own attributes:
// extract_smart and logger (base), validate_url (ssrf), is_allowed (robots), with_retry (retry).
void ImportScraperNames(py::module_& m);

// The common `search` of the scrapers that do not search: an empty list at once.
qo::py::Task<py::object> EmptySearch(py::object self, py::object query, py::object max_results);

}  // namespace qo::mod::infrastructure::web
