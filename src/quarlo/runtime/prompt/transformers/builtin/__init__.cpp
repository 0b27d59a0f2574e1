// quarlo.runtime.prompt.transformers.builtin: the built-in prompt transformer.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimePromptTransformersBuiltin(py::module_& m) {
  m.doc() = "The built-in prompt transformer.";
  m.attr("NormalizeTransformer") =
      py::module_::import("quarlo.runtime.prompt.transformers.builtin.normalize").attr("NormalizeTransformer");
  m.attr("__all__") = py::list(py::make_tuple("NormalizeTransformer"));
}

}  // namespace qo::modules
