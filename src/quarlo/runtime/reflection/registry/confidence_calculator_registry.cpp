// quarlo.runtime.reflection.registry.confidence_calculator_registry: InMemoryConfidenceCalculatorRegistry.
#include "quarlo/runtime/reflection/registry/registry_texts.hpp"

namespace qo::modules {

// Instantiates the shared registry binding for confidence calculators, with a separate tag because
// pybind11 binds a C++ type only once. The final false given to Shape leaves out all(), so callers
// reach a calculator by its name or go through list_names().
void BindRuntimeReflectionRegistryConfidenceCalculatorRegistry(py::module_& m) {
  m.doc() = "InMemoryConfidenceCalculatorRegistry: confidence calculators by name, in registration order.";
  using qo::mod::runtime::reflection::registry::kTexts;
  using qo::mod::runtime::reflection::registry::Shape;
  qo::mod::runtime::assessment::BindRegistry<struct ConfidenceCalculatorRegistryTag>(
      m, "InMemoryConfidenceCalculatorRegistry",
      "confidence calculators by name, in registration order.\nNames are compared exactly; registering a name again replaces its component in place. Nothing is\n"
      "kept per tenant.",
      kTexts, Shape("_calculators", "calculator", false));
}

}  // namespace qo::modules
