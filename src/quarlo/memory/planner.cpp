// quarlo.memory.planner: MemoryRulePlanner, the rule-based memory planner: a MemoryPlan from the
// question and the search context map, without a model.
#include <algorithm>

#include "bridge/bridge.hpp"
#include "quarlo/memory/support.hpp"

namespace qo::mod::memory::planner {

namespace py = pybind11;

py::object Get(const py::dict& ctx, const char* key, py::object fallback) {
  return ctx.contains(key) ? py::object(ctx[key]) : fallback;
}

py::object Plan(py::object, py::object question, py::object context) {
  static py::handle plan_cls = qo::py::ImportAttr("quarlo.memory.plan", "MemoryPlan");
  static py::handle temporal_cls = qo::py::ImportAttr("quarlo.memory.plan", "TemporalConstraint");
  static py::handle strategy_type = qo::py::ImportAttr("quarlo.memory.plan", "StrategyType");
  static py::handle memory_type = qo::py::ImportAttr("quarlo.memory.types", "MemoryType");
  py::dict ctx = context.is_none() ? py::dict() : py::dict(context);
  py::object top_k = Get(ctx, "top_k", py::int_(10));
  py::object fetch_k = Get(ctx, "fetch_k", py::none());
  if (fetch_k.is_none()) {
    long long k = py::cast<long long>(top_k);
    fetch_k = py::int_(std::max<long long>(4 * k, 20));
  }
  py::list types;
  py::object given = Get(ctx, "types", py::none());
  if (given.is_none()) {
    for (py::handle t : memory_type) types.append(t);
  } else {
    for (py::handle t : given) types.append(memory_type(t));
  }
  py::object strategy = strategy_type.attr("KEYWORD");
  py::object wanted = Get(ctx, "strategy", py::none());
  if (!wanted.is_none()) {
    try {
      strategy = strategy_type(wanted);
    } catch (py::error_already_set&) {
      qo::py::RethrowUnlessOrdinary();
    }
  }
  py::dict filters;
  for (const char* key : {"customer_id", "tenant"}) {
    if (ctx.contains(key)) filters[key] = ctx[key];
  }
  py::object temporal = temporal_cls(py::arg("after") = Get(ctx, "after", py::none()),
                                     py::arg("before") = Get(ctx, "before", py::none()),
                                     py::arg("within_days") = Get(ctx, "within_days", py::none()));
  return plan_cls(py::arg("strategy") = strategy, py::arg("query") = question, py::arg("temporal") = temporal,
                  py::arg("filters") = filters, py::arg("types") = types, py::arg("top_k") = top_k,
                  py::arg("rerank") = true, py::arg("budget") = Get(ctx, "budget", py::int_(2000)),
                  py::arg("min_score") = Get(ctx, "min_score", py::none()), py::arg("fetch_k") = fetch_k,
                  py::arg("graph_depth") = Get(ctx, "graph_depth", py::int_(1)));
}

void Bind(py::module_& m) {
  m.doc() = "The rule-based memory planner.";
  py::dict ns;
  ns["__slots__"] = py::make_tuple("_debug");
  py::object cls = ::qo::mod::memory::support::MakePlainClass(
      m, "MemoryRulePlanner", py::tuple(), ns,
      "Builds a MemoryPlan from a question and a context map: top_k (10), budget (2000), min_score, fetch_k "
      "(max(4 x top_k, 20)), graph_depth (1), types (all), the time bounds after/before/within_days, the strategy "
      "(keyword when absent or unknown) and the customer_id and tenant filters.");
  ::qo::mod::memory::support::DefFunction(
      cls, "__init__", py::cpp_function([](py::object self, py::object debug) { py::setattr(self, "_debug", debug); }),
      "self, debug=False", nullptr);
  ::qo::mod::memory::support::DefFunction(cls, "plan", py::cpp_function(&Plan), "self, question, context=None",
                                          "The MemoryPlan for `question` under the context map.");
  m.attr("__all__") = py::make_tuple("MemoryRulePlanner");
}

}  // namespace qo::mod::memory::planner

namespace qo::modules {
void BindMemoryPlanner(pybind11::module_& m) { qo::mod::memory::planner::Bind(m); }
}  // namespace qo::modules
