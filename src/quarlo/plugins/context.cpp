// quarlo.plugins.context: PluginContext, the read-only bundle a host hands a plugin's `on_load`.
#include "bridge/bridge.hpp"
#include "bridge/class.hpp"
#include "bridge/reexport.hpp"

namespace qo::mod::plugins::context {
namespace {
namespace py = pybind11;

struct Context {
  py::object manifest, registrar, container, config, logger, eventbus, version, environment;
};

}  // namespace
}  // namespace qo::mod::plugins::context

namespace qo::modules {

void BindPluginsContext(py::module_& m) {
  using C = qo::mod::plugins::context::Context;
  m.doc() = "The plugin context: what a host hands a plugin's `on_load`.";
  py::class_<C> cls(m, "PluginContext",
                    "The plugin's manifest and registrar, four host handles and the host's version and environment "
                    "texts; every value is kept as given and never changes.",
                    qo::py::GcMembers<C, &C::manifest, &C::registrar, &C::container, &C::config, &C::logger,
                                      &C::eventbus, &C::version, &C::environment>());
  cls.def(py::init([](py::object manifest, py::object registrar, py::object container, py::object config,
                      py::object logger, py::object eventbus, py::object version, py::object environment) {
            return C{manifest, registrar, container, config, logger, eventbus, version, environment};
          }),
          py::arg("manifest"), py::arg("registrar"), py::arg("container"), py::arg("config"), py::arg("logger"),
          py::arg("eventbus"), py::arg("version"), py::arg("environment"));
  cls.def_property_readonly("manifest", [](C& c) { return c.manifest; }, "The plugin's manifest.");
  cls.def_property_readonly("name", [](C& c) { return c.manifest.attr("name"); }, "The manifest's current name.");
  cls.def_property_readonly("registrar", [](C& c) { return c.registrar; }, "The plugin's registrar.");
  cls.def_property_readonly("container", [](C& c) { return c.container; }, "The host's container handle.");
  cls.def_property_readonly("config", [](C& c) { return c.config; }, "The host's configuration handle.");
  cls.def_property_readonly("logger", [](C& c) { return c.logger; }, "The host's logger handle.");
  cls.def_property_readonly("eventbus", [](C& c) { return c.eventbus; }, "The host's event bus handle.");
  cls.def_property_readonly("version", [](C& c) { return c.version; }, "The version text the host gave.");
  cls.def_property_readonly("environment", [](C& c) { return c.environment; }, "The environment text the host gave.");
  for (const char* f : {"manifest", "registrar", "container", "config", "logger", "eventbus", "version", "environment"}) {
    std::string priv = std::string("_") + f;
    cls.attr(priv.c_str()) = cls.attr(f);
  }
  qo::py::SetExports(m, {"PluginContext"});
}

}  // namespace qo::modules
