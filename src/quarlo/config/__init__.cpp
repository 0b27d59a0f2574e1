// The package `quarlo.config`: the configuration schema and its loader.
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindConfig(py::module_& m) {
  m.doc() = "Configuration: the validated schema `Config` and the YAML/JSON loader `ConfigLoader`.";
  py::module_ base = py::module_::import("quarlo.config.base");
  py::module_ loader = py::module_::import("quarlo.config.loader");
  py::list all;
  for (const char* name : {"AgentConfig", "Config", "ConfigLoader", "Environment", "EventConfig", "KnowledgeConfig",
                           "LoggingConfig", "MemoryConfig", "MiddlewareConfig", "ProviderConfig", "ToolConfig"}) {
    m.attr(name) = std::string_view(name) == "ConfigLoader" ? loader.attr(name) : base.attr(name);
    all.append(name);
  }
  m.attr("__all__") = all;
}

}  // namespace qo::modules
