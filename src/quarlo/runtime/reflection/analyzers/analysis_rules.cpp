/*
 * Turns parts of a reflection context into AnalysisResult records for the analyzers.
 * AnalyzeSubContext follows a SubContextSpec: it picks one optional sub-context, judges its result
 * entries through Entry, counts the bad ones and hands findings, count and score to NewResult.
 * Execution serves analyzers that cannot work without an execution result and raises on None
 * instead of scoring it. Types turns member names into enum members when an analyzer class is
 * bound. Between calls nothing is kept but two static key strings.
 */
#include "quarlo/runtime/reflection/analyzers/analysis_rules.hpp"

#include <string>

namespace qo::mod::runtime::reflection::analyzers::rules {
namespace models = qo::mod::runtime::reflection::types::models;
namespace views = qo::mod::runtime::reflection::views;

// The findings list is moved in, while the two handles gain references of their own because the
// record outlives the call.
py::object NewResult(py::handle analyzer_name, py::handle reflection_type, py::list findings, Py_ssize_t issues,
                     double score) {
  return qo::py::NewInstance(models::AnalysisResult{py::reinterpret_borrow<py::object>(analyzer_name),
                                               py::reinterpret_borrow<py::object>(reflection_type),
                                               std::move(findings), py::int_(issues), py::float_(score), py::dict()});
}

py::object Execution(py::handle context, const char* analyzer) {
  py::object result = views::ContextView().Get(context, views::ctx::kExecutionResult);
  if (result.is_none()) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(analyzer) +
                                              ": context.execution_result is None; an ExecutionResult is required");
  }
  return result;
}

namespace {

// dict.get(key) of a result entry, which must be a dict; `found` tells whether the key is present.
PyObject* Entry(py::handle entry, PyObject* key, const char* list_name, bool* found) {
  if (!PyDict_Check(entry.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(list_name) + " entries must be dicts, not " +
                                              Py_TYPE(entry.ptr())->tp_name);
  }
  // Null means either an absent key or a failed lookup, and only the pending exception tells them
  // apart. The value is borrowed from the dict, so it is valid only while the entry holds it.
  PyObject* value = PyDict_GetItemWithError(entry.ptr(), key);
  if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
  *found = value != nullptr;
  return value;
}

}  // namespace

py::object AnalyzeSubContext(const SubContextSpec& spec, py::handle name, py::handle context) {
  qo::py::FieldReader fields(views::ContextView(), context);
  py::handle reflection_type = fields[views::ctx::kReflectionType];
  py::handle sub = fields[spec.field];
  py::list findings;
  // A missing sub-context is noted but is not an issue: one finding, a count of 0 and a score of
  // 1.0.
  if (sub.is_none()) {
    findings.append(py::str(spec.absent));
    return NewResult(name, reflection_type, std::move(findings), 0, 1.0);
  }
  qo::py::FieldReader parts(views::SubContextView(spec.field), sub);
  // Adds a finding without raising the count or lowering the score; the result entries are still
  // judged afterwards.
  if (!qo::py::Truthy(parts[0])) findings.append(py::str(spec.no_activity));
  // release() gives up ownership on purpose, so both keys are built once and stay valid for later
  // calls.
  static PyObject* content_key = py::str("content").release().ptr();
  static PyObject* success_key = py::str("success").release().ptr();
  py::handle results = parts[1];
  Py_ssize_t bad = 0;
  auto judge = [&](py::handle entry) {
    bool found = false;
    if (spec.content_rule) {
      PyObject* value = Entry(entry, content_key, spec.results_name, &found);
      // An absent "content" counts as bad here, whereas the other rule lets an entry without
      // "success" pass.
      if (value == nullptr || !qo::py::Truthy(value)) ++bad;
    } else {
      PyObject* value = Entry(entry, success_key, spec.results_name, &found);
      if (found && !qo::py::Truthy(value)) ++bad;
    }
  };
  if (PyList_CheckExact(results.ptr())) {
    // The truth tests can run Python code that changes the list; the copy keeps the walk steady
    // and its entries alive.
    py::list snapshot = qo::py::Steal<py::list>(PyList_GetSlice(results.ptr(), 0, PY_SSIZE_T_MAX));
    for (py::handle entry : snapshot) judge(entry);
  } else {
    for (py::handle entry : py::iter(results)) judge(entry);
  }
  if (bad > 0) findings.append(py::str(std::to_string(bad) + spec.bad_suffix));
  // With a penalty of 0.2, three bad entries give 0.4 and six give -0.2, as there is no lower
  // bound.
  return NewResult(name, reflection_type, std::move(findings), bad, 1.0 - spec.penalty * static_cast<double>(bad));
}

std::vector<py::object> Types(std::initializer_list<const char*> names) {
  py::handle cls = views::ReflectionTypeClass();
  std::vector<py::object> out;
  for (const char* n : names) out.push_back(cls.attr(n));
  return out;
}

}  // namespace qo::mod::runtime::reflection::analyzers::rules
