// quarlo.runtime.prompt.validators.builtin: the two built-in prompt validators.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimePromptValidatorsBuiltin(py::module_& m) {
  m.doc() = "The built-in prompt validators.";
  m.attr("EmptyPromptValidator") =
      py::module_::import("quarlo.runtime.prompt.validators.builtin.empty").attr("EmptyPromptValidator");
  m.attr("TokenLimitValidator") =
      py::module_::import("quarlo.runtime.prompt.validators.builtin.token_limit").attr("TokenLimitValidator");
  m.attr("__all__") = py::list(py::make_tuple("EmptyPromptValidator", "TokenLimitValidator"));
}

}  // namespace qo::modules
