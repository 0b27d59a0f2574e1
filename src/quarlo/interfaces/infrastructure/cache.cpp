// quarlo.interfaces.infrastructure.cache: `Cache`, the published interface of a key-value cache.
#include "quarlo/interfaces/abstract_table.hpp"

namespace qo::modules {

// Declares four awaitable methods through one table. By the contract get answers None for a
// missing key, so a cached None reads the same as a miss there, and exists is the method that
// tells them apart. Leaving out ttl means None.
void BindInterfacesInfrastructureCache(py::module_& m) {
  m.doc() = "`Cache`: the interface of a key-value cache service.";
  qo::py::ImportNames(m, "abc", {"ABC", "abstractmethod"});
  qo::mod::interfaces::DefineInterface(
      m, "Cache", "A key-value cache with an optional time-to-live per entry.",
      {{"get", "self, key: str", true, "The value cached under `key`, or None."},
       {"set", "self, key: str, value: Any, ttl: Optional[int] = None", true, "Caches `value` under `key`."},
       {"delete", "self, key: str", true, "Removes the entry under `key`."},
       {"exists", "self, key: str", true, "Whether an entry is cached under `key`."}});
}

}  // namespace qo::modules
