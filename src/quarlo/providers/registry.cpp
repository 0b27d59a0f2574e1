// quarlo.providers.registry: ProviderRegistry, the registry of provider classes by name.
#include "quarlo/providers/call_options.hpp"
#include "bridge/names.hpp"

namespace qo::modules {

// Derives ProviderRegistry from the imported registry class and overrides only get(), which runs
// the base lookup and turns its registry error into ProviderNotFoundError; the rest is inherited.
void BindProvidersRegistry(py::module_& m) {
  m.doc() = "The registry of provider classes by name.";
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kRegistry));
  py::object cls = qo::py::MakeClass(
      m, "ProviderRegistry",
      "Provider classes by name. A lookup of an unregistered name raises ProviderNotFoundError.", py::make_tuple(base));
  qo::py::DefMethod(
      cls, "get",
      [base](py::object self, py::object name) -> py::object {
        py::object registry_error = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kRegistryError));
        try {
          // Looked up on the base class with self passed by hand; self.get would find this
          // override again and recurse without end.
          return base.attr("get")(self, name);
        } catch (py::error_already_set& e) {
          // Only the registry's own error is translated; anything else, such as a TypeError for an
          // unhashable name, reaches the caller unchanged.
          if (!e.matches(registry_error)) throw;
          // Raised while the registry error is being handled, so it becomes the new error's context.
          py::object cause = e.value();
          py::object not_found = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kProviderNotFoundError))(name);
          // PyException_SetContext steals a reference, so inc_ref gives it one of its own while
          // `cause` still releases its own.
          PyException_SetContext(not_found.ptr(), cause.inc_ref().ptr());
          qo::py::ThrowException(not_found);
        }
      },
      py::arg("name"), "The provider class registered under `name`; ProviderNotFoundError when there is none.");
}

}  // namespace qo::modules
