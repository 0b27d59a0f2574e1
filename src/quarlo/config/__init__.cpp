// quarlo.config: the configuration package.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindConfig(py::module_& m) { m.attr("LoggingConfig") = py::module_::import("quarlo.config.base").attr("LoggingConfig"); }

}  // namespace qo::modules
