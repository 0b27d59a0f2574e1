// quarlo.runtime.model.cost: cost calculators and the cost tracker; callers import from the modules
// calculator, default and tracker.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimeModelCost(py::module_& m) { m.doc() = "Cost calculators and the cost tracker."; }

}  // namespace qo::modules
