// quarlo.runtime.model.structured: a typed object out of a model's free text. The candidates (the
// whole text, fenced blocks, the first balanced bracketed value) are found in C++ (lib/structured);
// each is decoded with Python's json module and the first that decodes is validated by the schema
// type's `model_validate` (the data-model validation layer's operation: quarlo's own records and
// pydantic models both offer it). A validation failure is a ValueError raised by it.
//
// Concurrency: no state beyond constants made at import; any thread holding the GIL.
#include <string>
#include <string_view>
#include <vector>

#include "bridge/lazy_names.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"
#include "lib/structured/candidates.hpp"
#include "quarlo/runtime/model/sentinel.hpp"

namespace qo::mod::runtime::model::structured {
namespace {

constexpr const char* kFencePattern = "```(?:json)?\\s*(.*?)```";

// The UTF-8 bytes of a str, read in place; lone surrogates are carried through (surrogatepass).
// REQUIRES: the str outlives the object.
struct Utf8Text {
  explicit Utf8Text(py::handle text) {
    if (!PyUnicode_Check(text.ptr())) {
      qo::py::RaiseBuiltin(PyExc_TypeError, "text must be a str, got " + qo::py::TypeName(text) + " " + qo::py::Repr(text));
    }
    view = qo::py::Utf8View(text, spill);
    surrogates = !spill.empty();
  }
  Utf8Text(const Utf8Text&) = delete;
  Utf8Text& operator=(const Utf8Text&) = delete;

  std::string spill;
  std::string_view view;
  bool surrogates = false;
};

py::str Decode(std::string_view part, bool surrogates) {
  return qo::py::Steal<py::str>(PyUnicode_DecodeUTF8(part.data(), static_cast<Py_ssize_t>(part.size()), surrogates ? "surrogatepass" : nullptr));
}

py::list CandidatePayloads(py::handle text) {
  Utf8Text utf8(text);
  py::list out;
  for (std::string_view part : qo::structured::CandidatePayloads(utf8.view)) out.append(Decode(part, utf8.surrogates));
  return out;
}

py::str FirstBalancedJson(py::handle text) {
  Utf8Text utf8(text);
  return Decode(qo::structured::FirstBalancedJson(utf8.view), utf8.surrogates);
}

[[noreturn]] void Fail(const std::string& message, py::handle text, py::handle cause) {
  py::object error = qo::py::Imported(qo::py::ImportName::kModelStructuredOutputError)(message, text);
  if (cause) PyException_SetCause(error.ptr(), py::reinterpret_borrow<py::object>(cause).release().ptr());
  qo::py::ThrowException(error);
}

py::object Validator(py::handle schema) {
  py::object validate = qo::py::AttrOr(schema, py::handle(qo::py::Name("model_validate")), py::none());
  if (validate.is_none() || !PyCallable_Check(validate.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError,
                         "parse_structured() schema must be a schema type with a model_validate operation (a quarlo "
                         "record or a pydantic model class), got " +
                             qo::py::Repr(schema));
  }
  return validate;
}

py::object ParseStructured(py::handle text, py::handle schema) {
  py::object validate = Validator(schema);
  py::list candidates = CandidatePayloads(text);
  py::object last_error;
  for (py::handle candidate : qo::py::ItemsCopy(candidates)) {
    py::object value;
    try {
      value = qo::py::LoadsJson(qo::py::Utf8(candidate));
    } catch (py::error_already_set& e) {
      // Nesting deeper than the interpreter's recursion limit is undecodable text like any other.
      if (e.matches(PyExc_RecursionError)) {
        last_error = py::str("JSON nested too deeply to decode");
        continue;
      }
      // Its decoding error is a ValueError; so is its refusal of an integer of more digits than the
      // interpreter converts, text it cannot decode all the same.
      if (!e.matches(PyExc_ValueError)) throw;
      last_error = e.value();
      continue;
    }
    try {
      return validate(value);
    } catch (py::error_already_set& e) {
      if (e.matches(PyExc_RecursionError)) {
        std::string name = py::cast<std::string>(py::str(qo::py::AttrOr(schema, py::handle(qo::py::Name("__name__")), py::repr(schema))));
        Fail("Output is valid JSON but nested too deeply to validate as " + name, text, py::handle());
      }
      if (!e.matches(PyExc_ValueError)) throw;
      py::object failure = e.value();
      std::string name = py::cast<std::string>(py::str(qo::py::AttrOr(schema, py::handle(qo::py::Name("__name__")), py::repr(schema))));
      Fail("Output is valid JSON but does not match " + name + ": " + py::cast<std::string>(py::str(failure)), text,
           failure);
    }
  }
  std::string message = "No parseable JSON found in model output";
  if (last_error) message += " (last JSON error: " + py::cast<std::string>(py::str(last_error)) + ")";
  Fail(message, text, py::handle());
}

py::str FormatRetryFeedback(py::handle error) {
  std::string message = py::cast<std::string>(py::str(error.attr("message")));
  return py::str("Your previous response could not be parsed as the required JSON.\nError: " + message +
                 "\nRespond again with ONLY a valid JSON object matching the required schema \xE2\x80\x94 no prose, "
                 "no markdown fences.");
}

}  // namespace
}  // namespace qo::mod::runtime::model::structured

