// quarlo.runtime.planning.query.planner: the query planner interface.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::runtime::planning::query::planner {
namespace {
void Bind(pybind11::module_& m) {
  m.doc() = "The query planner interface: QueryPlanner.";
  qo::py::ImportModule("quarlo.runtime.planning.query.models");
  pybind11::object cls = qo::py::MakeAbstractClass(m, "QueryPlanner", "Turns a question into a QueryPlan.");
  qo::py::AbstractAsyncMethod(cls, "plan", "self, query: str, context: dict[str, Any] | None = None",
                              "The QueryPlan of `query`; `context` carries the implementation's optional hints.");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = pybind11::list(pybind11::make_tuple("QueryPlanner"));
}
}  // namespace
}  // namespace qo::mod::runtime::planning::query::planner

namespace qo::modules {
void BindRuntimePlanningQueryPlanner(pybind11::module_& m) { qo::mod::runtime::planning::query::planner::Bind(m); }
}  // namespace qo::modules
