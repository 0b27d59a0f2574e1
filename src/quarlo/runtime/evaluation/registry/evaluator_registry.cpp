// quarlo.runtime.evaluation.registry.evaluator_registry: InMemoryEvaluatorRegistry.
#include "quarlo/runtime/evaluation/registry/registry_texts.hpp"

namespace qo::modules {

// Binds the store of evaluators from the shared registry template, without remove() or count().
// The runtime passes what all() returns to the pipeline, so registration order is the order in
// which evaluators are handed over.
void BindRuntimeEvaluationRegistryEvaluatorRegistry(py::module_& m) {
  m.doc() = "InMemoryEvaluatorRegistry: an in-memory, insertion-ordered store of evaluators, by evaluator name.";
  using qo::mod::runtime::evaluation::registry::kTexts;
  using qo::mod::runtime::evaluation::registry::Shape;
  qo::mod::runtime::assessment::BindRegistry<struct EvaluatorRegistryTag, qo::mod::runtime::evaluation::registry::Table>(m, "InMemoryEvaluatorRegistry", "Evaluators, by evaluator name.", kTexts,
                                                             Shape(false));
}

}  // namespace qo::modules
