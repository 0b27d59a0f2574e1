#include "quarlo/infrastructure/web/common.hpp"

#include <pybind11/eval.h>

#include "lib/web/ssrf.hpp"

namespace qo::modules::web {

std::string Utf8(py::handle obj, const char* what) {
  if (!PyUnicode_Check(obj.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be a str, not " + qo::py::TypeName(obj));
  }
  return qo::py::Utf8(obj);
}

py::str Str(const std::string& text) { return qo::py::FromUtf8(text); }

py::object ModuleAttr(const char* module, const char* name) {
  return py::module_::import(module).attr(name);
}

bool Truthy(py::handle obj) { return qo::py::Truthy(obj); }

bool NonEmptyMap(py::handle obj) {
  if (obj.is_none()) return false;
  if (PyDict_Check(obj.ptr())) return PyDict_Size(obj.ptr()) > 0;
  return Truthy(obj);
}

bool HasProxy(py::handle proxy) { return !proxy.is_none() && Truthy(proxy); }

void LogFailure(const char* module, const char* event, const char* key, py::handle value, py::handle error,
                py::handle self) {
  py::object logger = ModuleAttr(module, "logger");
  py::dict fields;
  fields[key] = value;
  fields["error"] = py::str(error);
  fields["backend"] = py::type::of(self).attr("__name__");
  logger.attr("warning")(event, **fields);
}

qo::py::Task<py::object> GuardedScrape(const char* module, py::object self, py::object url, py::object robots_agent,
                                       py::object make_attempt) {
  ModuleAttr(module, "validate_url")(url);
  py::object cache = self.attr("_cache");
  if (!cache.is_none()) {
    py::object cached = co_await qo::py::Await(cache.attr("get")(url));
    if (NonEmptyMap(cached)) co_return cached;
  }
  if (Truthy(self.attr("_check_robots"))) {
    py::object is_allowed = ModuleAttr(module, "is_allowed");
    py::object check = robots_agent.is_none() ? is_allowed(url) : is_allowed(url, robots_agent);
    py::object allowed = co_await qo::py::Await(check);
    if (!Truthy(allowed)) co_return py::dict();
  }
  // Coroutine try-blocks hold no locals of their own: g++ 12 destroys such locals twice when an
  // exception leaves the block.
  py::object result;
  py::object failure;
  py::dict kwargs;
  kwargs["max_retries"] = self.attr("_max_retries");
  py::object attempts = ModuleAttr(module, "with_retry")(make_attempt, **kwargs);
  try {
    result = co_await qo::py::Await(attempts);
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    failure = qo::py::ExceptionObject(std::current_exception());
  }
  if (failure) {
    LogFailure(module, "scrape_failed", "url", url, failure, self);
    co_return py::dict();
  }
  if (!cache.is_none() && NonEmptyMap(result)) co_await qo::py::Await(cache.attr("set")(url, result));
  co_return result;
}

}  // namespace qo::modules::web

namespace qo::modules::web {

py::object MakeScraperClass(py::module_& m, const char* name, const char* doc, const std::vector<AsyncMethod>& methods) {
  py::object base = py::module_::import("quarlo.infrastructure.web.base").attr("BaseScraper");
  std::string module = py::cast<std::string>(m.attr("__name__"));
  py::dict ns;
  ns["__module__"] = module;
  ns["__qualname__"] = name;
  ns["__doc__"] = doc;
  for (const auto& method : methods) {
    std::string qualname = std::string(name) + "." + method.name;
    ns[method.name] = qo::py::MakeAsyncShim(method.impl, method.name, qualname.c_str(), module.c_str(), method.params,
                                            method.doc);
  }
  py::object cls = py::type::of(base)(name, py::make_tuple(base), ns);
  m.attr(name) = cls;
  return cls;
}

}  // namespace qo::modules::web

namespace qo::mod::infrastructure::web::common {
namespace py = pybind11;
using namespace ::qo::modules::web;
namespace {
qo::py::Task<py::object> EmptySearch(py::object, py::object, py::object) { co_return py::list(); }
}  // namespace
}  // namespace qo::mod::infrastructure::web::common

namespace qo::modules::web {

void ImportScraperNames(py::module_& m) {
  py::module_ base = py::module_::import("quarlo.infrastructure.web.base");
  for (const char* name : {"extract_smart", "logger"}) m.attr(name) = base.attr(name);
  m.attr("validate_url") = py::module_::import("quarlo.infrastructure.web.ssrf").attr("validate_url");
  m.attr("is_allowed") = py::module_::import("quarlo.infrastructure.web.robots").attr("is_allowed");
  m.attr("with_retry") = py::module_::import("quarlo.infrastructure.web.retry").attr("with_retry");
}

py::object EmptySearchImpl() { return py::cpp_function(&::qo::mod::infrastructure::web::common::EmptySearch); }

void DefInit(py::handle cls, const char* params, py::cpp_function impl) {
  static py::handle make_init = [] {
    py::dict ns;
    ns["__builtins__"] = py::module_::import("builtins");
    py::exec(R"PY(
import inspect as _inspect

def make_init(impl, params, qualname, module):
    ns = {"__quarlo_impl": impl}
    exec("def __quarlo_probe(" + params + "): pass\n", ns)
    names = list(_inspect.signature(ns.pop("__quarlo_probe")).parameters)
    exec("def __init__(self" + (", " + params if params else "") + "):\n"
         "    __quarlo_impl(self" + "".join(", " + n for n in names) + ")\n", ns)
    fn = ns["__init__"]
    fn.__qualname__ = qualname
    fn.__module__ = module
    return fn
)PY",
             ns);
    return py::object(ns["make_init"]).release();
  }();
  std::string qualname = py::cast<std::string>(cls.attr("__qualname__")) + ".__init__";
  py::setattr(cls, "__init__", make_init(impl, params, qualname, cls.attr("__module__")));
}

}  // namespace qo::modules::web
