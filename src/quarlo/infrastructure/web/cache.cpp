// quarlo.infrastructure.web.cache: an in-memory cache of page results keyed by URL.
#include "lib/web/timed_store.hpp"

#include "bridge/bridge.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/infrastructure/web/common.hpp"

namespace qo::modules {
}  // namespace qo::modules

namespace qo::mod::infrastructure::web::cache {
namespace py = pybind11;
namespace web = ::qo::mod::infrastructure::web;
namespace {

using qo::py::Task;

struct WebCache {
  WebCache(py::object ttl, py::object max_size)
      : ttl_obj(std::move(ttl)),
        max_size_obj(std::move(max_size)),
        store(py::cast<double>(ttl_obj), py::cast<long long>(max_size_obj)) {}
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

  void Clear() {
    std::vector<std::string> keys;
    store.ForEach([&](const std::string& k, double, const py::object&) { keys.push_back(k); });
    for (const auto& k : keys) store.Invalidate(k);
  }
};

WebCache& Self(py::handle self) { return qo::py::Self<WebCache>(self); }

// The UTF-8 form of `url` without a copy where it can (valid while `url` and `spill` live);
// TypeError naming the type for anything but a str.
std::string_view UrlKey(py::handle url, std::string& spill) {
  if (!PyUnicode_Check(url.ptr())) (void)qo::py::Utf8(url, "url");  // raises
  return qo::py::Utf8View(url, spill);
}

// The operations never suspend: each runs to its end in one step of the loop. A lookup is the body
// of its `async def` itself (no C++ coroutine), and reads the clock only for a stored URL.
py::object CacheGet(py::handle self, py::handle url) {
  WebCache& cache = Self(self);
  std::string spill;
  py::object* value = cache.store.Get(UrlKey(url, spill), [] { return ::qo::telemetry::MonotonicSeconds(); });
  return value ? *value : py::none();
}

Task<void> CacheSet(py::object self, py::object url, py::object data) {
  WebCache& cache = Self(self);
  cache.store.Set(qo::py::Utf8(url, "url"), std::move(data), ::qo::telemetry::MonotonicSeconds());
  co_return;
}

Task<void> CacheInvalidate(py::object self, py::object url) {
  std::string spill;
  Self(self).store.Invalidate(UrlKey(url, spill));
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
  qo::py::DefAsyncImmediate(cls, "get", qo::py::MakeFast("get", &CacheGet), "self, url",
                   "The map stored under `url` when it is younger than the time-to-live, else None (an expired\n"
                   "entry is removed).");
  qo::py::DefAsync(cls, "set", &CacheSet, "self, url, data",
                   "Stores `data` under `url`, evicting the oldest entry first when the cache is full. Raises\n"
                   "ValueError when max_size is below 1.");
  qo::py::DefAsync(cls, "invalidate", &CacheInvalidate, "self, url",
                   "Removes the entry under `url`, if any.");
}

}  // namespace qo::modules
