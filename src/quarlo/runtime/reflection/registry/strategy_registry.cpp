// quarlo.runtime.reflection.registry.strategy_registry: InMemoryStrategyRegistry.
#include "quarlo/runtime/reflection/registry/kit.hpp"

namespace qo::modules {

void BindRuntimeReflectionRegistryStrategyRegistry(py::module_& m) {
  m.doc() = "InMemoryStrategyRegistry: reflection strategies by name, in registration order.";
  qo::mod::runtime::reflection::registry::BindRegistry<1>(
      m, "InMemoryStrategyRegistry",
      "reflection strategies by name, in registration order.\nNames are compared exactly; registering a name again replaces its component in place. Nothing is\n"
      "kept per tenant.",
      "_strategies", "strategy", false);
}

}  // namespace qo::modules
