// quarlo.runtime.prompt.validators.engine: runs the validators over the prompt text and gives one
// verdict. A validator's error is recorded as a rejecting finding.
//
// Concurrency: event loop thread, GIL held. validate never suspends.
#include "bridge/names.hpp"
#include "quarlo/runtime/prompt/stages.hpp"
#include "quarlo/runtime/prompt/text_forms.hpp"

namespace qo::mod::runtime::prompt::validators::engine {
namespace {

namespace py = pybind11;
namespace text_forms = qo::mod::runtime::prompt::text_forms;

// passed is a bool, prompt is the text after any fixes, and results lists the findings in running
// order. The Python record and its errors and warnings properties are built on these fields.
struct ValidationOutcome {
  py::object passed, prompt, results;
};

struct Engine {
  py::object validators;  // a list, the running order
};

// Compares with Python ==, so a str subclass with the same text matches and None does not; an
// exception from the comparison is passed on instead of being taken as false.
bool CodeIs(py::handle code, PyObject* word) {
  int eq = PyObject_RichCompareBool(code.ptr(), word, Py_EQ);
  if (eq < 0) throw py::error_already_set();
  return eq == 1;
}

// Each validator gets the text left by the ones before it. If the first turns "a" into "b" through
// a failed info finding with an auto_fix, the second checks "b", and the verdict has prompt "b"
// and passed true, provided nothing rejects. A rejection does not end the loop: later validators
// still run and add their findings.
py::object Validate(py::handle self, py::handle prompt, py::handle context) {
  static PyObject* validate_name = qo::py::Name("validate");
  static PyObject* valid = qo::py::Name("valid");
  static PyObject* error_code = qo::py::Name("error_code");
  static PyObject* coerced_values = qo::py::Name("coerced_values");
  static PyObject* auto_fix = qo::py::Name("auto_fix");
  static PyObject* error_word = qo::py::Name("error");
  static PyObject* info_word = qo::py::Name("info");
  static PyObject* get = qo::py::Name("get");
  py::handle result_cls = qo::py::Imported(qo::py::ImportName::kValidationResult);
  Engine& e = qo::py::Self<Engine>(self);
  py::list findings;
  py::object current = py::reinterpret_borrow<py::object>(prompt);
  bool rejected = false;
  py::object validators = e.validators;
  // Walks the object itself rather than a copy; for a list, a validator appended during the run is
  // reached in the same run. The local reference above keeps the object alive meanwhile.
  py::object it = qo::py::Steal(PyObject_GetIter(validators.ptr()));
  while (PyObject* raw = PyIter_Next(it.ptr())) {
    py::object validator = py::reinterpret_steal<py::object>(raw);
    try {
      py::object finding = qo::py::Attr(validator, validate_name)(current, context);
      // Stored before its attributes are read: if reading one raises, the finding stays and a
      // failure entry follows it.
      findings.append(finding);
      if (qo::py::Truthy(qo::py::Attr(finding, valid))) continue;
      py::object code = qo::py::Attr(finding, error_code);
      // A finding rejects only when it failed and its code is "error". Failed findings with "info"
      // may carry a fix, and those with another code are recorded without effect on verdict or
      // text.
      if (CodeIs(code, error_word)) {
        rejected = true;
      } else if (CodeIs(code, info_word)) {
        py::object coerced = qo::py::Attr(finding, coerced_values);
        py::object fix = qo::py::Attr(coerced, get)(py::handle(auto_fix));
        // None and empty replacements are ignored, so a fix cannot turn the prompt into an empty
        // string.
        if (!fix.is_none() && qo::py::Truthy(fix)) current = fix;
      }
    } catch (py::error_already_set& err) {
      // KeyboardInterrupt, SystemExit and asyncio's CancelledError do not derive from Exception,
      // so they end the run instead of becoming findings.
      if (!err.matches(PyExc_Exception)) throw;
      py::object text = py::str(err.value());
      findings.append(result_cls(py::arg("valid") = false,
                                 py::arg("error") = py::str("Validator failed: " + qo::py::Str(text)),
                                 py::arg("error_code") = "error", py::arg("coerced_values") = py::dict()));
      rejected = true;
    }
  }
  // PyIter_Next returns null both at the end and on an error, so the pending exception is checked
  // here; without this a broken iterator would give a verdict on a partial run.
  if (PyErr_Occurred()) throw py::error_already_set();
  ValidationOutcome out;
  out.passed = py::bool_(!rejected);
  out.prompt = current;
  out.results = findings;
  return qo::py::NewInstance(std::move(out));
}

// The findings of `results` selected by `valid` and, for warnings, the code "warning".
py::object Select(py::handle record, bool warnings) {
  static PyObject* results = qo::py::Name("results");
  static PyObject* valid = qo::py::Name("valid");
  static PyObject* error_code = qo::py::Name("error_code");
  static PyObject* warning_word = qo::py::Name("warning");
  py::list out;
  // Reads the record's current results each time and fills a new list, so changing the returned
  // list leaves the record alone.
  for (py::handle f : qo::py::Attr(record, results)) {
    bool ok = qo::py::Truthy(qo::py::Attr(f, valid));
    if (!warnings) {
      if (!ok) out.append(f);
    } else if (ok && CodeIs(qo::py::Attr(f, error_code), warning_word)) {
      out.append(f);
    }
  }
  return out;
}

}  // namespace
}  // namespace qo::mod::runtime::prompt::validators::engine

