// The package `quarlo.config`: the configuration schema and its loader.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindConfig(py::module_& m) {
  m.doc() = "Configuration: the validated schema `Config` and the YAML/JSON loader `ConfigLoader`.\n\n"
            "- Environment variables QUARLO_<FIELD> name top-level fields only and replace the whole field\n"
            "  (QUARLO_DEBUG=yes works; QUARLO_LOGGING__LEVEL is ignored; QUARLO_LOGGING=DEBUG replaces the\n"
            "  logging section with a text and is refused with ConfigValidationError).\n"
            "- The `providers` and `agents` sections are validated but read by nothing (a warning is logged on\n"
            "  quarlo.config.honesty): agents, delegation and swarms get their provider in code, e.g.\n"
            "  AgentRuntime(provider=...); without one an agent's result has status \"error\" and the output\n"
            "  \"No LLM provider configured for ChatLoop\" (or its loop).\n"
            "- logging.output \"file\" (with file_path) writes to that file; any other output is standard output.\n"
            "  The engine's own log lines go there directly, not through Python's logging.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.config.base", {"AgentConfig", "Config"});
  qo::py::ReExport(m, all, "quarlo.config.loader", {"ConfigLoader"});
  qo::py::ReExport(m, all, "quarlo.config.base",
                   {"Environment", "EventConfig", "KnowledgeConfig", "LoggingConfig", "MemoryConfig", "MiddlewareConfig",
                    "ProviderConfig", "ToolConfig"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
