// quarlo.runtime.knowledge.planning.retrieval: the retrieval execution plan (StrategyStep, FusionStep,
// RetrievalExecutionPlan), the RetrievalPlanner interface and RuleBasedRetrievalPlanner, which picks
// strategies by intent (or the policy's explicit list), their time-outs and the fusion step.
#include "bridge/bridge.hpp"
#include "quarlo/time_checks.hpp"

namespace qo::mod::runtime::knowledge::planning::retrieval {

namespace py = pybind11;

namespace {

// One entry of the execution plan. Step fills it by position, so the member order must match the
// initializer there.
struct StrategyStep {
  py::object strategy, priority, timeout_ms, fallback, config;
};
// The merge setting that goes with the steps. The strategy "none" stands for no merging and is
// chosen when there is at most one step and the policy does not say otherwise.
struct FusionStep {
  py::object strategy, weights, normalize_scores;
};
// The planner's result, filled by position at the end of Plan; its members share one type, so a
// wrong order would not be caught at compile time.
struct ExecutionPlan {
  py::object strategies, fusion, total_timeout_ms, enable_reranking, max_chunks, budget, metadata;
};
struct RulePlanner {};

using qo::py::Contains;
using qo::py::MappingItemOr;

// Builds a step with its own empty config dict, so filling the config of one step leaves the
// others alone. The name and the time-out are moved in, which is why they are taken by value.
py::object Step(py::object name, Py_ssize_t priority, py::object timeout, bool fallback) {
  return qo::py::NewInstance(
      StrategyStep{std::move(name), py::int_(priority), std::move(timeout), py::bool_(fallback), py::dict()});
}

// Tries up to four sources in turn: the policy's own list, the intent's preferred list, "hybrid",
// and then the first available strategy. A strategy that is not available is not planned, so the
// result is empty when nothing is available.
py::object SelectStrategies(py::object self, py::object plan, py::object available, py::object policy) {
  // Read through self, so a subclass can replace the table with its own class attribute.
  py::object timeouts = self.attr("_STRATEGY_TIMEOUT_MS");
  py::list steps;
  // A name missing from the table gets 10000 ms: "semantic" gives 8000, an unlisted "graph" gives
  // 10000.
  auto timeout_of = [&](py::handle name) { return py::object(timeouts.attr("get")(name, 10000.0)); };
  // The presence of the key decides, not its content. An empty list, or one that names no
  // available strategy, returns no steps and does not go on to the intent's list or the last
  // resorts below.
  if (Contains(policy, py::str("strategies"))) {
    Py_ssize_t pos = 0;
    for (py::handle entry : py::iter(policy[py::str("strategies")])) {
      // An entry is either the name itself or a mapping that holds it under "strategy". Just the
      // name is taken from a mapping; the time-out still comes from the table.
      py::object name = PyUnicode_Check(entry.ptr()) ? py::reinterpret_borrow<py::object>(entry)
                                                    : py::object(entry[py::str("strategy")]);
      // The position advances for skipped entries too, so a priority is the place in the policy's
      // list. For ["graph", "semantic"] with just "semantic" available, the single step has
      // priority 1.
      if (Contains(available, name)) steps.append(Step(name, pos, timeout_of(name), true));
      ++pos;
    }
    return steps;
  }
  py::list fallback_list;
  fallback_list.append("hybrid");
  // An intent without an entry in the map prefers the one-element list ["hybrid"].
  py::object preferred = self.attr("_INTENT_STRATEGY_MAP").attr("get")(plan.attr("intent"), fallback_list);
  Py_ssize_t pos = 0;
  for (py::handle name : py::iter(preferred)) {
    if (Contains(available, name)) {
      // The flag follows the place in the preferred list, not the place among the steps. For
      // "compare" (keyword, semantic) with just "semantic" available, the one step has priority 1,
      // 8000 ms and fallback true.
      steps.append(Step(py::reinterpret_borrow<py::object>(name), pos, timeout_of(name), pos > 0));
    }
    ++pos;
  }
  // Reached without steps when none of the preferred strategies is available. The 12000 ms is
  // written out here and not looked up, so a change to the "hybrid" entry of the table has to be
  // repeated on the next line.
  if (steps.empty() && Contains(available, py::str("hybrid"))) {
    steps.append(Step(py::str("hybrid"), 0, py::float_(12000.0), true));
  }
  // The last resort takes the first available strategy whatever its name, with a fixed 10000 ms in
  // place of the table's value. It indexes the argument, so a list or tuple is needed and a set
  // would raise.
  if (steps.empty() && qo::py::Truthy(available)) {
    py::object first = available[py::int_(0)];
    steps.append(Step(first, 0, py::float_(10000.0), true));
  }
  return steps;
}

// The fields of a fusion setting that is not a dict, by name.
py::dict FieldsOf(py::handle obj) {
  py::dict out;
  // None gives an empty dict, and SelectFusion then fills in its defaults: "rrf", no weights,
  // normalised scores.
  if (obj.is_none()) return out;
  // __match_args__ is tried first because a class can list its fields there while its instances
  // have no __dict__, as with slots.
  py::object names = qo::py::AttrOr(obj, "__match_args__", py::none());
  if (!names.is_none()) {
    for (py::handle name : py::iter(names)) out[name] = qo::py::Attr(obj, py::reinterpret_borrow<py::object>(name));
    return out;
  }
  py::object attrs = qo::py::AttrOr(obj, "__dict__", py::none());
  // A copy, so the dict handed on is not the object's live attribute storage.
  if (!attrs.is_none()) return qo::py::DictCopy(attrs);
  return out;
}

py::object SelectFusion(py::object self, py::object strategies, py::object policy) {
  (void)self;
  // A policy setting wins whatever the number of steps, so even a single step can carry a fusion
  // strategy.
  if (Contains(policy, py::str("fusion"))) {
    py::object fusion = policy[py::str("fusion")];
    if (!PyDict_Check(fusion.ptr())) fusion = FieldsOf(fusion);
    // Each key is filled in separately, so {"strategy": "weighted"} keeps its strategy and gets
    // empty weights and normalised scores.
    return qo::py::NewInstance(FusionStep{MappingItemOr(fusion, "strategy", py::str("rrf")), MappingItemOr(fusion, "weights", py::dict()),
                                          MappingItemOr(fusion, "normalize_scores", py::bool_(true))});
  }
  // With no list or just one there is nothing to merge, so fusion is "none" and the scores are
  // left unnormalised.
  if (py::len(strategies) <= 1) return qo::py::NewInstance(FusionStep{py::str("none"), py::dict(), py::bool_(false)});
  return qo::py::NewInstance(FusionStep{py::str("rrf"), py::dict(), py::bool_(true)});
}

// Strategies are selected first because the fusion step depends on how many there are. Both steps
// go through self, so a Python subclass can override either one.
py::object Plan(py::object self, py::object plan, py::object available, py::object policy) {
  // None and an empty policy both become a fresh dict, which lets the key lookups below run
  // without a null test.
  py::object working = (!policy.is_none() && qo::py::Truthy(policy)) ? policy : py::object(py::dict());
  py::object steps = self.attr("_select_strategies")(plan, available, working);
  py::object fusion = self.attr("_select_fusion")(steps, working);
  py::object total;
  // A total given by the policy is used as it is, even when it is smaller than the sum of the
  // steps' time-outs.
  if (Contains(working, py::str("total_timeout_ms"))) {
    total = working[py::str("total_timeout_ms")];
  } else {
    // The total allows for the steps running one after another, plus 5000 ms on top. For "search"
    // with both strategies available that is 8000 + 5000 + 5000 = 18000 ms; with no steps it is
    // 5000 ms.
    py::object sum = py::int_(0);
    for (py::handle step : py::iter(steps)) sum = sum + qo::py::Attr(step, "timeout_ms");
    total = sum + py::float_(5000.0);
  }
  py::dict metadata;
  metadata["intent"] = plan.attr("intent");
  metadata["original_query"] = plan.attr("original_query");
  // The policy's values come before the plan's. The fallbacks are evaluated before the lookup, so
  // the plan needs needs_reranking and top_k even when the policy sets both limits.
  return qo::py::NewInstance(ExecutionPlan{steps, fusion, total,
                                           MappingItemOr(working, "enable_reranking", plan.attr("needs_reranking")),
                                           MappingItemOr(working, "max_chunks", plan.attr("top_k")),
                                           MappingItemOr(working, "budget", py::int_(4000)), metadata});
}

void Bind(py::module_& m) {
  m.doc() = "Retrieval execution planning: StrategyStep, FusionStep, RetrievalExecutionPlan, RetrievalPlanner and\n"
            "RuleBasedRetrievalPlanner.";
  qo::py::Record<StrategyStep> step(m, "StrategyStep",
                                    "One retrieval strategy to run, with its priority and time-out (milliseconds; NaN "
                                    "is refused with ValueError).");
  // These defaults are for steps built from Python; Step supplies all five fields itself.
  step.field("strategy", &StrategyStep::strategy)
      .field("priority", &StrategyStep::priority, py::object(py::int_(0))).count()
      .field("timeout_ms", &StrategyStep::timeout_ms, py::object(py::float_(10000.0))).number(true)
      .field("fallback", &StrategyStep::fallback, py::object(py::bool_(true)))
      .field("config", &StrategyStep::config, qo::py::kNewDict);
  qo::py::Record<FusionStep>(m, "FusionStep", "How the steps' result lists are merged.")
      .field("strategy", &FusionStep::strategy, py::object(py::str("rrf")))
      .field("weights", &FusionStep::weights, qo::py::kNewDict)
      .field("normalize_scores", &FusionStep::normalize_scores, py::object(py::bool_(true)));
  qo::py::Record<ExecutionPlan> plan(m, "RetrievalExecutionPlan",
                                     "The strategies to run, their fusion, the total time-out (milliseconds; NaN is "
                                     "refused with ValueError) and the result limits.");
  plan.field("strategies", &ExecutionPlan::strategies)
      .field("fusion", &ExecutionPlan::fusion)
      .field("total_timeout_ms", &ExecutionPlan::total_timeout_ms, py::object(py::float_(30000.0))).number(true)
      .field("enable_reranking", &ExecutionPlan::enable_reranking, py::object(py::bool_(true)))
      .field("max_chunks", &ExecutionPlan::max_chunks, py::object(py::int_(10))).count(true)
      .field("budget", &ExecutionPlan::budget, py::object(py::int_(4000))).count(true)
      .field("metadata", &ExecutionPlan::metadata, qo::py::kNewDict);
  py::object base = qo::py::MakeAbstractClass(m, "RetrievalPlanner", "Turns a KnowledgePlan into a RetrievalExecutionPlan.");
  qo::py::AbstractAsyncMethod(base, "plan",
                              "self, knowledge_plan: KnowledgePlan, available_strategies: list[str], "
                              "policy: dict[str, Any] | None = None",
                              "The execution plan.");
  qo::py::FinishAbstractClass(base);

  py::class_<RulePlanner> cls(m, "RuleBasedRetrievalPlanner",
                              "Chooses strategies by the plan's intent (or the policy's \"strategies\"), with per-strategy\n"
                              "time-outs, and the fusion step from the policy or the number of steps.");
  cls.def(py::init([] { return RulePlanner(); }));
  // The order inside each entry is the order of preference: "compare" puts "keyword" first, so
  // that becomes priority 0 with fallback false.
  py::dict intents;
  intents["search"] = py::make_tuple("semantic", "keyword");
  intents["retrieve"] = py::make_tuple("semantic", "keyword");
  // A one-element tuple, not a bare string, which the selection loop would walk letter by letter.
  intents["summarize"] = py::make_tuple("semantic");
  intents["compare"] = py::make_tuple("keyword", "semantic");
  intents["verify"] = py::make_tuple("keyword");
  py::dict lists;
  // Each entry gets a new list, so "search" and "retrieve" hold equal but separate lists and
  // editing one leaves the other as it was.
  for (auto item : intents) lists[item.first] = py::list(py::reinterpret_borrow<py::tuple>(item.second));
  cls.attr("_INTENT_STRATEGY_MAP") = lists;
  // Milliseconds by strategy name. The dict hangs on the class, so a change made at run time
  // affects the planners that share the class.
  py::dict timeouts;
  timeouts["semantic"] = 8000.0;
  timeouts["keyword"] = 5000.0;
  timeouts["hybrid"] = 12000.0;
  timeouts["multi_hop"] = 15000.0;
  timeouts["self_rag"] = 10000.0;
  timeouts["corrective"] = 10000.0;
  cls.attr("_STRATEGY_TIMEOUT_MS") = timeouts;
  qo::py::DefAsyncImmediate(cls, "plan", qo::py::MakeFast("plan", &Plan),
                            "self, knowledge_plan: KnowledgePlan, available_strategies: list[str], "
                            "policy: dict[str, Any] | None = None",
                            "The execution plan of `knowledge_plan` over the available strategies.");
  // Plan calls this method and the next by these names, so they have to stay in step with the
  // lookups there.
  cls.def("_select_strategies", &SelectStrategies, py::arg("knowledge_plan"), py::arg("available"), py::arg("policy"),
          "The strategy steps, from the policy's \"strategies\" or the intent's preferred list.");
  cls.def("_select_fusion", &SelectFusion, py::arg("strategies"), py::arg("policy"),
          "The fusion step: the policy's \"fusion\", else none for at most one step, else rrf.");
  // Makes the class pass isinstance checks for RetrievalPlanner although it does not inherit from
  // it.
  base.attr("register")(cls);
  m.attr("__all__") = py::list(
      py::make_tuple("FusionStep", "RetrievalExecutionPlan", "RetrievalPlanner", "RuleBasedRetrievalPlanner", "StrategyStep"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::planning::retrieval

namespace qo::modules {
void BindRuntimeKnowledgePlanningRetrieval(pybind11::module_& m) {
  qo::mod::runtime::knowledge::planning::retrieval::Bind(m);
}
}  // namespace qo::modules
