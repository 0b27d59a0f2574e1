// quarlo.runtime.reflection.registry.confidence_calculator_registry: InMemoryConfidenceCalculatorRegistry.
#include "quarlo/runtime/reflection/registry/kit.hpp"

namespace qo::modules {

void BindRuntimeReflectionRegistryConfidenceCalculatorRegistry(py::module_& m) {
  m.doc() = "InMemoryConfidenceCalculatorRegistry: confidence calculators by name, in registration order.";
  qo::mod::runtime::reflection::registry::BindRegistry<4>(
      m, "InMemoryConfidenceCalculatorRegistry",
      "confidence calculators by name, in registration order.\nNames are compared exactly; registering a name again replaces its component in place. Nothing is\n"
      "kept per tenant.",
      "_calculators", "calculator", false);
}

}  // namespace qo::modules
