// quarlo.errors: the most used error classes of the families, under one name.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Fills the package module from one table: each row is imported from its family's module, bound
// here under the same name and added to `__all__`, so the two cannot drift apart.
void BindErrors(py::module_& m) {
  m.doc() = "quarlo's error hierarchy: the root QuarloError and the most used classes of its families.";
  struct Name {
    const char* module;
    const char* name;
  };
  // To re-export another class, add a row with the module that defines it; the loop does the rest.
  // The row order is also the order of `__all__`.
  static constexpr Name kNames[] = {
      {"quarlo.errors.base", "QuarloError"},
      {"quarlo.errors.agent", "AgentError"},
      {"quarlo.errors.agent", "AgentNotFoundError"},
      {"quarlo.errors.config", "ConfigError"},
      {"quarlo.errors.config", "ConfigValidationError"},
      {"quarlo.errors.memory", "MemoryOperationError"},
      {"quarlo.errors.memory", "MemoryStorageError"},
      {"quarlo.errors.middleware", "MiddlewareError"},
      {"quarlo.errors.provider", "ProviderError"},
      {"quarlo.errors.provider", "ProviderNotFoundError"},
      {"quarlo.errors.provider", "ProviderRateLimitError"},
      {"quarlo.errors.provider", "ProviderTimeoutError"},
      {"quarlo.errors.speech", "SpeechProviderNotFoundError"},
      {"quarlo.errors.tool", "ToolError"},
      {"quarlo.errors.tool", "ToolNotFoundError"},
  };
  py::list all;
  // If an import throws, the exception leaves the function before `__all__` is set.
  for (const Name& n : kNames) {
    qo::py::ImportNameAs(m, n.module, n.name, n.name);
    all.append(n.name);
  }
  m.attr("__all__") = all;
}

}  // namespace qo::modules
