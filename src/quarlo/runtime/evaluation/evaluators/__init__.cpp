// quarlo.runtime.evaluation.evaluators: the eleven evaluators, one module each.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Each class stays defined in its own submodule and is only re-exported here, so a new evaluator
// needs a row in this table to be reachable from the package.
void BindRuntimeEvaluationEvaluators(py::module_& m) {
  m.doc() = "The evaluators: nine heuristic ones and two LLM judges (faithfulness, context relevance).";
  py::list all;
  const char* base = "quarlo.runtime.evaluation.evaluators.";
  struct Row {
    const char* module;
    const char* name;
  };
  for (Row r : {Row{"automatic", "AutomaticEvaluator"}, Row{"context_relevance", "ContextRelevanceEvaluator"},
                Row{"faithfulness", "FaithfulnessEvaluator"}, Row{"goal", "GoalEvaluator"},
                Row{"human_feedback", "HumanFeedbackEvaluator"}, Row{"knowledge_quality", "KnowledgeQualityEvaluator"},
                Row{"memory_quality", "MemoryQualityEvaluator"}, Row{"plan", "PlanEvaluator"},
                Row{"response", "ResponseEvaluator"}, Row{"tool_result", "ToolResultEvaluator"},
                Row{"workflow", "WorkflowEvaluator"}}) {
    // The base ends in a dot, so the row for goal gives quarlo.runtime.evaluation.evaluators.goal.
    std::string module = std::string(base) + r.module;
    qo::py::ReExport(m, all, module.c_str(), {r.name});
  }
  // Set after the loop, because each pass hands the same list to ReExport.
  m.attr("__all__") = all;
}

}  // namespace qo::modules
