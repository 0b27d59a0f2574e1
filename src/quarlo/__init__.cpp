// The top package `quarlo`: the fifteen public names gathered from their modules (the very
// objects), and `__version__`, the installed distribution's version, read on first access
// (importlib.metadata costs more than the rest of the import).
#include "bridge/bridge.hpp"
#include "bridge/error.hpp"
#include "bridge/imports.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindQuarlo(py::module_& m) {
  m.doc() = "quarlo: building blocks for applications around large language models, in compiled C++.";
  // Import order: the configuration first (it loads nothing of quarlo.core), then the engine, whose
  // package loads the service container and the core modules that the next imports find loaded.
  qo::py::ImportNames(m, "quarlo.config", {"Config", "ConfigLoader"});
  qo::py::ImportNames(m, "quarlo.core.engine", {"Engine"});
  qo::py::ImportNames(m, "quarlo.core.lifecycle", {"LifecycleManager", "LifecycleState"});
  qo::py::ImportNames(m, "quarlo.core.registry", {"Registry"});
  qo::py::ImportNames(m, "quarlo.core.types", {"Message", "ToolCall", "ToolResult"});
  qo::py::ImportNames(m, "quarlo.errors", {"QuarloError"});
  qo::py::ImportNames(m, "quarlo.events", {"Event", "EventEmitter"});
  qo::py::ImportNames(m, "quarlo.logging", {"Logger"});
  qo::py::ImportNames(m, "quarlo.memory.backend", {"MemoryBackend"});
  qo::py::ImportNames(m, "quarlo.plugins", {"Plugin"});
  qo::py::SetExports(m, {"QuarloError", "Config", "ConfigLoader", "Engine", "Event", "EventEmitter",
                         "LifecycleManager", "LifecycleState", "Logger", "MemoryBackend", "Message", "Plugin",
                         "Registry", "ToolCall", "ToolResult"});
  qo::py::DefFunction(
      m, "_installed_version", [] { return qo::py::InstalledVersion("quarlo"); }, "",
      "The installed distribution's version, \"0.0.0+unknown\" when the lookup fails (looked up anew).");
  py::handle module = m;
  qo::py::DefFunction(
      m, "__getattr__",
      py::cpp_function([module](py::str name) -> py::object {
        if (std::string(name) == "__version__") {
          py::object version = module.attr("_installed_version")();
          module.attr("__version__") = version;
          return version;
        }
        qo::py::RaiseBuiltin(PyExc_AttributeError, "module 'quarlo' has no attribute '" + std::string(name) + "'");
      }),
      "name", "The package's __version__, read once on first access.");
}

}  // namespace qo::modules
