// quarlo.runtime.evaluation.registry.strategy_registry: InMemoryStrategyRegistry.
#include "quarlo/runtime/evaluation/registry/registry_texts.hpp"

namespace qo::modules {

// Binds the store of strategies from the shared registry template, without remove() or count().
// The runtime's strategy lookup depends on get() answering None for an unknown name and on
// list_names() for its error text.
void BindRuntimeEvaluationRegistryStrategyRegistry(py::module_& m) {
  m.doc() = "InMemoryStrategyRegistry: an in-memory, insertion-ordered store of evaluation strategies, by strategy name.";
  using qo::mod::runtime::evaluation::registry::kTexts;
  using qo::mod::runtime::evaluation::registry::Shape;
  qo::mod::runtime::assessment::BindRegistry<struct StrategyRegistryTag, qo::mod::runtime::evaluation::registry::Table>(m, "InMemoryStrategyRegistry", "Evaluation strategies, by strategy name.", kTexts,
                                                             Shape(false));
}

}  // namespace qo::modules
