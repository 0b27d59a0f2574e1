// quarlo.runtime.evaluation.pipeline.pipeline: EvaluationPipeline, which carries out one evaluation.
#include "quarlo/runtime/evaluation/pipeline/pipeline.hpp"
#include "bridge/await_method.hpp"

#include <string>

#include "bridge/names.hpp"
#include "bridge/numbers.hpp"
#include "bridge/owned_items.hpp"
#include "lib/evaluation/sum.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/runtime/evaluation/types/models.hpp"

namespace qo::mod::runtime::evaluation::pipeline {
namespace {

using qo::py::ImportName;
using qo::py::Imported;

// Empty because a run keeps its state in Execute's coroutine frame. One instance can therefore
// serve overlapping evaluations.
struct Pipeline {};

// mapping[key] when the key is present, else null (a dict without Python calls).
py::object Lookup(py::handle mapping, py::handle key) {
  // Dict subclasses take this branch too, so an overridden __getitem__ or __missing__ is not
  // consulted for them.
  if (PyDict_Check(mapping.ptr())) {
    // Null alone means the key is absent; null with an exception set means that hashing or
    // comparing the key failed.
    PyObject* found = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
    if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
    // The reference found is borrowed, so it is taken up as an owned one. Borrowing null gives the
    // empty object that callers test for.
    return py::reinterpret_borrow<py::object>(found);
  }
  // Membership is tested first so that an absent key does not raise KeyError.
  int has = PySequence_Contains(mapping.ptr(), key.ptr());
  if (has < 0) throw py::error_already_set();
  if (has == 0) return py::object();
  return mapping[key];
}

// execution_result.output, an empty or absent output taken as an empty mapping.
py::object OutputOf(py::handle execution_result) {
  static PyObject* const kOutput = qo::py::Name("output");
  py::object output = qo::py::AttrOr(execution_result, kOutput, py::none());
  // None, empty text and an empty dict all become a new empty dict, so the lookups that follow
  // simply find no key.
  if (!qo::py::Truthy(output)) return py::dict();
  return output;
}

// Text is passed through as the same object; anything else is converted by its __str__, which may
// raise.
py::object TextForm(py::handle value) {
  if (PyUnicode_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
  return py::str(value);
}

// Prefers output["response"] and falls back to output["answer"]. Gives None when neither holds a
// truthy value, so the context then carries no response.
py::object BuildResponseContext(py::handle execution_result) {
  static py::handle response = py::str("response").release();
  static py::handle answer = py::str("answer").release();
  py::object output = OutputOf(execution_result);
  py::object candidate = Lookup(output, response);
  // The fallback depends on the key being absent, not on its value: a present but empty "response"
  // ends in None even when "answer" has text.
  if (!candidate) candidate = Lookup(output, answer);
  if (!candidate || !qo::py::Truthy(candidate)) return py::none();
  return types::models::NewResponseContext(TextForm(candidate));
}

// Brings mixed elements into one form, a list of dicts. With contexts of ["a", {"content": "b"}]
// the first becomes {"content": "a"} and the second is kept as it is.
py::object BuildKnowledgeContext(py::handle execution_result) {
  static py::handle contexts = py::str("contexts").release();
  static py::handle content = py::str("content").release();
  py::object output = OutputOf(execution_result);
  py::object raw = Lookup(output, contexts);
  if (!raw || !qo::py::Truthy(raw)) return py::none();
  py::list results;
  for (py::handle element : py::iter(raw)) {
    // A dict is appended by reference, with its other keys intact, so later readers see the very
    // object from the run's output.
    if (PyDict_Check(element.ptr())) {
      results.append(element);
    } else {
      py::dict entry;
      entry[content] = TextForm(element);
      results.append(entry);
    }
  }
  return types::models::NewKnowledgeContext(results);
}

// Maps a number to a quality category through descending inclusive bounds: 0.7 is GOOD and 0.69 is
// AVERAGE. The order of the tests matters, since the first bound reached decides.
py::object Categorize(py::handle score) {
  py::handle cls = Imported(ImportName::kEvaluationQualityCategory);
  double value = 0.0;
  bool number = false;
  if (PyFloat_Check(score.ptr())) {
    value = PyFloat_AS_DOUBLE(score.ptr());
    number = true;
  } else if (PyLong_Check(score.ptr())) {
    // Bools are ints in Python and come this way, so True is read as 1.0. An int too large for a
    // double raises OverflowError.
    value = PyLong_AsDouble(score.ptr());  // own number: an int's real value
    if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    number = true;
  }
  // The starting value covers whatever no bound claims: a number below 0.3, a NaN, for which each
  // comparison is false, and a score that is not a number.
  const char* member = "CRITICAL";
  if (number) {
    if (value >= 0.9) {
      member = "EXCELLENT";
    } else if (value >= 0.7) {
      member = "GOOD";
    } else if (value >= 0.5) {
      member = "AVERAGE";
    } else if (value >= 0.3) {
      member = "POOR";
    }
  }
  return cls.attr(member);
}

constexpr char kLogger[] = "quarlo.runtime.evaluation.pipeline.pipeline";

// The FAILED result: the request's ids, the duration and every other field at its default.
py::object FailedResult(py::handle execution_id, py::handle evaluation_type, double start) {
  py::handle status = qo::py::Once([&] { return py::object(Imported(ImportName::kEvaluationStatus).attr("FAILED")); });
  // The time spent until the failure is still reported, with 0 for both the evaluators run and the
  // scores.
  py::object metrics = types::models::NewMetrics(qo::telemetry::ElapsedMs(start), 0, 0);
  // The two null objects hold the places where a completed run passes its scores and its quality
  // assessment.
  return types::models::NewResult(py::reinterpret_borrow<py::object>(execution_id),
                                  py::reinterpret_borrow<py::object>(evaluation_type),
                                  py::reinterpret_borrow<py::object>(status), py::object(), 0.0, py::object(),
                                  metrics);
}

// The request's field, or None when it cannot be read (the failed result still names what it can).
py::object FieldOrNone(py::handle request, const char* name) {
  PyObject* value = PyObject_GetAttrString(request.ptr(), name);
  if (value == nullptr) {
    // The error has to be cleared before returning, or the pending exception would surface in a
    // later, unrelated Python call.
    PyErr_Clear();
    return py::none();
  }
  return py::reinterpret_steal<py::object>(value);
}

}  // namespace

// Builds the context, awaits the strategy, then reduces its records to one overall score. The
// parameters are taken by value because a coroutine's frame keeps copies of them, so they stay
// alive while the strategy is suspended.
qo::py::Task<py::object> Execute(py::object request, py::object strategy, py::object evaluators) {
  static PyObject* const kExecute = qo::py::Name("execute");
  static PyObject* const kMetricName = qo::py::Name("metric_name");
  static PyObject* const kNormalized = qo::py::Name("normalized_score");
  // Looked up before the try block, so a failure to load the status enum reaches the caller and is
  // not reported as a failed evaluation.
  py::handle completed = qo::py::Once([&] {
    return py::object(Imported(ImportName::kEvaluationStatus).attr("COMPLETED"));
  });
  double start = qo::telemetry::MonotonicSeconds();
  // Filled by a catch block and used afterwards, because C++ does not allow co_await or other
  // suspension inside a handler and the shared failure path needs it for the log.
  py::object cause;
  try {
    py::object execution_id = qo::py::Attr(request, "execution_id");
    py::object execution_result = qo::py::Attr(request, "execution_result");
    py::object evaluation_type = qo::py::Attr(request, "evaluation_type");
    py::object objective = qo::py::Attr(request, "objective");
    // Both builders read the same output independently; either may give None, and the context is
    // still built with that None.
    py::object response_context = BuildResponseContext(execution_result);
    py::object knowledge_context = BuildKnowledgeContext(execution_result);
    py::object context = types::models::NewContext(execution_id, execution_result, evaluation_type, objective,
                                                   response_context, knowledge_context);
    // The one point where this coroutine waits. The evaluators are handed to the strategy as they
    // are; the pipeline never calls them itself.
    py::object all_scores = co_await qo::py::AwaitMethod(strategy, kExecute, context, evaluators);

    py::dict scores;
    Py_ssize_t count = 0;
    for (py::handle record : py::iter(all_scores)) {
      py::object name = qo::py::Attr(record, kMetricName);
      py::object normalized = qo::py::Attr(record, kNormalized);
      // A repeated metric name overwrites the earlier score, while `count` still rises. Records
      // accuracy 0.4, accuracy 0.6 and speed 1.0 leave two entries but a count of 3.
      if (PyDict_SetItem(scores.ptr(), name.ptr(), normalized.ptr()) < 0) throw py::error_already_set();
      ++count;
    }
    // Compensated addition limits the rounding error that a plain running sum would gather over
    // many scores.
    qo::evaluation::CompensatedSum sum;
    // Owned values: a score's __float__ may change the dict.
    for (const auto& [key, value_ref] : qo::py::DictPairs(scores)) {
      PyObject* value = value_ref.ptr();
      // Exact floats are read directly; other values go through ReadNumber. The dict keeps the
      // strategy's original objects, and only the mean is converted.
      sum.Add(PyFloat_CheckExact(value) ? PyFloat_AS_DOUBLE(value)
                                        : *qo::py::ReadNumber(value, "metric normalized_score", qo::py::kAsReal));
    }
    // Divides by distinct names, not by records: the scores accuracy 0.6 and speed 1.0 from above
    // give 1.6 / 2 = 0.8, which is GOOD.
    Py_ssize_t distinct = PyDict_GET_SIZE(scores.ptr());
    // A strategy that returns no records gives 0.0 and so the category CRITICAL, yet the result is
    // still COMPLETED.
    double overall = distinct == 0 ? 0.0 : sum.Result() / static_cast<double>(distinct);
    py::float_ overall_value(overall);
    py::object category = Categorize(overall_value);
    // The 0.5 is a constant passed whatever the scores are. The text uses the record count, so
    // repeated names are included in it.
    py::object assessment = types::models::NewQualityAssessment(
        category, overall, 0.5, py::str("Based on " + std::to_string(count) + " scores"));
    // Taken after the scoring, so evaluators without a length, such as a generator, turn an
    // already scored run into a FAILED one.
    Py_ssize_t evaluators_run = PyObject_Length(evaluators.ptr());
    if (evaluators_run < 0) throw py::error_already_set();
    // Read after the reduction, so the duration covers the context building, the strategy and the
    // averaging, but not the creation of the result.
    double duration_ms = qo::telemetry::ElapsedMs(start);
    py::object metrics = types::models::NewMetrics(duration_ms, evaluators_run, count);
    co_return types::models::NewResult(execution_id, evaluation_type, py::reinterpret_borrow<py::object>(completed),
                                       scores, overall, assessment, metrics);
  } catch (py::error_already_set& e) {
    // Python exceptions that are not ordinary, a cancellation among them, have to go on to the
    // caller; turning one into a FAILED result would swallow the cancellation.
    if (!qo::py::IsOrdinary(e)) throw;
    cause = e.value();
  } catch (...) {
    // Handles what is not a Python error, such as a C++ exception. This call rethrows what must
    // not be absorbed; for the rest the log gets a fixed text in place of an exception object.
    qo::py::RethrowUnlessOrdinary();
    cause = py::str("an internal error");
  }
  // The failure is data: the result says FAILED and keeps no trace of the cause, which goes to the
  // DEBUG log alone.
  py::object execution_id = FieldOrNone(request, "execution_id");
  // The ids are read again because the locals of the try block are gone, and because reading them
  // may have been the very step that failed.
  py::object evaluation_type = FieldOrNone(request, "evaluation_type");
  // Level 10 is DEBUG in Python's logging. Asking first spares the %r formatting of the id and the
  // cause when nobody would see the message.
  if (qo::py::Truthy(qo::py::HostLogger(kLogger).attr("isEnabledFor")(10))) {
    qo::py::LogDebug(kLogger, "Evaluation of execution %r failed: %r", execution_id, cause);
  }
  co_return FailedResult(execution_id, evaluation_type, start);
}

namespace {

// Adapts the free coroutine to a Python method. `self` is accepted for the method signature and
// otherwise ignored, as the class holds no state.
qo::py::Task<py::object> ExecuteMethod(py::object self, py::object request, py::object strategy,
                                       py::object evaluators) {
  (void)self;
  // The task sits in a named local so that it outlives the suspension and its result can be taken
  // afterwards.
  qo::py::Task<py::object> run = Execute(std::move(request), std::move(strategy), std::move(evaluators));
  py::object result = co_await run;
  co_return result;
}

}  // namespace

}  // namespace qo::mod::runtime::evaluation::pipeline

namespace qo::modules {

void BindRuntimeEvaluationPipelinePipeline(py::module_& m) {
  namespace pipeline = qo::mod::runtime::evaluation::pipeline;
  m.doc() = "EvaluationPipeline: carries out one evaluation, from request to EvaluationResult.";
  py::class_<pipeline::Pipeline> cls(
      m, "EvaluationPipeline",
      "Carries out one evaluation: builds the EvaluationContext of a request (with a response context from\n"
      "output[\"response\"] or output[\"answer\"] and a knowledge context from output[\"contexts\"]), awaits the\n"
      "strategy, maps each metric name to its last normalized score, takes their mean as the overall score and\n"
      "its quality category, and times the run. Any error of the evaluation itself gives a FAILED result (the\n"
      "cause goes to the DEBUG log only); a cancellation passes through. Holds no state.");
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "A pipeline; one serves every evaluation.");
  qo::py::DefAsync(cls, "execute", &pipeline::ExecuteMethod, "self, request, strategy, evaluators",
                   "The EvaluationResult of `request` scored by `strategy` over `evaluators` (COMPLETED or FAILED;\n"
                   "its evaluation_id is left empty).");
  // The three steps are bound as static methods over the same functions that Execute uses, so
  // Python code can run one without an instance and gets identical results.
  cls.def_static("_build_response_context", [](py::object r) { return pipeline::BuildResponseContext(r); },
                 py::arg("execution_result"), "The ResponseContext of a run's output, or None.");
  cls.def_static("_build_knowledge_context", [](py::object r) { return pipeline::BuildKnowledgeContext(r); },
                 py::arg("execution_result"), "The KnowledgeContext of a run's output[\"contexts\"], or None.");
  cls.def_static("_categorize", [](py::object score) { return pipeline::Categorize(score); }, py::arg("score"),
                 "The QualityCategory of an overall score (inclusive bounds 0.9, 0.7, 0.5, 0.3; CRITICAL below and for\n"
                 "anything that is not a number).");
  // The underscore helpers are members of the class, so the class is the one name the module has
  // to export.
  m.attr("__all__") = py::list(py::make_tuple("EvaluationPipeline"));
}

}  // namespace qo::modules
