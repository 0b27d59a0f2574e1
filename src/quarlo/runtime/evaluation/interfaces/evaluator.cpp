// quarlo.runtime.evaluation.interfaces.evaluator: the evaluator contract.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimeEvaluationInterfacesEvaluator(py::module_& m) {
  m.doc() = "The contract of an evaluator.";
  // Both properties and the async method are attached between MakeAbstractClass and
  // FinishAbstractClass; a new member belongs in the same span.
  py::object cls = qo::py::MakeAbstractClass(
      m, "EvaluatorInterface", "Turns an EvaluationContext into a list of EvaluationScore records.");
  qo::py::AbstractProperty(cls, "name", "The evaluator's name.");
  qo::py::AbstractProperty(cls, "supported_types", "The EvaluationType members the evaluator serves (a list).");
  // The result is a list of records, not the single float of MetricInterface.calculate, so one
  // evaluator can report several metrics.
  qo::py::AbstractAsyncMethod(cls, "evaluate", "self, context: EvaluationContext",
                              "The scores (a list of EvaluationScore) for `context`.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
