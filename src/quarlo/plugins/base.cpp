// quarlo.plugins.base: the Plugin interface every plugin implements.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "bridge/function.hpp"
#include "bridge/methods.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindPluginsBase(py::module_& m) {
  m.doc() = "The plugin contract: `Plugin`, which applications subclass.";
  py::object cls = qo::py::MakeAbstractClass(
      m, "Plugin",
      "A plugin: supply the read-only properties `name` and `version`; override the async hooks `on_load`, "
      "`on_unload`, `register` and `health_check` as needed (by default they do nothing, and `health_check` "
      "answers True).\n\n"
      "Plugins are process-wide: the services, handlers and middleware a plugin registers reach every tenant.");
  qo::py::AbstractProperty(cls, "name", "The plugin's name: its identity in the plugin manager.");
  qo::py::AbstractProperty(cls, "version", "The plugin's version text.");
  qo::py::DefAsyncImmediate(cls, "on_load", qo::py::MakeFast("on_load", [](py::object, py::object) { return py::none(); }),
                            "self, context", "Called by a host with the plugin's PluginContext; does nothing by default.");
  qo::py::DefAsyncImmediate(cls, "on_unload", qo::py::MakeFast("on_unload", [](py::object) { return py::none(); }),
                            "self", "Awaited when the plugin is unloaded, before its registrations are withdrawn.");
  qo::py::DefAsyncImmediate(cls, "register", qo::py::MakeFast("register", [](py::object, py::object) { return py::none(); }),
                            "self, registrar",
                            "Declares the plugin's services, handlers, middleware, commands and jobs through the "
                            "Registrar; declares nothing by default.");
  qo::py::DefAsyncImmediate(cls, "health_check", qo::py::MakeFast("health_check", [](py::object) { return py::bool_(true); }),
                            "self", "Whether the plugin is healthy; True by default.");
  qo::py::FinishAbstractClass(cls);
  qo::py::SetExports(m, {"Plugin"});
}

}  // namespace qo::modules
