// quarlo.runtime.evaluation.history.manager: InMemoryEvaluationHistoryManager, finished evaluation
// results kept in process memory, by evaluation id and per execution.
#include "bridge/names.hpp"
#include "quarlo/runtime/assessment/result_history.hpp"

namespace qo::modules {

// Builds the in-memory history class from a shared template, supplying names, attribute names and
// docstrings, then registers it against the EvaluationHistoryStorage interface. Storing and lookup
// live in BindResultHistory, so a change made there reaches any other instantiation too.
void BindRuntimeEvaluationHistoryManager(py::module_& m) {
  // The tag type only has to be named here, to keep this instantiation distinct from one with
  // another tag. Designated initializers must stay in the order the struct declares its fields.
  // `id_attr` and `type_attr` are plain strings, so the compiler cannot catch a misspelt one.
  auto cls = qo::mod::runtime::assessment::BindResultHistory<struct EvaluationHistoryTag>(
      m, {
             .module_doc = "InMemoryEvaluationHistoryManager: finished evaluation results in process memory.",
             .class_name = "InMemoryEvaluationHistoryManager",
             .class_doc =
                 "Finished EvaluationResult records in process memory: by evaluation id (a later result under\n"
                 "the same id replaces the earlier one) and per execution id in store order. Results are held\n"
                 "by reference, never copied. Nothing is written anywhere and nothing is kept per tenant: the\n"
                 "history grows with every store until clear() (no capacity limit, no eviction).",
             .id_attr = "evaluation_id",
             .type_attr = "evaluation_type",
             .history_doc = "The map from evaluation id to result.",
             .by_execution_doc = "The map from execution id to its evaluation ids, in store order.",
             .store_doc = "Keeps `result` under its evaluation_id and appends that id to its execution's list.",
             .get_doc = "The result stored under `evaluation_id`, or None.",
             .list_by_execution_doc =
                 "A new list of the execution's results, oldest first, kept when their evaluation_type equals\n"
                 "`evaluation_type` (a member or its text; None keeps all), cut like [:limit].",
         });
  // Needs the finished `cls`, so it comes last. The interface is reached by import name, not as a
  // C++ base, so the compiler does not check that the methods match.
  qo::py::RegisterImplementation(qo::py::Imported(qo::py::ImportName::kEvaluationHistoryStorage), cls);
}

}  // namespace qo::modules
