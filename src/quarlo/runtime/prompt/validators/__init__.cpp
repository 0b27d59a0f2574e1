// quarlo.runtime.prompt.validators: the validator contract's names.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimePromptValidators(py::module_& m) {
  m.doc() = "Prompt validators: the contract, the result record and the severities.";
  py::module_ base = py::module_::import("quarlo.runtime.prompt.validators.base");
  for (const char* name : {"PromptValidator", "ValidationResult", "ValidationSeverity"}) m.attr(name) = base.attr(name);
  m.attr("__all__") = py::list(py::make_tuple("PromptValidator", "ValidationResult", "ValidationSeverity"));
}

}  // namespace qo::modules
