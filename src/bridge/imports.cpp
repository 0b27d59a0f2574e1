#include "bridge/imports.hpp"

#include <map>
#include <string>
#include <utility>

namespace qo::py {
namespace {

using Key = std::pair<std::string, std::string>;

std::map<Key, PyObject*>& Cache() {
  static auto* cache = new std::map<Key, PyObject*>();
  return *cache;
}

// Keeps `made` under `key`, or answers what is kept there already: the import that made it may have
// handed the GIL to a thread that imported the same name first (`made` is dropped then).
py::handle Publish(Key key, py::object made) {
  auto [at, fresh] = Cache().emplace(std::move(key), made.ptr());
  if (fresh) made.release();
  return at->second;
}

}  // namespace

py::object AttrPath(py::handle obj, std::string_view path) {
  py::object out = py::reinterpret_borrow<py::object>(obj);
  while (!path.empty()) {
    size_t dot = path.find('.');
    std::string part(path.substr(0, dot));
    out = out.attr(part.c_str());
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return out;
}

// Whether `mod` is still being imported (its spec's _initializing flag): by this thread, which
// imported it again from its own body, or by one that handed the GIL over in the middle.
bool StillImporting(py::handle mod) {
  PyObject* spec = PyObject_GetAttrString(mod.ptr(), "__spec__");
  if (spec == nullptr) {
    PyErr_Clear();
    return false;
  }
  PyObject* flag = PyObject_GetAttrString(spec, "_initializing");
  Py_DECREF(spec);
  if (flag == nullptr) {
    PyErr_Clear();
    return false;
  }
  const int set = PyObject_IsTrue(flag);
  Py_DECREF(flag);
  if (set < 0) PyErr_Clear();
  return set > 0;
}

py::handle ImportModule(const char* module) {
  auto& cache = Cache();
  Key key{module, std::string()};
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  py::object mod = LoadModule(module);
  // A module still being imported is answered (its importer holds it meanwhile) but not kept: another
  // thread that read it from here would skip the import's lock, which makes it wait for the module
  // to be whole, and find names the module has yet to define missing.
  if (StillImporting(mod) || StillLoading(mod)) return mod.ptr();
  return Publish(std::move(key), std::move(mod));
}

py::handle ImportAttr(const char* module, const char* attr) {
  auto& cache = Cache();
  Key key{module, attr};
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  return Publish(std::move(key), AttrPath(ImportModule(module), attr));
}

namespace {

// Adds a NullHandler to the host logger "quarlo" once, so records of the package never fall through
// to the host's last-resort handler when the application configured nothing: done with the first
// of the package's loggers, before any record of the package is made.
void EnsurePackageNullHandler(py::handle package_logger) {
  static bool done = false;
  if (done) return;
  done = true;
  py::handle null_handler = ImportAttr("logging", "NullHandler");
  for (py::handle h : package_logger.attr("handlers")) {
    if (py::isinstance(h, null_handler)) return;
  }
  package_logger.attr("addHandler")(null_handler());
}

}  // namespace

py::handle HostLogger(const std::string& name) {
  auto& cache = Cache();
  Key key{"logging.getLogger", name};
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  py::handle p = Publish(std::move(key), ImportAttr("logging", "getLogger")(py::str(name)));
  if (name == "quarlo" || name.rfind("quarlo.", 0) == 0) EnsurePackageNullHandler(HostLogger("quarlo"));
  return p;
}

py::handle HostLogger(py::handle name) { return HostLogger(py::cast<std::string>(name)); }

py::handle CancelledError() {
  PyObject* p = qo::py::Once([&] { return ImportAttr("asyncio", "CancelledError"); }).ptr();
  return p;
}

py::handle TimeoutError() { return PyExc_TimeoutError; }

std::string InstalledVersion(const char* distribution) {
  try {
    return py::cast<std::string>(ImportAttr("importlib.metadata", "version")(distribution));
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    return "0.0.0+unknown";
  } catch (const py::cast_error&) {
    return "0.0.0+unknown";
  }
}

}  // namespace qo::py
