// quarlo.organization.interfaces.routing: the CapabilityRouter interface.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Declares an abstract class with two async methods, one choosing an agent for a request and one
// filtering a list of agents by capability. Only signatures and docstrings are set; no matching
// rule is defined here.
void BindOrganizationInterfacesRouting(py::module_& m) {
  m.doc() = "The CapabilityRouter interface of the organization.";
  py::object cls = qo::py::MakeAbstractClass(m, "CapabilityRouter", "Chooses the agent that should serve a routing request.");
  qo::py::AbstractAsyncMethod(cls, "route", "self, request", "Picks the agent for the request; a RoutingResult whose selected_agent is None when none qualifies.");
  qo::py::AbstractAsyncMethod(cls, "match", "self, capability, agents", "A new list of those of agents that can serve the capability.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
