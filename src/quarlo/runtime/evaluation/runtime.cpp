// quarlo.runtime.evaluation.runtime: EvaluationRuntime, the entry point of the evaluation runtime.
#include <climits>
#include <string>

#include "bridge/names.hpp"
#include "quarlo/errors/base.hpp"
#include "quarlo/runtime/assessment/facade.hpp"
#include "quarlo/runtime/evaluation/observability.hpp"
#include "quarlo/runtime/evaluation/pipeline/pipeline.hpp"
#include "quarlo/runtime/evaluation/types/models.hpp"

namespace qo::mod::runtime::evaluation::runtime {
namespace py = pybind11;
using qo::py::ImportName;
using qo::py::Imported;

// Takes an evaluation from request to recorded result. Make gathers the collaborators, creates the
// absent ones and registers the defaults. Evaluate picks a strategy, asks the policy manager,
// counts the start, awaits the pipeline and records the outcome; EvaluateStream wraps that result
// in one chunk, and ListEvaluations reads from the registry or the history. State lives in the
// Python objects held here, so facades given the same collaborators share it. After Started(), a
// run has to end in RecordFinished or Abandoned().
struct Runtime {
  // Each member is also listed in GcMembers at the binding; a new Python member belongs there too,
  // or the cycle collector cannot see through it. Collaborators are reached by attribute name, so
  // a replacement needs only the methods called on it.
  py::object evaluation_registry, strategy_registry, evaluator_registry, history, policies, judge_provider,
      pipeline, observability;
};

using assessment::OrNew;

// Used in two places: RecordFinished takes it after a run, and BindFacadeReads takes it at binding
// time. `record` must be the name of a method of the policy manager;
// InMemoryEvaluationPolicyManager binds its recording method under the same text.
constexpr assessment::FacadeTexts kTexts = {
    .id_attr = "evaluation_id",
    .record = "record_evaluation",
    .register_with_id = true,
    .get_name = "get_evaluation",
    .get_arg = "evaluation_id",
    .get_doc = "The result registered under `evaluation_id`, or None.",
    .metrics_doc = "The observability counters: active_evaluations, total_evaluations, success_count, failed_count.",
};

// Registers the rule-based strategy and the default evaluators (the judges only with a provider).
void RegisterDefaults(Runtime& rt) {
  static PyObject* const kRegister = qo::py::Name("register");
  static PyObject* const kName = qo::py::Name("name");
  // The name must equal the fallback text in PickStrategy, which serves requests that name no
  // strategy. In a passed-in InMemoryStrategyRegistry, an item already stored under it is
  // replaced.
  qo::py::Attr(rt.strategy_registry, kRegister)(py::str("rule_based"),
                                                 Imported(ImportName::kEvaluationRuleBasedStrategy)());
  // The nine are built before the first is registered, so a constructor that raises leaves the
  // evaluator registry as it was.
  std::vector<py::object> evaluators;
  // This order is the order of registration, and so the order in which a fresh in-memory registry
  // lists them for each run.
  for (ImportName cls : {ImportName::kEvaluationGoalEvaluator, ImportName::kEvaluationResponseEvaluator,
                         ImportName::kEvaluationPlanEvaluator, ImportName::kEvaluationWorkflowEvaluator,
                         ImportName::kEvaluationToolResultEvaluator, ImportName::kEvaluationMemoryQualityEvaluator,
                         ImportName::kEvaluationKnowledgeQualityEvaluator,
                         ImportName::kEvaluationHumanFeedbackEvaluator, ImportName::kEvaluationAutomaticEvaluator}) {
    evaluators.push_back(Imported(cls)());
  }
  py::object register_evaluator = qo::py::Attr(rt.evaluator_registry, kRegister);
  // The key is the evaluator's own `name`, so two with the same name would share one entry, the
  // later taking the place of the earlier.
  for (const py::object& evaluator : evaluators) register_evaluator(qo::py::Attr(evaluator, kName), evaluator);
  // With a provider there are eleven registrations instead of nine. Both judges are built before
  // either is registered, for the same reason as above.
  if (!rt.judge_provider.is_none()) {
    py::object faithfulness = Imported(ImportName::kEvaluationFaithfulnessEvaluator)(rt.judge_provider);
    py::object relevance = Imported(ImportName::kEvaluationContextRelevanceEvaluator)(rt.judge_provider);
    register_evaluator(qo::py::Attr(faithfulness, kName), faithfulness);
    register_evaluator(qo::py::Attr(relevance, kName), relevance);
  }
}

// Builds the facade in two stages, first the members and then the defaults. A constructor or
// registration that raises lets the error out, and no Runtime is returned.
Runtime Make(py::object evaluation_registry, py::object strategy_registry, py::object evaluator_registry,
             py::object history_manager, py::object policy_manager, py::object judge_provider) {
  Runtime rt;
  rt.evaluation_registry = OrNew(std::move(evaluation_registry), ImportName::kEvaluationRegistry);
  rt.strategy_registry = OrNew(std::move(strategy_registry), ImportName::kEvaluationStrategyRegistry);
  rt.evaluator_registry = OrNew(std::move(evaluator_registry), ImportName::kEvaluationEvaluatorRegistry);
  rt.history = OrNew(std::move(history_manager), ImportName::kEvaluationHistoryManager);
  rt.policies = OrNew(std::move(policy_manager), ImportName::kEvaluationPolicyManager);
  // Has no substitute: None stays None, and RegisterDefaults reads it as a sign to leave the
  // judges out.
  rt.judge_provider = std::move(judge_provider);
  // The pipeline and the observability are not parameters but are created here, so facades sharing
  // registries still count their runs separately.
  rt.pipeline = Imported(ImportName::kEvaluationPipeline)();
  rt.observability = Imported(ImportName::kEvaluationObservability)();
  // Comes last because it reads both registries and the judge provider from the finished struct.
  RegisterDefaults(rt);
  return rt;
}

// The strategy a request names (a non-empty text), or the rule-based one. A name nothing is
// registered under is refused, naming it and the registered strategies: running another strategy
// in its place would report scores the caller did not ask for as if they were its own.
py::object PickStrategy(const Runtime& rt, py::handle request) {
  static PyObject* const kStrategy = qo::py::Name("strategy");
  static PyObject* const kGet = qo::py::Name("get");
  static PyObject* const kListNames = qo::py::Name("list_names");
  // Released so that the static keeps its reference for the life of the process and runs no
  // destructor after the interpreter has gone.
  static py::handle fallback = py::str("rule_based").release();
  py::object name = qo::py::Attr(request, kStrategy);
  // None, "" and values that are not text, such as 5, all count as naming no strategy and lead to
  // the fallback.
  bool named = PyUnicode_Check(name.ptr()) && PyUnicode_GET_LENGTH(name.ptr()) > 0;
  py::object get = qo::py::Attr(rt.strategy_registry, kGet);
  if (!named) return get(fallback);
  py::object strategy = get(name);
  if (!strategy.is_none()) return strategy;
  // Copies the names into a new list, so the sort below cannot reorder a list that a custom
  // registry might still hold.
  py::list registered = qo::py::Steal<py::list>(
      PySequence_List(py::object(qo::py::Attr(rt.strategy_registry, kListNames)()).ptr()));
  // Sorting makes the message independent of registration order. Names that cannot be ordered
  // against each other, such as text and numbers, raise here instead.
  if (PyList_Sort(registered.ptr()) != 0) throw py::error_already_set();
  // Python's own format runs here, so {!r} quotes and escapes the name: 'fast' against a registry
  // with only the default reads "Unknown evaluation strategy 'fast'; the registered strategies are
  // ['rule_based']". The details carry the same name and list for callers that do not parse text.
  py::object error = Imported(ImportName::kEvaluationStrategyError)(
      py::str("Unknown evaluation strategy {!r}; the registered strategies are {}").attr("format")(name, registered),
      py::arg("code") = "EVALUATION_STRATEGY_NOT_FOUND",
      py::arg("details") = qo::mod::errors::Details("strategy", name, "registered", registered));
  // Control leaves by the exception, which is why no return follows.
  qo::py::ThrowException(error);
}

// Answers a refused execution without running or recording anything: the result carries the
// request's execution id and type and the CANCELLED status. Null objects are passed where there is
// nothing to hand over.
py::object CancelledResult(py::handle execution_id, py::handle evaluation_type) {
  py::handle cancelled = qo::py::Once([&] {
    return py::object(Imported(ImportName::kEvaluationStatus).attr("CANCELLED"));
  });
  // Borrowing takes a new reference for each argument, so the caller's handles stay valid and
  // owned as before.
  return types::models::NewResult(py::reinterpret_borrow<py::object>(execution_id),
                                  py::reinterpret_borrow<py::object>(evaluation_type),
                                  py::reinterpret_borrow<py::object>(cancelled), py::object(), 0.0, py::object(),
                                  py::object());
}

// Both parameters are taken by value, so the coroutine frame owns them while it is suspended;
// references could outlive the caller's objects.
qo::py::Task<py::object> Evaluate(py::object self, py::object request) {
  static PyObject* const kExecutionId = qo::py::Name("execution_id");
  static PyObject* const kType = qo::py::Name("evaluation_type");
  static PyObject* const kShould = qo::py::Name("should_evaluate");
  static PyObject* const kAll = qo::py::Name("all");
  // Points into the object behind `self`, and stays valid across the suspension because the frame
  // holds `self`.
  Runtime& rt = qo::py::Self<Runtime>(self);
  py::object execution_id = qo::py::Attr(request, kExecutionId);
  // A strategy nothing answers to is refused before anything is counted or kept.
  py::object strategy = PickStrategy(rt, request);
  // Asked before Started(), so a refused run leaves the counters, the registry and the history
  // untouched. The answer is judged by Python truth, which lets a custom manager return something
  // other than a bool.
  if (!qo::py::Truthy(qo::py::Attr(rt.policies, kShould)(execution_id))) {
    co_return CancelledResult(execution_id, qo::py::Attr(request, kType));
  }
  // This extra reference keeps the observability object alive for as long as `counters` points
  // into it, including while the strategy is suspended.
  py::object observability = rt.observability;
  observability::Counters& counters = observability::Of(observability);
  // Counts the run as active before the first suspension, so metrics read by other tasks meanwhile
  // include it.
  counters.Started();
  // Declared outside the try because the recording below needs it after the block has ended.
  py::object result;
  try {
    // The in-memory registry returns a new list here, so evaluators registered while the strategy
    // is suspended join later runs and not this one.
    py::object evaluators = qo::py::Attr(rt.evaluator_registry, kAll)();
    qo::py::Task<py::object> run = pipeline::Execute(request, std::move(strategy), std::move(evaluators));
    // The only suspension point of the function. A strategy's ordinary exception comes back as a
    // FAILED result and does not raise here.
    result = co_await run;
  } catch (...) {
    // The evaluation ends without a result (a cancellation, or a collaborator's error): it is no
    // longer running, and nothing else is recorded.
    counters.Abandoned();
    // Passing the error on lets a cancellation reach the awaiting task; without it the code below
    // would try to record an empty result.
    throw;
  }
  // Reached for COMPLETED and FAILED results alike. The pipeline leaves the evaluation id empty,
  // so this has to run before the result is returned. Nothing here awaits, so no other task on the
  // event loop runs between the single records.
  assessment::RecordFinished(kTexts, counters, result, execution_id, rt.policies, rt.evaluation_registry, rt.history);
  co_return result;
}

// Runs the whole evaluation before yielding, so there is no partial progress to observe, and an
// error of Evaluate surfaces while the consumer waits for the chunk. A refused request also yields
// "evaluation.completed"; its CANCELLED status tells the two apart.
qo::py::AsyncGenerator<py::object> EvaluateStream(py::object self, py::object request) {
  // Ownership of both arguments moves into the inner task, so neither may be used here afterwards.
  qo::py::Task<py::object> run = Evaluate(std::move(self), std::move(request));
  py::object result = co_await run;
  py::object chunk = Imported(ImportName::kEvaluationChunk)(py::str("evaluation.completed"),
                                                            qo::py::Attr(result, "evaluation_id"),
                                                            qo::py::Attr(result, "status"));
  co_yield chunk;
}

// Chooses between two sources: the evaluation registry when no execution is given, the history
// otherwise.
py::object ListEvaluations(py::object self, py::object execution_id, py::object evaluation_type, py::object limit) {
  // With LLONG_MIN as the lower bound, a negative limit is not refused for being too small.
  qo::py::CheckCount(limit, "limit", LLONG_MIN);  // whichever branch answers
  Runtime& rt = qo::py::Self<Runtime>(self);
  if (execution_id.is_none()) return qo::py::Attr(rt.evaluation_registry, "all")();
  py::object type_filter = py::none();
  // Empty text means no filter, the same as None. Other values go through a call of
  // EvaluationType, so the history receives a member of that type and not the raw text.
  bool empty_text = PyUnicode_Check(evaluation_type.ptr()) && PyUnicode_GET_LENGTH(evaluation_type.ptr()) == 0;
  if (!evaluation_type.is_none() && !empty_text) {
    type_filter = Imported(ImportName::kEvaluationType)(evaluation_type);
  }
  // The limit is handed over as given; applying it, and filtering by type, is the history's part.
  return qo::py::Attr(rt.history, "list_by_execution")(execution_id, type_filter, limit);
}

}  // namespace qo::mod::runtime::evaluation::runtime

