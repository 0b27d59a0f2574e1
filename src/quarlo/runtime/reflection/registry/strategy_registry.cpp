// quarlo.runtime.reflection.registry.strategy_registry: InMemoryStrategyRegistry.
#include "quarlo/runtime/reflection/registry/registry_texts.hpp"

namespace qo::modules {

// Instantiates the shared registry binding for reflection strategies under its own tag and without
// all(). The runtime facade registers "single_pass" here and looks strategies up one at a time
// through get, where None makes it fall back to that default.
void BindRuntimeReflectionRegistryStrategyRegistry(py::module_& m) {
  m.doc() = "InMemoryStrategyRegistry: reflection strategies by name, in registration order.";
  using qo::mod::runtime::reflection::registry::kTexts;
  using qo::mod::runtime::reflection::registry::Shape;
  qo::mod::runtime::assessment::BindRegistry<struct StrategyRegistryTag>(
      m, "InMemoryStrategyRegistry",
      "reflection strategies by name, in registration order.\nNames are compared exactly; registering a name again replaces its component in place. Nothing is\n"
      "kept per tenant.",
      kTexts, Shape("_strategies", "strategy", false));
}

}  // namespace qo::modules
