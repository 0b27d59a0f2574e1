// quarlo.runtime.knowledge.retrieval_strategy: the strategy runner. It answers one RetrievalRequest
// by trying the policy's default strategy and then its fallbacks, by name in a RetrieverRegistry,
// through the foundation's FallbackExecutor with one shared circuit breaker per name
// ("retrieval.<name>"). The first answer wins and gets the elapsed time written into it; when no
// strategy answers, an empty response labelled "none" comes back, and every strategy that failed is
// logged at WARNING with its error.
//
// Concurrency: event loop thread, GIL held. The breakers are shared through the registry; the
// runner keeps nothing between calls.
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"
#include "lib/telemetry/clock.hpp"

namespace qo::mod::runtime::knowledge::retrieval_strategy {

namespace py = pybind11;

namespace {

constexpr const char* kLogger = "quarlo.runtime.knowledge.retrieval_strategy";

struct Runner {
  py::object registry, breakers, policy;
};

// One step's caller: looks the retriever up by name at each call and awaits its answer to the
// request; an unknown name (or a retriever's own KeyError) is no answer. It remembers whether its
// last call failed, and with what, for the runner's log.
struct Invoker {
  py::object registry, name, last_error;
  int attempts = 0;
};

qo::py::Task<py::object> Invoke(py::object self, py::object request) {
  Invoker& inv = qo::py::Self<Invoker>(self);
  ++inv.attempts;
  inv.last_error = py::none();
  py::object result = py::none();
  try {
    py::object retriever = inv.registry.attr("get")(inv.name);
    py::object pending = retriever.attr("retrieve")(request);
    result = co_await qo::py::Await(std::move(pending));
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_KeyError)) co_return py::none();
    if (qo::py::IsOrdinary(e)) qo::py::Self<Invoker>(self).last_error = e.value();
    throw;
  }
  co_return result;
}

py::object Policy(py::handle self) { return qo::py::Self<Runner>(self).policy; }

py::object DefaultPolicy() {
  try {
    return qo::py::Imported(qo::py::ImportName::kRetrievalPolicy)();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ModuleNotFoundError)) throw;
  }
  // The retrieval policy's defaults, for builds without the knowledge search policies.
  py::list fallbacks;
  fallbacks.append("semantic");
  fallbacks.append("keyword");
  return qo::py::Imported(qo::py::ImportName::kTypesSimpleNamespace)(
      py::arg("default_strategy") = "hybrid", py::arg("fallback_strategies") = fallbacks,
      py::arg("circuit_breaker_enabled") = true, py::arg("timeout_ms") = 30000.0);
}

// A _StrategyInvoker (the bound class of Invoker) for the named retriever.
py::object MakeExecutor(py::handle self, py::object name) {
  return py::cast(Invoker{qo::py::Self<Runner>(self).registry, std::move(name), py::none(), 0});
}

py::list BuildSteps(py::handle self) {
  Runner& r = qo::py::Self<Runner>(self);
  py::object policy = r.policy;
  py::list names;
  names.append(policy.attr("default_strategy"));
  for (py::handle n : policy.attr("fallback_strategies")) names.append(n);
  bool breakers = qo::py::Truthy(policy.attr("circuit_breaker_enabled"));
  py::object timeout = policy.attr("timeout_ms");
  py::list taken;
  py::list steps;
  py::handle step_cls = qo::py::Imported(qo::py::ImportName::kFallbackStep);
  for (py::handle n : names) {
    if (taken.contains(n)) continue;
    taken.append(n);
    py::object breaker = py::none();
    if (breakers) breaker = r.breakers.attr("get")(py::str("retrieval.") + py::str(n));
    steps.append(step_cls(py::arg("name") = n, py::arg("executor") = MakeExecutor(self, py::reinterpret_borrow<py::object>(n)),
                          py::arg("circuit_breaker") = breaker, py::arg("timeout_ms") = timeout));
  }
  return steps;
}