namespace qo::modules {

void BindRuntimeModelStructured(py::module_& m) {
  namespace so = qo::mod::runtime::model::structured;
  m.doc() = "Structured output: a schema instance out of a model's free text, and the feedback text for a retry.";
  py::object error = qo::py::DefineException(
      m, "StructuredOutputError", PyExc_Exception,
      "A model's output held no JSON matching the schema. `message` says why; `text` is the whole output.");
  qo::py::DefFunction(error, "__init__", py::cpp_function([](py::handle self, py::object message, py::object text) {
                     py::handle base_init = qo::py::Imported(qo::py::ImportName::kBuiltinsExceptionInit);
                     base_init(self, message);
                     py::setattr(self, "message", message);
                     py::setattr(self, "text", text);
                     return py::none();
                   }),
                   "self, message, text", "An error with its message and the complete model output.");
  // Compiled on its first lookup (re compiles in Python); the parser itself does not use it.
  qo::py::BindHostNamesOnFirstLookup(m, {{"_FENCE_RE", nullptr, nullptr, [](py::module_&) -> py::object {
                                           return qo::py::Imported(qo::py::ImportName::kReCompile)(
                                               so::kFencePattern, qo::py::Imported(qo::py::ImportName::kReDOTALL));
                                         }}});
  py::object parse = qo::py::MakeFast("parse_structured", &so::ParseStructured);
  py::object feedback = qo::py::MakeFast("format_retry_feedback", &so::FormatRetryFeedback);
  py::object candidates = qo::py::MakeFast("_candidate_payloads", &so::CandidatePayloads);
  py::object balanced = qo::py::MakeFast("_first_balanced_json", &so::FirstBalancedJson);
  // Module-level functions with real signatures: made as methods of a scratch namespace, then stored.
  struct Def {
    const char* name;
    py::object impl;
    const char* params;
    const char* doc;
  };
  for (const Def& d : {Def{"parse_structured", parse, "text, schema",
                           "An instance of `schema` from the first JSON candidate of `text` that decodes (the whole "
                           "text, then fenced blocks, then the first balanced value); raises StructuredOutputError "
                           "when none decodes or that candidate fails validation."},
                       Def{"format_retry_feedback", feedback, "error",
                           "The text asking the model to answer again after `error`, a StructuredOutputError."},
                       Def{"_candidate_payloads", candidates, "text", "The JSON candidates of `text`, in order."},
                       Def{"_first_balanced_json", balanced, "text",
                           "The first balanced bracketed value of `text`, or the empty string."}}) {
    qo::py::DefFunction(m, d.name, d.impl, d.params, d.doc);
  }
  m.attr("__all__") = py::list(py::make_tuple("parse_structured", "format_retry_feedback", "StructuredOutputError"));
}

}  // namespace qo::modules
