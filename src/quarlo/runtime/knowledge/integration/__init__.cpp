// quarlo.runtime.knowledge.integration: the knowledge cache integration, change events and domain
// metrics, re-exported from their modules (imported in that order).
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {
// Fills the package module with eight classes taken from its three submodules, so that callers can
// import them from the package without knowing which submodule defines each.
void BindRuntimeKnowledgeIntegration(pybind11::module_& m) {
  m.doc() = "Knowledge cache integration, change events and domain metrics.";
  qo::py::ImportNames(m, "quarlo.runtime.knowledge.integration.cache", {"KnowledgeCacheIntegration"});
  qo::py::ImportNames(m, "quarlo.runtime.knowledge.integration.events",
                      {"KnowledgeChangedEvent", "KnowledgeDeletedEvent", "KnowledgeIngestedEvent",
                       "KnowledgeReindexedEvent", "KnowledgeUpdatedEvent"});
  qo::py::ImportNames(m, "quarlo.runtime.knowledge.integration.metrics",
                      {"KnowledgeDomainMetrics", "KnowledgeMetricsCollector"});
  // Holds the same eight names as the three imports above, in alphabetical order; a name added to
  // an import has to be added here too, or the two lists drift apart.
  qo::py::SetExports(m, {"KnowledgeCacheIntegration", "KnowledgeChangedEvent", "KnowledgeDeletedEvent",
                         "KnowledgeDomainMetrics", "KnowledgeIngestedEvent", "KnowledgeMetricsCollector",
                         "KnowledgeReindexedEvent", "KnowledgeUpdatedEvent"});
}
}  // namespace qo::modules
