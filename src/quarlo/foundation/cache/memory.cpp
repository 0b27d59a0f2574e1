// quarlo.foundation.cache.memory: the in-process cache. Values are held as the very objects given
// (no copy, no serialisation); expiry is tested when an entry is read; the least recently used
// entry is evicted at the entry limit.
//
// Concurrency: event loop thread, GIL held. No operation suspends, so two operations on one cache
// never interleave.
#include <string_view>

#include "bridge/bridge.hpp"
#include "bridge/methods.hpp"
#include "lib/cache/lru_cache.hpp"
#include "lib/telemetry/clock.hpp"
#include "bridge/names.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::foundation::cache::memory {
namespace py = pybind11;
namespace {

using Table = qo::ExpiringLruCache<py::object>;

struct CacheEntry {
  py::object value;
  double created_at = 0.0;
  double ttl = 0.0;
  int64_t access_count = 0;
};

class MemoryCache {
 public:
  MemoryCache(int64_t max_size, double default_ttl)
      : table_(max_size, qo::py::ReadTime(default_ttl, "MemoryCache default_ttl", {.negative_ok = true})) {}
  Table& table() { return table_; }

  // GC support: the cached values are Python objects the cache owns.
  int Traverse(visitproc visit, void* arg) const {
    int rc = 0;
    table_.ForEach([&](const std::string&, const Table::Entry& e) {
      if (rc == 0 && e.value) rc = visit(e.value.ptr(), arg);
    });
    return rc;
  }
  void Clear() { table_.Clear(); }

 private:
  Table table_;
};

// The key's UTF-8 bytes (lone surrogates kept), a view valid while `key` and `spill` live.
std::string_view KeyView(py::handle key, std::string& spill) {
  if (!PyUnicode_Check(key.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "cache keys are str, got " + qo::py::TypeName(key));
  }
  return qo::py::Utf8View(key, spill);
}

double TtlSeconds(py::handle ttl) {
  // None or 0: the cache's default; a negative time-to-live is passed at once.
  return qo::py::ReadTime(ttl, "ttl", {.none_ok = true, .negative_ok = true}).value_or(0.0);
}

MemoryCache& Self(py::handle self) { return qo::py::Self<MemoryCache>(self); }

}  // namespace
}  // namespace qo::mod::foundation::cache::memory

