// quarlo.runtime.planning.retrieval: retrieval plans and the source selection policy.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::mod::runtime::planning::retrieval::package {
namespace {
// One list goes through both ReExport calls and is then set as `__all__`, so a name is published
// by the same call that re-exports it. To publish another class, add it to the ReExport line of
// its module.
void Bind(pybind11::module_& m) {
  m.doc() = "Retrieval planning: ProviderPlan, RetrievalExecutionPlan and SourceSelectionPolicy.";
  pybind11::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.planning.retrieval.models", {"ProviderPlan", "RetrievalExecutionPlan"});
  qo::py::ReExport(m, all, "quarlo.runtime.planning.retrieval.policy", {"SourceSelectionPolicy"});
  m.attr("__all__") = all;
}
}  // namespace
}  // namespace qo::mod::runtime::planning::retrieval::package

namespace qo::modules {
void BindRuntimePlanningRetrieval(pybind11::module_& m) { qo::mod::runtime::planning::retrieval::package::Bind(m); }
}  // namespace qo::modules
