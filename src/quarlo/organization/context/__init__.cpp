// quarlo.organization.context: the organization's in-memory context manager.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindOrganizationContext(py::module_& m) {
  m.doc() = "The organization's in-memory context manager.";
  // Takes the class from its defining module, so both import paths give the same class object, and
  // isinstance checks agree.
  qo::py::ImportNames(m, "quarlo.organization.context.in_memory", {"InMemoryOrganizationContextManager"});
  qo::py::SetExports(m, {"InMemoryOrganizationContextManager"});
}

}  // namespace qo::modules