namespace qo::modules {

void BindFoundationCacheMemory(py::module_& m) {
  using namespace ::qo::mod::foundation::cache::memory;
  py::object provider = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kCacheProvider));

  qo::py::Record<CacheEntry> entry(m, "CacheEntry", "One cached value with its creation time, time-to-live and hit count.");
  entry.field("value", &CacheEntry::value)
      .field("created_at", &CacheEntry::created_at)
      .field("ttl", &CacheEntry::ttl)
      .field("access_count", &CacheEntry::access_count, int64_t{0});
  qo::mod::time_checks::CheckTimesAfterInit(entry.cls(), "CacheEntry", [](const CacheEntry& e) {
    qo::py::ReadTime(e.ttl, "CacheEntry ttl", {.negative_ok = true});
  });

  py::class_<MemoryCache> cls(
      m, "MemoryCache",
      "The in-process cache: a time-to-live per entry (checked when read) and least-recently-used "
      "eviction at `max_size` entries. A negative time-to-live has passed at once, inf never passes; NaN is "
      "refused (ValueError).",
      qo::py::GcType<MemoryCache>());
  // An entry limit past 64 bits is the largest there is: no cache holds that many.
  cls.def(py::init([](py::object max_size, py::object default_ttl) {
            const double ttl = qo::py::ReadTime(default_ttl, "MemoryCache default_ttl", {.negative_ok = true}).value();
            return std::make_unique<MemoryCache>(qo::py::ReadCount(max_size, "max_size", qo::py::kNoFloor), ttl);
          }),
          py::arg("max_size") = 1000, py::arg("default_ttl") = 300.0);
  qo::py::SetTextSignature(cls.attr("__init__"), "self, max_size=1000, default_ttl=300.0");
  cls.def_property(
      "max_size", [](MemoryCache& self) { return self.table().max_size(); },
      [](MemoryCache& self, py::object v) { self.table().set_max_size(qo::py::ReadCount(v, "max_size", qo::py::kNoFloor)); },
      "The entry limit.");
  cls.def_property(
      "default_ttl", [](MemoryCache& self) { return self.table().default_ttl(); },
      [](MemoryCache& self, py::object v) {
        self.table().set_default_ttl(qo::py::ReadTime(v, "default_ttl", {.negative_ok = true}).value());
      },
      "Time-to-live in seconds of entries stored without one.");

  // None of these suspends: each is an `async def` whose body is one call into C++.
  auto Immediate = [](py::handle scope, const char* name, auto fn, const char* params, const char* doc) {
    qo::py::DefAsyncImmediate(scope, name, qo::py::MakeFast(name, std::move(fn)), params, doc);
  };
  Immediate(
      cls, "get",
      [](py::handle self, py::handle key) {
        std::string spill;
        Table::Entry* e = Self(self).table().Get(KeyView(key, spill), qo::telemetry::MonotonicSeconds);
        return py::object(e != nullptr ? e->value : py::none());
      },
      "self, key: str", "The value stored under `key`, or None when it is absent or expired (an expired entry is removed).");
  Immediate(
      cls, "set",
      [](py::handle self, py::handle key, py::object value, py::handle ttl) {
        std::string spill;
        Self(self).table().Set(KeyView(key, spill), std::move(value), TtlSeconds(ttl), qo::telemetry::MonotonicSeconds());
        return py::object(py::none());
      },
      "self, key: str, value: Any, ttl: float | None = None",
      "Stores `value` itself under `key`, for `ttl` seconds (None or 0: the default time-to-live; a negative one "
      "has already passed; NaN: ValueError).");
  Immediate(
      cls, "delete",
      [](py::handle self, py::handle key) {
        std::string spill;
        return py::object(py::bool_(Self(self).table().Delete(KeyView(key, spill))));
      },
      "self, key: str", "Removes `key`, expired or not; True when an entry was removed.");
  Immediate(
      cls, "exists",
      [](py::handle self, py::handle key) {
        std::string spill;
        return py::object(py::bool_(Self(self).table().Exists(KeyView(key, spill), qo::telemetry::MonotonicSeconds)));
      },
      "self, key: str", "True when a live entry is stored under `key`; changes nothing.");
  Immediate(
      cls, "clear",
      [](py::handle self) {
        Self(self).table().Clear();
        return py::object(py::none());
      },
      "self", "Removes every entry.");
  Immediate(
      cls, "delete_prefix",
      [](py::handle self, py::handle prefix) {
        std::string spill;
        return py::object(py::int_(Self(self).table().DeletePrefix(KeyView(prefix, spill))));
      },
      "self, prefix: str", "Removes every key that starts with `prefix` (expired ones too) and returns how many.");
  Immediate(
      cls, "size", [](py::handle self) { return py::object(py::int_(Self(self).table().Size())); }, "self",
      "The number of entries stored, expired ones included.");
  cls.def("_evict_lru", [](MemoryCache& self) { self.table().EvictLru(); }, "Removes the least recently used entry.");
  cls.def(
      "_is_expired",
      [](MemoryCache&, py::handle entry) {
        // own number: a CacheEntry's created_at and ttl, read as doubles by its record
        double created = py::cast<double>(entry.attr("created_at"));
        double ttl = py::cast<double>(entry.attr("ttl"));  // own number: as above
        return qo::telemetry::MonotonicSeconds() - created > ttl;
      },
      py::arg("entry"), "True when the entry's age is greater than its time-to-live.");
  cls.def_property_readonly(
      "_cache",
      [](MemoryCache& self) {
        py::object ordered = qo::py::Imported(qo::py::ImportName::kCollectionsOrderedDict)();
        self.table().ForEach([&](const std::string& k, const Table::Entry& e) {
          ordered[py::str(k)] = py::cast(CacheEntry{e.value, e.created_at, e.ttl, e.access_count});
        });
        return ordered;
      },
      "A snapshot of the table, least recently used first.");
  provider.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("CacheEntry", "MemoryCache"));
}

}  // namespace qo::modules
