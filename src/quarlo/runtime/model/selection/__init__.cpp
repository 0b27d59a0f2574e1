// quarlo.runtime.model.selection: a package without names of its own.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimeModelSelection(py::module_& m) { m.doc() = "Model selection: the selector interface and record (selector), the strategy names (strategies) and the default selector (default)."; }

}  // namespace qo::modules
