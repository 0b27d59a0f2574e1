// quarlo.runtime.reflection.registry.analyzer_registry: InMemoryAnalyzerRegistry.
#include "quarlo/runtime/reflection/registry/registry_texts.hpp"

namespace qo::modules {

// Instantiates the shared registry binding with a tag of its own, which gives this Python class a
// distinct C++ type. It asks Shape for all(), since the runtime facade fetches every analyzer at
// once for a run.
void BindRuntimeReflectionRegistryAnalyzerRegistry(py::module_& m) {
  m.doc() = "InMemoryAnalyzerRegistry: reflection analyzers by name, in registration order.";
  using qo::mod::runtime::reflection::registry::kTexts;
  using qo::mod::runtime::reflection::registry::Shape;
  qo::mod::runtime::assessment::BindRegistry<struct AnalyzerRegistryTag>(
      m, "InMemoryAnalyzerRegistry",
      "reflection analyzers by name, in registration order.\nNames are compared exactly; registering a name again replaces its component in place. Nothing is\n"
      "kept per tenant.",
      kTexts, Shape("_analyzers", "analyzer", true));
}

}  // namespace qo::modules
