// quarlo.runtime.planning.query.models: the query plan of one question and the five intent texts.
#include "quarlo/runtime/planning/query/models.hpp"

namespace qo::mod::runtime::planning::query::models {

namespace py = pybind11;

py::object NewPlan(py::object original, py::object rewritten, py::object intent, py::object entities,
                   py::object concepts, py::object sub_queries, py::object confidence, py::object metadata) {
  return qo::py::NewInstance(QueryPlan{std::move(original), std::move(rewritten), std::move(intent),
                                       std::move(entities), std::move(concepts), std::move(sub_queries),
                                       std::move(confidence), std::move(metadata)});
}

namespace {

void Bind(py::module_& m) {
  m.doc() = "The query plan record (QueryPlan) and the intent texts (IntentType).";
  py::object intent = qo::py::MakeClass(
      m, "IntentType", "The five intent texts of a query plan; plain str constants, not an enumeration.");
  const char* const names[][2] = {{"SEARCH", "search"},
                                  {"SUMMARIZE", "summarize"},
                                  {"COMPARE", "compare"},
                                  {"VERIFY", "verify"},
                                  {"RETRIEVE", "retrieve"}};
  for (const auto& n : names) intent.attr(n[0]) = py::str(n[1]);

  qo::py::Record<QueryPlan>(m, "QueryPlan",
                            "One question on its way through retrieval planning: the question, the form to "
                            "retrieve with, its intent, entities, concepts, sub-queries, a confidence and metadata.")
      .field("original", &QueryPlan::original)
      .field("rewritten", &QueryPlan::rewritten)
      .field("intent", &QueryPlan::intent)
      .field("entities", &QueryPlan::entities, qo::py::kNewList)
      .field("concepts", &QueryPlan::concepts, qo::py::kNewList)
      .field("sub_queries", &QueryPlan::sub_queries, qo::py::kNewList)
      .field("confidence", &QueryPlan::confidence, py::object(py::float_(1.0)))
      .field("metadata", &QueryPlan::metadata, qo::py::kNewDict);
  m.attr("__all__") = py::list(py::make_tuple("IntentType", "QueryPlan"));
}

}  // namespace

}  // namespace qo::mod::runtime::planning::query::models

namespace qo::modules {
void BindRuntimePlanningQueryModels(pybind11::module_& m) { qo::mod::runtime::planning::query::models::Bind(m); }
}  // namespace qo::modules
