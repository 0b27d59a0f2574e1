// quarlo.runtime.stages.base: the stage interface, the stage result and its statuses.
#include "quarlo/runtime/stages/base.hpp"
#include "bridge/names.hpp"

#include <vector>

#include "bridge/abc.hpp"
#include "bridge/overrides.hpp"
#include "quarlo/runtime/state.hpp"

namespace qo::mod::runtime::stages::base {
namespace py = pybind11;
using qo::mod::runtime::NativeStage;
using qo::mod::runtime::StageResult;
using qo::mod::runtime::StageStatus;

// Pairs a Python type with the function that finds the C++ stage inside an instance of it. That
// function may return null with a Python error set, which NativeStageOf clears.
struct NativeType {
  PyTypeObject* type;
  NativeStage* (*get)(PyObject*);
};

// The vector is made on first use, so registration does not depend on the order of static
// initialisation, and it is never destroyed, so it stays usable during process exit.
std::vector<NativeType>& NativeTypes() {
  static auto* types = new std::vector<NativeType>();
  return *types;
}

}  // namespace qo::mod::runtime::stages::base

namespace qo::mod::runtime {
namespace SB = qo::mod::runtime::stages::base;

// Fills the struct directly and gives every result its own metadata dict, so a stage can add to
// one without touching another.
py::object NewResult(StageStatus status, py::object data, py::object error) {
  StageResult r;
  r.status = status;
  r.data = std::move(data);
  r.error = std::move(error);
  r.metadata = py::dict();
  return qo::py::NewInstance(std::move(r));
}

// Null means only that the object is not a StageResult. A failure to reach the struct of a real
// one is thrown as the pending Python error.
StageResult* ResultOrNull(py::handle obj) {
  if (!qo::py::IsInstance<StageResult>(obj)) return nullptr;
  StageResult* r = qo::py::SelfPtr<StageResult>(obj.ptr());
  if (r == nullptr) throw py::error_already_set();
  return r;
}

// Reads the struct field when it can and otherwise the `status` attribute of whatever a stage
// returned. An object without that attribute raises; one whose status does not convert counts as
// CONTINUE, so the run goes on.
StageStatus StatusOf(py::handle result) {
  if (StageResult* r = ResultOrNull(result)) return r->status;
  StageStatus status = StageStatus::kContinue;
  py::object value = result.attr("status");
  if (!qo::py::FromPython<StageStatus>(value, &status)) return StageStatus::kContinue;
  return status;
}

// Returns the C++ stage behind an object, or null when the caller must go through Python. The type
// has to match exactly: a subclass may override execute, and calling the native code directly
// would bypass it.
NativeStage* NativeStageOf(py::handle stage) {
  PyTypeObject* type = Py_TYPE(stage.ptr());
  for (const auto& entry : SB::NativeTypes()) {
    // The built-in class as the package made it: a method patched onto it takes the Python road.
    if (entry.type != type || !qo::py::HoldsOwnNamespace(type)) continue;
    NativeStage* s = entry.get(stage.ptr());
    // The null result already tells the caller to use Python, so the error must not stay pending
    // and surface in an unrelated call.
    if (s == nullptr) PyErr_Clear();
    return s;
  }
  return nullptr;
}

// Stores the type as a bare pointer without taking a reference, so the type must live as long as
// the process. Duplicates are not rejected; the lookup uses the first entry that matches.
void RegisterNativeStage(PyTypeObject* type, NativeStage* (*get)(PyObject*)) {
  SB::NativeTypes().push_back({type, get});
}

// Returns the same function object on every call. CallNext relies on that, as it recognises the
// default continuation by identity.
py::handle DefaultNextStage() {
  // Made on first use; the import binds StageResult, which the continuation builds.
  py::handle next = qo::py::Once([] {
    qo::py::ImportModule("quarlo.runtime.stages.base");
    // Ignores the context and builds a new result each time, which keeps one run's metadata out of
    // another's.
    py::object impl = qo::py::MakeFast("_next_stage", [](py::object) { return NewResult(StageStatus::kContinue); });
    return qo::py::MakeAsyncShim(impl, "_next_stage", "_next_stage", "quarlo.runtime.stages.base", "context",
                                 "The pipeline's continuation: a new StageResult with status CONTINUE.", false);
  });
  return next;
}

// Runs the continuation a stage was given. For the default one it skips the Python call and the
// coroutine and hands back a finished result equal to what the call would give; this shortcut and
// the lambda in DefaultNextStage must stay the same. Anything else is called with the context, and
// its awaitable is awaited.
qo::py::PyAwaiter CallNext(py::handle next_stage, py::handle context) {
  if (next_stage.ptr() == DefaultNextStage().ptr()) return qo::py::PyAwaiter::Ready(NewResult(StageStatus::kContinue));
  return qo::py::PyAwaiter(qo::py::Steal(PyObject_CallOneArg(next_stage.ptr(), context.ptr())));
}

namespace internal {

qo::py::Task<py::object> RunNative(py::object self, NativeStage* stage, py::object context, py::object next_stage) {
  (void)self;  // keeps the stage object alive while it runs
  // The pending execution stays in a local until it finishes, and an exception from the stage
  // passes through to the awaiting code.
  auto pending = stage->Execute(std::move(context), std::move(next_stage));
  py::object result = co_await pending;
  co_return result;
}

py::handle StageInterface() {
  return qo::py::Imported(qo::py::ImportName::kStage);
}

}  // namespace internal
}  // namespace qo::mod::runtime

