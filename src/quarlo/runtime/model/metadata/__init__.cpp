// quarlo.runtime.model.metadata: a package without names of its own.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimeModelMetadata(py::module_& m) { m.doc() = "The model metadata registry lives in quarlo.runtime.model.metadata.registry."; }

}  // namespace qo::modules
