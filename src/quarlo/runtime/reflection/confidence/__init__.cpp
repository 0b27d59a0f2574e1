// quarlo.runtime.reflection.confidence: the confidence calculation of reflection.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimeReflectionConfidence(py::module_& m) {
  m.doc() = "The confidence calculation of heuristic reflection.";
  py::list all;
  // ReExport also fills the list that becomes __all__ below, so a name added here is exported
  // without a second entry. The assignment has to come after it.
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.confidence.calculator",
                                              {"InMemoryConfidenceCalculator"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
