// quarlo.runtime.prompt.optimizers.builtin: the built-in prompt optimizer.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimePromptOptimizersBuiltin(py::module_& m) {
  m.doc() = "The built-in prompt optimizer.";
  m.attr("TokenOptimizer") = py::module_::import("quarlo.runtime.prompt.optimizers.builtin.token").attr("TokenOptimizer");
  m.attr("__all__") = py::list(py::make_tuple("TokenOptimizer"));
}

}  // namespace qo::modules
