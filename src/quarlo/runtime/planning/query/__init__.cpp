// quarlo.runtime.planning.query: the query plan and its intent texts.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::mod::runtime::planning::query::package {
namespace {
void Bind(pybind11::module_& m) {
  m.doc() = "Query planning: QueryPlan and IntentType (the planners are reached through their modules).";
  pybind11::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.planning.query.models", {"IntentType", "QueryPlan"});
  m.attr("__all__") = all;
}
}  // namespace
}  // namespace qo::mod::runtime::planning::query::package

namespace qo::modules {
void BindRuntimePlanningQuery(pybind11::module_& m) { qo::mod::runtime::planning::query::package::Bind(m); }
}  // namespace qo::modules
