/*
 * Checks what a replaced provider step returned and turns an unusable result into a ProviderError.
 * The checks return normally, or hand back the same object, when the value fits; otherwise they
 * end in RefuseStepResult, which builds the message and details and throws. Because that function
 * never returns, code after a refusal may rely on the condition just tested.
 */
#include "quarlo/providers/step_results.hpp"

#include "bridge/names.hpp"
#include "lib/text/utf8.hpp"
#include "quarlo/errors/base.hpp"

namespace qo::mod::providers::vendor {
namespace {

QO_ERROR_CLASS_ACCESSOR(ProviderErrorClass, kProviderError)

// The start of repr(value): what a message shows of a value that may be large, or whose repr fails.
std::string ReprExcerpt(py::handle value) {
  std::string text;
  try {
    text = qo::py::Repr(value);
  } catch (py::error_already_set&) {
    // Runs before the fallback, so an exception it rethrows leaves this function instead of
    // becoming placeholder text.
    qo::py::RethrowUnlessOrdinary();
    return "an object whose repr() failed";
  }
  constexpr std::size_t kShown = 200;
  // A 200-byte repr is shown whole; one of 201 bytes goes through Excerpt and gains the dots.
  if (text.size() <= kShown) return text;
  return qo::text::Excerpt(text, kShown) + "...";
}

// The class that owns the step: the provider's, or for a bound method, that of the object it is bound to.
std::string OwnerName(py::handle owner) {
  if (PyMethod_Check(owner.ptr())) return qo::py::TypeName(PyMethod_GET_SELF(owner.ptr()));
  return qo::py::TypeName(owner);
}

}  // namespace

void RefuseStepResult(py::handle owner, const char* step, py::handle returned, const std::string& why, py::handle cause,
                      const char* verb) {
  const std::string provider = OwnerName(owner);
  const std::string type = qo::py::TypeName(returned);
  std::string message =
      provider + "." + step + "() " + verb + " " + ReprExcerpt(returned) + " (type " + type + "): " + why;
  py::dict details;
  details["provider"] = py::str(provider);
  details["step"] = py::str(step);
  details["returned"] = py::str(type);
  py::object error = ProviderErrorClass()(py::str(message), py::arg("details") = details);
  // PyException_SetCause steals a reference, so the borrowed handle needs its own; a null cause
  // leaves the error without one.
  if (cause) PyException_SetCause(error.ptr(), cause.inc_ref().ptr());
  qo::py::ThrowException(error);
}

void CheckOpenAIAnswer(py::handle self, py::handle answer, bool chat) {
  if (!PyDict_Check(answer.ptr())) RefuseStepResult(self, "_request", answer, "the decoded answer must be a dict (a JSON object)");
  if (!chat) return;
  PyObject* choices = PyDict_GetItemWithError(answer.ptr(), qo::py::Name("choices"));
  if (choices == nullptr) {
    // A null result means either a missing key or a failed lookup, and only the pending Python
    // error tells them apart.
    if (PyErr_Occurred()) throw py::error_already_set();
    return;  // no choices: an empty choice, as the reader takes it
  }
  if (!PyList_Check(choices)) {
    RefuseStepResult(self, "_request", answer, "its 'choices' must be a list of choices, got a " + qo::py::TypeName(choices));
  }
  // Must precede the first-choice test, since PyList_GET_ITEM does no bounds checking.
  if (PyList_GET_SIZE(choices) == 0) {
    RefuseStepResult(self, "_request", answer, "its 'choices' is an empty list, and the reply is read from the first choice");
  }
  if (!PyDict_Check(PyList_GET_ITEM(choices, 0))) {
    RefuseStepResult(self, "_request", answer,
                     "its first choice must be a dict, got a " + qo::py::TypeName(PyList_GET_ITEM(choices, 0)));
  }
}

py::object ResponseFrom(py::handle self, const char* step, py::object returned) {
  if (qo::py::IsInstance(returned, qo::py::Imported(qo::py::ImportName::kProviderResponse))) return returned;
  // No return is needed after this call, as it always throws.
  RefuseStepResult(self, step, returned, "chat() must give a quarlo.providers.ProviderResponse");
}

py::object TextFrom(py::handle self, const char* step, py::object returned) {
  if (PyUnicode_Check(returned.ptr())) return returned;
  RefuseStepResult(self, step, returned, "the reply text must be a str");
}

}  // namespace qo::mod::providers::vendor
