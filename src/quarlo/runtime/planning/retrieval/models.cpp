// quarlo.runtime.planning.retrieval.models: the retrieval execution plan, one provider's part of
// it, and the two operations that stamp a tenant or a budget onto copies of a plan and its parts.
#include "quarlo/runtime/planning/retrieval/models.hpp"
#include "quarlo/time_checks.hpp"

#include "bridge/names.hpp"

namespace qo::mod::runtime::planning::retrieval::models {

namespace py = pybind11;

namespace {

// A copy of the plan, and of each provider plan, with the field `name` set to `value`; the plan
// itself when `value` is None. The copies share the other field values with the originals.
py::object Stamp(py::object plan, py::object value, const char* name) {
  if (value.is_none()) return plan;
  py::handle copy = qo::py::Imported(qo::py::ImportName::kCopyCopy);
  py::dict providers;
  for (auto item : py::reinterpret_borrow<py::dict>(plan.attr("providers"))) {
    py::object part = copy(item.second);
    py::setattr(part, name, value);
    providers[item.first] = part;
  }
  py::object out = copy(plan);
  py::setattr(out, "providers", providers);
  py::setattr(out, name, value);
  return out;
}

void Bind(py::module_& m) {
  m.doc() = "Retrieval plans: ProviderPlan, RetrievalExecutionPlan, with_tenant and with_budget.";
  qo::py::Record<ProviderPlan>(m, "ProviderPlan", "One retrieval provider's part of a retrieval plan.")
      .field("provider_id", &ProviderPlan::provider_id)
      .field("query", &ProviderPlan::query)
      .field("embedding", &ProviderPlan::embedding, qo::py::kNone)
      .field("top_k", &ProviderPlan::top_k, py::object(py::int_(5))).count(true)
      .field("filters", &ProviderPlan::filters, qo::py::kNewDict)
      .field("timeout", &ProviderPlan::timeout, py::object(py::float_(10000.0))).number(true)
      .field("metadata", &ProviderPlan::metadata, qo::py::kNewDict)
      .field("tenant", &ProviderPlan::tenant, qo::py::kNone)
      .field("budget", &ProviderPlan::budget, qo::py::kNone).count(true);
  using P = RetrievalExecutionPlan;
  qo::py::Record<P>(m, "RetrievalExecutionPlan",
                    "The providers a question goes to, each with its part, and the plan-wide settings.")
      .field("providers", &P::providers)
      .field("fusion", &P::fusion, py::object(py::str("rrf")))
      .field("reranker", &P::reranker, py::object(py::str("rrf")))
      .field("top_k", &P::top_k, py::object(py::int_(10))).count(true)
      .field("timeout", &P::timeout, py::object(py::float_(30000.0))).number(true)
      .field("budget", &P::budget, py::object(py::int_(4000))).count(true)
      .field("metadata", &P::metadata, qo::py::kNewDict)
      .field("tenant", &P::tenant, qo::py::kNone);
  qo::py::DefFunction(
      m, "with_tenant",
      [](py::object plan, py::object tenant) {
        return Stamp(std::move(plan), std::move(tenant), "tenant");
      },
      "plan: RetrievalExecutionPlan, tenant: str | None",
      "A copy of the plan, and of every provider plan, whose tenant is `tenant`; the plan itself for None.");
  qo::py::DefFunction(
      m, "with_budget",
      [](py::object plan, py::object budget) {
        return Stamp(std::move(plan), std::move(budget), "budget");
      },
      "plan: RetrievalExecutionPlan, budget: int | None",
      "A copy of the plan, and of every provider plan, whose budget is `budget`; the plan itself for None.");
  m.attr("__all__") = py::list(py::make_tuple("ProviderPlan", "RetrievalExecutionPlan", "with_budget", "with_tenant"));
}

}  // namespace

}  // namespace qo::mod::runtime::planning::retrieval::models

namespace qo::modules {
void BindRuntimePlanningRetrievalModels(pybind11::module_& m) {
  qo::mod::runtime::planning::retrieval::models::Bind(m);
}
}  // namespace qo::modules
