// quarlo.runtime.reflection.pipeline.pipeline: ReflectionPipeline, which runs one reflection.
#include "quarlo/runtime/reflection/pipeline/pipeline.hpp"
#include "bridge/await_method.hpp"
#include "bridge/numbers.hpp"

#include <cmath>
#include <string>

#include "bridge/names.hpp"
#include "lib/evaluation/format.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/runtime/reflection/types/models.hpp"

namespace qo::mod::runtime::reflection::pipeline {
namespace {

using qo::py::ImportName;
using qo::py::Imported;


// Runs a reflection as a fixed chain of awaited steps in which each result feeds the later ones.
// This struct holds the four collaborators, while the strategy and the analyzers arrive with each
// call. Execute drives the chain, times it and hands the values to NewMetrics, Summary and
// NewResult. An ordinary error leaves the chain and is turned into a failed result, so callers
// mostly inspect a status and do not catch exceptions.
struct Pipeline {
  // Not None after construction, because the constructor passes each one through OrNew. Python
  // code can read them but not replace them.
  py::object context_manager, issue_detector, improvement_generator, confidence_calculator;
};

// Only None asks for a default, so a collaborator that happens to be falsy is kept. The default
// class is looked up and called only when it is needed.
py::object OrNew(py::object given, ImportName cls) { return given.is_none() ? Imported(cls)() : given; }

// Builds the one-line text of a completed run: 2 issues, 1 improvement and -0.25 give "Found 2
// issue(s); 1 improvement(s); confidence -0.25".
std::string Summary(Py_ssize_t issues, Py_ssize_t improvements, double confidence) {
  std::string third;
  // The plus sign is added by hand, since only a negative number brings its own. The test uses the
  // unrounded value, so 0.001 reads "confidence +0.00" and not "unchanged".
  if (confidence > 0.0) {
    third = "confidence +" + qo::evaluation::FixedText(confidence, 2);
  } else if (confidence < 0.0) {
    third = "confidence " + qo::evaluation::FixedText(confidence, 2);
  } else {
    // Reached by zero and also by NaN, for which both comparisons are false.
    third = "confidence unchanged";
  }
  return "Found " + std::to_string(issues) + " issue(s); " + std::to_string(improvements) + " improvement(s); " + third;
}

// Calls len() and turns its -1 into the pending Python exception, so an object without a length
// fails here and not as a negative count.
Py_ssize_t Length(py::handle obj) {
  Py_ssize_t n = PyObject_Length(obj.ptr());
  if (n < 0) throw py::error_already_set();
  return n;
}

// A confidence as float() reads a number (a bool 0 or 1, NaN kept); text and None refused.
double AsDouble(py::handle value) {
  return *qo::py::ReadNumber(value, "confidence adjustment", qo::py::kAsReal);
}

// Gives Python the same text that Execute puts into a result, but from the collections themselves
// and not from ready counts.
py::object BuildSummary(py::handle issues, py::handle improvements, py::handle confidence) {
  return py::str(Summary(Length(issues), Length(improvements), AsDouble(confidence)));
}

// Used only for the failure result, where the request may itself be the cause of the error; a
// missing attribute becomes None so that a result can still be built.
py::object FieldOrNone(py::handle request, const char* name) {
  PyObject* value = PyObject_GetAttrString(request.ptr(), name);
  if (value == nullptr) {
    // The exception must be cleared before returning, as calling on into Python with one pending
    // breaks the rules of the C API.
    PyErr_Clear();
    return py::none();
  }
  // The attribute lookup returned a new reference, which the object takes over.
  return py::reinterpret_steal<py::object>(value);
}

}  // namespace

namespace models = qo::mod::runtime::reflection::types::models;

// A new ReflectionMetrics (its ResourceUsage's duration is `usage_ms`).
py::object NewMetrics(double duration_ms, Py_ssize_t analyzers, Py_ssize_t issues, Py_ssize_t improvements,
                      double confidence_after, double usage_ms) {
  // Only the duration is measured; the other two usage fields are fixed at zero.
  py::object usage = qo::py::NewInstance(models::ResourceUsage{py::int_(0), py::float_(0.0), py::float_(usage_ms)});
  // The values are given by position, so they must follow the field order of ReflectionMetrics.
  // The fixed 1.0 is the baseline that confidence_after is set against: an adjustment of -0.25
  // arrives here as 0.75.
  return qo::py::NewInstance(models::ReflectionMetrics{py::float_(duration_ms), py::int_(analyzers), py::int_(issues),
                                                  py::int_(improvements), py::float_(1.0),
                                                  py::float_(confidence_after), std::move(usage), {}});
}

// Serves both outcomes, so completed and failed results have the same fields filled in.
py::object NewResult(py::object execution_id, py::object type, py::handle status, py::object confidence,
                     py::object issues, py::object improvements, py::object summary, py::object metrics) {
  models::ReflectionResult result{py::str(""), std::move(execution_id), std::move(type),
                                  py::reinterpret_borrow<py::object>(status), std::move(confidence), {}, {},
                                  std::move(summary), std::move(metrics), {}};
  // The two list fields start empty in the initializer and are filled through Set afterwards.
  result.issues.Set(issues);
  result.improvements.Set(improvements);
  return qo::py::NewInstance(std::move(result));
}

// The arguments are taken by value so that the coroutine frame owns them while it is suspended.
// The catch blocks only record a message, and the failed result is built after them.
qo::py::Task<py::object> Execute(py::object pipeline, py::object request, py::object strategy, py::object analyzers) {
  // Both status members are looked up once and reused. This happens before the try block, so a
  // failing import is raised to the caller and does not become a FAILED result.
  py::handle completed = qo::py::Once([&] {
    return py::object(Imported(ImportName::kReflectionStatus).attr("COMPLETED"));
  });
  py::handle failed = qo::py::Once([&] { return py::object(Imported(ImportName::kReflectionStatus).attr("FAILED")); });
  py::handle models = Imported(ImportName::kReflectionResult);  // binds the record classes
  (void)models;
  Pipeline& p = qo::py::Self<Pipeline>(pipeline);
  // Copies the references into the frame, so the run keeps its collaborators alive and works with
  // the same four from start to end.
  py::object context_manager = p.context_manager, detector = p.issue_detector,
             generator = p.improvement_generator, calculator = p.confidence_calculator;
  // A monotonic clock is used because the difference must not jump when the system time is
  // adjusted.
  double start = qo::telemetry::MonotonicSeconds();
  // Declared outside the try block because the handlers set it and the code after them reads it.
  py::object message;
  try {
    static PyObject* const kCollect = qo::py::Name("collect");
    static PyObject* const kExecute = qo::py::Name("execute");
    static PyObject* const kDetect = qo::py::Name("detect");
    static PyObject* const kGenerate = qo::py::Name("generate");
    static PyObject* const kCalculate = qo::py::Name("calculate");
    static PyObject* const kResults = qo::py::Name("analysis_results");
    // The steps run strictly one after another, since each needs what came before: the context
    // feeds the strategy, its analysis results feed the detector, and the issues feed the
    // generator and the calculator.
    py::object context = co_await qo::py::AwaitMethod(context_manager, kCollect, request);
    py::object strategy_result = co_await qo::py::AwaitMethod(strategy, kExecute, context, analyzers);
    // A plain attribute read, so a strategy may return any object that has analysis_results.
    py::object analysis_results = qo::py::Attr(strategy_result, kResults);
    py::object issues = co_await qo::py::AwaitMethod(detector, kDetect, analysis_results, context);
    py::object improvements = co_await qo::py::AwaitMethod(generator, kGenerate, issues, context);
    py::object confidence = co_await qo::py::AwaitMethod(calculator, kCalculate, analysis_results, issues, context);
    // Taken right after the last await, so it covers the collaborators' work but not the assembly
    // of the result.
    double duration_ms = qo::telemetry::ElapsedMs(start);
    // Still inside the try block: a calculator that returns None or text makes the run FAILED even
    // though all the steps finished.
    double adjustment = AsDouble(confidence);
    Py_ssize_t issue_count = Length(issues);
    Py_ssize_t improvement_count = Length(improvements);
    // The first count is the number of analyzers passed in, not of those the strategy chose to
    // run. The same duration goes into the metrics and into their usage record.
    py::object metrics = NewMetrics(duration_ms, Length(analyzers), issue_count, improvement_count, 1.0 + adjustment,
                                    duration_ms);
    py::str summary(Summary(issue_count, improvement_count, adjustment));
    // Stores the calculator's own object as the confidence, while the double made from it serves
    // only the metrics and the summary.
    co_return NewResult(qo::py::Attr(request, "execution_id"), qo::py::Attr(request, "reflection_type"), completed,
                        confidence, issues, improvements, summary, metrics);
  } catch (py::error_already_set& e) {
    // Exceptions that are not ordinary, such as a cancellation, are rethrown unchanged so that the
    // awaiting task can end as cancelled.
    if (!qo::py::IsOrdinary(e)) throw;
    message = py::str(e.value());
  } catch (...) {
    // Applies the same rule to whatever is not a Python error caught above, before any message is
    // made.
    qo::py::RethrowUnlessOrdinary();
    try {
      // Rethrows the current exception only to sort it by type: a std::exception supplies its text
      // and anything else gets a fixed message.
      throw;
    } catch (const std::exception& e) {
      message = qo::py::DecodeLenient(e.what());
    } catch (...) {
      message = py::str("internal error");
    }
  }
  // Measured again here because the run may have stopped at any step; the time up to the failure
  // is still reported.
  double duration_ms = qo::telemetry::ElapsedMs(start);
  // The counts are 0 even when some steps had finished, since their results are dropped. A
  // confidence_after of 1.0 means no adjustment, and the usage duration stays 0.0.
  py::object metrics = NewMetrics(duration_ms, 0, 0, 0, 1.0, 0.0);
  // A ValueError("no context") gives the summary "Pipeline failed: no context", with an adjustment
  // of 0.0 and two empty lists.
  co_return NewResult(FieldOrNone(request, "execution_id"), FieldOrNone(request, "reflection_type"), failed,
                      py::float_(0.0), py::list(), py::list(), py::str("Pipeline failed: ") + message, metrics);
}

namespace {

// Adapts Execute for the Python binding. The task is kept in a local variable, so it lives in this
// frame for as long as it is awaited.
qo::py::Task<py::object> ExecuteMethod(py::object self, py::object request, py::object strategy, py::object analyzers) {
  qo::py::Task<py::object> run = Execute(std::move(self), std::move(request), std::move(strategy), std::move(analyzers));
  py::object result = co_await run;
  co_return result;
}

}  // namespace
}  // namespace qo::mod::runtime::reflection::pipeline

