// The package `quarlo.config`: the configuration schema and its loader.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindConfig(py::module_& m) {
  m.doc() = "Configuration: the validated schema `Config` and the YAML/JSON loader `ConfigLoader`.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.config.base", {"AgentConfig", "Config"});
  qo::py::ReExport(m, all, "quarlo.config.loader", {"ConfigLoader"});
  qo::py::ReExport(m, all, "quarlo.config.base",
                   {"Environment", "EventConfig", "KnowledgeConfig", "LoggingConfig", "MemoryConfig", "MiddlewareConfig",
                    "ProviderConfig", "ToolConfig"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
