// quarlo.runtime.evaluation.registry.evaluation_registry: InMemoryEvaluationRegistry.
#include "quarlo/runtime/evaluation/registry/kit.hpp"

namespace qo::modules {

void BindRuntimeEvaluationRegistryEvaluationRegistry(py::module_& m) {
  m.doc() = "InMemoryEvaluationRegistry: an in-memory, insertion-ordered store of evaluation results, by evaluation id.";
  qo::mod::runtime::evaluation::registry::BindRegistry<0>(m, "InMemoryEvaluationRegistry", "Evaluation results, by evaluation id.", true);
}

}  // namespace qo::modules
