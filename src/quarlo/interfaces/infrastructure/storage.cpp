// quarlo.interfaces.infrastructure.storage: `Storage`, the published interface of a byte store.
#include "quarlo/interfaces/abstract_table.hpp"

namespace qo::modules {

// Declares four awaitable methods that share one key space: put writes under a key, get and delete
// address the same key, and list finds keys by prefix. Metadata goes in through put, while get
// answers with the bytes alone, or None for a missing key.
void BindInterfacesInfrastructureStorage(py::module_& m) {
  m.doc() = "`Storage`: the interface of a key-value store for bytes.";
  qo::py::ImportNames(m, "abc", {"ABC", "abstractmethod"});
  qo::mod::interfaces::DefineInterface(
      m, "Storage", "Bytes stored by key, with optional metadata.",
      {{"put", "self, key: str, data: bytes, metadata: Optional[dict[str, Any]] = None", true,
        "Stores `data` under `key`."},
       {"get", "self, key: str", true, "The bytes stored under `key`, or None."},
       {"delete", "self, key: str", true, "Removes what is stored under `key`."},
       {"list", "self, prefix: str", true, "The keys that begin with `prefix`."}});
}

}  // namespace qo::modules
