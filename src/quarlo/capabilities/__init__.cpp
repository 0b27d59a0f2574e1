// quarlo.capabilities: the capability registry's public names, from its ten modules.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindCapabilities(py::module_& m) {
  m.doc() = "The capability registry: descriptors, implementation entries, health, resolution strategies, "
            "contracts, events, errors and the provider registry sync.";
  const char* modules[] = {"contract", "descriptor", "errors", "events", "health",
                           "implementation", "registry", "result", "strategy", "sync"};
  for (const char* name : modules) qo::py::LoadModule((std::string("quarlo.capabilities.") + name).c_str());
  struct Export {
    const char* name;
    const char* module;
  };
  const Export exports[] = {
      {"CapabilityCategory", "descriptor"},
      {"CapabilityDescriptor", "descriptor"},
      {"ImplementationEntry", "implementation"},
      {"HealthState", "health"},
      {"HealthStatus", "health"},
      {"HealthMonitor", "health"},
      {"ResolutionStrategy", "strategy"},
      {"PriorityStrategy", "strategy"},
      {"HealthStrategy", "strategy"},
      {"CostStrategy", "strategy"},
      {"LatencyStrategy", "strategy"},
      {"CompositeStrategy", "strategy"},
      {"ContractField", "contract"},
      {"CapabilityContract", "contract"},
      {"ValidationResult", "contract"},
      {"CapabilityResult", "result"},
      {"CapabilityRegistry", "registry"},
      {"sync_from_provider_registry", "sync"},
      {"CapabilityEvent", "events"},
      {"CapabilityRegisteredEvent", "events"},
      {"CapabilityUnregisteredEvent", "events"},
      {"CapabilityResolvedEvent", "events"},
      {"CapabilityFallbackEvent", "events"},
      {"CapabilityHealthChangedEvent", "events"},
      {"CapabilityStrategyChangedEvent", "events"},
      {"CapabilityEnabledEvent", "events"},
      {"CapabilityError", "errors"},
      {"CapabilityNotFoundError", "errors"},
      {"NoImplementationError", "errors"},
      {"CapabilityDisabledError", "errors"},
      {"StrategyError", "errors"},
      {"ContractValidationError", "errors"},
  };
  py::list all;
  for (const auto& e : exports) {
    qo::py::ImportNameAs(m, (std::string("quarlo.capabilities.") + e.module).c_str(), e.name, e.name);
    all.append(e.name);
  }
  m.attr("__all__") = all;
}

}  // namespace qo::modules
