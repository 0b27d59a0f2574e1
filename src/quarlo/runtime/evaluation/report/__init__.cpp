// quarlo.runtime.evaluation.report: the report generator.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Fills the package module with the report generator class from its submodule and publishes the
// re-export list as `__all__`.
void BindRuntimeEvaluationReport(py::module_& m) {
  m.doc() = "The report generator of the evaluation runtime.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.report.generator", {"InMemoryReportGenerator"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