namespace qo::modules {

// Binds the class with its constructor, read-only views of the collaborators, the awaitable
// execute and the static summary helper.
void BindRuntimeReflectionPipelinePipeline(py::module_& m) {
  namespace pipeline = qo::mod::runtime::reflection::pipeline;
  using T = pipeline::Pipeline;
  using qo::py::ImportName;
  m.doc() = "ReflectionPipeline: runs one reflection, from request to ReflectionResult.";
  py::class_<T> cls(m, "ReflectionPipeline",
                    "Runs one reflection: collects the context, awaits the strategy over the analyzers, then the\n"
                    "issue detector, the improvement generator and the confidence calculator, one after another,\n"
                    "and assembles the ReflectionResult with its metrics and summary. Any error of the run gives a\n"
                    "FAILED result whose summary is \"Pipeline failed: \" and the error's message; a cancellation\n"
                    "passes through. Holds only its four collaborators.",
                    qo::py::GcMembers<T, &T::context_manager, &T::issue_detector, &T::improvement_generator,
                                      &T::confidence_calculator>());
  // Defaults are created here and not on first use, so an import error in a default class appears
  // when the pipeline is constructed.
  cls.def(py::init([](py::object context_manager, py::object issue_detector, py::object improvement_generator,
                      py::object confidence_calculator) {
            return T{pipeline::OrNew(std::move(context_manager), ImportName::kReflectionContextManager),
                     pipeline::OrNew(std::move(issue_detector), ImportName::kReflectionIssueDetector),
                     pipeline::OrNew(std::move(improvement_generator), ImportName::kReflectionImprovementGenerator),
                     pipeline::OrNew(std::move(confidence_calculator), ImportName::kReflectionConfidenceCalculator)};
          }),
          py::arg("context_manager") = py::none(), py::arg("issue_detector") = py::none(),
          py::arg("improvement_generator") = py::none(), py::arg("confidence_calculator") = py::none());
  qo::py::PythonInit(cls,
                     "context_manager=None, issue_detector=None, improvement_generator=None, confidence_calculator=None",
                     "A pipeline over the given collaborators (new in-memory ones for those that are None).");
  // These four properties return the collaborators themselves, so changes made to such an object
  // affect later runs.
  cls.def_property_readonly("_context_manager", [](T& self) { return self.context_manager; });
  cls.def_property_readonly("_issue_detector", [](T& self) { return self.issue_detector; });
  cls.def_property_readonly("_improvement_generator", [](T& self) { return self.improvement_generator; });
  cls.def_property_readonly("_confidence_calculator", [](T& self) { return self.confidence_calculator; });
  // Binds the wrapper and not Execute itself. An ordinary failure comes back as a status, so a
  // caller has to check it.
  qo::py::DefAsync(cls, "execute", &pipeline::ExecuteMethod, "self, request, strategy, analyzers",
                   "The ReflectionResult of `request` with `strategy` over `analyzers` (COMPLETED or FAILED; its\n"
                   "reflection_id is left empty).");
  // Static, so the text can be produced from two sized collections and a number without a
  // pipeline.
  cls.def_static("_build_summary", &pipeline::BuildSummary, py::arg("issues"), py::arg("improvements"),
                 py::arg("confidence"), "\"Found <n> issue(s); <m> improvement(s); confidence <+0.00|-0.00|unchanged>\".");
  m.attr("__all__") = py::list(py::make_tuple("ReflectionPipeline"));
}

}  // namespace qo::modules
