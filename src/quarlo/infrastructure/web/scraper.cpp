/*
 * Runs a guarded page scrape for the browser scrapers and supplies the small tests and set-up they
 * share. A scraper fills its ScraperState with InitScraperState, then hands GuardedScrape a copy
 * and a callable that makes one attempt. URL check, cache, robots rules and retries follow in that
 * order; a robots refusal or a failed last attempt ends as an empty dict, while a refused URL
 * raises. The functions in these steps are looked up in the scraper's module, so
 * ImportScraperNames has to have run on it.
 */
#include "quarlo/infrastructure/web/scraper.hpp"

#include <string>

#include "bridge/names.hpp"
#include "bridge/reexport.hpp"

namespace qo::mod::infrastructure::web {

bool NonEmptyMap(py::handle obj) {
  if (obj.is_none()) return false;
  if (PyDict_Check(obj.ptr())) return PyDict_Size(obj.ptr()) > 0;
  return qo::py::Truthy(obj);
}

bool HasProxy(py::handle proxy) { return !proxy.is_none() && qo::py::Truthy(proxy); }

bool NamesProxyServer(py::handle proxy) {
  if (!HasProxy(proxy)) return false;
  if (PyUnicode_Check(proxy.ptr())) return true;
  if (PyDict_Check(proxy.ptr())) return PyDict_GetItemString(proxy.ptr(), "server") != nullptr;
  // Another mapping: a missing key is an answer, every other error (an interrupt included) passes.
  PyObject* value = PyObject_GetItem(proxy.ptr(), py::str("server").ptr());
  // PyObject_GetItem hands over a new reference, which has to be dropped; the dict branch above
  // gets a borrowed one and must not drop it.
  if (value != nullptr) {
    Py_DECREF(value);
    return true;
  }
  if (!PyErr_ExceptionMatches(PyExc_KeyError) && !PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
  PyErr_Clear();
  return false;
}

void LogFailure(::qo::mod::module_globals::ModuleGlobals module, const char* event, const char* key, py::handle value,
                py::handle error, py::handle self) {
  py::object logger = module.Get("logger");
  py::dict fields;
  // The caller's key goes in first, so a key named error or backend would be overwritten below.
  fields[key] = value;
  fields["error"] = py::str(error);
  fields["backend"] = py::type::of(self).attr("__name__");
  qo::py::LogWarning(logger, event, **fields);
}

void InitScraperState(ScraperState& state, py::handle headless, py::handle timeout, py::handle max_retries,
                      py::object cache, py::handle check_robots) {
  state.headless = qo::py::Truthy(headless);
  state.timeout = *qo::py::ReadTime(timeout, "timeout", {.negative_ok = true});
  state.max_retries = ReadCount(max_retries, "max_retries", kNoFloor);
  state.cache = std::move(cache);
  state.check_robots = qo::py::Truthy(check_robots);
}

void RegisterScraper(py::handle cls) { qo::py::RegisterImplementation(qo::py::Imported(qo::py::ImportName::kBaseScraper), cls); }

qo::py::Task<py::object> GuardedScrape(::qo::mod::module_globals::ModuleGlobals module, py::object self, ScraperState state,
                                       py::object url, py::object robots_agent, py::object make_attempt) {
  module.Get("validate_url")(url);
  py::object cache = state.Cache();
  if (!cache.is_none()) {
    py::object cached = co_await qo::py::Await(cache.attr("get")(url));
    // An empty cached entry counts as a miss. A hit returns before the robots check and any
    // attempt.
    if (NonEmptyMap(cached)) co_return cached;
  }
  if (state.check_robots) {
    py::object is_allowed = module.Get("is_allowed");
    py::object check = robots_agent.is_none() ? is_allowed(url) : is_allowed(url, robots_agent);
    py::object allowed = co_await qo::py::Await(check);
    if (!qo::py::Truthy(allowed)) co_return py::dict();
  }
  // Coroutine try-blocks hold no locals of their own: g++ 12 destroys such locals twice when an
  // exception leaves the block.
  py::object result;
  py::object failure;
  py::dict kwargs;
  // The count is of repetitions: with 3, the package's with_retry makes up to 4 attempts.
  kwargs["max_retries"] = state.max_retries;
  py::object attempts = module.Get("with_retry")(make_attempt, **kwargs);
  try {
    result = co_await qo::py::Await(attempts);
  } catch (...) {
    // Cancellation and the like must leave the coroutine here; otherwise a cancelled scrape would
    // be logged as a failure and return an empty dict.
    qo::py::RethrowUnlessOrdinary();
    failure = qo::py::ExceptionObject(::qo::py::CurrentError());
  }
  if (failure) {
    LogFailure(module, "scrape_failed", "url", url, failure, self);
    co_return py::dict();
  }
  // Empty results are not stored, so the next scrape of the URL tries again. This await is outside
  // the try: an error from the cache reaches the caller.
  if (!cache.is_none() && NonEmptyMap(result)) co_await qo::py::Await(cache.attr("set")(url, result));
  co_return result;
}

void ImportScraperNames(py::module_& m) {
  qo::py::ImportNames(m, "quarlo.infrastructure.web.base", {"extract_smart", "logger"});
  qo::py::ImportNames(m, "quarlo.infrastructure.web.ssrf", {"validate_url"});
  qo::py::ImportNames(m, "quarlo.infrastructure.web.robots", {"is_allowed"});
  qo::py::ImportNames(m, "quarlo.infrastructure.web.retry", {"with_retry"});
}

// The bound is read as any search reads it, though nothing is searched: NaN is no count.
qo::py::Task<py::object> EmptySearch(py::object, py::object, py::object max_results) {
  qo::py::CheckCount(max_results, "max_results", LLONG_MIN, true);
  co_return py::list();
}

}  // namespace qo::mod::infrastructure::web
