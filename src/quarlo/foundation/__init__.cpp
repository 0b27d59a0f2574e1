// quarlo.foundation and quarlo.foundation.cache: so far the cache interface, the in-process cache and
// the cache-key hash that the caching provider uses.
#include <chrono>
#include <list>

#include "bridge/bridge.hpp"
#include "lib/llm/digest.hpp"
#include "quarlo/providers/support.hpp"

namespace qo::modules {
namespace {

using qo::py::Task;
namespace support = qo::modules::support;

// Least-recently-used entries with a time-to-live each (monotonic clock). One event loop; no lock.
class MemoryCache {
 public:
  MemoryCache(size_t max_size, double default_ttl) : max_size_(max_size), default_ttl_(default_ttl) {}

  py::object Get(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return py::none();
    auto entry = it->second;
    if (Clock::now() > entry->expires) {
      entries_.erase(entry);
      index_.erase(it);
      return py::none();
    }
    entries_.splice(entries_.end(), entries_, entry);
    return entry->value;
  }

  void Set(const std::string& key, py::object value, py::object ttl) {
    double seconds = default_ttl_;
    if (!ttl.is_none()) {
      double given = ttl.cast<double>();
      if (given != 0.0) seconds = given;
    }
    const auto expires = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto it = index_.find(key);
    if (it != index_.end()) {
      entries_.erase(it->second);
      index_.erase(it);
    } else if (max_size_ > 0) {
      while (!entries_.empty() && entries_.size() >= max_size_) {
        index_.erase(entries_.front().key);
        entries_.pop_front();
      }
    }
    entries_.push_back(Entry{key, std::move(value), expires});
    index_[key] = std::prev(entries_.end());
  }

  bool Delete(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    entries_.erase(it->second);
    index_.erase(it);
    return true;
  }

  void Clear() {
    entries_.clear();
    index_.clear();
  }

  int DeletePrefix(const std::string& prefix) {
    int removed = 0;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->key.rfind(prefix, 0) == 0) {
        index_.erase(it->key);
        it = entries_.erase(it);
        ++removed;
      } else {
        ++it;
      }
    }
    return removed;
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::string key;
    py::object value;
    Clock::time_point expires;
  };
  size_t max_size_;
  double default_ttl_;
  std::list<Entry> entries_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

MemoryCache& Self(py::handle self) { return py::cast<MemoryCache&>(self.attr("_impl")); }

}  // namespace

void BindFoundation(py::module_& m) { m.doc() = "Foundation services."; }
void BindFoundationCache(py::module_& m) { m.doc() = "Caches and cache keys."; }

void BindFoundationCacheProvider(py::module_& m) {
  m.doc() = "The asynchronous cache interface.";
  support::MakeClass(m, "CacheProvider", py::make_tuple(py::module_::import("builtins").attr("object")),
                     "The asynchronous cache interface: get, set, delete, exists, clear and delete_prefix.",
                     {"get", "set", "delete", "exists", "clear", "delete_prefix"});
}

void BindFoundationCacheMemory(py::module_& m) {
  m.doc() = "The in-process cache.";
  py::object base = py::module_::import("quarlo.foundation.cache.provider").attr("CacheProvider");
  py::class_<MemoryCache>(m, "_MemoryCacheCore");
  py::object cls = support::MakeClass(m, "MemoryCache", py::make_tuple(base),
                                      "An in-process cache: least recently used entries, each with a time-to-live.");
  support::DefMethod(
      cls, "__init__",
      [](py::object self, size_t max_size, double default_ttl) {
        self.attr("_impl") = py::cast(MemoryCache(max_size, default_ttl));
        self.attr("max_size") = max_size;
        self.attr("default_ttl") = default_ttl;
      },
      py::arg("max_size") = 1000, py::arg("default_ttl") = 300.0);
  support::DefAsyncMethod(cls, "get", py::cpp_function([](py::object self, std::string key) -> Task<> {
                            co_return Self(self).Get(key);
                          }),
                          "self, key", "The live value stored under `key`, or None.");
  support::DefAsyncMethod(cls, "set", py::cpp_function([](py::object self, std::string key, py::object value, py::object ttl) -> Task<void> {
                            Self(self).Set(key, std::move(value), std::move(ttl));
                            co_return;
                          }),
                          "self, key, value, ttl=None", "Stores `value` under `key` for `ttl` seconds (None: the default).");
  support::DefAsyncMethod(cls, "delete", py::cpp_function([](py::object self, std::string key) -> Task<bool> {
                            co_return Self(self).Delete(key);
                          }),
                          "self, key", "Removes the entry; True when there was one.");
  support::DefAsyncMethod(cls, "exists", py::cpp_function([](py::object self, std::string key) -> Task<bool> {
                            co_return !Self(self).Get(key).is_none();
                          }),
                          "self, key", "True when a live entry is stored under `key`.");
  support::DefAsyncMethod(cls, "clear", py::cpp_function([](py::object self) -> Task<void> {
                            Self(self).Clear();
                            co_return;
                          }),
                          "self", "Removes every entry.");
  support::DefAsyncMethod(cls, "delete_prefix", py::cpp_function([](py::object self, std::string prefix) -> Task<int> {
                            co_return Self(self).DeletePrefix(prefix);
                          }),
                          "self, prefix", "Removes the entries whose key begins with `prefix`; returns their number.");
  support::FinishClass(cls);
}

void BindFoundationCacheKeys(py::module_& m) {
  m.doc() = "Cache-key builders.";
  py::object cls = support::MakeClass(m, "CacheKeyGenerator", py::make_tuple(py::module_::import("builtins").attr("object")),
                                      "Builders of cache keys.");
  support::DefStatic(cls, "make_hash_key", py::cpp_function([](py::str content) {
                       return qo::llm::Sha256Hex(py::cast<std::string>(content));
                     }, py::arg("content")));
}

}  // namespace qo::modules
