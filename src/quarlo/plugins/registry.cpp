// quarlo.plugins.registry: PluginRegistry, the generic name registry holding plugins.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/class.hpp"
#include "bridge/plain.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Publishes PluginRegistry as a subclass of the imported registry class with an empty namespace of
// its own, so its behaviour is inherited. The base module is imported before the class is made,
// for the import's effect alone, since its result is dropped.
void BindPluginsRegistry(py::module_& m) {
  m.doc() = "`PluginRegistry`: plugins by a name of the caller's choice.";
  py::object registry = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kRegistry));
  qo::py::ImportModule("quarlo.plugins.base");
  qo::py::MakePlainClass(m, "PluginRegistry", py::make_tuple(registry), py::dict(),
                         "Plugins by name, in registration order; the registration name need not be the plugin's own "
                         "`name`. `get` of a name that is not registered raises RegistryError.");
  qo::py::SetExports(m, {"PluginRegistry"});
}

}  // namespace qo::modules
