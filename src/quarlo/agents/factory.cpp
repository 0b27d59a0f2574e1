// quarlo.agents.factory: `create` builds a registered agent class by name with the caller's options,
// from the given registry or from the process-wide default one (`_get_default_registry`, made on
// first use and kept as the module's `_default_registry`).
//
// Concurrency: no lock; needs the GIL. The default registry is process-wide, shared by every caller.
#include "bridge/bridge.hpp"
#include "bridge/plain.hpp"
#include "bridge/reexport.hpp"
#include "bridge/values.hpp"

namespace qo::modules {

void BindAgentsFactory(py::module_& m) {
  m.doc() = "`create`: an agent built by name from an `AgentRegistry`.";
  py::object registry_cls = py::module_::import("quarlo.agents.registry").attr("AgentRegistry");
  py::object not_found = py::module_::import("quarlo.errors.agent").attr("AgentNotFoundError");
  m.attr("_default_registry") = py::none();
  py::object module = m;
  py::object get_default = py::cpp_function([module, registry_cls]() -> py::object {
    py::object current = module.attr("_default_registry");
    if (current.is_none()) {
      current = registry_cls();
      module.attr("_default_registry") = current;
    }
    return current;
  });
  qo::py::DefEagerFunction(m, "_get_default_registry", get_default, "",
                           "The process-wide default AgentRegistry, made on the first call and kept.");
  qo::py::DefEagerFunction(
      m, "create",
      py::cpp_function([get_default, not_found](py::object name, py::object registry, py::kwargs options) -> py::object {
        py::object chosen = qo::py::Truthy(registry) ? registry : get_default();
        int present = PySequence_Contains(chosen.ptr(), name.ptr());
        if (present < 0) throw py::error_already_set();
        if (present == 0) qo::py::ThrowException(not_found(name));
        py::object agent_class = chosen.attr("get")(name);
        return agent_class(**options);
      }),
      "name, registry=None, **kwargs",
      "A new instance of the agent class registered under `name`, built with the keyword options: "
      "`cls(**kwargs)`. Uses `registry` when given, else the default registry; AgentNotFoundError when the "
      "name is not registered.");
  qo::py::SetExports(m, {"create"});
}

}  // namespace qo::modules
