// quarlo.runtime.prompt.validators: the validator contract's names.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimePromptValidators(py::module_& m) {
  m.doc() = "Prompt validators: the contract, the result record and the severities.";
  // ValidationResult comes from the base module as well, which itself passes it on from
  // quarlo.tools.contracts; the tuple for __all__ repeats these three names and has to match them.
  qo::py::ImportNames(m, "quarlo.runtime.prompt.validators.base", {"PromptValidator", "ValidationResult", "ValidationSeverity"});
  m.attr("__all__") = py::list(py::make_tuple("PromptValidator", "ValidationResult", "ValidationSeverity"));
}

}  // namespace qo::modules
