// quarlo.runtime.model.transformers: a package without names of its own.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimeModelTransformers(py::module_& m) { m.doc() = "Provider-specific request transformers, response adapters and streaming adapters: interfaces in the modules request, response and streaming."; }

}  // namespace qo::modules
