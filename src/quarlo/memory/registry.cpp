// quarlo.memory.registry: MemoryRegistry, the registry of memory store classes by name whose lookup of
// an unregistered name raises MemoryOperationError (code "MEMORY_NOT_FOUND").
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::memory::registry {

namespace py = pybind11;

namespace {

void Bind(py::module_& m) {
  m.doc() = "The registry of memory store classes by name.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kRegistry));
  py::object cls = qo::py::MakePlainClass(
      m, "MemoryRegistry", py::make_tuple(base), py::dict(),
      "Memory store classes by name, for the backend factory. Registering checks nothing; `get` of a name that is "
      "not registered raises MemoryOperationError with code MEMORY_NOT_FOUND.");
  // The override is an ordinary eager function on the Python class. It holds `base` by capture, so
  // the delegation does not depend on looking the parent up again.
  qo::py::DefEagerFunction(
      cls, "get",
      py::cpp_function([base](py::object self, py::object name) -> py::object {
        py::handle registry_error = qo::py::Imported(qo::py::ImportName::kRegistryError);
        try {
          // `get` is taken from the base class and given `self` explicitly. Looking it up on
          // `self` would find this override again and recurse.
          return base.attr("get")(self, name);
        } catch (py::error_already_set& e) {
          // Only the registry's own error is translated. Any other exception from the lookup goes
          // on to the caller unchanged.
          if (!e.matches(registry_error)) throw;
          py::object cause = e.value();
          py::dict details;
          // The details keep the name object as it was passed, while the message holds its str()
          // form.
          details["name"] = name;
          py::object err = qo::py::Imported(qo::py::ImportName::kMemoryOperationError)(
              py::arg("message") = "Memory backend '" + std::string(py::str(name)) + "' not found",
              py::arg("code") = "MEMORY_NOT_FOUND", py::arg("details") = details);
          // PyException_SetContext steals a reference, so one is added for it while `cause` keeps
          // its own. The context is set by hand so that the traceback still shows the registry's
          // error behind the new one.
          PyException_SetContext(err.ptr(), cause.inc_ref().ptr());
          qo::py::ThrowException(err);
        }
      }),
      "self, name", "The store class registered under `name`; MemoryOperationError (MEMORY_NOT_FOUND) when none is.");
  m.attr("__all__") = py::list(py::make_tuple("MemoryRegistry"));
}

}  // namespace

}  // namespace qo::mod::memory::registry

namespace qo::modules {
void BindMemoryRegistry(pybind11::module_& m) { qo::mod::memory::registry::Bind(m); }
}  // namespace qo::modules
