// quarlo.runtime.planning.rag_runtime: the two planning steps of retrieval-augmented generation
// behind one object: a question to a QueryPlan, a QueryPlan to a RetrievalExecutionPlan.
//
// Concurrency: event loop thread, GIL held; no state beyond the two planners.
#include "bridge/bridge.hpp"

namespace qo::mod::runtime::planning::rag_runtime {

namespace py = pybind11;

namespace {

struct Runtime {
  py::object query, retrieval;
};

qo::py::Task<py::object> Plan(py::object self, py::object query, py::object context) {
  py::object planner = qo::py::Self<Runtime>(self).query;
  py::object pending = planner.attr("plan")(query, context);
  py::object result = co_await qo::py::Await(std::move(pending));
  co_return result;
}

qo::py::Task<py::object> Retrieval(py::object self, py::object plan, py::object policy) {
  py::object planner = qo::py::Self<Runtime>(self).retrieval;
  py::object pending = planner.attr("plan")(plan, policy);
  py::object result = co_await qo::py::Await(std::move(pending));
  co_return result;
}

void Bind(py::module_& m) {
  m.doc() = "The RAG planning runtime: RAGPlanningRuntime.";
  py::class_<Runtime> cls(m, "RAGPlanningRuntime",
                          "A query planner and a retrieval planner behind one object; adds nothing between them.",
                          qo::py::GcMembers<Runtime, &Runtime::query, &Runtime::retrieval>());
  cls.def(py::init([](py::object query, py::object retrieval) { return Runtime{std::move(query), std::move(retrieval)}; }),
          py::arg("query"), py::arg("retrieval"));
  cls.def_property_readonly("_query_planner", [](Runtime& r) { return r.query; });
  cls.def_property_readonly("_retrieval_planner", [](Runtime& r) { return r.retrieval; });
  qo::py::DefAsync(cls, "plan", qo::py::MakeFast("plan", &Plan),
                   "self, query: str, context: dict[str, Any] | None = None",
                   "The query planner's plan of `query` (the context passed on as given).");
  qo::py::DefAsync(cls, "retrieval", qo::py::MakeFast("retrieval", &Retrieval),
                   "self, plan: QueryPlan, policy: SourceSelectionPolicy | None = None",
                   "The retrieval planner's plan for `plan` (the policy passed on as given).");
  m.attr("__all__") = py::list(py::make_tuple("RAGPlanningRuntime"));
}

}  // namespace

}  // namespace qo::mod::runtime::planning::rag_runtime

namespace qo::modules {
void BindRuntimePlanningRagRuntime(pybind11::module_& m) { qo::mod::runtime::planning::rag_runtime::Bind(m); }
}  // namespace qo::modules
