// quarlo.runtime.planning.retrieval.rules: the rule retrieval planner. Of the fixed providers
// "knowledge", "memory" and "web" it keeps those the policy allows and does not block, at most
// max_providers, gives each the rewritten query with a result count and a time limit from fixed
// tables, and sets the plan's fusion, result count, time limit, budget and intent annotation.
//
// Concurrency: event loop thread, GIL held; `plan` never suspends.
#include <climits>

#include "quarlo/runtime/planning/retrieval/models.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::runtime::planning::retrieval::rules {

namespace py = pybind11;
namespace models = qo::mod::runtime::planning::retrieval::models;

namespace {

struct Planner {};

struct Provider {
  const char* id;
  int top_k;
  double timeout_ms;
};
constexpr Provider kProviders[] = {{"knowledge", 5, 10000.0}, {"memory", 3, 8000.0}, {"web", 5, 12000.0}};


const Provider* Find(py::handle id) {
  if (!PyUnicode_Check(id.ptr())) return nullptr;
  for (const Provider& p : kProviders) {
    if (PyUnicode_CompareWithASCIIString(id.ptr(), p.id) == 0) return &p;
  }
  return nullptr;
}

bool NonEmpty(py::handle list) { return !list.is_none() && qo::py::Truthy(list); }

// The policy's max_providers, read as every count is read (a float, text or a bool refused naming it
// and the value; any int taken: a negative one cuts from the end, past 64 bits the largest), here
// where the planner uses it, for a field set after the policy was made.
py::object MaxProviders(py::handle policy) {
  return py::int_(qo::py::ReadCount(policy.attr("max_providers"), "SourceSelectionPolicy max_providers", qo::py::kNoFloor));
}

py::list SelectProviders(py::handle, py::object plan, py::object policy) {
  (void)plan;
  py::list candidates;
  for (const Provider& p : kProviders) candidates.append(p.id);
  py::object allowed = policy.attr("allowed_providers");
  if (NonEmpty(allowed)) {
    py::list kept;
    for (py::handle c : candidates) {
      if (qo::py::Truthy(allowed.attr("__contains__")(c))) kept.append(c);
    }
    candidates = kept;
  }
  py::object blocked = policy.attr("blocked_providers");
  if (NonEmpty(blocked)) {
    py::list kept;
    for (py::handle c : candidates) {
      if (!qo::py::Truthy(blocked.attr("__contains__")(c))) kept.append(c);
    }
    candidates = kept;
  }
  return py::list(candidates[py::slice(py::none(), MaxProviders(policy), py::none())]);
}

py::str SelectFusion(py::handle, py::object providers) { return py::str(py::len(providers) <= 1 ? "none" : "rrf"); }

py::object Plan(py::handle self, py::object qp, py::object policy) {
  if (policy.is_none()) policy = qo::py::Imported(qo::py::ImportName::kSourceSelectionPolicy)();
  py::list chosen = SelectProviders(self, qp, policy);
  py::object overrides = policy.attr("provider_top_k");
  bool has_overrides = NonEmpty(overrides);
  py::object query = qp.attr("rewritten");
  py::dict providers;
  double timeout = 0.0;
  for (py::handle id : qo::py::ItemsCopy(chosen)) {
    const Provider* known = Find(id);
    py::object top_k = py::int_(known != nullptr ? known->top_k : 5);
    if (has_overrides && qo::py::Truthy(overrides.attr("__contains__")(id))) top_k = overrides.attr("__getitem__")(id);
    double limit = known != nullptr ? known->timeout_ms : 10000.0;
    timeout += limit;
    providers[id] = qo::py::NewInstance(models::ProviderPlan{
        py::reinterpret_borrow<py::object>(id), query, py::none(), top_k, py::dict(), py::float_(limit), py::dict(),
        py::none(), py::none()});
  }
  py::dict metadata;
  metadata["intent"] = qp.attr("intent");
  py::object top_k = MaxProviders(policy) * py::int_(5);
  return qo::py::NewInstance(models::RetrievalExecutionPlan{providers, SelectFusion(self, chosen), py::str("rrf"),
                                                            top_k, py::float_(timeout + 5000.0), py::int_(4000),
                                                            metadata, py::none()});
}

void Bind(py::module_& m) {
  m.doc() = "The rule retrieval planner: RuleRetrievalPlanner.";
  qo::py::ImportModule("quarlo.runtime.planning.retrieval.models");
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kRetrievalPlanner));
  py::list ids;
  py::dict top_k, timeouts;
  for (const Provider& p : kProviders) {
    ids.append(p.id);
    top_k[p.id] = p.top_k;
    timeouts[p.id] = p.timeout_ms;
  }
  m.attr("_DEFAULT_PROVIDERS") = ids;
  m.attr("_DEFAULT_TOP_K") = top_k;
  m.attr("_DEFAULT_TIMEOUT_MS") = timeouts;
  py::class_<Planner> cls(m, "RuleRetrievalPlanner",
                          "A retrieval planner by fixed rules over the providers \"knowledge\", \"memory\" and "
                          "\"web\".");
  cls.def(py::init<>());
  qo::py::DefAsyncImmediate(cls, "plan", qo::py::MakeFast("plan", &Plan),
                            "self, qp: QueryPlan, policy: SourceSelectionPolicy | None = None",
                            "The RetrievalExecutionPlan for the query plan under the policy (None: a default one).");
  cls.def("_select_providers", &SelectProviders, py::arg("plan"), py::arg("policy"),
          "The candidate providers the policy allows and does not block, cut to max_providers.");
  cls.def("_select_fusion", &SelectFusion, py::arg("providers"), "\"none\" for at most one provider, else \"rrf\".");
  base.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("RuleRetrievalPlanner"));
}

}  // namespace

}  // namespace qo::mod::runtime::planning::retrieval::rules

namespace qo::modules {
void BindRuntimePlanningRetrievalRules(pybind11::module_& m) { qo::mod::runtime::planning::retrieval::rules::Bind(m); }
}  // namespace qo::modules
