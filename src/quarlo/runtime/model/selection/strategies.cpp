// quarlo.runtime.model.selection.strategies: ModelSelectionStrategy, the names of selection
// strategies offered to applications. Looking up an unknown value raises ValueError naming it and
// the accepted values, as the model contracts' enumerations do.
#include "quarlo/runtime/model/contracts/enums.hpp"

namespace qo::modules {

void BindRuntimeModelSelectionStrategies(py::module_& m) {
  m.doc() = "Names of model selection strategies.";
  ::qo::mod::runtime::model::contracts::MakeStrEnum(m, "ModelSelectionStrategy",
                         {{"DEFAULT", "default"},
                          {"COST_OPTIMIZED", "cost"},
                          {"LATENCY_OPTIMIZED", "latency"},
                          {"QUALITY_OPTIMIZED", "quality"},
                          {"ROUND_ROBIN", "round_robin"},
                          {"RANDOM", "random"},
                          {"PRIORITY", "priority"}},
                         "A model selection strategy; a member equals its lower-case value.");
}

}  // namespace qo::modules
