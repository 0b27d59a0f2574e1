// quarlo.runtime.reflection.runtime: ReflectionRuntime, the entry point of reflection.
#include "bridge/names.hpp"
#include "quarlo/runtime/assessment/facade.hpp"
#include "quarlo/runtime/reflection/observability.hpp"
#include "quarlo/runtime/reflection/pipeline/pipeline.hpp"

namespace qo::mod::runtime::reflection::runtime {
namespace py = pybind11;
using qo::py::ImportName;
using qo::py::Imported;

// Runs a reflection request from admission to bookkeeping over a set of Python collaborators held
// in one struct. Make fills the struct and registers the defaults; Reflect then asks the policy
// manager, starts the counters, picks a strategy, awaits the pipeline and records the result.
// ReflectStream wraps Reflect, and ListReflections reads what earlier runs recorded. The counters
// must be closed on every path once started, either by the recording step or by Abandoned.
struct Runtime {
  // The first five may come from the caller and be shared with other facades; the pipeline and the
  // observability are created by Make for each facade.
  py::object reflection_registry, strategy_registry, analyzer_registry, history, policies, pipeline, observability;
};

using assessment::OrNew;

// Used both by RecordFinished after a run and by BindFacadeReads at binding time, so the writing
// and the reading side agree on the id attribute.
constexpr assessment::FacadeTexts kTexts = {
    .id_attr = "reflection_id",
    .record = "record_reflection",
    .register_with_id = false,
    .get_name = "get_reflection",
    .get_arg = "reflection_id",
    .get_doc = "The result registered under `reflection_id`, or None.",
    .metrics_doc = "The counters: active_reflections, total_reflections, success_count, failed_count.",
};

// With the in-memory registries a repeated call swaps each default for a fresh instance in its old
// place, and so does passing in a registry that already holds these names.
void RegisterDefaults(Runtime& rt) {
  static PyObject* const kRegister = qo::py::Name("register");
  static PyObject* const kName = qo::py::Name("name");
  // PickStrategy falls back to this exact name, so the two literals have to change together.
  qo::py::Attr(rt.strategy_registry, kRegister)(py::str("single_pass"), Imported(ImportName::kReflectionSinglePassStrategy)());
  // All the analyzers are constructed before the first is registered, so a failing constructor
  // leaves the analyzer registry as it was.
  std::vector<py::object> analyzers;
  for (ImportName cls : {ImportName::kReflectionReasoningAnalyzer, ImportName::kReflectionToolAnalyzer,
                         ImportName::kReflectionKnowledgeAnalyzer, ImportName::kReflectionMemoryAnalyzer,
                         ImportName::kReflectionErrorAnalyzer, ImportName::kReflectionChainAnalyzer}) {
    analyzers.push_back(Imported(cls)());
  }
  py::object register_analyzer = qo::py::Attr(rt.analyzer_registry, kRegister);
  // The key is the analyzer's own name attribute; in the in-memory registry two analyzers with
  // equal names would end up as one entry.
  for (const py::object& analyzer : analyzers) register_analyzer(qo::py::Attr(analyzer, kName), analyzer);
}

// pybind11 calls this as the constructor; an exception in any step means that no facade is
// created, though a registry passed in may already have received some defaults.
Runtime Make(py::object reflection_registry, py::object strategy_registry, py::object analyzer_registry,
             py::object history_manager, py::object policy_manager) {
  Runtime rt;
  // A None argument gets a new in-memory collaborator; anything else is kept as given.
  rt.reflection_registry = OrNew(std::move(reflection_registry), ImportName::kReflectionRegistry);
  rt.strategy_registry = OrNew(std::move(strategy_registry), ImportName::kReflectionStrategyRegistry);
  rt.analyzer_registry = OrNew(std::move(analyzer_registry), ImportName::kReflectionAnalyzerRegistry);
  rt.history = OrNew(std::move(history_manager), ImportName::kReflectionHistoryManager);
  rt.policies = OrNew(std::move(policy_manager), ImportName::kReflectionPolicyManager);
  rt.pipeline = Imported(ImportName::kReflectionPipeline)();
  rt.observability = Imported(ImportName::kReflectionObservability)();
  // Has to follow the assignments above, because it calls register on the strategy and analyzer
  // registries.
  RegisterDefaults(rt);
  return rt;
}

constexpr char kLogger[] = "quarlo.runtime.reflection.runtime";

// A request naming an unregistered "deep" is logged at debug level and gets "single_pass"; one
// naming nothing gets it silently. The fallback lookup is returned as it is, without a check for
// None.
py::object PickStrategy(const Runtime& rt, py::handle request) {
  static PyObject* const kStrategy = qo::py::Name("strategy");
  static PyObject* const kGet = qo::py::Name("get");
  // The reference is released on purpose: a static py::str would drop it at process exit, when the
  // interpreter may already be gone.
  static py::handle fallback = py::str("single_pass").release();
  py::object name = qo::py::Attr(request, kStrategy);
  // Only a non-empty str, or an instance of a str subclass, counts as a name; None and other types
  // skip the lookup.
  bool named = PyUnicode_Check(name.ptr()) && PyUnicode_GET_LENGTH(name.ptr()) > 0;
  py::object get = qo::py::Attr(rt.strategy_registry, kGet);
  if (named) {
    py::object strategy = get(name);
    // A name registered with None as its component is treated like an unknown one.
    if (!strategy.is_none()) return strategy;
    // The level is asked first, so LogDebug is not called for a message the logger would drop.
    if (qo::py::Truthy(qo::py::HostLogger(kLogger).attr("isEnabledFor")(10))) {
      qo::py::LogDebug(kLogger, "Reflection strategy %r is not registered; using \"single_pass\"", name);
    }
  }
  return get(fallback);
}

// Coroutine parameters live in the frame, so `self` and `request` stay alive across the await. The
// await on the pipeline is the single suspension point; what comes before and after it runs
// without interleaving with other tasks on the loop.
qo::py::Task<py::object> Reflect(py::object self, py::object request) {
  static PyObject* const kExecutionId = qo::py::Name("execution_id");
  static PyObject* const kType = qo::py::Name("reflection_type");
  static PyObject* const kShould = qo::py::Name("should_reflect");
  static PyObject* const kAll = qo::py::Name("all");
  py::handle cancelled = qo::py::Once([&] {
    return py::object(Imported(ImportName::kReflectionStatus).attr("CANCELLED"));
  });
  // Points into the object that `self` owns, and so stays valid after the coroutine resumes.
  Runtime& rt = qo::py::Self<Runtime>(self);
  // Read once before the run, so admission and recording use the same execution id even if the
  // request is changed meanwhile.
  py::object execution_id = qo::py::Attr(request, kExecutionId);
  py::object type = qo::py::Attr(request, kType);
  // The refusal comes before Started, so a refused request touches neither the counters nor the
  // registry and history. The policy count rises only when a run is recorded, so requests running
  // at the same time are admitted against the same count.
  if (!qo::py::Truthy(qo::py::Attr(rt.policies, kShould)(execution_id, type))) {
    py::object refused = Imported(ImportName::kReflectionResult)(py::str(""), execution_id, type, cancelled);
    refused.attr("summary") = py::str("Reflection cancelled by policy");
    co_return refused;
  }
  // This reference keeps the object behind `counters` alive while the coroutine is suspended.
  py::object observability = rt.observability;
  observability::Counters& counters = observability::Of(observability);
  counters.Started();
  py::object result;
  // Covers everything between Started and the end of the run, so an error while picking the
  // strategy or listing the analyzers also reaches Abandoned.
  try {
    py::object strategy = PickStrategy(rt, request);
    py::object analyzers = qo::py::Attr(rt.analyzer_registry, kAll)();
    qo::py::Task<py::object> run = pipeline::Execute(rt.pipeline, request, std::move(strategy), std::move(analyzers));
    // An ordinary pipeline error comes back as a FAILED result and is recorded below like a
    // success; only what the pipeline lets out goes to the handler.
    result = co_await run;
  } catch (...) {
    // The reflection ends without a result (a cancellation): it is no longer running; nothing is
    // stored and no id is set.
    counters.Abandoned();
    throw;
  }
  // Placed after the try block, so an error raised while recording does not also call Abandoned.
  assessment::RecordFinished(kTexts, counters, result, execution_id, rt.policies, rt.reflection_registry, rt.history);
  co_return result;
}

// Yields a single chunk, after the whole reflection has finished; an exception from Reflect passes
// through and no chunk is produced.
qo::py::AsyncGenerator<py::object> ReflectStream(py::object self, py::object request) {
  qo::py::Task<py::object> run = Reflect(std::move(self), std::move(request));
  py::object result = co_await run;
  // The event name is the same for every outcome, so a FAILED or refused reflection also arrives
  // as "reflection.completed" and consumers must look at the status.
  py::object chunk = Imported(ImportName::kReflectionChunk)(py::str("reflection.completed"),
                                                            qo::py::Attr(result, "reflection_id"),
                                                            qo::py::Attr(result, "status"));
  chunk.attr("summary") = qo::py::Attr(result, "summary");
  co_yield chunk;
}

py::object ListReflections(py::object self, py::object execution_id, py::object reflection_type, py::object limit) {
  Runtime& rt = qo::py::Self<Runtime>(self);
  // Returns before reflection_type is looked at, so an invalid type goes unnoticed here.
  if (execution_id.is_none()) return qo::py::Attr(rt.reflection_registry, "all")(limit);
  py::object type_filter = py::none();
  bool empty_text = PyUnicode_Check(reflection_type.ptr()) && PyUnicode_GET_LENGTH(reflection_type.ptr()) == 0;
  // Calling ReflectionType turns a plain value into the type's own form before the history
  // compares it; a value it rejects raises before the history is asked.
  if (!reflection_type.is_none() && !empty_text) type_filter = Imported(ImportName::kReflectionType)(reflection_type);
  return qo::py::Attr(rt.history, "list_by_execution")(execution_id, type_filter, limit);
}

}  // namespace qo::mod::runtime::reflection::runtime

