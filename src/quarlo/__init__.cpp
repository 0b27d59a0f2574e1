// The top package `quarlo`. Its public names load their modules on first access, so that
// `import quarlo` stays light.
#include "bridge/bridge.hpp"
#include "bridge/error.hpp"
#include "quarlo_version.hpp"

namespace qo::modules {

void BindQuarlo(py::module_& m) {
  m.doc() = "quarlo: building blocks for applications around large language models, in compiled C++.";
  m.attr("__version__") = QUARLO_VERSION;
  py::handle module = m;
  m.def(
      "__getattr__",
      [module](py::str name) -> py::object {
        if (py::cast<std::string>(name) != "Plugin") {
          qo::py::RaiseBuiltin(PyExc_AttributeError,
                               "module 'quarlo' has no attribute '" + py::cast<std::string>(name) + "'");
        }
        py::object value = py::module_::import("quarlo.plugins.base").attr("Plugin");
        module.attr("Plugin") = value;
        return value;
      },
      py::arg("name"), "Loads a public name's module on first access and keeps the name.");
  m.attr("__all__") = py::list(py::make_tuple("Plugin"));
}

}  // namespace qo::modules
