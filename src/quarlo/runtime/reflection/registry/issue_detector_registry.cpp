// quarlo.runtime.reflection.registry.issue_detector_registry: InMemoryIssueDetectorRegistry.
#include "quarlo/runtime/reflection/registry/kit.hpp"

namespace qo::modules {

void BindRuntimeReflectionRegistryIssueDetectorRegistry(py::module_& m) {
  m.doc() = "InMemoryIssueDetectorRegistry: issue detectors by name, in registration order.";
  qo::mod::runtime::reflection::registry::BindRegistry<2>(
      m, "InMemoryIssueDetectorRegistry",
      "issue detectors by name, in registration order.\nNames are compared exactly; registering a name again replaces its component in place. Nothing is\n"
      "kept per tenant.",
      "_detectors", "detector", false);
}

}  // namespace qo::modules
