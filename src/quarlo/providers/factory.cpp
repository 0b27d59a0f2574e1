// quarlo.providers.factory: the shared provider registry and the functions that fill it and build
// providers from it.
#include "quarlo/providers/call_options.hpp"
#include "bridge/names.hpp"
#include "quarlo/module_globals.hpp"

namespace qo::mod::providers::factory {
namespace py = pybind11;
namespace {

::qo::mod::module_globals::ModuleGlobals g_globals;

// The shared registry: the module global _default_registry (callers may reset it), made on first need.
py::object SharedRegistry() {
  // Read afresh on each call instead of being cached in C++, so setting the module global back to
  // None makes the next call build a new, empty registry.
  py::object current = g_globals.Get("_default_registry");
  if (current.is_none()) {
    current = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kProviderRegistry))();
    // Stored back at once, so later calls and Python code reading the global see this same object.
    g_globals.Put("_default_registry", current);
  }
  return current;
}

}  // namespace
}  // namespace qo::mod::providers::factory

namespace qo::modules {

void BindProvidersFactory(py::module_& m) {
  using namespace ::qo::mod::providers::factory;
  m.doc() = "The shared provider registry, register() and create().";
  // SharedRegistry reads and writes through g_globals, so the module must be set before any
  // function bound below can run.
  g_globals.Set(m);
  // None marks the registry as not made yet.
  m.attr("_default_registry") = py::none();
  m.def("_get_default_registry", [] { return SharedRegistry(); },
        "The shared registry, created empty on the first call.");
  m.def("default_registry", [] { return SharedRegistry(); },
        "The process-wide provider registry (the one quarlo.providers fills at import).");
  m.def(
      "register",
      [](py::object name, py::object provider_class, py::object registry) {
        // An explicit registry leaves the shared one untouched, and does not even cause it to be
        // created.
        if (registry.is_none()) registry = SharedRegistry();
        registry.attr("register")(name, provider_class);
      },
      py::arg("name"), py::arg("provider_class"), py::arg("registry") = py::none(),
      "Stores `provider_class` under `name` (in the shared registry unless one is given), replacing an entry "
      "of that name.");
  m.def(
      "create",
      [](py::object name, py::object registry, py::kwargs options) {
        if (registry.is_none()) registry = SharedRegistry();
        // Asked before get(), so an unknown name raises ProviderNotFoundError carrying that name,
        // whatever get() does with a missing entry.
        if (!qo::py::Truthy(registry.attr("__contains__")(name))) {
          qo::py::ThrowException(py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kProviderNotFoundError))(name));
        }
        py::object cls = registry.attr("get")(name);
        // create("x", model="m") calls cls(model="m"). The keywords `name` and `registry` are
        // taken by create itself and so do not reach the constructor.
        return cls(**options);
      },
      py::arg("name"), py::arg("registry") = py::none(),
      "Builds a new provider of the class registered under `name`, passing the keyword options to its "
      "constructor by name. Raises ProviderNotFoundError for an unregistered name.");
}

}  // namespace qo::modules
