// quarlo.memory.retriever: MemoryRetriever, dispatch of a plan to the strategy registered for its
// strategy type, timed and reported through the module's events and debug log.
#include <cmath>
#include <exception>
#include <string>

#include "bridge/bridge.hpp"
#include "lib/telemetry/clock.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/module_globals.hpp"
#include "quarlo/memory/state.hpp"

namespace qo::mod::memory::retriever {

namespace py = pybind11;

// The debug flag as given, and the strategy of each strategy type (a dict of its own).
struct RetrieverState {
  py::object debug, strategies;
};

// The returned dict is the retriever's own, not a copy, so a write through it (as in
// register_strategy) changes the state. The cast checks nothing and relies on the field holding a
// dict, as Init stores it.
py::dict Strategies(py::handle self) {
  return py::reinterpret_borrow<py::dict>(state::Of<RetrieverState>(self).strategies);
}

::qo::mod::module_globals::ModuleGlobals g_globals;  // _emitter, _logger and _STRATEGY_REGISTRY, read when used

// The test below is for a null object, meaning there is no `value` attribute; a `value` that is
// None or empty is still returned. A type whose `value` is "a" gives "a", and one without the
// attribute gives its str().
py::object ValueText(py::handle type) {
  py::object value = qo::py::AttrOr(type, "value", py::handle());
  if (value) return value;
  return py::str(type);
}

// Rounds to two decimals: 12.3456 ms becomes 1234.56, rounds to 1235 and comes back as 12.35.
double Ms(double start) {
  double ms = ::qo::telemetry::ElapsedMs(start);
  return std::round(ms * 100.0) / 100.0;
}

qo::py::Task<py::object> Retrieve(py::object self, py::object plan, py::object policy, py::object repository) {
  // Taken before the lookup, so the reported latency also covers the delivery of the started
  // event, not just the strategy's own work.
  double start = ::qo::telemetry::MonotonicSeconds();
  py::object type = plan.attr("strategy");
  py::dict strategies = Strategies(self);
  // An unregistered type ends here, before the emitter is read: the caller gets the ValueError,
  // and neither a started nor a failed event goes out. The message lists the repr of the
  // registered keys, or "[]" when there are none.
  if (!strategies.contains(type)) {
    std::string listed = "[";
    bool first = true;
    for (auto item : qo::py::DictPairs(strategies)) {
      if (!first) listed += ", ";
      first = false;
      listed += py::str(py::repr(item.first)).cast<std::string>();
    }
    listed += "]";
    qo::py::RaiseBuiltin(PyExc_ValueError, "Strategy '" + py::str(ValueText(type)).cast<std::string>() +
                                               "' not registered. Available: " + listed);
  }
  // This call holds its own reference: registering another strategy for the type while the call is
  // suspended affects later calls only.
  py::object strategy = strategies[type];
  py::object name = ValueText(type);
  py::object query = plan.attr("query");
  // Only events and log lines use this shortened text. A query of 250 characters is cut to its
  // first 100, None or an empty one becomes "", and the strategy still gets the whole query
  // through `plan`.
  py::object short_query = (query.is_none() || !qo::py::Truthy(query)) ? py::object(py::str(""))
                                                                               : py::object(query[py::slice(0, 100, 1)]);
  bool debug = qo::py::Truthy(state::Of<RetrieverState>(self).debug);
  // Read once, so the started event and the one that ends the call go to the same emitter even if
  // the module's attribute is replaced in between.
  py::object emitter = g_globals.GetOr("_emitter", py::none());
  py::object logger = g_globals.GetOr("_logger", py::none());
  if (!emitter.is_none()) {
    py::dict data;
    data["strategy"] = name;
    data["query"] = short_query;
    data["tenant"] = policy.attr("tenant");
    py::object call = emitter.attr("emit")("memory_retrieve_started", data);
    co_await qo::py::MaybeAwait(std::move(call));
  }
  if (debug && !logger.is_none()) {
    qo::py::LogDebug(logger, "retriever_start", py::arg("strategy") = name, py::arg("query") = short_query,
                         py::arg("top_k") = plan.attr("top_k"), py::arg("tenant") = policy.attr("tenant"));
  }
  // Set in the handler and acted on after it, because C++ allows no co_await inside a catch block
  // and the failed event has to be awaited.
  py::object error;
  py::object results;
  try {
    py::object call = strategy.attr("retrieve")(plan, policy, repository);
    py::object got = co_await qo::py::Await(std::move(call));
    results = got;
    double elapsed = Ms(start);
    if (!emitter.is_none()) {
      py::dict data;
      data["strategy"] = name;
      data["results_count"] = py::len(results);
      data["latency_ms"] = elapsed;
      py::object done = emitter.attr("emit")("memory_retrieve_completed", data);
      co_await qo::py::MaybeAwait(std::move(done));
    }
    if (debug && !logger.is_none()) {
      qo::py::LogDebug(logger, "retriever_completed", py::arg("strategy") = name,
                           py::arg("results_found") = py::len(results), py::arg("latency_ms") = elapsed);
    }
  } catch (...) {
    // Whatever this call rethrows leaves at once, without a failed event; the rest is kept as a
    // Python object for the code below.
    qo::py::RethrowUnlessOrdinary();
    error = qo::py::ExceptionObject(::qo::py::CurrentError());
  }
  if (!error) co_return results;
  if (!emitter.is_none()) {
    py::dict data;
    data["strategy"] = name;
    data["error"] = py::str(error);
    data["error_type"] = py::type::handle_of(error).attr("__name__");
    data["latency_ms"] = Ms(start);
    py::object call = emitter.attr("emit")("memory_retrieve_failed", data);
    co_await qo::py::MaybeAwait(std::move(call));
  }
  qo::py::ThrowException(error);
}

void Init(py::object self, py::object strategies, py::object debug) {
  py::dict own;
  if (!strategies.is_none()) {
    // Copied entry by entry, so later registrations do not alter the caller's map, and later
    // changes to that map do not reach the retriever.
    for (auto item : py::dict(strategies)) own[item.first] = item.second;
  }
  py::dict registry = g_globals.Get("_STRATEGY_REGISTRY");
  for (auto item : qo::py::DictPairs(registry)) {
    // The defaults only fill gaps, and a default class is instantiated only when its type is
    // missing. Given a strategy for KEYWORD alone, the registry set up in Bind adds new RECENT and
    // SUMMARY instances.
    if (!own.contains(item.first)) own[item.first] = py::reinterpret_borrow<py::object>(item.second)();
  }
  RetrieverState st;
  st.debug = std::move(debug);
  st.strategies = std::move(own);
  qo::py::InitState(self, std::move(st));
}

void Bind(py::module_& m) {
  m.doc() = "The memory retriever: dispatch of a plan to the strategy of its strategy type, with events.";
  g_globals.Set(m);
  py::object type = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kStrategyType));
  qo::py::ImportModule("quarlo.memory.strategy");  // every strategy loaded before the retriever
  py::dict registry;
  registry[type.attr("KEYWORD")] = qo::py::Imported(qo::py::ImportName::kKeywordStrategy);
  registry[type.attr("RECENT")] = qo::py::Imported(qo::py::ImportName::kRecentStrategy);
  registry[type.attr("SUMMARY")] = qo::py::Imported(qo::py::ImportName::kSummaryStrategy);
  m.attr("_STRATEGY_REGISTRY") = registry;
  // An ordinary Python error here, from the import or from the constructor, leaves `_emitter` as
  // None instead of failing the module's import; Retrieve then skips its events.
  try {
    m.attr("_emitter") = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kEventsEventEmitter))();
  } catch (py::error_already_set&) {
    qo::py::RethrowUnlessOrdinary();
    m.attr("_emitter") = py::none();
  }
  try {
    m.attr("_logger") = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kLogger))("memory.retriever");
  } catch (py::error_already_set&) {
    qo::py::RethrowUnlessOrdinary();
    m.attr("_logger") = py::none();
  }
  py::object cls = qo::py::MakeStateClass<RetrieverState, &RetrieverState::debug, &RetrieverState::strategies>(
      m, "MemoryRetriever",
      "Runs the strategy registered for a plan's strategy type over a caller's repository and returns its hits "
      "unchanged. Holds the keyword, recent and summary strategies unless given others; emits "
      "'memory_retrieve_started', 'memory_retrieve_completed' and 'memory_retrieve_failed' on this module's "
      "_emitter, and writes debug lines when built with debug=True.");
  qo::py::DefEagerFunction(cls, "__init__", py::cpp_function(&Init), "self, strategies=None, debug=False",
                                          "`strategies`: a map StrategyType -> MemoryStrategy that wins over the "
                                          "defaults for its types.");
  state::Field(cls, "_debug", &RetrieverState::debug, "Whether debug lines are written, as given.");
  state::Field(cls, "_strategies", &RetrieverState::strategies, "The strategy of each strategy type (the retriever's own dict).");
  qo::py::DefEagerFunction(
      cls, "register_strategy",
      py::cpp_function([](py::object self, py::object type, py::object strategy) {
        Strategies(self)[type] = strategy;
      }),
      "self, strategy_type, strategy", "Registers `strategy` for `strategy_type`, replacing any earlier one.");
  qo::py::DefEagerFunction(
      cls, "get_strategy",
      py::cpp_function([](py::object self, py::object type) -> py::object {
        py::dict s = Strategies(self);
        // A missing type is answered with None here, whereas retrieve raises for it.
        return s.contains(type) ? py::object(s[type]) : py::object(py::none());
      }),
      "self, strategy_type", "The strategy registered for `strategy_type`, or None.");
  qo::py::DefAsync(cls, "retrieve", &Retrieve, "self, plan, policy, repository",
                   "The registered strategy's hits for the plan (ValueError when its type has none).");
  m.attr("__all__") = py::make_tuple("MemoryRetriever");
}

}  // namespace qo::mod::memory::retriever

namespace qo::modules {
void BindMemoryRetriever(pybind11::module_& m) { qo::mod::memory::retriever::Bind(m); }
}  // namespace qo::modules
