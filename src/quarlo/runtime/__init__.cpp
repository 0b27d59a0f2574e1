// quarlo.runtime: the runtimes (model, prompt, agent, knowledge, ...), one sub-package each.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntime(py::module_& m) { m.doc() = "The runtimes of quarlo, one sub-package each."; }

}  // namespace qo::modules
