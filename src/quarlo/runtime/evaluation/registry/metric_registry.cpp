// quarlo.runtime.evaluation.registry.metric_registry: InMemoryMetricRegistry.
#include "quarlo/runtime/evaluation/registry/registry_texts.hpp"

namespace qo::modules {

// Binds the store of metrics from the shared registry template, without remove() or count(). The
// tag struct keeps its C++ type apart from the other registries, as pybind11 binds a type only
// once.
void BindRuntimeEvaluationRegistryMetricRegistry(py::module_& m) {
  m.doc() = "InMemoryMetricRegistry: an in-memory, insertion-ordered store of metrics, by name.";
  using qo::mod::runtime::evaluation::registry::kTexts;
  using qo::mod::runtime::evaluation::registry::Shape;
  qo::mod::runtime::assessment::BindRegistry<struct MetricRegistryTag, qo::mod::runtime::evaluation::registry::Table>(m, "InMemoryMetricRegistry", "Metrics, by name.", kTexts,
                                                             Shape(false));
}

}  // namespace qo::modules
