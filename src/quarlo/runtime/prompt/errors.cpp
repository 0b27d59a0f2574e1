// quarlo.runtime.prompt.errors: the prompt runtime's exceptions.
#include "quarlo/errors/base.hpp"
#include "quarlo/runtime/prompt/text_forms.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::prompt::errors {
namespace py = pybind11;
namespace {

// Details with `key` only when `value` is neither None nor empty.
py::object OptionalDetail(const char* key, py::handle value) {
  // Starts empty and is returned even when nothing is added, so the caller gets a dict in either
  // case and not None.
  py::dict d;
  // The None test comes first and spares a truth test on None. An empty string is dropped from the
  // details as well.
  if (!value.is_none() && qo::py::Truthy(value)) d[key] = value;
  return d;
}

}  // namespace
}  // namespace qo::mod::runtime::prompt::errors

namespace qo::modules {

// Builds the exception tree from the top down: the imported root, then PromptRuntimeError, then
// the eight concrete errors, each created with the class above it as its base. The order matters
// because a base must exist before it is passed on. Catching PromptRuntimeError therefore covers
// all eight.
void BindRuntimePromptErrors(py::module_& m) {
  using qo::mod::errors::DefineErrorWithInit;
  using qo::mod::errors::InitRoot;
  using qo::mod::runtime::prompt::errors::OptionalDetail;
  namespace text_forms = qo::mod::runtime::prompt::text_forms;
  m.doc() = "The prompt runtime's exceptions.";
  py::object root = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kQuarloError));
  py::object base = qo::mod::errors::DefineError(m, "PromptRuntimeError", root, "Root of the prompt runtime's errors.");

  // Errors of one optional named subject: message, subject=None.
  auto with_subject = [&](const char* name, const char* code, const char* subject, const char* doc) {
    // The init lambda lives as long as the Python class, so it captures its own string copies and
    // not the pointers passed to this call.
    std::string code_s = code, subject_s = subject;
    py::object cls = DefineErrorWithInit(
        m, name, base, doc,
        [code_s, subject_s](py::object self, py::object message, py::object value) {
          // The subject name serves as keyword argument, detail key and attribute.
          // CompositionError("x", component="") has empty details, yet its component attribute is
          // still "", because the filter applies to the details alone.
          InitRoot(self, message, py::str(code_s), OptionalDetail(subject_s.c_str(), value));
          py::setattr(self, subject_s.c_str(), value);
        },
        py::arg("message"), py::arg(subject) = py::none());
    // Sets the signature that Python's inspect module reports. It is separate text, so it must be
    // changed together with the py::arg list above.
    py::setattr(cls, "__signature__", qo::py::ClassSignature((std::string("message: str, ") + subject + ": str | None = None").c_str()));
  };
  with_subject("CompositionError", "COMPOSITION_ERROR", "component", "Prompt composition failed.");

  py::object validation = DefineErrorWithInit(
      m, "ValidationError", base, "A prompt failed validation.",
      [](py::object self, py::object message, py::object validator, py::object severity) {
        // Both keys go in unconditionally, unlike in OptionalDetail: without a validator the
        // details still hold validator as None and severity as "error".
        py::dict d;
        d["validator"] = validator;
        d["severity"] = severity;
        InitRoot(self, message, py::str("VALIDATION_ERROR"), d);
        self.attr("validator") = validator;
        self.attr("severity") = severity;
      },
      py::arg("message"), py::arg("validator") = py::none(), py::arg("severity") = "error");
  py::setattr(validation, "__signature__", qo::py::ClassSignature("message: str, validator: str | None = None, severity: str = 'error'"));
  with_subject("TransformationError", "TRANSFORMATION_ERROR", "transformer", "A prompt transformation failed.");
  with_subject("OptimizationError", "OPTIMIZATION_ERROR", "optimizer", "A prompt optimization failed.");
  with_subject("ContextCollectionError", "CONTEXT_COLLECTION_ERROR", "source", "Collecting the prompt context failed.");

  py::object limit = DefineErrorWithInit(
      m, "TokenLimitExceededError", base, "A prompt's token estimate is over its limit.",
      [](py::object self, py::object token_count, py::object limit) {
        py::dict d;
        d["token_count"] = token_count;
        d["limit"] = limit;
        // The message is built here, so this error takes no message argument. With 5000 and 4096
        // it reads "Token limit exceeded: 5000 > 4096". The comparison is left to the code that
        // raises.
        std::string message = "Token limit exceeded: " + qo::py::Str(token_count) + " > " + qo::py::Str(limit);
        InitRoot(self, py::str(message), py::str("TOKEN_LIMIT_EXCEEDED"), d);
        self.attr("token_count") = token_count;
        self.attr("limit") = limit;
      },
      py::arg("token_count"), py::arg("limit"));
  py::setattr(limit, "__signature__", qo::py::ClassSignature("token_count: int, limit: int"));

  py::object empty = DefineErrorWithInit(
      m, "EmptyPromptError", base, "Composition left the prompt empty.",
      [](py::object self) {
        // Passes None for the details, as there is no subject to report.
        InitRoot(self, py::str("Prompt is empty after composition"), py::str("EMPTY_PROMPT"), py::none());
      });
  py::setattr(empty, "__signature__", qo::py::ClassSignature(""));

  py::object missing = DefineErrorWithInit(
      m, "MissingComponentError", base, "A required prompt component is missing.",
      [](py::object self, py::object component) {
        py::dict d;
        d["component"] = component;
        // A component of "system" gives "Required component 'system' is missing".
        InitRoot(self, py::str("Required component '" + qo::py::Str(component) + "' is missing"),
                 py::str("MISSING_COMPONENT"), d);
        self.attr("component") = component;
      },
      py::arg("component"));
  py::setattr(missing, "__signature__", qo::py::ClassSignature("component: str"));

  // Makes the root importable from here while keeping it out of __all__.
  m.attr("QuarloError") = root;
  m.attr("__all__") = py::list(py::make_tuple("PromptRuntimeError", "CompositionError", "ValidationError",
                                              "TransformationError", "OptimizationError", "ContextCollectionError",
                                              "TokenLimitExceededError", "EmptyPromptError", "MissingComponentError"));
}

}  // namespace qo::modules
