// quarlo.runtime.errors: the exceptions of the request pipeline and of its per-request services.
#include "bridge/abc.hpp"
#include "quarlo/errors/base.hpp"
#include "quarlo/runtime/state.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::errors {
namespace py = pybind11;

// These accessors give the Make functions below the Python classes to call. StageTimeoutError has
// neither an accessor nor a Make function in this group.
QO_ERROR_CLASS_ACCESSOR(PipelineTimeoutClass, kPipelineTimeoutError)
QO_ERROR_CLASS_ACCESSOR(StageExecutionClass, kStageExecutionError)
QO_ERROR_CLASS_ACCESSOR(ValidationClass, kRuntimeValidationError)
QO_ERROR_CLASS_ACCESSOR(CancellationClass, kRuntimeCancellationError)
QO_ERROR_CLASS_ACCESSOR(BudgetExceededClass, kRuntimeBudgetExceededError)
QO_ERROR_CLASS_ACCESSOR(SecretNotFoundClass, kSecretNotFoundError)
QO_ERROR_CLASS_ACCESSOR(SecretStoreNotConfiguredClass, kSecretStoreNotConfiguredError)
QO_ERROR_CLASS_ACCESSOR(PermissionDeniedClass, kRuntimePermissionDeniedError)

// A string argument inserted as it is; any other value in its str() form.
std::string Text(py::handle value) { return qo::py::Str(value); }

// Milliseconds in the shortest form that reads back as the same number, a whole number with one
// fractional digit (120000.0, 2.5): the repr of the value as a float.
std::string Millis(py::handle value) {
  // An int 120000 becomes "120000.0" and 2.5 stays "2.5". Only the message uses this form;
  // `details` keep the number as it was given.
  PyObject* as_float = PyNumber_Float(value.ptr());  // own number: the float form, for the text only
  // A value that float() refuses must not replace the time-out error with a conversion error. The
  // pending error is cleared before Python is called again, and the value's plain text is used.
  if (as_float == nullptr) {
    PyErr_Clear();
    return qo::py::Str(value);
  }
  // PyNumber_Float returns a new reference, so it is taken over here without another increment.
  py::object f = py::reinterpret_steal<py::object>(as_float);
  return qo::py::Repr(f);
}

// "['a', 'b']": each element in single quotes (a quote inside escaped with a backslash).
std::string Bracketed(py::handle items) {
  // ["read", "it's"] gives ['read', 'it\'s'] and an empty list gives []. A backslash is escaped
  // too, so that one in the text cannot be taken for the start of an escape. The argument should
  // be a list of names: a bare string is iterable as well and would be listed character by
  // character.
  std::string out = "[";
  bool first = true;
  for (py::handle item : items) {
    if (!first) out += ", ";
    first = false;
    std::string text = qo::py::Str(item);
    out += '\'';
    for (char ch : text) {
      if (ch == '\'' || ch == '\\') out += '\\';
      out += ch;
    }
    out += '\'';
  }
  return out + "]";
}

// The construction of PipelineError that its subclasses share.
void InitPipelineError(py::handle self, py::handle message, py::handle stage, py::handle code, py::handle details) {
  // Each subclass of PipelineError calls this itself with its own message and code, instead of
  // chaining to the parent's __init__. `stage` and `details` must be real objects, with None for
  // "not given", since both are inspected here.
  py::dict copy;
  if (!details.is_none()) {
    // Calls dict() explicitly because that always makes a new dict. Constructing py::dict from an
    // object that already is a dict would only share it, and adding "stage" below would then
    // change the caller's mapping.
    copy = qo::py::Steal<py::dict>(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), details.ptr()));
  }
  // Only non-empty text is added, and it replaces a "stage" entry already in `details`. A stage of
  // another type is left out here but is still kept in `_stage`.
  if (PyUnicode_Check(stage.ptr()) && PyUnicode_GET_LENGTH(stage.ptr()) > 0) copy["stage"] = stage;
  qo::mod::errors::InitRoot(self, message, code, copy);
  // Stored whatever it is, None and "" included, so the `stage` property can return a value that
  // `details` do not show.
  py::setattr(self, "_stage", stage);
}

}  // namespace qo::mod::runtime::errors

