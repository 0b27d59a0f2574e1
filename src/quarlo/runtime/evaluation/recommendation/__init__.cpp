// quarlo.runtime.evaluation.recommendation: the recommendation generator.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Fills the package module with the generator class from its submodule and publishes the list
// handed to the re-export as `__all__`.
void BindRuntimeEvaluationRecommendation(py::module_& m) {
  m.doc() = "The recommendation generator of the evaluation runtime.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.recommendation.generator", {"InMemoryRecommendationGenerator"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
