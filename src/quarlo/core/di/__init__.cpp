// quarlo.core.di: the dependency-injection library the service container's provider tree is made
// with: provider kinds (quarlo.core.di.providers) and declarative groups (quarlo.core.di.containers).
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindCoreDi(py::module_& m) {
  m.doc() = "The dependency-injection library of the service container: provider kinds "
            "(quarlo.core.di.providers) and declarative provider groups (quarlo.core.di.containers).";
}

}  // namespace qo::modules
