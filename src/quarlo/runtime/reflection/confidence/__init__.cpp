// quarlo.runtime.reflection.confidence: the confidence calculation of reflection.
#include "quarlo/runtime/reflection/kit.hpp"

namespace qo::modules {

void BindRuntimeReflectionConfidence(py::module_& m) {
  m.doc() = "The confidence calculation of heuristic reflection.";
  py::list all;
  qo::mod::runtime::reflection::kit::ReExport(m, all, "quarlo.runtime.reflection.confidence.calculator",
                                              {"InMemoryConfidenceCalculator"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
