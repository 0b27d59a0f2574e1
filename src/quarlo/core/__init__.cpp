// quarlo.core: core types and services.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindCore(py::module_& m) {
  m.doc() = "Core types and services: shared records, the name registry, lifecycle, modules, scopes, "
            "registration decorators and package discovery.";
}

}  // namespace qo::modules
