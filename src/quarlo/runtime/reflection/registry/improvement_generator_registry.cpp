// quarlo.runtime.reflection.registry.improvement_generator_registry: InMemoryImprovementGeneratorRegistry.
#include "quarlo/runtime/reflection/registry/registry_texts.hpp"

namespace qo::modules {

// Instantiates the shared registry binding for improvement generators; the tag declared in the
// template argument keeps its type apart from the other registries. No all() is requested, and
// Shape makes no entry removable, so a generator can be replaced but not unregistered.
void BindRuntimeReflectionRegistryImprovementGeneratorRegistry(py::module_& m) {
  m.doc() = "InMemoryImprovementGeneratorRegistry: improvement generators by name, in registration order.";
  using qo::mod::runtime::reflection::registry::kTexts;
  using qo::mod::runtime::reflection::registry::Shape;
  qo::mod::runtime::assessment::BindRegistry<struct ImprovementGeneratorRegistryTag>(
      m, "InMemoryImprovementGeneratorRegistry",
      "improvement generators by name, in registration order.\nNames are compared exactly; registering a name again replaces its component in place. Nothing is\n"
      "kept per tenant.",
      kTexts, Shape("_generators", "generator", false));
}

}  // namespace qo::modules
