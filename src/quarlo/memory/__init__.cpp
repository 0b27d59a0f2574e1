// quarlo.memory: the public face of the memory subsystems. The body binds the public names of the
// package's modules, each module loaded on the first lookup of one of its names; it defines nothing
// itself.
#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/reexport.hpp"

namespace qo::mod::memory::package {

namespace py = pybind11;

void Bind(py::module_& m) {
  m.doc() =
      "Long-term memory: the memory record model and its shared contracts, with the errors of the memory "
      "subsystems.";
  // The fourteen modules in the package's order, each loaded on the first lookup of one of its names
  // (MemoryType is named by two of them; the later one gives it).
  qo::py::BindOnFirstLookup(m, {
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
  });
  // The export list in its fixed order.
  qo::py::SetExports(m, {"GraphMemory", "Memory", "MemoryGraph", "MemoryCapabilities", "MemoryClassification",
                         "MemoryContradiction", "MemoryItem", "MemoryRecord", "MemoryReadRepository",
                         "MemoryRepository", "MemoryRelationship", "MemoryWriteRepository", "MemoryScope",
                         "MemoryScores", "MemorySearchQuery", "MemoryType", "LifecycleState", "PaginatedResult",
                         "StorageTier", "MemoryOperationError", "MemoryNotFoundError", "MemoryConflictError",
                         "MemoryTimeoutError", "MemoryPermissionError", "MemoryQuotaError", "MemoryAdapter",
                         "InMemoryAdapter", "IntelligenceEngine", "MemoryObservability", "MemoryRegistry",
                         "MemoryRuntime", "MemoryOperationResult", "TenantContext", "MemoryAccessPolicy",
                         "MemoryAuditEvent", "PipelineRegistry", "MemoryOperation", "MemoryPipeline",
                         "PipelineResult", "StoreRequest", "SearchRequest", "UpdateRequest", "DeleteRequest"});
}

}  // namespace qo::mod::memory::package

namespace qo::modules {
void BindMemory(pybind11::module_& m) { qo::mod::memory::package::Bind(m); }
}  // namespace qo::modules
