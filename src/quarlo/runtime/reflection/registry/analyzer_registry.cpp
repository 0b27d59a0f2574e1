// quarlo.runtime.reflection.registry.analyzer_registry: InMemoryAnalyzerRegistry.
#include "quarlo/runtime/reflection/registry/kit.hpp"

namespace qo::modules {

void BindRuntimeReflectionRegistryAnalyzerRegistry(py::module_& m) {
  m.doc() = "InMemoryAnalyzerRegistry: reflection analyzers by name, in registration order.";
  qo::mod::runtime::reflection::registry::BindRegistry<0>(
      m, "InMemoryAnalyzerRegistry",
      "reflection analyzers by name, in registration order.\nNames are compared exactly; registering a name again replaces its component in place. Nothing is\n"
      "kept per tenant.",
      "_analyzers", "analyzer", true);
}

}  // namespace qo::modules
