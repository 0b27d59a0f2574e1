// quarlo.runtime.prompt.optimizers.builtin: the built-in prompt optimizer.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Makes TokenOptimizer, which the token module defines, available under the package path as well,
// and lists it as the one public name.
void BindRuntimePromptOptimizersBuiltin(py::module_& m) {
  m.doc() = "The built-in prompt optimizer.";
  qo::py::ImportNames(m, "quarlo.runtime.prompt.optimizers.builtin.token", {"TokenOptimizer"});
  m.attr("__all__") = py::list(py::make_tuple("TokenOptimizer"));
}

}  // namespace qo::modules
