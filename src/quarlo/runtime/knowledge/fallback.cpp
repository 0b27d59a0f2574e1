// quarlo.runtime.knowledge.fallback: the knowledge fallback chain: named retrieval strategies tried
// in order, each behind a breaker of its own and retried by the chain's policy, through the
// foundation's FallbackExecutor built once at construction. The first strategy that answers wins;
// its answer is returned unchanged.
//
// Concurrency: event loop thread, GIL held. Concurrent calls share the breakers and the policy.
#include <utility>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::knowledge::fallback {

namespace py = pybind11;

namespace {

// Builds a Python record that turns a list of strategy names into executor steps and forwards
// execute calls to that executor. The wrapped initialiser checks its numbers, lets the record fill
// its fields, then runs Build, which makes one breaker and one Caller per name. On a call, Execute
// awaits the executor, and a Caller run as a step looks its strategy up in the chain's registry
// and awaits its retrieve. Because each Caller owns a reference to the chain, these objects can
// form a cycle, so the built members are shown to the garbage collector too.
struct Chain {
  py::object strategy_names, strategy_registry, retry_policy, timeout_ms, failure_threshold;
  // Built after construction, never rebuilt.
  py::object circuit_breakers, steps, executor;

  // Lets the collector see the members that are not record fields. They are null until Build has
  // run, which Py_VISIT skips; a nonzero result from visit returns from here at once.
  int TraverseHidden(visitproc visit, void* arg) const {
    Py_VISIT(circuit_breakers.ptr());
    Py_VISIT(steps.ptr());
    Py_VISIT(executor.ptr());
    return 0;
  }
  // Moves the references into locals first, so the members are already empty when the locals are
  // destroyed. Releasing an object can run Python code that reaches this chain again, and it then
  // finds nulls rather than half-released objects.
  void ClearHidden() {
    py::object a = std::move(circuit_breakers), b = std::move(steps), c = std::move(executor);
  }
};

// One step's caller: reads the chain's registry at each call; a strategy the registry does not give
// (a false answer) is no answer.
struct Caller {
  py::object chain, name;
};

// Takes self, args and kwargs by value so that the coroutine owns them while suspended; the
// reference c stays valid only as long as self lives. The lookup finishes before the first await,
// so a registry change made during retrieve affects the next call, not this one.
qo::py::Task<py::object> Call(py::object self, py::args args, py::kwargs kwargs) {
  Caller& c = qo::py::Self<Caller>(self);
  py::object registry = c.chain.attr("strategy_registry");
  py::object strategy = registry.attr("get")(c.name);
  if (!qo::py::Truthy(strategy)) co_return py::none();
  py::object pending = strategy.attr("retrieve")(*args, **kwargs);
  py::object result = co_await qo::py::Await(std::move(pending));
  co_return result;
}

// A _StrategyCaller (the bound class of Caller) for the named strategy of the chain `self`.
py::object MakeExecutor(py::handle self, py::object name) {
  // The Caller owns a strong reference to the chain, not a copy of its registry, so replacing the
  // chain's strategy_registry is seen by callers already made.
  return py::cast(Caller{py::reinterpret_borrow<py::object>(self), std::move(name)});
}

// Needs the record fields already set, so it runs after the plain initialiser. Steps keep the
// order of strategy_names. An exception inside the loop leaves all three built members as they
// were, since they are assigned only after it.
void Build(py::handle self) {
  Chain& c = self.cast<Chain&>();
  py::dict breakers;
  py::list steps;
  py::handle breaker_cls = qo::py::Imported(qo::py::ImportName::kFoundationResilienceCircuitBreakerCircuitBreaker);
  py::handle step_cls = qo::py::Imported(qo::py::ImportName::kFallbackStep);
  for (py::handle name : c.strategy_names) {
    py::object breaker = breaker_cls(py::arg("failure_threshold") = c.failure_threshold,
                                     py::arg("recovery_timeout_ms") = 30000.0);
    // Keyed by name, so names must be hashable. For the names a, b, a there are three steps, each
    // with its own breaker, but two entries here: the later a replaces the earlier one in the
    // dict.
    breakers[name] = breaker;
    steps.append(step_cls(py::arg("name") = name,
                          py::arg("executor") = MakeExecutor(self, py::reinterpret_borrow<py::object>(name)),
                          py::arg("circuit_breaker") = breaker, py::arg("timeout_ms") = c.timeout_ms));
  }
  c.circuit_breakers = breakers;
  c.steps = steps;
  c.executor = qo::py::Imported(qo::py::ImportName::kFallbackExecutor)(py::arg("steps") = steps,
                                                                      py::arg("retry_policy") = c.retry_policy);
}

qo::py::Task<py::object> Execute(py::object self, py::object query, py::object embedding, py::object sources,
                                 py::object max_chunks, py::kwargs kwargs) {
  // Raised before the executor is reached, so a bad max_chunks is neither retried nor counted by a
  // breaker.
  qo::py::CheckCount(max_chunks, "max_chunks", LLONG_MIN, true);  // whatever strategy runs
  py::object executor = self.cast<Chain&>().executor;
  py::object pending = executor.attr("execute")(query, embedding, sources, max_chunks, **kwargs);
  py::object result = co_await qo::py::Await(std::move(pending));
  co_return result;
}

void Bind(py::module_& m) {
  m.doc() = "The knowledge fallback chain: KnowledgeFallbackChain.";
  py::class_<Caller> caller(m, "_StrategyCaller", "Calls one named strategy of the chain's registry.",
                            qo::py::GcMembers<Caller, &Caller::chain, &Caller::name>());
  caller.def(py::init([](py::object chain, py::object name) { return Caller{chain, name}; }), py::arg("chain"),
             py::arg("name"));
  qo::py::DefAsync(caller, "__call__", py::cpp_function(&Call), "self, *args, **kwargs",
                   "The named strategy's result for the arguments, or None when the registry has no such strategy.");

  py::handle retry_cls = qo::py::Imported(qo::py::ImportName::kFoundationRetryPolicy);
  qo::py::Record<Chain> chain(m, "KnowledgeFallbackChain",
                              "Named retrieval strategies tried in order, each behind its own circuit breaker and "
                              "retried by `retry_policy`; the first that answers wins.");
  chain.field("strategy_names", &Chain::strategy_names)
      .field("strategy_registry", &Chain::strategy_registry)
      .field("retry_policy", &Chain::retry_policy,
             qo::py::Factory([retry_cls] { return py::object(retry_cls(py::arg("max_retries") = 2)); }))
      .field("timeout_ms", &Chain::timeout_ms, py::object(py::float_(5000.0)))
      .field("failure_threshold", &Chain::failure_threshold, py::object(py::int_(3)));
  py::class_<Chain>& cls = chain.cls();
  // Must be fetched before the setattr below replaces __init__; read afterwards, it would be the
  // wrapper, which would then call itself.
  py::object plain_init = cls.attr("__init__");
  py::cpp_function init(
      [plain_init](py::object self, py::object names, py::object registry, py::object retry_policy,
                   py::object timeout_ms, py::object failure_threshold) {
        py::dict kwargs;
        kwargs["strategy_names"] = names;
        kwargs["strategy_registry"] = registry;
        // None is left out instead of passed on, so the record's factory supplies the default: a
        // new policy with max_retries 2 made for this chain, not one object shared between chains.
        if (!retry_policy.is_none()) kwargs["retry_policy"] = retry_policy;
        kwargs["timeout_ms"] = timeout_ms;
        kwargs["failure_threshold"] = failure_threshold;
        (void)qo::py::ReadTime(timeout_ms, "KnowledgeFallbackChain timeout_ms", {.none_ok = true, .negative_ok = true});
        // Called for the check alone: the result is dropped and the caller's own object is stored.
        // Both checks come before the record is filled, so a refused value stops construction
        // before a breaker or step exists.
        qo::py::ReadCount(failure_threshold, "KnowledgeFallbackChain failure_threshold", qo::py::kNoFloor);  // each breaker's threshold
        plain_init(self, **kwargs);
        Build(self);
      },
      py::name("__init__"), py::is_method(cls));
  py::setattr(cls, "__init__", init);
  qo::py::DefSignature(cls, "__init__",
                       "self, strategy_names, strategy_registry, retry_policy=None, timeout_ms=5000.0, "
                       "failure_threshold=3");
  // These three properties hand out the live objects, so editing this dict edits the chain's own,
  // unlike the copy from get_circuit_breakers.
  cls.def_property_readonly("_circuit_breakers", [](Chain& c) { return c.circuit_breakers; });
  cls.def_property_readonly("_steps", [](Chain& c) { return c.steps; });
  cls.def_property_readonly("_executor", [](Chain& c) { return c.executor; });
  cls.def("_make_executor", &MakeExecutor, py::arg("name"), "The asynchronous caller of the strategy `name`.");
  cls.def(
      "get_circuit_breakers", [](Chain& c) { return qo::py::DictCopy(c.circuit_breakers); },
      "A new dict from strategy name to its breaker (the chain's own breakers).");
  qo::py::DefAsync(cls, "execute", py::cpp_function(&Execute),
                   "self, query: str, embedding: list[float] | None, sources: list[Any], max_chunks: int, **kwargs",
                   "The first strategy's result (query, embedding, sources and max_chunks by position, the other\n"
                   "keywords by name), or None when no strategy answered. Cancellation passes through.");
  m.attr("__all__") = py::list(py::make_tuple("KnowledgeFallbackChain"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::fallback

namespace qo::modules {
void BindRuntimeKnowledgeFallback(pybind11::module_& m) { qo::mod::runtime::knowledge::fallback::Bind(m); }
}  // namespace qo::modules
