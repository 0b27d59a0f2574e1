// quarlo.runtime.evaluation.registry.metric_registry: InMemoryMetricRegistry.
#include "quarlo/runtime/evaluation/registry/kit.hpp"

namespace qo::modules {

void BindRuntimeEvaluationRegistryMetricRegistry(py::module_& m) {
  m.doc() = "InMemoryMetricRegistry: an in-memory, insertion-ordered store of metrics, by name.";
  qo::mod::runtime::evaluation::registry::BindRegistry<2>(m, "InMemoryMetricRegistry", "Metrics, by name.", false);
}

}  // namespace qo::modules
