// quarlo.runtime.reflection.strategies.selective: SelectiveStrategy, the applicable analyzers named
// in the context's metadata["focus_areas"] (all of them when it names none).
#include "quarlo/runtime/reflection/strategies/analysis_pass.hpp"

namespace qo::mod::runtime::reflection::strategies::selective {
namespace py = pybind11;

// Runs one analysis pass narrowed by analyzer names that travel with the context, not with the
// strategy. Execute reads the focus areas once before the loop and settles whether to filter at
// all, then checks each applicable analyzer's name against them. What it read goes back out in the
// result's metadata.
struct Selective {};

qo::py::Task<py::object> Execute(py::object self, py::object context, py::object analyzers) {
  (void)self;
  static PyObject* const kMetadata = qo::py::Name("metadata");
  static PyObject* const kName = qo::py::Name("name");
  static py::handle key = py::str("focus_areas").release();
  py::object metadata = qo::py::Attr(context, kMetadata);
  // With a dict, the default stands in for an absent key only. A stored None comes back as None,
  // counts as no focus and is reported as None.
  py::object focus = qo::py::Attr(metadata, "get")(key, py::list());
  bool focused = qo::py::Truthy(focus);
  py::list results;
  analysis::AnalysisPass pass(context, analyzers);
  while (py::object analyzer = pass.Next()) {
    // Tested before the name is read, so an unfocused run asks no analyzer for a `name`.
    if (focused) {
      py::object name = qo::py::Attr(analyzer, kName);
      // The focus should be a list or another collection of names: for a str, Python's membership
      // test looks for a substring. With ["quality"], an analyzer named "quality" is kept and
      // "quality_check" is skipped.
      int named = PySequence_Contains(focus.ptr(), name.ptr());
      if (named < 0) throw py::error_already_set();
      if (named == 0) continue;
    }
    qo::py::Task<py::object> run = analysis::Analyze(analyzer, context);
    py::object result = co_await run;
    results.append(result);
  }
  py::dict out;
  // The same key object serves the lookup and the output, so the result reports the focus under
  // the name it was read from.
  out[key] = focus;
  co_return analysis::StrategyResult(results, "selective", out);
}

}  // namespace qo::mod::runtime::reflection::strategies::selective

namespace qo::modules {

void BindRuntimeReflectionStrategiesSelective(py::module_& m) {
  namespace strategies = qo::mod::runtime::reflection::strategies;
  m.doc() = "SelectiveStrategy: the applicable analyzers named in the context's focus areas.";
  py::class_<strategies::selective::Selective> cls(
      m, "SelectiveStrategy",
      "Runs the applicable analyzers whose name stands in the context's metadata[\"focus_areas\"], in analyzer\n"
      "order; every applicable analyzer when that list is absent or empty. No fallback when the focus names\n"
      "none of them. Stateless.");
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "A stateless strategy.");
  strategies::analysis::AddStrategyMembers(cls, "selective", &strategies::selective::Execute,
                             "A ReflectionStrategyResult whose metadata holds the focus areas as read.");
  m.attr("__all__") = py::list(py::make_tuple("SelectiveStrategy"));
}

}  // namespace qo::modules
