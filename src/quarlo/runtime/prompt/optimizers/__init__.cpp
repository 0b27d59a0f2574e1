// quarlo.runtime.prompt.optimizers: the optimize stage (base, engine, builtin); no names of its own.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimePromptOptimizers(py::module_& m) {
  m.doc() = "Prompt optimizers: the contract (base), the engine (engine) and the built-in optimizer (builtin).";
}

}  // namespace qo::modules
