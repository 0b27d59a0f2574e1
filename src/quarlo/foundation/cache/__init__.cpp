// quarlo.foundation.cache: cache keys, policies, the cache interface and the in-memory cache.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Fills the package module `quarlo.foundation.cache` by pulling the public names out of its four
// submodules and binding them here. It defines nothing of its own, so a new public name has to be
// added both to an import and to `__all__`.
void BindFoundationCache(py::module_& m) {
  m.doc() = "Caches: the CacheProvider interface, the in-memory cache, policies and key layouts.";
  qo::py::ImportNames(m, "quarlo.foundation.cache.keys", {"CacheKeyGenerator"});
  qo::py::ImportNames(m, "quarlo.foundation.cache.policy", {"CachePolicy", "CacheScope"});
  qo::py::ImportNames(m, "quarlo.foundation.cache.provider", {"CacheProvider"});
  qo::py::ImportNames(m, "quarlo.foundation.cache.memory", {"CacheEntry", "MemoryCache"});
  m.attr("__all__") = py::list(
      py::make_tuple("CacheKeyGenerator", "CachePolicy", "CacheProvider", "CacheScope", "CacheEntry", "MemoryCache"));
}

}  // namespace qo::modules
