// quarlo.runtime.model.streaming: a package without names of its own.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimeModelStreaming(py::module_& m) { m.doc() = "The streaming coordinator lives in quarlo.runtime.model.streaming.coordinator."; }

}  // namespace qo::modules
