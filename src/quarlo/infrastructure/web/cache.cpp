// quarlo.infrastructure.web.cache: an in-memory cache of page results keyed by URL.
#include "lib/web/timed_store.hpp"

#include "bridge/bridge.hpp"
#include "bridge/instance.hpp"
#include "lib/telemetry/clock.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::infrastructure::web::cache {
namespace py = pybind11;
namespace web = ::qo::mod::infrastructure::web;
namespace {

using qo::py::Task;

// Both arguments are kept as given (the _ttl and _max_size properties) and read once here: a
// value that is not a number (an int for max_size) is refused now, naming its parameter, rather
// than failing every later lookup.
struct WebCache {
  WebCache(py::object ttl, py::object max_size)
      : ttl_obj(std::move(ttl)),
        max_size_obj(std::move(max_size)),
        store(*qo::py::ReadTime(ttl_obj, "ttl_seconds", {.negative_ok = true}), qo::py::ReadCount(max_size_obj, "max_size", qo::py::kNoFloor)) {}
  py::object ttl_obj;
  py::object max_size_obj;
  qo::web::TimedStore<py::object> store;

  int Traverse(visitproc visit, void* arg) const {
    int rc = 0;
    store.ForEach([&](const std::string&, double, const py::object& v) {
      if (rc == 0 && v) rc = visit(v.ptr(), arg);
    });
    return rc;
  }

  void Clear() { store.Clear(); }
};

WebCache& Self(py::handle self) { return qo::py::Self<WebCache>(self); }

// `url`'s UTF-8 text without a copy where it can (valid while `url`, `spill` and `held` live) with
// the str's own hash, which the str caches: a lookup hashes no bytes. A str subclass is read through
// an exact copy (held), so its own __hash__ or __str__ cannot make one text two keys. TypeError
// naming the type for anything but a str.
qo::web::HashedKey UrlKey(py::handle url, std::string& spill, py::object& held) {
  if (!PyUnicode_Check(url.ptr())) (void)qo::py::Utf8(url, "url");  // raises
  py::handle text = url;
  if (!PyUnicode_CheckExact(url.ptr())) {
    held = qo::py::Steal(PyUnicode_FromObject(url.ptr()));
    text = held;
  }
  std::string_view view = qo::py::Utf8View(text, spill);
  Py_hash_t hash = PyObject_Hash(text.ptr());
  if (hash == -1) throw py::error_already_set();
  return {view, static_cast<size_t>(hash)};
}

// The key of an exact ASCII str (nearly every URL), whose bytes are its UTF-8, read in place with
// the hash the str keeps once it has one (as a dict lookup takes it); false for any other object,
// which goes through UrlKey. Kept inline for the lookup's hot path.
inline bool AsciiKey(PyObject* url, qo::web::HashedKey* key) {
  if (!PyUnicode_CheckExact(url) || !PyUnicode_IS_COMPACT_ASCII(url)) return false;
  Py_hash_t hash = reinterpret_cast<PyASCIIObject*>(url)->hash;
  if (hash == -1) hash = PyObject_Hash(url);  // never fails for an exact str
  if (hash == -1) {
    PyErr_Clear();
    return false;
  }
  key->text = std::string_view(static_cast<const char*>(PyUnicode_DATA(url)),
                               static_cast<size_t>(PyUnicode_GET_LENGTH(url)));
  key->hash = static_cast<size_t>(hash);
  return true;
}

// The operations never suspend: each runs to its end in one step of the loop. A lookup is the body
// of its `async def` itself (no C++ coroutine), and reads the clock only for a stored URL.
// get(self, url) behind the shim, as a plain METH_FASTCALL builtin: a miss is a hash lookup and
// little else, so the call itself is kept to one C function.
PyObject* CacheGet(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  try {
    if (nargs != 2) qo::py::RaiseBuiltin(PyExc_TypeError, "get() takes exactly 2 positional arguments (self, url)");
    // A WebCache itself is read without the subclass check of SelfPtr.
    WebCache* cache = const_cast<WebCache*>(qo::py::AsExactly<WebCache>(args[0]));
    if (cache == nullptr && (cache = qo::py::SelfPtr<WebCache>(args[0])) == nullptr) return nullptr;
    auto now = [] { return ::qo::telemetry::MonotonicSeconds(); };
    qo::web::HashedKey key;
    if (AsciiKey(args[1], &key)) {
      py::object* value = cache->store.Get(key, now);
      return Py_NewRef(value ? value->ptr() : Py_None);
    }
    std::string spill;
    py::object held;
    py::object* value = cache->store.Get(UrlKey(args[1], spill, held), now);
    return Py_NewRef(value ? value->ptr() : Py_None);
  } catch (...) {
    qo::py::SetPythonError(::qo::py::CurrentError());
    return nullptr;
  }
}

PyMethodDef g_get_def = {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&CacheGet)),
                         METH_FASTCALL, nullptr};

Task<void> CacheSet(py::object self, py::object url, py::object data) {
  WebCache& cache = Self(self);
  std::string spill;
  py::object held;
  cache.store.Set(UrlKey(url, spill, held), std::move(data), ::qo::telemetry::MonotonicSeconds());
  co_return;
}

Task<void> CacheInvalidate(py::object self, py::object url) {
  std::string spill;
  py::object held;
  Self(self).store.Invalidate(UrlKey(url, spill, held));
  co_return;
}

}  // namespace
}  // namespace qo::mod::infrastructure::web::cache

namespace qo::modules {

void BindWebCache(py::module_& m) {
  using namespace ::qo::mod::infrastructure::web::cache;
  m.doc() = "An in-memory cache of page results keyed by URL, with one time-to-live and a size bound.";
  py::class_<WebCache> cls(m, "WebCache", qo::py::GcType<WebCache>(),
                           "Keeps page results (maps) by their URL, exactly as given, for ttl_seconds each and at most\n"
                           "max_size of them; a store on a full cache first evicts the entry stored longest ago. The map\n"
                           "stored is the map handed out: nothing is copied.");
  cls.def(py::init<py::object, py::object>(), py::arg("ttl_seconds") = 300, py::arg("max_size") = 1000)
      .def_property_readonly("_ttl", [](const WebCache& c) { return c.ttl_obj; })
      .def_property_readonly("_max_size", [](const WebCache& c) { return c.max_size_obj; })
      .def_property_readonly("_store", [](const WebCache& c) {
        py::dict out;
        c.store.ForEach([&](const std::string& k, double stamp, const py::object& v) {
          out[qo::py::FromUtf8(k)] = py::make_tuple(stamp, v);
        });
        return out;
      });
  py::object get = qo::py::Steal(PyCFunction_NewEx(&g_get_def, nullptr, m.attr("__name__").ptr()));
  qo::py::DefAsyncImmediate(cls, "get", get, "self, url",
                   "The map stored under `url` when it is younger than the time-to-live, else None (an expired\n"
                   "entry is removed).");
  qo::py::DefAsync(cls, "set", &CacheSet, "self, url, data",
                   "Stores `data` under `url`, evicting the oldest entry first when the cache is full. Raises\n"
                   "ValueError when max_size is below 1.");
  qo::py::DefAsync(cls, "invalidate", &CacheInvalidate, "self, url",
                   "Removes the entry under `url`, if any.");
}

}  // namespace qo::modules
