// The top package `quarlo`: the fifteen public names of its modules, each module loaded on the first
// lookup of one of its names (the very objects), and `__version__`, the installed distribution's
// version, read on first access (importlib.metadata costs more than the rest of the import). So
// `import quarlo` loads no module of the package: a program pays for what it uses, and a registry
// is filled when its package is first imported, as the registry's package body does it.
#include "bridge/bridge.hpp"
#include "bridge/error.hpp"
#include "bridge/imports.hpp"
#include "bridge/lazy_names.hpp"
#include "bridge/record_copies.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {
namespace {

// `__version__` on its first lookup (then kept in the package); any other name is missing, with the
// message of a module without a __getattr__ (the name as given, between quotes).
py::object VersionOrMissing(py::handle package, py::handle name) {
  if (PyUnicode_CompareWithASCIIString(name.ptr(), "__version__") == 0) {
    py::object version = package.attr("_installed_version")();
    package.attr("__version__") = version;
    return version;
  }
  qo::py::RaiseMissingAttribute(package, name);
}

}  // namespace

void BindQuarlo(py::module_& m) {
  m.doc() = "quarlo: building blocks for applications around large language models, in compiled C++.";
  // The modules in the order of the package's imports: the configuration, the engine (whose package
  // loads the service container and the core modules), then the others.
  qo::py::BindOnFirstLookup(
      m,
      {
          {"quarlo.config", {"Config", "ConfigLoader"}},
          {"quarlo.core.engine", {"Engine"}},
          {"quarlo.core.lifecycle", {"LifecycleManager", "LifecycleState"}},
          {"quarlo.core.registry", {"Registry"}},
          {"quarlo.core.types", {"Message", "ToolCall", "ToolResult"}},
          {"quarlo.errors", {"QuarloError"}},
          {"quarlo.events", {"Event", "EventEmitter"}},
          {"quarlo.logging", {"Logger"}},
          {"quarlo.memory.backend", {"MemoryBackend"}},
          {"quarlo.plugins", {"Plugin"}},
      },
      &VersionOrMissing, {"__version__"});
  qo::py::SetExports(m, {"QuarloError", "Config", "ConfigLoader", "Engine", "Event", "EventEmitter",
                         "LifecycleManager", "LifecycleState", "Logger", "MemoryBackend", "Message", "Plugin",
                         "Registry", "ToolCall", "ToolResult"});
  qo::py::DefFunction(
      m, "_installed_version", [] { return qo::py::InstalledVersion("quarlo"); }, "",
      "The installed distribution's version, \"0.0.0+unknown\" when the lookup fails (looked up anew).");
  // A pickled record names this reconstructor: unpickling one imports the package and reads it before
  // it reads the record's class.
  qo::py::RecordRebuilder();
}

}  // namespace qo::modules
