// Helpers shared by the modules of quarlo.infrastructure.web: text conversion that survives lone
// surrogates, the package's module handles, and the guarded scrape sequence of the page sources.
//
// Concurrency: everything here runs on the event loop thread with the GIL held.
#pragma once

#include <memory>
#include <string>

#include "bridge/bridge.hpp"

namespace qo::modules::web {

namespace py = pybind11;

// UTF-8 bytes of a str (lone surrogates kept with "surrogatepass"); TypeError names `what` when
// `obj` is not a str.
std::string Utf8(py::handle obj, const char* what);
// A str from UTF-8 bytes (surrogates written back with "surrogatepass", other bad bytes replaced).
py::str Str(const std::string& text);

// An attribute of a package module, looked up on each call so that names rebound on the module
// (as tests do) take effect.
py::object ModuleAttr(const char* module, const char* name);

// The shared sequence of a browser scrape: guard, cache lookup, robots check (with `robots_agent`,
// or the default agent when it is None), retried attempts made by `make_attempt`, "scrape_failed"
// on failure, cache store of a non-empty result. `module` is the scraper's module, whose names
// (validate_url, is_allowed, with_retry, logger) are used.
qo::py::Task<py::object> GuardedScrape(const char* module, py::object self, py::object url, py::object robots_agent,
                                       py::object make_attempt);

// Logs the package's one failure event through the web logger.
void LogFailure(const char* module, const char* event, const char* key, py::handle value, py::handle error,
                py::handle self);

// Python truth of `obj`.
bool Truthy(py::handle obj);

// True for a dict (or other mapping) with at least one entry.
bool NonEmptyMap(py::handle obj);

// A proxy setting as given to a scrape: None, "" and {} count as none.
bool HasProxy(py::handle proxy);

// A proxy setting that names a server: a non-empty str, or a mapping with a "server" entry. (A
// mapping without one fails inside the scrape's attempts, where the Parts put that failure.)
bool NamesProxyServer(py::handle proxy);

}  // namespace qo::modules::web

namespace qo::modules::web {

// Runs fn(*job) on a worker thread. The job is shared by the coroutine and the worker (the worker
// may outlive a cancelled coroutine).
template <class Job>
auto OnWorker(std::shared_ptr<Job> job, void (*fn)(Job&)) {
  auto work = [job = std::move(job), fn] { fn(*job); };
  return qo::py::ToThread(work);
}

// Makes the names every browser scraper module looks up at scrape time its own attributes:
// extract_smart and logger (base), validate_url (ssrf), is_allowed (robots), with_retry (retry).
void ImportScraperNames(py::module_& m);

// The common `search` of the scrapers that do not search: an empty list at once.
qo::py::Task<py::object> EmptySearch(py::object self, py::object query, py::object max_results);

// A scraper class `name` of module `m`: a plain subclass of BaseScraper (an abc.ABCMeta class, so a
// Python subclass is checked for its abstract operations), stored as m.<name>. Add its methods with
// qo::py::DefMethod and qo::py::DefAsync, then call qo::py::FinishAbstractClass.
py::object MakeScraperSubclass(py::module_& m, const char* name, const char* doc);

}  // namespace qo::modules::web
