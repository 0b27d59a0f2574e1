// quarlo.swarm.interfaces.conflict: conflict contracts: the ConflictResolver interface and the ConflictStrategy shape.
// The records in the signatures are named only, so this module loads before the record module.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Builds the two Python types that conflict handling is written against: an abstract class for the
// component that finds and settles conflicts, and a structural protocol for one pluggable way of
// settling. The resolver receives a strategy's name as an argument, and the protocol's `name` is
// what that argument is matched with.
void BindSwarmInterfacesConflict(py::module_& m) {
  m.doc() = "Conflict contracts: the ConflictResolver interface and the ConflictStrategy shape.";
  {
    py::object cls = qo::py::MakeAbstractClass(m, "ConflictResolver", "Finds conflicts between organizations and settles them.");
    qo::py::AbstractAsyncMethod(cls, "detect", "self, parties=None, *, tenant=None", "Records new conflicts, then gives the open ones (of the parties, when given).");
    qo::py::AbstractAsyncMethod(cls, "resolve", "self, conflict_id, strategy, *, tenant=None", "Settles the conflict with the named strategy.");
    qo::py::AbstractAsyncMethod(cls, "get_conflicts", "self, *, tenant=None", "Every conflict of the namespace, open and settled.");
    qo::py::FinishAbstractClass(cls);
  }
  // A row with a null signature declares a plain attribute; a row with a signature and true
  // declares an asynchronous method. The "reached" entry matters further up: the in-memory manager
  // reports "pending" when it is present and false, and "resolved" when it is absent.
  qo::py::MakeProtocol(m, "ConflictStrategy", "One way of settling a conflict: a name and an asynchronous resolve.", {{"name", nullptr, false, "The name the resolver finds the strategy by (the built-in ones use ConflictStrategyType values)."},
                        {"resolve", "self, conflict, context", true,
                         "Settles the Conflict using only `context` (tenant, consensus, agent_runtime, policy, org_a, "
                         "org_b); gives a ConflictResolution, whose metadata \"reached\" False leaves the conflict open."}});
  m.attr("__all__") = py::list(py::make_tuple("ConflictResolver", "ConflictStrategy"));
}

}  // namespace qo::modules
