// quarlo.runtime.prompt.components: the component contract, the registry and the built-in components.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimePromptComponents(py::module_& m) {
  m.doc() = "Prompt components: the contract (base), the registry (registry) and the built-in components (builtin).";
}

}  // namespace qo::modules
