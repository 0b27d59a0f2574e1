// quarlo.runtime.evaluation.registry.scorer_registry: InMemoryScorerRegistry.
#include "quarlo/runtime/evaluation/registry/registry_texts.hpp"

namespace qo::modules {

// Binds the store of scorers from the shared registry template, without remove() or count(). Its
// own tag struct is needed because pybind11 refuses to bind the same C++ type a second time.
void BindRuntimeEvaluationRegistryScorerRegistry(py::module_& m) {
  m.doc() = "InMemoryScorerRegistry: an in-memory, insertion-ordered store of scorers, by name.";
  using qo::mod::runtime::evaluation::registry::kTexts;
  using qo::mod::runtime::evaluation::registry::Shape;
  qo::mod::runtime::assessment::BindRegistry<struct ScorerRegistryTag, qo::mod::runtime::evaluation::registry::Table>(m, "InMemoryScorerRegistry", "Scorers, by name.", kTexts,
                                                             Shape(false));
}

}  // namespace qo::modules
