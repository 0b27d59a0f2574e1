// quarlo.runtime.evaluation.registry.strategy_registry: InMemoryStrategyRegistry.
#include "quarlo/runtime/evaluation/registry/kit.hpp"

namespace qo::modules {

void BindRuntimeEvaluationRegistryStrategyRegistry(py::module_& m) {
  m.doc() = "InMemoryStrategyRegistry: an in-memory, insertion-ordered store of evaluation strategies, by strategy name.";
  qo::mod::runtime::evaluation::registry::BindRegistry<4>(m, "InMemoryStrategyRegistry", "Evaluation strategies, by strategy name.", false);
}

}  // namespace qo::modules
