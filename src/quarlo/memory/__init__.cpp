// quarlo.memory: the public face of the memory subsystems. The body imports the package's modules
// in a fixed order and binds their names; it defines nothing itself.
#include "bridge/bridge.hpp"

namespace qo::mod::memory::package {

namespace py = pybind11;

struct Source {
  const char* module;
  std::vector<const char*> names;
};

void Bind(py::module_& m) {
  m.doc() =
      "Long-term memory: the memory record model and its shared contracts, with the errors of the memory "
      "subsystems.";
  // The fourteen modules in the package's import order. A module that is not part of this build
  // (its subsystem has not landed) is left out with its names; any other import failure propagates.
  const std::vector<Source> sources = {
      {"quarlo.errors.memory",
       {"MemoryConflictError", "MemoryNotFoundError", "MemoryOperationError", "MemoryPermissionError",
        "MemoryQuotaError", "MemoryTimeoutError"}},
      {"quarlo.memory.adapters", {"InMemoryAdapter", "MemoryAdapter"}},
      {"quarlo.memory.base", {"GraphMemory", "Memory"}},
      {"quarlo.memory.graph", {"MemoryGraph"}},
      {"quarlo.memory.contracts",
       {"MemoryCapabilities", "MemoryClassification", "MemoryContradiction", "MemoryItem", "MemoryRelationship",
        "MemoryScope", "MemoryScores", "MemorySearchQuery", "MemoryType", "PaginatedResult", "StorageTier"}},
      {"quarlo.memory.record", {"MemoryRecord"}},
      {"quarlo.memory.repositories", {"MemoryReadRepository", "MemoryRepository", "MemoryWriteRepository"}},
      {"quarlo.memory.types", {"LifecycleState", "MemoryType"}},
      {"quarlo.memory.intelligence", {"IntelligenceEngine"}},
      {"quarlo.memory.observability", {"MemoryObservability"}},
      {"quarlo.memory.registry", {"MemoryRegistry"}},
      {"quarlo.memory.runtime", {"MemoryOperationResult", "MemoryRuntime"}},
      {"quarlo.memory.tenant", {"MemoryAccessPolicy", "MemoryAuditEvent", "TenantContext"}},
      {"quarlo.memory.pipeline",
       {"PipelineRegistry", "MemoryOperation", "MemoryPipeline", "PipelineResult", "StoreRequest", "SearchRequest",
        "UpdateRequest", "DeleteRequest"}},
  };
  // The export list in its fixed order; names whose modules are not part of this build are left out.
  const char* order[] = {"GraphMemory", "Memory", "MemoryGraph", "MemoryCapabilities", "MemoryClassification",
                         "MemoryContradiction", "MemoryItem", "MemoryRecord", "MemoryReadRepository",
                         "MemoryRepository", "MemoryRelationship", "MemoryWriteRepository", "MemoryScope",
                         "MemoryScores", "MemorySearchQuery", "MemoryType", "LifecycleState", "PaginatedResult",
                         "StorageTier", "MemoryOperationError", "MemoryNotFoundError", "MemoryConflictError",
                         "MemoryTimeoutError", "MemoryPermissionError", "MemoryQuotaError", "MemoryAdapter",
                         "InMemoryAdapter", "IntelligenceEngine", "MemoryObservability", "MemoryRegistry",
                         "MemoryRuntime", "MemoryOperationResult", "TenantContext", "MemoryAccessPolicy",
                         "MemoryAuditEvent", "PipelineRegistry", "MemoryOperation", "MemoryPipeline",
                         "PipelineResult", "StoreRequest", "SearchRequest", "UpdateRequest", "DeleteRequest"};
  for (const Source& s : sources) {
    py::object mod;
    try {
      mod = py::module_::import(s.module);
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_ModuleNotFoundError) || qo::py::Str(e.value().attr("name")) != s.module) throw;
      continue;
    }
    for (const char* name : s.names) m.attr(name) = mod.attr(name);
  }
  py::list all;
  for (const char* name : order) {
    if (qo::py::HasAttr(m, name)) all.append(name);
  }
  m.attr("__all__") = all;
}

}  // namespace qo::mod::memory::package

namespace qo::modules {
void BindMemory(pybind11::module_& m) { qo::mod::memory::package::Bind(m); }
}  // namespace qo::modules
