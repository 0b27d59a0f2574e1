// quarlo.runtime.reflection.history.storage: ReflectionHistoryStorage, the structural interface of a
// store of reflection results.
#include "bridge/bridge.hpp"

namespace qo::modules {

// Declares the store contract as a Python protocol, so a class satisfies it by having the methods
// and need not inherit from it. The module contains no storage of its own.
void BindRuntimeReflectionHistoryStorage(py::module_& m) {
  m.doc() = "ReflectionHistoryStorage: the structural interface of a store of finished reflection results.";
  // The signature strings are part of the contract that implementers read. Their defaults, None
  // for the type and 100 for the limit, agree with those of the in-memory manager's listings.
  qo::py::MakeProtocol(
      m, "ReflectionHistoryStorage",
      "Any object with these four synchronous operations is a reflection history store:\n"
      "store(result), get(reflection_id), list_by_execution(execution_id, reflection_type=None, limit=100)\n"
      "and clear().",
      {{"store", "self, result", false, "Keeps a finished ReflectionResult under its reflection id."},
       {"get", "self, reflection_id: str", false, "The ReflectionResult stored under `reflection_id`, or None."},
       {"list_by_execution", "self, execution_id: str, reflection_type: str | None = None, limit: int = 100", false,
        "A list of at most `limit` ReflectionResults of the execution, only those of `reflection_type` when given."},
       {"clear", "self", false, "Removes every stored result."}});
  // Exports the protocol alone, so a star import brings in no other name from this module.
  m.attr("__all__") = py::list(py::make_tuple("ReflectionHistoryStorage"));
}

}  // namespace qo::modules