namespace qo::modules {

void BindRuntimeReflectionRuntime(py::module_& m) {
  namespace runtime = qo::mod::runtime::reflection::runtime;
  using Rt = runtime::Runtime;
  m.doc() =
      "ReflectionRuntime: the entry point of reflection on finished executions.\n\n"
      "Nothing inside quarlo builds this runtime (the service container, the engine and the request\n"
      "pipeline never reach it): an application constructs one and awaits it after a run finishes.\n\n"
      "    runtime = ReflectionRuntime()\n"
      "    result = await runtime.reflect(ReflectionRequest(execution_id=\"run-1\", reflection_type=ReflectionType.TOOL))\n"
      "    print(result.summary, result.confidence_adjustment)\n";
  // GcMembers names every Python object field of Runtime; a field added to the struct belongs in
  // this list too, so that reference cycles through it can be collected.
  py::class_<Rt> cls(
      m, "ReflectionRuntime",
      "Reflects on finished executions. Admits each request through the policy manager (a refused one\n"
      "returns a CANCELLED result kept nowhere), runs the strategy the request names (\"single_pass\" when it\n"
      "names none or an unknown one) over every registered analyzer through the pipeline, gives the result a\n"
      "fresh reflection_id and records it in the reflection registry, the history, the policy manager and the\n"
      "observability. Registries, history and policy manager passed in are shared, not copied; the facade\n"
      "registers the single-pass strategy and the six default analyzers in them.\n\n"
      "Everything lives in process memory and grows with every reflection (the collaborators' own clear and\n"
      "reset operations are the application's to call). Nothing is kept per tenant: one facade serves whoever\n"
      "holds it. A reflection suspends only while its pipeline runs; the bookkeeping is synchronous.",
      qo::py::GcMembers<Rt, &Rt::reflection_registry, &Rt::strategy_registry, &Rt::analyzer_registry, &Rt::history,
                        &Rt::policies, &Rt::pipeline, &Rt::observability>());
  cls.def(py::init(&runtime::Make), py::arg("reflection_registry") = py::none(), py::arg("strategy_registry") = py::none(),
          py::arg("analyzer_registry") = py::none(), py::arg("history_manager") = py::none(),
          py::arg("policy_manager") = py::none());
  qo::py::PythonInit(cls,
                     "reflection_registry=None, strategy_registry=None, analyzer_registry=None, history_manager=None, "
                     "policy_manager=None",
                     "A facade over the given collaborators (new in-memory ones for those that are None).");
  // These views return the live collaborators, so a strategy registered through
  // `_strategy_registry` is available to the next reflection.
  cls.def_property_readonly("_reflection_registry", [](Rt& rt) { return rt.reflection_registry; });
  cls.def_property_readonly("_strategy_registry", [](Rt& rt) { return rt.strategy_registry; });
  cls.def_property_readonly("_analyzer_registry", [](Rt& rt) { return rt.analyzer_registry; });
  cls.def_property_readonly("_history", [](Rt& rt) { return rt.history; });
  cls.def_property_readonly("_policies", [](Rt& rt) { return rt.policies; });
  cls.def_property_readonly("_pipeline", [](Rt& rt) { return rt.pipeline; });
  cls.def_property_readonly("_observability", [](Rt& rt) { return rt.observability; });
  qo::py::DefAsync(cls, "reflect", &runtime::Reflect, "self, request",
                   "The ReflectionResult of `request` (COMPLETED, FAILED, or CANCELLED when the policy manager\n"
                   "refuses). Only a cancellation, or an error of a collaborator, is raised.");
  // Bound as a plain function, since the call returns an async iterator to loop over and not
  // something to await.
  qo::py::DefFunction(cls, "reflect_stream",
                      qo::py::MakeFast("reflect_stream",
                                       [](py::object self, py::object request) {
                                         return runtime::ReflectStream(std::move(self), std::move(request));
                                       }),
                      "self, request",
                      "An async iterator yielding one ReflectionChunk \"reflection.completed\" with the result's id, "
                      "status and summary.");
  // The template arguments choose the fields these reads use: the registry for get_reflection and
  // the observability for the metrics.
  qo::mod::runtime::assessment::BindFacadeReads<Rt, &Rt::reflection_registry, &Rt::observability>(cls, runtime::kTexts);
  // The defaults exist only in this signature text; the C++ function takes all its arguments
  // explicitly.
  qo::py::DefFunction(cls, "list_reflections", qo::py::MakeFast("list_reflections", &runtime::ListReflections),
                      "self, execution_id=None, reflection_type=None, limit=100",
                      "Without execution_id: the first `limit` stored results (reflection_type does not apply). With\n"
                      "one: the history's results of that execution, of `reflection_type` (a ReflectionType value;\n"
                      "None or \"\" for all), at most `limit`.");
  cls.def(
      "_register_defaults", [](Rt& rt) { runtime::RegisterDefaults(rt); },
      "Registers the single-pass strategy and the six default analyzers (the constructor calls it).");
  m.attr("__all__") = py::list(py::make_tuple("ReflectionRuntime"));
}

}  // namespace qo::modules
