// quarlo.runtime.evaluation.pipeline: the evaluation pipeline.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimeEvaluationPipeline(py::module_& m) {
  m.doc() = "The evaluation pipeline, which carries out one evaluation.";
  py::list all;
  // The class comes from the inner `pipeline` module; this package defines nothing itself and
  // lists the one name.
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.pipeline.pipeline", {"EvaluationPipeline"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
