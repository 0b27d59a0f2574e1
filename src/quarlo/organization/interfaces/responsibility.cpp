// quarlo.organization.interfaces.responsibility: the ResponsibilityManager interface.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Puts an abstract class for responsibility bookkeeping into the module. MakeAbstractClass creates
// the class object, the AbstractAsyncMethod calls then declare its async methods on that same
// object, and FinishAbstractClass closes the sequence once they are all declared. Nothing is
// stored or compared here: an entry is a name, a parameter list and a docstring, so storage and
// conflict rules belong to the implementing class.
void BindOrganizationInterfacesResponsibility(py::module_& m) {
  m.doc() = "The ResponsibilityManager interface of the organization.";
  py::object cls = qo::py::MakeAbstractClass(m, "ResponsibilityManager", "Records responsibilities, finds owners and conflicts, records resolutions.");
  qo::py::AbstractAsyncMethod(cls, "assign", "self, responsibility", "Records the responsibility under its responsibility_id.");
  qo::py::AbstractAsyncMethod(cls, "revoke", "self, responsibility_id", "Withdraws the responsibility.");
  qo::py::AbstractAsyncMethod(cls, "get_responsibilities", "self, agent_id", "The agent's responsibilities; an empty list when none.");
  qo::py::AbstractAsyncMethod(cls, "find_owner", "self, capability", "The ownership responsibility covering the capability, or None.");
  qo::py::AbstractAsyncMethod(cls, "detect_conflicts", "self", "The conflicts among the recorded responsibilities.");
  qo::py::AbstractAsyncMethod(cls, "resolve_conflict", "self, conflict_id, resolution", "Records the resolution on the conflict.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
