// quarlo.runtime.reflection.registry.issue_detector_registry: InMemoryIssueDetectorRegistry.
#include "quarlo/runtime/reflection/registry/registry_texts.hpp"

namespace qo::modules {

// Instantiates the shared registry binding for issue detectors under its own tag, with the common
// reflection wording from kTexts. Shape supplies the parts that differ: the name of the map's
// view, the argument name of register, and no all().
void BindRuntimeReflectionRegistryIssueDetectorRegistry(py::module_& m) {
  m.doc() = "InMemoryIssueDetectorRegistry: issue detectors by name, in registration order.";
  using qo::mod::runtime::reflection::registry::kTexts;
  using qo::mod::runtime::reflection::registry::Shape;
  qo::mod::runtime::assessment::BindRegistry<struct IssueDetectorRegistryTag>(
      m, "InMemoryIssueDetectorRegistry",
      "issue detectors by name, in registration order.\nNames are compared exactly; registering a name again replaces its component in place. Nothing is\n"
      "kept per tenant.",
      kTexts, Shape("_detectors", "detector", false));
}

}  // namespace qo::modules
