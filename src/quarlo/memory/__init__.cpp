// quarlo.memory: the public face of the memory subsystems. The body imports the package's modules
// in a fixed order and binds their names; it defines nothing itself.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::mod::memory::package {

namespace py = pybind11;

void Bind(py::module_& m) {
  m.doc() =
      "Long-term memory: the memory record model and its shared contracts, with the errors of the memory "
      "subsystems.";
  // The fourteen modules in the package's import order.
  qo::py::ImportNames(m, "quarlo.errors.memory",
                      {"MemoryConflictError", "MemoryNotFoundError", "MemoryOperationError", "MemoryPermissionError",
                       "MemoryQuotaError", "MemoryTimeoutError"});
  qo::py::ImportNames(m, "quarlo.memory.adapters", {"InMemoryAdapter", "MemoryAdapter"});
  qo::py::ImportNames(m, "quarlo.memory.base", {"GraphMemory", "Memory"});
  qo::py::ImportNames(m, "quarlo.memory.graph", {"MemoryGraph"});
  qo::py::ImportNames(m, "quarlo.memory.contracts",
                      {"MemoryCapabilities", "MemoryClassification", "MemoryContradiction", "MemoryItem",
                       "MemoryRelationship", "MemoryScope", "MemoryScores", "MemorySearchQuery", "MemoryType",
                       "PaginatedResult", "StorageTier"});
  qo::py::ImportNames(m, "quarlo.memory.record", {"MemoryRecord"});
  qo::py::ImportNames(m, "quarlo.memory.repositories",
                      {"MemoryReadRepository", "MemoryRepository", "MemoryWriteRepository"});
  qo::py::ImportNames(m, "quarlo.memory.types", {"LifecycleState", "MemoryType"});
  qo::py::ImportNames(m, "quarlo.memory.intelligence", {"IntelligenceEngine"});
  qo::py::ImportNames(m, "quarlo.memory.observability", {"MemoryObservability"});
  qo::py::ImportNames(m, "quarlo.memory.registry", {"MemoryRegistry"});
  qo::py::ImportNames(m, "quarlo.memory.runtime", {"MemoryOperationResult", "MemoryRuntime"});
  qo::py::ImportNames(m, "quarlo.memory.tenant", {"MemoryAccessPolicy", "MemoryAuditEvent", "TenantContext"});
  qo::py::ImportNames(m, "quarlo.memory.pipeline",
                      {"PipelineRegistry", "MemoryOperation", "MemoryPipeline", "PipelineResult", "StoreRequest",
                       "SearchRequest", "UpdateRequest", "DeleteRequest"});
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
