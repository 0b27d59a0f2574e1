// quarlo.runtime.reflection.detection: issue detection and improvement generation.
#include "quarlo/runtime/reflection/kit.hpp"

namespace qo::modules {

void BindRuntimeReflectionDetection(py::module_& m) {
  namespace kit = qo::mod::runtime::reflection::kit;
  m.doc() = "Issue detection and improvement generation of heuristic reflection.";
  py::list all;
  kit::ReExport(m, all, "quarlo.runtime.reflection.detection.issue_detector", {"InMemoryIssueDetector"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.detection.improvement_generator", {"InMemoryImprovementGenerator"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
