// quarlo.agents.registry: `AgentRegistry`, the name registry of agent classes. It is the generic
// Registry whose `get` of an unknown name raises AgentNotFoundError instead of RegistryError.
//
// Concurrency: no lock; needs the GIL.
#include "bridge/bridge.hpp"
#include "bridge/class.hpp"
#include "bridge/plain.hpp"
#include "bridge/reexport.hpp"
#include "quarlo/core/registry.hpp"
#include "bridge/names.hpp"

namespace qo::modules {

void BindAgentsRegistry(py::module_& m) {
  m.doc() = "`AgentRegistry`: agent classes by name.";
  py::object registry = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kRegistry));
  py::object not_found = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kAgentNotFoundError));
  py::object cls = qo::py::MakePlainClass(
      m, "AgentRegistry", py::make_tuple(registry), py::dict(),
      "Agent classes (not instances) by name, in registration order. `get` of a name that is not registered "
      "raises AgentNotFoundError.");
  qo::py::DefMethod(
      cls, "get",
      [not_found](py::object self, py::object name) -> py::object {
        py::object found = qo::mod::core::RegistryFind(self, name);
        if (!found) qo::py::ThrowException(not_found(name));
        return found;
      },
      py::arg("name"), "The agent class registered under `name`; AgentNotFoundError when there is none.");
  qo::py::SetExports(m, {"AgentRegistry"});
}

}  // namespace qo::modules