namespace qo::mod::runtime {
namespace runtime_errors = qo::mod::runtime::errors;

// Like the other Make functions, calls the Python class, so that its __init__ below builds the
// message and details. The exception is returned and not raised; raising it is up to the caller,
// as GetSecret does with ThrowException.
py::object MakePipelineTimeout(py::handle request_id, py::handle timeout_ms) {
  return runtime_errors::PipelineTimeoutClass()(request_id, timeout_ms);
}
// `cause` has to be an object: pass None, not a null handle, when there is no underlying error.
py::object MakeStageExecution(py::handle stage, py::handle reason, py::handle cause) {
  return runtime_errors::StageExecutionClass()(stage, reason, cause);
}
// For field names and reasons written as C++ literals; the overload below takes values that are
// Python objects already.
py::object MakeValidation(const char* field, const char* reason) {
  return runtime_errors::ValidationClass()(py::str(field), py::str(reason));
}
py::object MakeValidation(py::handle field, py::handle reason) { return runtime_errors::ValidationClass()(field, reason); }
py::object MakeCancellation(py::handle request_id) { return runtime_errors::CancellationClass()(request_id); }
// Wraps the single item in a list because the exception iterates over its items: the bare text
// "cost" would come out as "c, o, s, t".
py::object MakeBudgetExceeded(const char* item, py::handle snapshot) {
  py::list items;
  items.append(py::str(item));
  return runtime_errors::BudgetExceededClass()(items, snapshot);
}
py::object MakeSecretNotFound(py::handle name) { return runtime_errors::SecretNotFoundClass()(name); }
py::object MakeSecretStoreNotConfigured() { return runtime_errors::SecretStoreNotConfiguredClass()(); }
// Passed by keyword, so `required` and `actual`, both lists of permissions, cannot be swapped by
// position.
py::object MakePermissionDenied(py::handle stage, py::handle required, py::handle actual) {
  return runtime_errors::PermissionDeniedClass()(py::arg("stage") = stage, py::arg("required") = required,
                                    py::arg("actual") = actual);
}

}  // namespace qo::mod::runtime

