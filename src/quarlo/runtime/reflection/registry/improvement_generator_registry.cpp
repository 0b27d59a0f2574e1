// quarlo.runtime.reflection.registry.improvement_generator_registry: InMemoryImprovementGeneratorRegistry.
#include "quarlo/runtime/reflection/registry/kit.hpp"

namespace qo::modules {

void BindRuntimeReflectionRegistryImprovementGeneratorRegistry(py::module_& m) {
  m.doc() = "InMemoryImprovementGeneratorRegistry: improvement generators by name, in registration order.";
  qo::mod::runtime::reflection::registry::BindRegistry<3>(
      m, "InMemoryImprovementGeneratorRegistry",
      "improvement generators by name, in registration order.\nNames are compared exactly; registering a name again replaces its component in place. Nothing is\n"
      "kept per tenant.",
      "_generators", "generator", false);
}

}  // namespace qo::modules
