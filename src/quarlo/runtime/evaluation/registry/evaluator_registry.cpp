// quarlo.runtime.evaluation.registry.evaluator_registry: InMemoryEvaluatorRegistry.
#include "quarlo/runtime/evaluation/registry/kit.hpp"

namespace qo::modules {

void BindRuntimeEvaluationRegistryEvaluatorRegistry(py::module_& m) {
  m.doc() = "InMemoryEvaluatorRegistry: an in-memory, insertion-ordered store of evaluators, by evaluator name.";
  qo::mod::runtime::evaluation::registry::BindRegistry<1>(m, "InMemoryEvaluatorRegistry", "Evaluators, by evaluator name.", false);
}

}  // namespace qo::modules