namespace qo::modules {

void BindRuntimeEvaluationRuntime(py::module_& m) {
  namespace runtime = qo::mod::runtime::evaluation::runtime;
  using Rt = runtime::Runtime;
  m.doc() =
      "EvaluationRuntime: the entry point of the evaluation runtime.\n\n"
      "    runtime = EvaluationRuntime()\n"
      "    result = await runtime.evaluate(EvaluationRequest(execution_id=\"run-1\", evaluation_type=EvaluationType.GOAL))\n";
  py::class_<Rt> cls(
      m, "EvaluationRuntime",
      "Evaluates finished executions. Admits each request through the policy manager (a refused one returns\n"
      "a CANCELLED result kept nowhere), runs the strategy the request names (\"rule_based\" when it names none;\n"
      "an unregistered name raises EvaluationStrategyError \"EVALUATION_STRATEGY_NOT_FOUND\" naming the\n"
      "registered strategies) over every registered evaluator through the pipeline, gives the result a fresh\n"
      "evaluation_id and records it in the evaluation registry, the history, the policy manager and the\n"
      "observability. Registries and managers passed in are shared, not copied; the facade registers the\n"
      "rule-based strategy and the nine default evaluators in them (plus the faithfulness and\n"
      "context-relevance judges when a judge_provider is given).\n\n"
      "Everything lives in process memory: the evaluation registry and the history keep every completed\n"
      "result for the facade's life (pass your own and clear them when you need bounds). Nothing is kept per\n"
      "tenant: one facade serves whoever holds it. An evaluation suspends only while its strategy runs; the\n"
      "bookkeeping is synchronous.\n\n"
      "The run's answer is read from execution_result.output[\"response\"] (else output[\"answer\"]) and its\n"
      "passages from output[\"contexts\"]; the response evaluators and the judges run on those only.",
      qo::py::GcMembers<Rt, &Rt::evaluation_registry, &Rt::strategy_registry, &Rt::evaluator_registry, &Rt::history,
                        &Rt::policies, &Rt::judge_provider, &Rt::pipeline, &Rt::observability>());
  // The factory's arguments all default to None, so EvaluationRuntime() works alone. Names and
  // order here, in Make and in the signature text below must stay in step.
  cls.def(py::init(&runtime::Make), py::arg("evaluation_registry") = py::none(), py::arg("strategy_registry") = py::none(),
          py::arg("evaluator_registry") = py::none(), py::arg("history_manager") = py::none(),
          py::arg("policy_manager") = py::none(), py::arg("judge_provider") = py::none());
  qo::py::PythonInit(cls,
                     "evaluation_registry=None, strategy_registry=None, evaluator_registry=None, "
                     "history_manager=None, policy_manager=None, judge_provider=None",
                     "A facade over the given collaborators (new in-memory ones for those that are None).");
  // These getters hand out the held objects themselves: Python code cannot assign a different
  // collaborator through them, but changes made to one are seen by the next evaluation.
  cls.def_property_readonly("_evaluation_registry", [](Rt& rt) { return rt.evaluation_registry; });
  cls.def_property_readonly("_strategy_registry", [](Rt& rt) { return rt.strategy_registry; });
  cls.def_property_readonly("_evaluator_registry", [](Rt& rt) { return rt.evaluator_registry; });
  cls.def_property_readonly("_history", [](Rt& rt) { return rt.history; });
  cls.def_property_readonly("_policies", [](Rt& rt) { return rt.policies; });
  cls.def_property_readonly("_judge_provider", [](Rt& rt) { return rt.judge_provider; });
  cls.def_property_readonly("_pipeline", [](Rt& rt) { return rt.pipeline; });
  cls.def_property_readonly("_observability", [](Rt& rt) { return rt.observability; });
  // Bound as async because the strategy may suspend it; the caller must await the result.
  qo::py::DefAsync(cls, "evaluate", &runtime::Evaluate, "self, request",
                   "The EvaluationResult of `request` (COMPLETED, FAILED, or CANCELLED when the policy manager\n"
                   "refuses the execution). Only a cancellation, or an error of a collaborator, is raised.");
  // Bound as a plain function: the call itself returns the async iterator, and only iterating it
  // needs an await.
  qo::py::DefFunction(cls, "evaluate_stream",
                      qo::py::MakeFast("evaluate_stream",
                                       [](py::object self, py::object request) {
                                         return runtime::EvaluateStream(std::move(self), std::move(request));
                                       }),
                      "self, request",
                      "An async iterator yielding one EvaluationChunk \"evaluation.completed\" with the result's id and "
                      "status.");
  // The defaults, including the limit of 100, stand in this signature text; ListEvaluations itself
  // declares none.
  qo::py::DefFunction(cls, "list_evaluations", qo::py::MakeFast("list_evaluations", &runtime::ListEvaluations),
                      "self, execution_id=None, evaluation_type=None, limit=100",
                      "Without execution_id: every completed result, oldest first (evaluation_type and limit do not\n"
                      "apply). With one: the history's results of that execution, of `evaluation_type` (an\n"
                      "EvaluationType value; None or \"\" for all), at most `limit`.");
  // Adds the shared read methods, such as get_evaluation, worded by the same texts. The member
  // pointers tell the template which registry and which counters to read.
  qo::mod::runtime::assessment::BindFacadeReads<Rt, &Rt::evaluation_registry, &Rt::observability>(cls, runtime::kTexts);
  m.attr("__all__") = py::list(py::make_tuple("EvaluationRuntime"));
}

}  // namespace qo::modules
