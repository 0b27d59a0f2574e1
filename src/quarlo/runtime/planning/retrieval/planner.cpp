// quarlo.runtime.planning.retrieval.planner: the retrieval planner interface.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::runtime::planning::retrieval::planner {
namespace {
// Builds an abstract class in a fixed order: MakeAbstractClass creates it, AbstractAsyncMethod
// adds `plan`, and FinishAbstractClass closes it. A further abstract method belongs between the
// first and the last step.
void Bind(pybind11::module_& m) {
  m.doc() = "The retrieval planner interface: RetrievalPlanner.";
  // The returned module is dropped; the call is here for the import itself, done before the class
  // is made.
  qo::py::ImportModule("quarlo.runtime.planning.retrieval.models");
  pybind11::object cls =
      qo::py::MakeAbstractClass(m, "RetrievalPlanner", "Turns a QueryPlan into a RetrievalExecutionPlan.");
  qo::py::AbstractAsyncMethod(cls, "plan", "self, plan: QueryPlan, policy: SourceSelectionPolicy | None = None",
                              "The RetrievalExecutionPlan for the query plan under the policy (None: the default).");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = pybind11::list(pybind11::make_tuple("RetrievalPlanner"));
}
}  // namespace
}  // namespace qo::mod::runtime::planning::retrieval::planner

namespace qo::modules {
void BindRuntimePlanningRetrievalPlanner(pybind11::module_& m) {
  qo::mod::runtime::planning::retrieval::planner::Bind(m);
}
}  // namespace qo::modules
