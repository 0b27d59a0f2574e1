// quarlo.swarm.manager: SwarmManager, the abstract facade of a governed swarm.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Builds the abstract Python class that applications program against to drive a swarm. The
// operations share one shape: a request record goes in, the tenant is a keyword-only argument, and
// the call is a coroutine. The class holds no behavior; InMemorySwarmManager is registered as an
// implementation of it when its own module loads.
void BindSwarmManager(py::module_& m) {
  m.doc() = "SwarmManager: the abstract facade through which an application drives a swarm.";
  py::object cls = qo::py::MakeAbstractClass(
      m, "SwarmManager",
      "The swarm facade: collaboration, task distribution, consensus, conflict resolution and a summary query, each "
      "addressed to one tenant namespace (tenant=None: the shared default one), plus a health check.");
  qo::py::AbstractAsyncMethod(cls, "collaborate", "self, request, *, tenant=None",
                              "Runs a collaboration of several organizations on one task.");
  qo::py::AbstractAsyncMethod(cls, "distribute", "self, request, *, tenant=None",
                              "Hands the request's task to one eligible organization.");
  qo::py::AbstractAsyncMethod(cls, "reach_consensus", "self, request, *, tenant=None",
                              "Opens a proposal, casts the request's votes and reports the decision.");
  qo::py::AbstractAsyncMethod(cls, "resolve_conflict", "self, request, *, tenant=None",
                              "Settles one registered conflict with a named strategy.");
  qo::py::AbstractAsyncMethod(cls, "query", "self, request, *, tenant=None",
                              "Counts the namespace's organizations, sessions and conflicts.");
  // The one method without a tenant: it asks about the wiring of the manager, which is the same
  // for every namespace.
  qo::py::AbstractAsyncMethod(cls, "health_check", "self", "Whether the swarm has an engine configured.");
  // Comes after the last abstract method has been added, since it completes the class from what
  // was declared.
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple("SwarmManager"));
}

}  // namespace qo::modules
