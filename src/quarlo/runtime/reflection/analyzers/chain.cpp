// quarlo.runtime.reflection.analyzers.chain: ChainAnalyzer, which judges whether the steps listed
// in the execution output depend on steps that exist.
#include "quarlo/runtime/reflection/analyzers/analysis_rules.hpp"

#include <vector>

namespace qo::mod::runtime::reflection::analyzers {
namespace {

namespace py = pybind11;


// Collects the names of all dict steps first, then checks each later step's depends_on against
// them. For [{"name": "a"}, {"name": "b", "depends_on": "c"}] it reports step 'b', counts 1 and
// scores 0.7.
py::object AnalyzeChain(py::handle name, py::handle context) {
  static PyObject* steps_key = py::str("steps").release().ptr();
  static PyObject* name_key = py::str("name").release().ptr();
  static PyObject* depends_key = py::str("depends_on").release().ptr();
  py::object keep_type;
  // reflection_type owns no reference; keep_type is declared at function scope so that whatever
  // Borrow stores in it lasts until the result is built.
  py::handle reflection_type = views::ContextView().Borrow(context, views::ctx::kReflectionType, keep_type);
  py::object execution = rules::Execution(context, "ChainAnalyzer");
  py::object output = views::ExecutionView().Get(execution, views::exec::kOutput);
  py::object steps;
  if (PyDict_Check(output.ptr())) {
    steps = qo::py::DictItemOr(output, steps_key, py::none());
  } else {
    // Only a mapping answers get(); anything else fails here, as the output must be a dict.
    steps = qo::py::Attr(output, "get")(py::handle(steps_key), py::none());
  }
  py::list findings;
  Py_ssize_t count = 0;
  // A missing or non-list "steps" and a list of fewer than two entries are not errors: they leave
  // no findings and a score of 1.0.
  if (PyList_Check(steps.ptr()) && PyList_GET_SIZE(steps.ptr()) >= 2) {
    // A snapshot, so that comparisons calling back into Python cannot change what is walked.
    py::list list = qo::py::Steal<py::list>(PyList_GetSlice(steps.ptr(), 0, PY_SSIZE_T_MAX));
    Py_ssize_t n = PyList_GET_SIZE(list.ptr());
    std::vector<py::object> names;
    // Names are taken from the whole list before any check, so a step may depend on one that comes
    // after it. A dict step without a name adds None.
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* step = PyList_GET_ITEM(list.ptr(), i);
      if (PyDict_Check(step)) names.push_back(qo::py::DictItemOr(step, name_key, py::none()));
    }
    // Starts at 1 because a step is judged only together with its predecessor; the first entry's
    // depends_on is therefore not checked, though its name can satisfy others.
    for (Py_ssize_t i = 1; i < n; ++i) {
      PyObject* step = PyList_GET_ITEM(list.ptr(), i);
      PyObject* previous = PyList_GET_ITEM(list.ptr(), i - 1);
      if (!PyDict_Check(step) || !PyDict_Check(previous)) continue;
      py::object depends = qo::py::DictItemOr(step, depends_key, py::none());
      // An absent, None or empty depends_on means no dependency, so such a step is never compared
      // with the None entries in names.
      if (!qo::py::Truthy(depends)) continue;
      bool resolved = false;
      for (const py::object& candidate : names) {
        // The identity test saves a call for the same object. Using equality rather than a hash
        // set lets values that cannot be hashed be compared too; a comparison that raises ends the
        // analysis.
        int eq = candidate.ptr() == depends.ptr() ? 1 : PyObject_RichCompareBool(candidate.ptr(), depends.ptr(), Py_EQ);
        if (eq < 0) throw py::error_already_set();
        if (eq == 1) {
          resolved = true;
          break;
        }
      }
      if (resolved) continue;
      findings.append(py::str("Step '") + py::str(views::Text(qo::py::DictItemOr(step, name_key, py::none()))) +
                      py::str("' depends on unresolved step"));
      ++count;
    }
  }
  // Two unresolved steps give 0.4 and four give -0.2.
  return rules::NewResult(name, reflection_type, std::move(findings), count, 1.0 - 0.3 * static_cast<double>(count));
}

}  // namespace
}  // namespace qo::mod::runtime::reflection::analyzers

namespace qo::modules {

void BindRuntimeReflectionAnalyzersChain(py::module_& m) {
  namespace analyzers = qo::mod::runtime::reflection::analyzers;
  m.doc() = "ChainAnalyzer: judges whether the steps of the execution output depend on steps that exist.";
  // The number 1 selects AnalyzerTag<1>, the C++ type behind this class; another analyzer with the
  // same number would share that type, so numbers must differ.
  analyzers::rules::BindAnalyzer<1>(
      m, "ChainAnalyzer",
      "Reads output[\"steps\"]: from the second entry on, a dict step that follows a dict step and whose\n"
      "\"depends_on\" is set counts as unresolved when no dict step of the list has that value as its\n"
      "\"name\" (\"Step '<name>' depends on unresolved step\"). Score 1.0 - 0.3 * unresolved (not clamped).\n"
      "A context whose execution_result is None, or whose output is not a mapping, is refused.",
      "chain", {"CHAIN", "MULTI_STEP"}, &analyzers::AnalyzeChain, "A new AnalysisResult for `context`. Never suspends.");
}

}  // namespace qo::modules
