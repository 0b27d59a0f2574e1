// quarlo.runtime.stages.validation: ValidationStage, the first built-in stage.
#include "bridge/names.hpp"
#include "quarlo/runtime/stages/base.hpp"
#include "quarlo/runtime/state.hpp"

namespace qo::mod::runtime::stages::validation {
namespace py = pybind11;
using qo::mod::runtime::StageStatus;

class ValidationStage final : public qo::mod::runtime::NativeStage {
 public:
  py::handle NameObject() const override {
    static py::handle name = qo::py::Name(Name());
    return name;
  }
  const char* Name() const override { return "validation"; }
  long long Priority() const override { return 10; }

  // Checks the attached request, its id and the cancellation token; a failure short-circuits the run
  // with a ValidationError.
  qo::py::Task<py::object> Execute(py::object context, py::object next_stage) override {
    qo::mod::runtime::Context& c = qo::mod::runtime::ContextOf(context);
    // Null and None are folded into one value, so the checks below need a single test.
    py::object request = c.request ? c.request : py::none();
    // Both pointers are set together or stay null; a non-null `field` marks a failed check.
    const char* field = nullptr;
    const char* reason = nullptr;
    // The first failing check is the one reported, and the order matters: the id is read only once
    // the object is known to be a Request. A request with an empty id in a context without a token
    // is reported as "request.id".
    if (request.is_none()) {
      field = "request";
      reason = "Request is required";
    } else if (!IsRequest(request)) {
      field = "request";
      reason = "Invalid request type";
    } else if (qo::mod::runtime::EmptyText(request.attr("id"))) {
      field = "request.id";
      reason = "Request ID is required";
    } else if (!c.cancellation_token || c.cancellation_token.is_none()) {
      // Only the token's presence is checked here. Whether it has been cancelled is tested later,
      // by ExecutionStage before it resolves the capability.
      field = "cancellation_token";
      reason = "Cancellation token is required";
    }
    if (field != nullptr) {
      // The failure is returned as a result, not thrown, and `next_stage` is not called on this
      // path.
      co_return qo::mod::runtime::NewResult(StageStatus::kShortCircuit, py::none(),
                                       qo::mod::runtime::MakeValidation(field, reason));
    }
    // On success the stage changes nothing in the context and hands the continuation's result on
    // as it is.
    auto pending = qo::mod::runtime::CallNext(std::move(next_stage), std::move(context));
    py::object result = co_await pending;
    co_return result;
  }

 private:
  static bool IsRequest(py::handle obj) {
    py::handle request_cls = qo::py::Imported(qo::py::ImportName::kRequest);
    // An object whose class is exactly Request is accepted by a pointer comparison, without the
    // cost of isinstance. Instances of subclasses fail this test and are accepted below.
    if (Py_TYPE(obj.ptr()) == reinterpret_cast<PyTypeObject*>(request_cls.ptr())) return true;
    // The isinstance check may run Python code and fail. It then gives -1 with the Python error
    // set, which must be thrown and not read as "no".
    int ok = PyObject_IsInstance(obj.ptr(), request_cls.ptr());
    if (ok < 0) throw py::error_already_set();
    return ok == 1;
  }
};

}  // namespace qo::mod::runtime::stages::validation

namespace qo::modules {

void BindRuntimeStagesValidation(py::module_& m) {
  namespace stages_validation = qo::mod::runtime::stages::validation;
  m.doc() = "ValidationStage: refuses a run without a proper request or cancellation token.";
  // The return value is not used; the import makes sure the module is loaded before a stage from
  // here can run.
  qo::py::ImportModule("quarlo.core.types");
  auto cls = qo::mod::runtime::BindNativeStage<stages_validation::ValidationStage>(
      m, "ValidationStage",
      "The first built-in stage (\"validation\", priority 10): checks that the context carries a Request\n"
      "with an id and a cancellation token. A failed check ends the run with status SHORT_CIRCUIT and a\n"
      "ValidationError; otherwise the stage gives what `next_stage` gives.");
  cls.def(py::init([]() { return stages_validation::ValidationStage(); }));
  qo::py::DefPositionalSignature(cls, "__init__", "self");
  m.attr("__all__") = py::list(py::make_tuple("ValidationStage"));
}

}  // namespace qo::modules
