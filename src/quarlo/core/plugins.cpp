// quarlo.core.plugins: the plugin contract and manager, as the core package offers them.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindCorePlugins(py::module_& m) {
  m.doc() = "The plugin interface and manager (the very objects of quarlo.plugins).";
  qo::py::ImportNames(m, "quarlo.plugins.base", {"Plugin"});
  qo::py::ImportNames(m, "quarlo.plugins.manager", {"PluginManager"});
  qo::py::SetExports(m, {"Plugin", "PluginManager"});
}

}  // namespace qo::modules
