// quarlo.runtime.evaluation.registry.scorer_registry: InMemoryScorerRegistry.
#include "quarlo/runtime/evaluation/registry/kit.hpp"

namespace qo::modules {

void BindRuntimeEvaluationRegistryScorerRegistry(py::module_& m) {
  m.doc() = "InMemoryScorerRegistry: an in-memory, insertion-ordered store of scorers, by name.";
  qo::mod::runtime::evaluation::registry::BindRegistry<3>(m, "InMemoryScorerRegistry", "Scorers, by name.", false);
}

}  // namespace qo::modules
