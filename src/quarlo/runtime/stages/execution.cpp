// quarlo.runtime.stages.execution: ExecutionStage, which has the capability registry choose an
// implementation for the request and invokes it.
#include <exception>

#include "lib/telemetry/clock.hpp"
#include "bridge/instance.hpp"
#include "quarlo/runtime/stages/base.hpp"
#include "quarlo/runtime/state.hpp"

namespace qo::mod::runtime::stages::execution {
namespace py = pybind11;
using qo::mod::runtime::StageStatus;

// Runs an implementation with the context: its callable `execute` member when it has one, else the
// implementation itself when it can be called; anything else is refused. The call is awaited.
qo::py::Task<py::object> Invoke(py::object implementation, py::object context) {
  static py::handle kExecute = qo::py::Name("execute");
  py::object execute = qo::py::AttrOr(implementation, kExecute, py::none());
  py::object call;
  // A callable `execute` wins even when the implementation can be called itself. An `execute`
  // attribute that is not callable is ignored, and the implementation is then tried directly.
  if (!execute.is_none() && PyCallable_Check(execute.ptr())) {
    call = qo::py::Steal(PyObject_CallOneArg(execute.ptr(), context.ptr()));
  } else if (PyCallable_Check(implementation.ptr())) {
    call = qo::py::Steal(PyObject_CallOneArg(implementation.ptr(), context.ptr()));
    if (!call) throw py::error_already_set();
  } else {
    // When Execute is the caller, this TypeError is caught there like an error of the
    // implementation itself: it is recorded as a failed use and becomes an ERROR result.
    qo::py::RaiseBuiltin(PyExc_TypeError, "Capability implementation " + qo::py::Repr(implementation) +
                                              " is neither an async callable nor an object with an async execute() "
                                              "method");
  }
  py::object output = co_await qo::py::Await(std::move(call));
  co_return output;
}

class ExecutionStage final : public qo::mod::runtime::NativeStage {
 public:
  // Null and None both mean that no registry is configured. The stage owns this reference, and the
  // binding lists it as a GC member so that the collector can see a cycle running through the
  // registry.
  py::object registry;

  py::handle NameObject() const override {
    static py::handle name = qo::py::Name(Name());
    return name;
  }
  const char* Name() const override { return "execution"; }
  long long Priority() const override { return 40; }

