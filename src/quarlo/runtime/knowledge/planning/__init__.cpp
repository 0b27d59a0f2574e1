// quarlo.runtime.knowledge.planning: the knowledge query and retrieval planners, re-exported from
// their modules.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {
// Defines no types of its own; it binds names from the two planner modules into this package, so
// callers can import them from one place.
void BindRuntimeKnowledgePlanning(pybind11::module_& m) {
  m.doc() = "Knowledge query planning and retrieval execution planning.";
  qo::py::ImportNames(m, "quarlo.runtime.knowledge.planning.planning",
                      {"KnowledgePlan", "QueryIntent", "QueryPlanner", "RuleKnowledgePlanner"});
  qo::py::ImportNames(m, "quarlo.runtime.knowledge.planning.retrieval",
                      {"FusionStep", "RetrievalExecutionPlan", "RetrievalPlanner", "RuleBasedRetrievalPlanner",
                       "StrategyStep"});
  // Lists the four names from the first import and the five from the second; a name added above
  // needs adding here too.
  qo::py::SetExports(m, {"FusionStep", "KnowledgePlan", "QueryIntent", "QueryPlanner", "RetrievalExecutionPlan",
                         "RetrievalPlanner", "RuleBasedRetrievalPlanner", "RuleKnowledgePlanner", "StrategyStep"});
}
}  // namespace qo::modules
