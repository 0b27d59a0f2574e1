// quarlo.runtime.evaluation.interfaces.metric: the metric contract.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimeEvaluationInterfacesMetric(py::module_& m) {
  m.doc() = "The contract of a metric.";
  py::object cls = qo::py::MakeAbstractClass(m, "MetricInterface", "Reduces an EvaluationContext to one float.");
  qo::py::AbstractProperty(cls, "name", "The metric's name.");
  // The classes bound by BindLimitedMetric and BindStatelessMetric follow this shape: a read-only
  // `name` and an async `calculate` that takes the context alone.
  qo::py::AbstractAsyncMethod(cls, "calculate", "self, context: EvaluationContext",
                              "The metric's value (a float) for `context`.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