  // Checks that fail, and ordinary errors from resolve or from the implementation, come back as
  // ERROR results. Errors outside the two try blocks, such as a missing attribute on what resolve
  // gave, leave as exceptions.
  qo::py::Task<py::object> Execute(py::object context, py::object next_stage) override {
    static py::handle kResolve = qo::py::Name("resolve");
    static py::handle kImplementation = qo::py::Name("implementation");
    static py::handle kName = qo::py::Name("name");
    static py::handle kRecordUsage = qo::py::Name("record_usage");
    (void)next_stage;  // the pipeline goes on to the next stage by itself
    qo::mod::runtime::Context& c = qo::mod::runtime::ContextOf(context);
    // 1-3: budget, cancellation, registry.
    if (c.budget && !c.budget.is_none() && qo::mod::runtime::BudgetExceeded(c.budget)) {
      // The budget is tested before the token, so a run that is both over budget and cancelled
      // reports the budget error. Neither case reaches the registry.
      py::object snapshot = qo::mod::runtime::BudgetSnapshot(c.budget);
      co_return qo::mod::runtime::NewResult(StageStatus::kError, py::none(),
                                       qo::mod::runtime::MakeBudgetExceeded("pre-execution", snapshot));
    }
    if (c.cancellation_token && !c.cancellation_token.is_none() &&
        qo::mod::runtime::TokenCancelled(c.cancellation_token)) {
      co_return qo::mod::runtime::NewResult(StageStatus::kError, py::none(), qo::mod::runtime::MakeCancellation(c.request_id));
    }
    py::object reg = registry;  // held for the whole call
    if (!reg || reg.is_none()) {
      co_return qo::mod::runtime::NewResult(
          StageStatus::kError, py::none(),
          qo::mod::runtime::MakeStageExecution(py::str("execution"), py::str("No CapabilityRegistry configured for ExecutionStage"),
                                          py::none()));
    }
    // 4: resolution; the registry's own errors come back unchanged.
    py::object resolved;
    // Both try blocks share this variable. The handlers only capture the error and the decision is
    // made after them; since a captured error ends the method, it is null again when the second
    // block starts.
    std::exception_ptr failure;
    try {
      py::object capability_type = c.capability_type ? c.capability_type : py::none();
      py::object call = qo::mod::runtime::CallMethod(reg, kResolve, capability_type, context);
      resolved = co_await qo::py::Await(std::move(call));
    } catch (...) {
      failure = ::qo::py::CurrentError();
    }
    if (failure) {
      py::object error = qo::py::ExceptionObject(failure);
      // Only errors that IsOrdinary accepts are turned into results. The others are raised again,
      // so that they end the run instead of passing for a failed stage.
      if (!qo::py::IsOrdinary(error)) qo::py::ThrowException(error);
      co_return qo::mod::runtime::NewResult(StageStatus::kError, py::none(), error);
    }
    // 5-7: invoke the chosen implementation with the context.
    py::object entry = qo::py::Attr(resolved, kImplementation);
    py::object entry_name = qo::py::Attr(entry, kName);
    // This replaces a provider hint that CapabilityResolutionStage may have stored. It is set
    // before the call, so the implementation already sees the chosen name, and it stays set if the
    // call fails.
    c.provider_name = entry_name;
    py::object implementation = qo::py::Attr(entry, kImplementation);
    // A monotonic clock is used so that a change of the system time cannot distort the measured
    // duration.
    double start = ::qo::telemetry::MonotonicSeconds();
    py::object output;
    try {
      auto pending = Invoke(implementation, context);
      output = co_await pending;
    } catch (...) {
      failure = ::qo::py::CurrentError();
    }
    if (failure) {
      py::object error = qo::py::ExceptionObject(failure);
      if (!qo::py::IsOrdinary(error)) qo::py::ThrowException(error);
      // Seconds become milliseconds: 0.25 s is recorded as 250.0.
      py::float_ elapsed((::qo::telemetry::MonotonicSeconds() - start) * 1000.0);
      // A failed call is counted on the entry only; latency_ms and the budget's time are changed
      // on the success path alone. An error raised again just above is not recorded at all.
      qo::mod::runtime::CallMethod(entry, kRecordUsage, py::handle(Py_False), elapsed);
      co_return qo::mod::runtime::NewResult(StageStatus::kError, py::none(), error);
    }
    // 8-13: record usage and time, keep the output for post-processing.
    double elapsed_ms = (::qo::telemetry::MonotonicSeconds() - start) * 1000.0;
    py::float_ elapsed(elapsed_ms);
    qo::mod::runtime::CallMethod(entry, kRecordUsage, py::handle(Py_True), elapsed);
    // The context is looked up again because the implementation had access to it during the await.
    // It may have replaced the budget or the extensions, so both are tested afresh below.
    qo::mod::runtime::Context& after = qo::mod::runtime::ContextOf(context);
    // The time is added, not assigned: 120 ms already there plus 250 ms gives 370.
    after.latency_ms += elapsed_ms;
    if (after.budget && !after.budget.is_none()) qo::mod::runtime::BudgetRecordTime(after.budget, elapsed_ms);
    if (!after.extensions || after.extensions.is_none()) after.extensions = py::dict();
    static py::handle kExecutionResult = qo::py::Name("execution_result");
    // PostProcessingStage reads the output back under this key, so the two names must stay the
    // same. The generic call also accepts extensions that are a mapping other than a dict.
    if (PyObject_SetItem(after.extensions.ptr(), kExecutionResult.ptr(), output.ptr()) != 0) {
      throw py::error_already_set();
    }
    static py::handle kExecutionTime = qo::py::Name("execution_time_ms");
    static py::handle kImplementationKey = qo::py::Name("implementation");
    // The output travels twice, as this result's data and in the extensions, because the
    // continuation that PostProcessingStage awaits starts from a new result without it.
    py::object result = qo::mod::runtime::NewResult(StageStatus::kContinue, output);
    // The handle is borrowed and stays valid because `result` holds the object. NewResult gave it
    // a new dict, which the PyDict calls below require.
    py::handle metadata = qo::mod::runtime::ResultOrNull(result)->metadata;
    if (PyDict_SetItem(metadata.ptr(), kExecutionTime.ptr(), elapsed.ptr()) != 0 ||
        PyDict_SetItem(metadata.ptr(), kImplementationKey.ptr(), entry_name.ptr()) != 0) {
      throw py::error_already_set();
    }
    co_return result;
  }
};

}  // namespace qo::mod::runtime::stages::execution

namespace qo::modules {

void BindRuntimeStagesExecution(py::module_& m) {
  namespace stages_execution = qo::mod::runtime::stages::execution;
  m.doc() = "ExecutionStage: resolves the requested capability in the registry and invokes it.";
  auto cls = qo::mod::runtime::BindNativeStage<stages_execution::ExecutionStage>(
      m, "ExecutionStage",
      "The fourth built-in stage (\"execution\", priority 40). Checks the budget and the cancellation token,\n"
      "awaits registry.resolve(context.capability_type, context), invokes the chosen implementation with the\n"
      "context (its async `execute`, or the implementation itself when it is an async callable), records its\n"
      "usage and time and leaves the output under extensions[\"execution_result\"]. Failures, the registry's\n"
      "and the implementation's own errors included, come back as an ERROR result.",
      qo::py::GcMembers<stages_execution::ExecutionStage, &stages_execution::ExecutionStage::registry>());
  // The argument is stored without a check, so a stage without a registry can be built; it reports
  // the lack as an ERROR result when it runs.
  cls.def(py::init([](py::object registry) {
            stages_execution::ExecutionStage stage;
            stage.registry = std::move(registry);
            return stage;
          }),
          py::arg("registry") = py::none());
  qo::py::DefPositionalSignature(cls, "__init__", "self, registry=None");
  cls.def_property_readonly(
      "_registry", [](const stages_execution::ExecutionStage& s) { return s.registry ? s.registry : py::none(); },
      "The capability registry, or None.");
  // This gives Python the bare call: no usage is recorded, the context gets no output, and errors
  // are raised to the awaiter instead of becoming a result.
  qo::py::DefAsync(
      cls, "_invoke",
      [](py::object, py::object implementation, py::object context) {
        return stages_execution::Invoke(std::move(implementation), std::move(context));
      },
      "self, implementation, context", "Runs one implementation with the context and gives its output.");
  m.attr("__all__") = py::list(py::make_tuple("ExecutionStage"));
}

}  // namespace qo::modules
