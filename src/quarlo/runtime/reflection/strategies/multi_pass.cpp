// quarlo.runtime.reflection.strategies.multi_pass: MultiPassStrategy, the single pass repeated a
// fixed number of times, later passes marked as refined.
#include "quarlo/runtime/reflection/strategies/kit.hpp"

namespace qo::mod::runtime::reflection::strategies::multi_pass {
namespace py = pybind11;

struct MultiPass {
  py::object max_passes;
};

qo::py::Task<py::object> Execute(py::object self, py::object context, py::object analyzers) {
  static py::handle yes = py::bool_(true).release();
  py::object max_passes = qo::py::Self<MultiPass>(self).max_passes;
  Py_ssize_t passes = kit::Count(max_passes, "MultiPassStrategy max_passes");
  py::list results;
  for (Py_ssize_t pass = 0; pass < passes; ++pass) {
    py::object it = py::reinterpret_steal<py::object>(PyObject_GetIter(analyzers.ptr()));
    if (!it) throw py::error_already_set();
    while (py::object analyzer = py::reinterpret_steal<py::object>(PyIter_Next(it.ptr()))) {
      if (!kit::Applicable(context, analyzer)) continue;
      qo::py::Task<py::object> run = kit::Analyze(analyzer, context);
      py::object result = co_await run;
      if (pass > 0) {
        kit::Mark(result, "pass", py::int_(pass));
        kit::Mark(result, "refined", yes);
      }
      results.append(result);
    }
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  py::dict metadata;
  metadata["passes"] = max_passes;
  co_return kit::StrategyResult(results, "multi_pass", metadata);
}

}  // namespace qo::mod::runtime::reflection::strategies::multi_pass

namespace qo::modules {

void BindRuntimeReflectionStrategiesMultiPass(py::module_& m) {
  namespace S = qo::mod::runtime::reflection::strategies;
  using T = S::multi_pass::MultiPass;
  m.doc() = "MultiPassStrategy: the single pass repeated max_passes times.";
  py::class_<T> cls(m, "MultiPassStrategy",
                    "Runs the applicable analyzers `max_passes` times over the same context, pass by pass; the\n"
                    "results of passes after the first carry metadata \"pass\" (its index) and \"refined\" True.",
                    qo::py::GcMembers<T, &T::max_passes>());
  cls.def(py::init([](py::object max_passes) { return T{std::move(max_passes)}; }), py::arg("max_passes") = 2);
  qo::py::PythonInit(cls, "max_passes=2", "A strategy of `max_passes` passes (0 or fewer: none).");
  cls.def_property_readonly("_max_passes", [](T& self) { return self.max_passes; });
  S::kit::AddStrategyMembers(cls, "multi_pass", &S::multi_pass::Execute,
                             "A ReflectionStrategyResult with every pass's results and metadata {\"passes\": max_passes}.");
  m.attr("__all__") = py::list(py::make_tuple("MultiPassStrategy"));
}

}  // namespace qo::modules
