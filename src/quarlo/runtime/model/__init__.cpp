// quarlo.runtime.model: the model runtime. Its contracts (quarlo.runtime.model.contracts), cost
// accounting (quarlo.runtime.model.cost) and token counting (quarlo.runtime.model.tokens) live in
// sub-packages.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindRuntimeModel(py::module_& m) { m.doc() = "The model runtime."; }

}  // namespace qo::modules
