// quarlo.runtime.prediction.errors: the prediction ledger's own exception family. It stands apart
// from QuarloError: the root derives from Exception, and no class adds a field, a code or a
// constructor of its own, so the message is the whole payload.
#include "bridge/bridge.hpp"

namespace qo::modules {
namespace py = pybind11;

void BindRuntimePredictionErrors(py::module_& m) {
  m.doc() = "The prediction ledger's exception family: PredictionError and its five sibling subclasses.";
  py::object root = qo::py::DefineException(
      m, "PredictionError", PyExc_Exception,
      "Root of the prediction ledger's errors; catching it catches every refusal and failure of the ledger.");
  qo::py::DefineException(m, "PredictionValidationError", root,
                          "A value was refused: an argument, a record field, an option or a stored row.");
  qo::py::DefineException(m, "PredictionNotFoundError", root,
                          "A prediction id named by a by-id operation is absent from the tenant's namespace.");
  qo::py::DefineException(m, "PredictionStoreError", root,
                          "The durable store failed, or a store's answers contradict each other.");
  qo::py::DefineException(m, "PredictionComparatorError", root,
                          "A comparator failed with an error from outside the family while deciding a verdict.");
  qo::py::DefineException(m, "PredictionDerivationError", root,
                          "Deriving the view of a stored prediction failed with an error from outside the family.");
}

}  // namespace qo::modules
