// quarlo.runtime.prompt.transformers.builtin: the built-in prompt transformer.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::modules {

void BindRuntimePromptTransformersBuiltin(py::module_& m) {
  m.doc() = "The built-in prompt transformer.";
  // Binds the existing class object rather than making a second class, so isinstance checks agree
  // whichever path it was imported by.
  m.attr("NormalizeTransformer") =
      py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kNormalizeTransformer));
  m.attr("__all__") = py::list(py::make_tuple("NormalizeTransformer"));
}

}  // namespace qo::modules