namespace qo::mod::runtime::prompt::stages {
// Gives C++ callers the same run as the Python method; engine must be a PromptValidatorEngine,
// since it is unwrapped as one.
py::object Validate(py::handle engine, py::handle prompt, py::handle context) {
  return qo::mod::runtime::prompt::validators::engine::Validate(engine, prompt, context);
}
}  // namespace qo::mod::runtime::prompt::stages

namespace qo::modules {

void BindRuntimePromptValidatorsEngine(py::module_& m) {
  namespace ve = qo::mod::runtime::prompt::validators::engine;
  namespace text_forms = qo::mod::runtime::prompt::text_forms;
  m.doc() = "The prompt validator engine and its verdict record.";
  qo::py::ImportModule("quarlo.runtime.prompt.validators.base");
  qo::py::Record<ve::ValidationOutcome>(m, "PromptValidationResult", "The verdict of one validation run.")
      .field("passed", &ve::ValidationOutcome::passed)
      .field("prompt", &ve::ValidationOutcome::prompt)
      .field("results", &ve::ValidationOutcome::results, qo::py::kNewList);
  // Read back from the module, so the Record call that defines the class has to come first.
  py::object record = m.attr("PromptValidationResult");
  qo::py::DefPlainProperty(record, "errors", [](py::handle self) { return ve::Select(self, false); },
                       "Every finding whose `valid` is false, in order.");
  qo::py::DefPlainProperty(record, "warnings", [](py::handle self) { return ve::Select(self, true); },
                       "Every finding whose `valid` is true and whose error_code is \"warning\", in order.");

  py::class_<ve::Engine> cls(m, "PromptValidatorEngine", "Runs prompt validators in order and gives one verdict.",
                             qo::py::GcMembers<ve::Engine, &ve::Engine::validators>());
  cls.def(py::init([](py::object v) {
            ve::Engine e;
            // None and an empty list both give a fresh list. A non-empty list is shared with the
            // caller, not copied, so add_validator changes the caller's list too.
            e.validators = !v.is_none() && qo::py::Truthy(v) ? std::move(v) : py::object(py::list());
            return e;
          }),
          py::arg("validators") = py::none());
  py::setattr(cls, "__signature__", qo::py::ClassSignature("validators: list[PromptValidator] | None = None"));
  qo::py::DefPlainProperty(cls, "_validators", [](py::handle self) { return qo::py::Self<ve::Engine>(self).validators; },
                       "The validators, in running order.");
  qo::py::DefFunction(
      cls, "add_validator",
      [](py::handle self, py::handle validator) {
        static PyObject* append = qo::py::Name("append");
        qo::py::Attr(qo::py::Self<ve::Engine>(self).validators, append)(validator);
        return py::object(py::none());
      },
      "self, validator: PromptValidator", "Appends `validator` to the running order (no duplicate check).");
  qo::py::DefAsyncImmediate(cls, "validate", qo::py::MakeFast("validate", &ve::Validate),
                            "self, prompt: str, context: Any",
                            "Runs every validator in order over the current text and returns the verdict.");
  m.attr("__all__") = py::list(py::make_tuple("PromptValidationResult", "PromptValidatorEngine"));
}

}  // namespace qo::modules
