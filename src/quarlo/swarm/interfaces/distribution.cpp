// quarlo.swarm.interfaces.distribution: distribution contracts: the TaskDistributor interface and the DistributionStrategy shape.
// The records in the signatures are named only, so this module loads before the record module.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindSwarmInterfacesDistribution(py::module_& m) {
  m.doc() = "Distribution contracts: the TaskDistributor interface and the DistributionStrategy shape.";
  {
    py::object cls = qo::py::MakeAbstractClass(m, "TaskDistributor", "Assigns a task to one organization of a list and records the assignment.");
    qo::py::AbstractAsyncMethod(cls, "distribute", "self, task, organizations, *, tenant=None", "Assigns the task to one eligible organization; a TaskAssignment.");
    qo::py::AbstractAsyncMethod(cls, "get_assignments", "self, task_id, *, tenant=None", "The task's assignments, oldest first.");
    qo::py::FinishAbstractClass(cls);
  }
  qo::py::MakeProtocol(m, "DistributionStrategy", "One rule for choosing the organization that receives a task: a name and an asynchronous select.", {{"name", nullptr, false, "The strategy's name (the built-in capability strategy answers \"capability\")."},
                        {"select", "self, task, candidates", true,
                         "Chooses the organization for the Task: one OrganizationDescriptor of the non-empty "
                         "`candidates`, the element itself."}});
  m.attr("__all__") = py::list(py::make_tuple("TaskDistributor", "DistributionStrategy"));
}

}  // namespace qo::modules