namespace qo::modules {

void BindRuntimeErrors(py::module_& m) {
  namespace runtime_errors = qo::mod::runtime::errors;
  using qo::mod::errors::DefineError;
  using qo::mod::errors::DefineErrorWithInit;
  using qo::mod::errors::InitRoot;
  m.doc() = "The exceptions of the request pipeline and of its per-request services.";
  py::object root = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kQuarloError));

  // Parents are defined before their children, because each definition takes the parent's class
  // object.
  py::object runtime_error = DefineError(
      m, "RuntimeExecutionError", root,
      "Root of the request pipeline's exceptions; built like QuarloError (message, code, details).");

  // Not the PipelineError of quarlo.runtime.context, which is a plain record; this one can be
  // raised. Its code can be chosen by the caller, while the subclasses below fix theirs.
  py::object pipeline_error = DefineErrorWithInit(
      m, "PipelineError", runtime_error,
      "A failure of the pipeline, optionally tied to a stage.\n\n"
      "`details` is a copy of the given mapping with `stage` added when a non-empty stage is given;\n"
      "the `stage` property returns the stage as given.",
      [](py::object self, py::object message, py::object stage, py::object code, py::object details) {
        runtime_errors::InitPipelineError(self, message, stage, code, details);
      },
      py::arg("message"), py::arg("stage") = py::none(), py::arg("code") = "PIPELINE_ERROR",
      py::arg("details") = py::none());
  // Reads `_stage` with a default, so the property gives None instead of an AttributeError on an
  // instance whose __init__ never set it.
  qo::py::DefPlainProperty(pipeline_error, "stage",
                           py::cpp_function([](py::handle self) { return py::getattr(self, "_stage", py::none()); }),
                           "The stage the failure belongs to, or None.");

  DefineErrorWithInit(
      m, "PipelineTimeoutError", pipeline_error, "A pipeline run exceeded its time-out.",
      [](py::object self, py::object request_id, py::object timeout_ms) {
        py::str message("Pipeline timed out after " + runtime_errors::Millis(timeout_ms) + "ms");
        // A run has no single stage, so None is passed: `stage` is None and `details` hold only
        // the request and the limit.
        runtime_errors::InitPipelineError(self, message, py::none(), py::str("PIPELINE_TIMEOUT"),
                             qo::mod::errors::Details("request_id", request_id, "timeout_ms", timeout_ms));
      },
      py::arg("request_id"), py::arg("timeout_ms"));

  DefineErrorWithInit(
      m, "StageExecutionError", pipeline_error, "A stage failed; `details` name the reason and the cause.",
      [](py::object self, py::object stage, py::object reason, py::object cause) {
        py::dict details;
        details["reason"] = reason;
        // The two cause entries are left out, not set to None, when there is no cause, so readers
        // of `details` must allow for their absence.
        if (!cause.is_none()) {
          details["cause_type"] = py::str(qo::py::TypeName(cause));
          details["cause_message"] = py::str(cause);
        }
        py::str message("Stage '" + runtime_errors::Text(stage) + "' failed: " + runtime_errors::Text(reason));
        runtime_errors::InitPipelineError(self, message, stage, py::str("STAGE_EXECUTION_ERROR"), details);
        // `details` describe the cause as text only; the object itself is kept here. The attribute
        // is set even when it is None, so it can be read on every StageExecutionError built this
        // way. It is `_cause`, not Python's own `__cause__`.
        py::setattr(self, "_cause", cause);
      },
      py::arg("stage"), py::arg("reason"), py::arg("cause") = py::none());

  // For stage "route" and 500 the message is "Stage 'route' timed out after 500.0ms", and
  // `details` hold timeout_ms 500 plus the stage, which InitPipelineError adds.
  DefineErrorWithInit(
      m, "StageTimeoutError", pipeline_error, "A stage exceeded its time-out.",
      [](py::object self, py::object stage, py::object timeout_ms) {
        py::str message("Stage '" + runtime_errors::Text(stage) + "' timed out after " + runtime_errors::Millis(timeout_ms) + "ms");
        runtime_errors::InitPipelineError(self, message, stage, py::str("STAGE_TIMEOUT"),
                             qo::mod::errors::Details("timeout_ms", timeout_ms));
      },
      py::arg("stage"), py::arg("timeout_ms"));

  // `field` and `reason` go into `details` as given, so code can test them without parsing the
  // message. No stage is attached.
  DefineErrorWithInit(
      m, "ValidationError", pipeline_error, "A request failed the pipeline's validation.",
      [](py::object self, py::object field, py::object reason) {
        py::str message("Validation failed for '" + runtime_errors::Text(field) + "': " + runtime_errors::Text(reason));
        runtime_errors::InitPipelineError(self, message, py::none(), py::str("VALIDATION_ERROR"),
                             qo::mod::errors::Details("field", field, "reason", reason));
      },
      py::arg("field"), py::arg("reason"));

  // Derives from RuntimeExecutionError and not from PipelineError, as do the classes defined after
  // it: a handler for PipelineError does not catch them, and they get no `stage` property from it.
  DefineErrorWithInit(
      m, "CancellationError", runtime_error, "The request was cancelled through its cancellation token.",
      [](py::object self, py::object request_id) {
        InitRoot(self, py::str("Request '" + runtime_errors::Text(request_id) + "' was cancelled"), py::str("REQUEST_CANCELLED"),
                 qo::mod::errors::Details("request_id", request_id));
      },
      py::arg("request_id"));

  DefineErrorWithInit(
      m, "BudgetExceededError", runtime_error,
      "The request's execution budget is spent; `details` carry the failed checks and the budget's figures.",
      [](py::object self, py::object exceeded_items, py::object budget) {
        std::string joined;
        bool first = true;
        // The items are read here for the message and stored unchanged below, so they should come
        // as a list; a generator would already be used up when `details` are read.
        for (py::handle item : exceeded_items) {
          if (!first) joined += ", ";
          first = false;
          joined += runtime_errors::Text(item);
        }
        py::dict details;
        details["exceeded_items"] = exceeded_items;
        // The budget's entries are merged into the same level as exceeded_items, and an entry with
        // that very key would replace it. With None only the items remain. `entries` may be the
        // caller's own dict, so it is only read.
        if (!budget.is_none()) {
          py::dict entries(budget);
          for (auto [key, value] : entries) details[key] = value;
        }
        InitRoot(self, py::str("Budget exceeded: " + joined), py::str("BUDGET_EXCEEDED"), details);
      },
      py::arg("exceeded_items"), py::arg("budget"));

  // Message and details carry the lookup name alone.
  DefineErrorWithInit(
      m, "SecretNotFoundError", runtime_error, "No secret reference is registered under the name.",
      [](py::object self, py::object name) {
        InitRoot(self, py::str("Secret '" + runtime_errors::Text(name) + "' not found"), py::str("SECRET_NOT_FOUND"),
                 qo::mod::errors::Details("name", name));
      },
      py::arg("name"));

  DefineErrorWithInit(
      m, "SecretStoreNotConfiguredError", runtime_error, "A secret was asked for while no secret store is set.",
      [](py::object self) {
        InitRoot(self, py::str("Secret store is not configured"), py::str("SECRET_STORE_NOT_CONFIGURED"), py::dict());
      });

  DefineErrorWithInit(
      m, "PermissionDeniedError", runtime_error, "The user lacks a permission that a stage requires.",
      [](py::object self, py::object stage, py::object required, py::object actual) {
        // With ["read", "write"] required and ["read"] held, the message ends in "Required:
        // ['read', 'write'], Actual: ['read']".
        py::str message("Permission denied for stage '" + runtime_errors::Text(stage) + "'. Required: " + runtime_errors::Bracketed(required) +
                        ", Actual: " + runtime_errors::Bracketed(actual));
        // The stage is put into `details` directly, whatever its type and even when empty, unlike
        // in the subclasses of PipelineError.
        InitRoot(self, message, py::str("PERMISSION_DENIED"),
                 qo::mod::errors::Details("stage", stage, "required", required, "actual", actual));
      },
      py::arg("stage"), py::arg("required"), py::arg("actual"));

  m.attr("__all__") = py::list(py::make_tuple(
      "RuntimeExecutionError", "PipelineError", "PipelineTimeoutError", "StageExecutionError", "StageTimeoutError",
      "ValidationError", "CancellationError", "BudgetExceededError", "SecretNotFoundError",
      "SecretStoreNotConfiguredError", "PermissionDeniedError"));
}

}  // namespace qo::modules
