// quarlo.tools.factory: `create` builds a tool instance from the name its class is registered
// under, in a given registry or in the module's default registry (made on first need).
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::tools::factory {
namespace py = pybind11;
namespace {

::qo::mod::module_globals::ModuleGlobals g_globals;

// The default registry lives as long as the module object that holds it (as the global
// _default_registry, which callers may reset).
py::object DefaultRegistry() {
  py::object current = g_globals.Get("_default_registry");
  if (current.is_none()) {
    current = qo::py::Imported(qo::py::ImportName::kToolRegistry)();
    g_globals.Put("_default_registry", current);
  }
  return current;
}

}  // namespace
}  // namespace qo::mod::tools::factory

namespace qo::modules {

void BindToolsFactory(py::module_& m) {
  using namespace ::qo::mod::tools::factory;
  g_globals.Set(m);
  m.doc() = "Creating tools by registered name.";
  m.attr("_default_registry") = py::none();
  m.def("_get_default_registry", &DefaultRegistry, "The module's default ToolRegistry, created on first call.");
  m.def(
      "create",
      [](py::object name, py::object registry, py::kwargs kwargs) {
        if (registry.is_none()) registry = DefaultRegistry();
        if (PySequence_Contains(registry.ptr(), name.ptr()) != 1) {
          if (PyErr_Occurred()) throw py::error_already_set();
          qo::py::Raise(qo::py::Imported(qo::py::ImportName::kToolNotFoundError), name);
        }
        py::object cls = registry.attr("get")(name);
        return cls(**kwargs);
      },
      py::arg("name"), py::arg("registry") = py::none(),
      "A new instance of the tool class registered under `name`, built with the further named arguments.");
}

}  // namespace qo::modules
