// The reflection strategies' shared analysis pass and members (see analysis_pass.hpp).
#include "quarlo/runtime/reflection/strategies/analysis_pass.hpp"

#include "bridge/await_method.hpp"
#include "bridge/names.hpp"
#include "bridge/numbers.hpp"

namespace qo::mod::runtime::reflection::strategies::analysis {

// Holds the steps that the strategy loops are built from: AnalysisPass walks the analyzers and
// filters them through Applicable, Analyze awaits one of them, Mark labels its result and
// StrategyResult packs the list. Because Applicable reads its attributes at each call, a change
// made while one analyzer was suspended counts for the next.
bool Applicable(py::handle context, py::handle analyzer) {
  static PyObject* const kType = qo::py::Name("reflection_type");
  static PyObject* const kTypes = qo::py::Name("supported_types");
  py::object type = qo::py::Attr(context, kType);
  py::object types = qo::py::Attr(analyzer, kTypes);
  // Gives 1, 0 or -1, where -1 means a pending Python exception that must not pass for a plain no.
  // Membership goes by equality, so a context whose type is the text "tool" matches an analyzer
  // that lists ReflectionType.TOOL.
  int found = PySequence_Contains(types.ptr(), type.ptr());
  if (found < 0) throw py::error_already_set();
  return found == 1;
}

// Both objects are taken by value, so the coroutine frame owns a reference to each while it is
// suspended; bare handles could dangle by then.
qo::py::Task<py::object> Analyze(py::object analyzer, py::object context) {
  static PyObject* const kAnalyze = qo::py::Name("analyze");
  py::object result = co_await qo::py::AwaitMethod(analyzer, kAnalyze, context);
  co_return result;
}

// A strategy that makes several passes needs something that can be iterated again, such as a list:
// a generator is its own iterator and is used up by the first pass.
AnalysisPass::AnalysisPass(py::handle context, py::handle analyzers)
    : context_(py::reinterpret_borrow<py::object>(context)), it_(qo::py::Steal(PyObject_GetIter(analyzers.ptr()))) {
  if (!it_) throw py::error_already_set();
}

py::object AnalysisPass::Next() {
  while (py::object analyzer = py::reinterpret_steal<py::object>(PyIter_Next(it_.ptr()))) {
    if (Applicable(context_, analyzer)) return analyzer;
  }
  // PyIter_Next returns null both at the end and on failure; only the error indicator tells the
  // two apart.
  if (PyErr_Occurred()) throw py::error_already_set();
  return py::object();
}

py::object StrategyResult(py::handle results, const char* name, py::handle metadata) {
  return qo::py::Imported(qo::py::ImportName::kReflectionStrategyResult)(results, py::str(name), metadata);
}

void Mark(py::handle result, const char* key, py::handle value) {
  static PyObject* const kMetadata = qo::py::Name("metadata");
  py::object metadata = qo::py::Attr(result, kMetadata);
  py::str k(key);
  if (PyObject_SetItem(metadata.ptr(), k.ptr(), value.ptr()) < 0) throw py::error_already_set();
}

Py_ssize_t Count(py::handle value, const char* what) {
  // As the constructor reads it: 0 or fewer rounds run none.
  return static_cast<Py_ssize_t>(qo::py::ReadCount(value, what, qo::py::kNoFloor));
}

}  // namespace qo::mod::runtime::reflection::strategies::analysis

namespace qo::mod::runtime::reflection::parts {

py::list AllReflectionTypes() {
  // The cached vector holds owned references to the members. Copying them into a new list keeps a
  // caller who edits `supported_types` from changing what later reads see.
  const std::vector<py::object>* members = qo::py::Once([] {
    auto out = std::make_unique<std::vector<py::object>>();
    for (py::handle m : py::iter(qo::py::Imported(qo::py::ImportName::kReflectionType))) {
      out->push_back(py::reinterpret_borrow<py::object>(m));
    }
    return out;
  });
  py::list out;
  for (const py::object& m : *members) out.append(m);
  return out;
}

}  // namespace qo::mod::runtime::reflection::parts