namespace qo::modules {

// Binds in order of use: the statuses, then the result that holds one, then the NextStage alias
// that names the result, and last the Stage class.
void BindRuntimeStagesBase(py::module_& m) {
  namespace SB = qo::mod::runtime::stages::base;
  using qo::mod::runtime::StageResult;
  using qo::mod::runtime::StageStatus;
  m.doc() = "The stage contract of the request pipeline: Stage, StageResult, StageStatus and NextStage.";
  // The NextStage alias below refers to the runtime context class, so its module is loaded first.
  qo::py::ImportModule("quarlo.runtime.context");

  qo::py::Enum<StageStatus>(m, "StageStatus",
                            {{StageStatus::kContinue, "CONTINUE", "continue"},
                             {StageStatus::kShortCircuit, "SHORT_CIRCUIT", "short_circuit"},
                             {StageStatus::kError, "ERROR", "error"},
                             {StageStatus::kRetry, "RETRY", "retry"}},
                            qo::py::EnumKind::kStr,
                            "How the run goes on after a stage: CONTINUE, SHORT_CIRCUIT (ends the run with this "
                            "result), ERROR (ends it with an error response) or RETRY (treated as CONTINUE).");

  // Only status is required. StageResult(StageStatus.CONTINUE) has data and error None and a new
  // empty dict as metadata.
  qo::py::Record<StageResult> rec(
      m, "StageResult", "What a stage gives back: its status, its output, the failure it reports and facts about the run.");
  rec.field("status", &StageResult::status)
      .field("data", &StageResult::data, qo::py::kNone)
      .field("error", &StageResult::error, qo::py::kNone)
      .field("metadata", &StageResult::metadata, qo::py::kNewDict);

  py::module_ typing = py::module_::import("typing");
  // Builds Callable[[RuntimeContext], Awaitable[StageResult]]. The tuple is the subscript, and its
  // first element must be a list, as typing expects for parameter types. StageResult has to be
  // bound by now.
  m.attr("NextStage") = typing.attr("Callable")[py::make_tuple(
      py::list(py::make_tuple(qo::py::Imported(qo::py::ImportName::kRuntimeContext))),
      typing.attr("Awaitable")[m.attr("StageResult")])];

  py::object stage = qo::py::MakeAbstractClass(
      m, "Stage",
      "One step of a request pipeline. Supply `name` and `execute`; the other members have defaults:\n"
      "priority 100, no dependencies, not parallel, no required permissions, and an `on_error` that\n"
      "gives None (the failure stands).");
  qo::py::AbstractProperty(stage, "name", "The stage's name.");
  qo::py::DefPlainProperty(stage, "priority", py::cpp_function([](py::handle) { return 100; }),
                           "100 unless overridden; orders nothing (the pipeline's list order decides).");
  // The getter builds the list on each read, so a caller that appends to it changes neither the
  // stage nor other stages.
  qo::py::DefPlainProperty(stage, "dependencies", py::cpp_function([](py::handle) { return py::list(); }),
                           "A new empty list on every read unless overridden; nothing reads it.");
  qo::py::DefPlainProperty(stage, "can_run_in_parallel", py::cpp_function([](py::handle) { return false; }),
                           "False unless overridden.");
  qo::py::DefPlainProperty(stage, "required_permissions", py::cpp_function([](py::handle) { return py::list(); }),
                           "Permissions the user needs before the stage runs; a new empty list unless overridden.");
  qo::py::AbstractAsyncMethod(stage, "execute", "self, context, next_stage",
                              "Does the stage's work on `context` and gives a StageResult whose status steers the run.");
  // The default has nothing to wait for, so it is a plain function that returns None; its three
  // parameters are self, context and error.
  qo::py::DefAsyncImmediate(stage, "on_error",
                            qo::py::MakeFast("on_error", [](py::object, py::object, py::object) { return py::none(); }),
                            "self, context, error",
                            "Called when `execute` raises: a StageResult recovers the stage, None lets the failure stand.");
  // Called after the last member is defined, so that name and execute are both counted as
  // abstract.
  qo::py::FinishAbstractClass(stage);
  m.attr("__all__") = py::list(py::make_tuple("Stage", "StageResult", "StageStatus", "NextStage"));
}

}  // namespace qo::modules
