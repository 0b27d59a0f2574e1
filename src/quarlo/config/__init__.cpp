// The package `quarlo.config`: the configuration schema and its loader.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindConfig(py::module_& m) {
  m.doc() = "Configuration: the validated schema `Config` and the YAML/JSON loader `ConfigLoader`.";
  py::module_ base = py::module_::import("quarlo.config.base");
  for (const char* name : {"AgentConfig", "Config", "Environment", "EventConfig", "KnowledgeConfig", "LoggingConfig",
                           "MemoryConfig", "MiddlewareConfig", "ProviderConfig", "ToolConfig"}) {
    m.attr(name) = base.attr(name);
  }
}

}  // namespace qo::modules
