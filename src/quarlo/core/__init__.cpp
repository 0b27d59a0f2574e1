// quarlo.core: the composition root (service container, engine, plugin bridge) and the core
// services. Loading the package loads its eleven modules, the container first.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindCore(py::module_& m) {
  m.doc() = "The composition root and core services: the service container, the engine, the plugin bridge,\n"
            "shared records, the name registry, lifecycle, modules, scopes, registration decorators and\n"
            "package discovery.";
  static const char* const kModules[] = {"container", "decorators", "discovery", "engine", "errors", "lifecycle",
                                         "module",    "plugins",    "registry",  "scope",  "types"};
  py::list all;
  for (const char* name : kModules) {
    qo::py::ImportModuleAs(m, (std::string("quarlo.core.") + name).c_str(), name);
    all.append(name);
  }
  m.attr("__all__") = all;
}

}  // namespace qo::modules
