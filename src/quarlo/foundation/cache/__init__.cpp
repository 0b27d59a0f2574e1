// quarlo.foundation.cache: cache keys, policies, the cache interface and the in-memory cache.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindFoundationCache(py::module_& m) {
  m.doc() = "Caches: the CacheProvider interface, the in-memory cache, policies and key layouts.";
  py::module_ keys = py::module_::import("quarlo.foundation.cache.keys");
  py::module_ policy = py::module_::import("quarlo.foundation.cache.policy");
  py::module_ provider = py::module_::import("quarlo.foundation.cache.provider");
  py::module_ memory = py::module_::import("quarlo.foundation.cache.memory");
  m.attr("CacheKeyGenerator") = keys.attr("CacheKeyGenerator");
  m.attr("CachePolicy") = policy.attr("CachePolicy");
  m.attr("CacheProvider") = provider.attr("CacheProvider");
  m.attr("CacheScope") = policy.attr("CacheScope");
  m.attr("CacheEntry") = memory.attr("CacheEntry");
  m.attr("MemoryCache") = memory.attr("MemoryCache");
  m.attr("__all__") = py::list(
      py::make_tuple("CacheKeyGenerator", "CachePolicy", "CacheProvider", "CacheScope", "CacheEntry", "MemoryCache"));
}

}  // namespace qo::modules
