// quarlo.runtime.evaluation.confidence: the confidence assessor.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimeEvaluationConfidence(py::module_& m) {
  m.doc() = "The confidence assessor of the evaluation runtime.";
  py::list all;
  // The parent package re-exports the same class, so both import paths give one class object and
  // isinstance checks agree.
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.confidence.assessor", {"InMemoryConfidenceAssessor"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
