// quarlo.runtime.evaluation.registry.evaluation_registry: InMemoryEvaluationRegistry.
#include "quarlo/runtime/evaluation/registry/registry_texts.hpp"

namespace qo::modules {

// Binds the store of evaluation results from the shared registry template, using the evaluation
// wording and table type. Its shape is removable, which adds remove() and count().
void BindRuntimeEvaluationRegistryEvaluationRegistry(py::module_& m) {
  m.doc() = "InMemoryEvaluationRegistry: an in-memory, insertion-ordered store of evaluation results, by evaluation id.";
  using qo::mod::runtime::evaluation::registry::kTexts;
  using qo::mod::runtime::evaluation::registry::Shape;
  // The tag struct makes this instantiation a C++ type of its own.
  qo::mod::runtime::assessment::BindRegistry<struct EvaluationRegistryTag, qo::mod::runtime::evaluation::registry::Table>(m, "InMemoryEvaluationRegistry", "Evaluation results, by evaluation id.", kTexts,
                                                             Shape(true));
}

}  // namespace qo::modules
