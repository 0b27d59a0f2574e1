// quarlo.swarm.interfaces.collaboration: collaboration contracts: the CollaborationEngine interface and the CollaborationStrategy shape.
// The records in the signatures are named only, so this module loads before the record module.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Defines two contracts with different demands. CollaborationEngine is an abstract class with two
// asynchronous methods for a subclass to supply, while CollaborationStrategy is a protocol that
// describes a shape. The engine runs a request through a strategy, and the strategy reaches
// participants through the executor it is given.
void BindSwarmInterfacesCollaboration(py::module_& m) {
  m.doc() = "Collaboration contracts: the CollaborationEngine interface and the CollaborationStrategy shape.";
  {
    py::object cls = qo::py::MakeAbstractClass(m, "CollaborationEngine", "Runs collaboration requests of several organizations through named strategies.");
    qo::py::AbstractAsyncMethod(cls, "collaborate", "self, request, *, tenant=None", "Runs the request's participants through its strategy; failures come back as a result.");
    qo::py::AbstractAsyncMethod(cls, "get_status", "self, request_id, *, tenant=None", "\"running\", \"completed\", \"partial\", \"failed\" or \"unknown\".");
    qo::py::FinishAbstractClass(cls);
  }
  // In each row the signature and the flag set the kind of member: `name` has a null signature and
  // false, a plain attribute, while `execute` has a signature and true, an asynchronous method.
  qo::py::MakeProtocol(m, "CollaborationStrategy", "One way of collaborating: a name and an asynchronous execute.", {{"name", nullptr, false, "The name engines find the strategy by (the built-in ones use CollaborationStrategyType values)."},
                        {"execute", "self, request, executor, session", true,
                         "Runs the request's participants, each only through `executor` (organization id and task input "
                         "in, its output map back); gives one CollaborationResult."}});
  m.attr("__all__") = py::list(py::make_tuple("CollaborationEngine", "CollaborationStrategy"));
}

}  // namespace qo::modules
