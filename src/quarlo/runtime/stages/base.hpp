// The stage contract of the request pipeline as C++ (quarlo.runtime.stages.base): the stage
// statuses, the stage result record, the continuation handed to stages, and the base of the
// built-in stages, which the pipeline runs without going through Python when it meets one of their
// exact classes.
//
// Concurrency: everything here needs the GIL and runs on the event loop thread. A stage object
// serves every run of its pipeline and keeps nothing of one request.
#pragma once

#include <string>
#include <utility>

#include "bridge/bridge.hpp"
#include "quarlo/runtime/state.hpp"

namespace qo::mod::runtime {
namespace py = pybind11;

enum class StageStatus { kContinue, kShortCircuit, kError, kRetry };

}  // namespace qo::mod::runtime

QO_PY_ENUM(qo::mod::runtime::StageStatus);

namespace qo::mod::runtime {

// quarlo.runtime.stages.base.StageResult.
struct StageResult {
  StageStatus status = StageStatus::kContinue;
  py::object data;
  py::object error;
  py::object metadata;
};

// A new StageResult (metadata: a new empty dict).
py::object NewResult(StageStatus status, py::object data = py::none(), py::object error = py::none());
// The result behind `obj`, or null when it is not a StageResult.
StageResult* ResultOrNull(py::handle obj);
// The status of any result object: a StageResult's own, or the `status` attribute of another
// object (CONTINUE when that is no StageStatus member or text).
StageStatus StatusOf(py::handle result);

// A built-in stage. Its Python class holds it by value; the pipeline calls Execute directly.
class NativeStage {
 public:
  virtual ~NativeStage() = default;
  virtual const char* Name() const = 0;
  // The name as an interned Python string, made once per stage class.
  virtual py::handle NameObject() const = 0;
  virtual long long Priority() const = 0;
  // REQUIRES: the GIL. Returns a StageResult object.
  virtual qo::py::Task<py::object> Execute(py::object context, py::object next_stage) = 0;
};

// The built-in stage behind `stage` when its class is exactly a built-in stage class holding its own
// namespace (a Python subclass may override execute, and a method patched onto the class replaces
// it, so either takes the Python road); null otherwise.
NativeStage* NativeStageOf(py::handle stage);
void RegisterNativeStage(PyTypeObject* type, NativeStage* (*get)(PyObject*));

// The continuation the pipeline hands to every stage: an `async def (context)` giving a new
// StageResult with status CONTINUE.
py::handle DefaultNextStage();
// `co_await` it for next_stage(context); the pipeline's own continuation is answered at once,
// without Python and without suspending.
qo::py::PyAwaiter CallNext(py::handle next_stage, py::handle context);

namespace internal {
qo::py::Task<py::object> RunNative(py::object self, NativeStage* stage, py::object context, py::object next_stage);
py::handle StageInterface();
}  // namespace internal

// Binds a built-in stage class T (a NativeStage) with the Stage contract's members and registers it
// as a virtual subclass of Stage. The caller adds the constructor.
template <class T, class... Extra>
py::class_<T> BindNativeStage(py::module_& m, const char* name, const char* doc, const Extra&... extra) {
  py::class_<T> cls(m, name, doc, extra...);
  cls.def_property_readonly(
      "name", [](const T& s) { return std::string(s.Name()); }, "The stage's name.");
  cls.def_property_readonly(
      "priority", [](const T& s) { return s.Priority(); }, "The stage's priority (orders nothing).");
  cls.def_property_readonly(
      "dependencies", [](const T&) { return py::list(); }, "None: a new empty list.");
  cls.def_property_readonly(
      "can_run_in_parallel", [](const T&) { return false; }, "False.");
  cls.def_property_readonly(
      "required_permissions", [](const T&) { return py::list(); }, "None: a new empty list on every read.");
  qo::py::DefAsync(
      cls, "execute",
      [](py::object self, py::object context, py::object next_stage) {
        T* stage = qo::py::SelfPtr<T>(self.ptr());
        if (stage == nullptr) throw py::error_already_set();
        return internal::RunNative(self, stage, std::move(context), std::move(next_stage));
      },
      "self, context, next_stage", "Runs the stage on the request's context.");
  qo::py::DefAsyncImmediate(cls, "on_error",
                            qo::py::MakeFast("on_error", [](py::object, py::object, py::object) { return py::none(); }),
                            "self, context, error", "Gives None: a failure of this stage stands.");
  RegisterNativeStage(reinterpret_cast<PyTypeObject*>(cls.ptr()), [](PyObject* self) -> NativeStage* {
    return qo::py::SelfPtr<T>(self);
  });
  internal::StageInterface().attr("register")(cls);
  return cls;
}

}  // namespace qo::mod::runtime
