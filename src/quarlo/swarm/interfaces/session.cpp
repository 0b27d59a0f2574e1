// quarlo.swarm.interfaces.session: the SessionManager interface: collaboration sessions per tenant.
// The records in the signatures are named only, so this module loads before the record module.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindSwarmInterfacesSession(py::module_& m) {
  m.doc() = "The SessionManager interface: collaboration sessions per tenant.";
  {
    py::object cls = qo::py::MakeAbstractClass(m, "SessionManager", "The collaboration sessions of each tenant.");
    qo::py::AbstractAsyncMethod(cls, "create", "self, session, *, tenant=None", "Files the session under its session_id.");
    qo::py::AbstractAsyncMethod(cls, "get", "self, session_id, *, tenant=None", "The filed session, or None.");
    qo::py::AbstractAsyncMethod(cls, "close", "self, session_id, *, tenant=None", "Marks the filed session completed.");
    qo::py::AbstractAsyncMethod(cls, "list_sessions", "self, status=None, *, tenant=None", "The filed sessions, those of the status when given.");
    qo::py::FinishAbstractClass(cls);
  }
  m.attr("__all__") = py::list(py::make_tuple("SessionManager"));
}

}  // namespace qo::modules
