// quarlo.runtime.prompt.validators.builtin: the two built-in prompt validators.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::modules {

void BindRuntimePromptValidatorsBuiltin(py::module_& m) {
  m.doc() = "The built-in prompt validators.";
  // Imported gives a plain handle, so reinterpret_borrow adds a reference of its own; stealing
  // would later drop one that this code does not own. The second class is handled the same way.
  m.attr("EmptyPromptValidator") =
      py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kEmptyPromptValidator));
  m.attr("TokenLimitValidator") =
      py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kTokenLimitValidator));
  m.attr("__all__") = py::list(py::make_tuple("EmptyPromptValidator", "TokenLimitValidator"));
}

}  // namespace qo::modules
