// quarlo.runtime.prompt.validators.base: the prompt validator contract and its severities.
#include "bridge/abc.hpp"
#include "quarlo/runtime/prompt/text_forms.hpp"
#include "bridge/reexport.hpp"

namespace qo::mod::runtime::prompt::validators {
enum class Severity { kError, kWarning, kInfo };
}  // namespace qo::mod::runtime::prompt::validators

QO_PY_ENUM(qo::mod::runtime::prompt::validators::Severity);

namespace qo::modules {

void BindRuntimePromptValidatorsBase(py::module_& m) {
  namespace text_forms = qo::mod::runtime::prompt::text_forms;
  using S = qo::mod::runtime::prompt::validators::Severity;
  m.doc() = "The prompt validator contract: ValidationSeverity and PromptValidator.";
  // The third string of each entry is the member's value, and the engine compares error_code with
  // it: on a failed finding "error" rejects the prompt, "info" lets an auto_fix replace the text,
  // and "warning" does neither. Changing a value here means changing engine.cpp as well.
  qo::py::Enum<S>(m, "ValidationSeverity",
                  {{S::kError, "ERROR", "error"}, {S::kWarning, "WARNING", "warning"}, {S::kInfo, "INFO", "info"}},
                  qo::py::EnumKind::kStr, "How a validator's findings are treated.");
  // Left out of __all__, yet the validators package imports it from this module by name, so the
  // import has to stay.
  qo::py::ImportNames(m, "quarlo.tools.contracts", {"ValidationResult"});
  py::object cls = qo::py::MakeAbstractClass(
      m, "PromptValidator", "A named check with a fixed severity over the composed prompt text.");
  qo::py::AbstractProperty(cls, "name", "The validator's identifier.");
  qo::py::AbstractProperty(cls, "severity", "The ValidationSeverity whose value the validator writes as error_code.");
  qo::py::AbstractMethod(cls, "validate", "self, prompt: str, context: Any",
                          "Checks `prompt` and returns one ValidationResult; reports failures, never raises them.");
  // Closes the class after its three abstract members are declared; a new one belongs above this
  // line.
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple("ValidationSeverity", "PromptValidator"));
}

}  // namespace qo::modules
