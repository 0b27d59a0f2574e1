// quarlo.runtime.reflection.detection: issue detection and improvement generation.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimeReflectionDetection(py::module_& m) {
  m.doc() = "Issue detection and improvement generation of heuristic reflection.";
  // Shared by both calls so that __all__ lists the detector first and the generator second. It is
  // attached last, when it is complete.
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.detection.issue_detector", {"InMemoryIssueDetector"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.detection.improvement_generator", {"InMemoryImprovementGenerator"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
