// quarlo.infrastructure: the package that holds web access; it has no content of its own.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindInfrastructure(py::module_& m) { m.doc() = "Infrastructure services: web access."; }

}  // namespace qo::modules