qo::py::Task<py::object> Retrieve(py::object self, py::object request) {
  py::list steps = BuildSteps(self);
  py::object executor = qo::py::Imported(qo::py::ImportName::kFallbackExecutor)(steps);
  double start = qo::telemetry::MonotonicSeconds();
  py::object pending = executor.attr("execute")(request);
  py::object result = co_await qo::py::Await(std::move(pending));
  double latency_ms = (qo::telemetry::MonotonicSeconds() - start) * 1000.0;
  for (py::handle step : qo::py::ItemsCopy(steps)) {
    py::object invoker = step.attr("executor");
    Invoker& inv = qo::py::Self<Invoker>(invoker);
    if (inv.last_error && !inv.last_error.is_none()) {
      qo::py::LogWarning(kLogger, "retrieval strategy %r failed after %d attempt(s): %r", inv.name, inv.attempts,
                         inv.last_error);
    }
  }
  if (result.is_none()) {
    py::handle response_cls =
        qo::py::Imported(qo::py::ImportName::kRetrievalResponse);
    co_return response_cls(py::list(), "none", py::arg("latency_ms") = latency_ms, py::arg("metadata") = py::dict());
  }
  py::setattr(result, "latency_ms", py::float_(latency_ms));
  co_return result;
}

void Bind(py::module_& m) {
  m.doc() = "The knowledge strategy runner: KnowledgeRetrievalStrategy.";
  qo::py::ImportModule("quarlo.runtime.knowledge.contracts.retrieval");
  py::class_<Invoker> inv(m, "_StrategyInvoker", "Calls one named retriever of the registry with a request.",
                          qo::py::GcMembers<Invoker, &Invoker::registry, &Invoker::name, &Invoker::last_error>());
  inv.def(py::init([](py::object registry, py::object name) { return Invoker{registry, name, py::none(), 0}; }),
          py::arg("registry"), py::arg("name"));
  qo::py::DefAsync(inv, "__call__", qo::py::MakeFast("__call__", &Invoke), "self, request",
                   "The named retriever's response to `request`, or None when no retriever has that name.");
  inv.def_property_readonly("name", [](Invoker& i) { return i.name; });

  py::class_<Runner> cls(m, "KnowledgeRetrievalStrategy",
                         "Answers a RetrievalRequest with the first strategy of the retrieval policy (default, then "
                         "fallbacks) that answers, each behind its circuit breaker \"retrieval.<name>\".",
                         qo::py::GcMembers<Runner, &Runner::registry, &Runner::breakers, &Runner::policy>());
  cls.def(py::init([](py::object registry, py::object breakers, py::object policy) {
            if (policy.is_none()) policy = DefaultPolicy();
            return Runner{std::move(registry), std::move(breakers), std::move(policy)};
          }),
          py::arg("retriever_registry"), py::arg("cb_registry"), py::arg("policy") = py::none());
  cls.def_property_readonly("_retriever_registry", [](Runner& r) { return r.registry; });
  cls.def_property_readonly("_cb_registry", [](Runner& r) { return r.breakers; });
  cls.def_property_readonly("_policy", [](py::handle self) { return Policy(self); });
  cls.def("_build_steps", [](py::handle self) { return BuildSteps(self); },
          "The FallbackStep list of one call: one per distinct strategy name, in policy order.");
  cls.def("_make_executor", &MakeExecutor, py::arg("name"), "The asynchronous caller of the strategy `name`.");
  qo::py::DefAsync(cls, "retrieve", qo::py::MakeFast("retrieve", &Retrieve), "self, request: RetrievalRequest",
                   "The first strategy's response with `latency_ms` set, or an empty response with strategy_used\n"
                   "\"none\" when none answered. Cancellation passes through.");
  m.attr("__all__") = py::list(py::make_tuple("KnowledgeRetrievalStrategy"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::retrieval_strategy

namespace qo::modules {
void BindRuntimeKnowledgeRetrievalStrategy(pybind11::module_& m) {
  qo::mod::runtime::knowledge::retrieval_strategy::Bind(m);
}
}  // namespace qo::modules
