// quarlo.core.container: the service container.
#include "quarlo/core/container.hpp"

#include "quarlo/core/errors.hpp"

namespace qo::mod::core {

void RegisterService(py::handle container, py::handle service_type, py::handle implementation, py::handle lifetime) {
  py::object key = service_type.attr("__name__");
  py::dict custom = container.attr("_custom_services");
  py::dict factories = container.attr("_factories");
  if (custom.contains(key) || factories.contains(key)) RaiseDuplicateService(qo::py::Str(key));
  py::dict record;
  record["service_type"] = service_type;
  record["implementation"] = implementation;
  record["lifetime"] = lifetime;
  record["instance"] = py::none();
  custom[key] = record;
}

}  // namespace qo::mod::core

namespace qo::modules {

void BindCoreContainer(py::module_& m) {
  using qo::mod::core::Container;
  m.doc() = "The service container.";
  py::class_<Container> cls(m, "Container", py::dynamic_attr(),
                            "The service container: services registered by type name.");
  cls.def(
      "__init__",
      [](py::detail::value_and_holder& v_h) {
        v_h.value_ptr() = new Container();
        py::handle self(reinterpret_cast<PyObject*>(v_h.inst));
        py::setattr(self, "_factories", py::dict());
        py::setattr(self, "_custom_services", py::dict());
      },
      py::detail::is_new_style_constructor());
  cls.def(
      "register",
      [](py::handle self, py::object service_type, py::object implementation, py::object lifetime) {
        qo::mod::core::RegisterService(self, service_type, implementation, lifetime);
      },
      py::arg("service_type"), py::arg("implementation"), py::arg("lifetime"),
      "Registers `implementation` for `service_type` (keyed by the type's own name) with `lifetime`.\n"
      "DuplicateServiceError when the name is already registered as a service or a factory.");
  m.attr("__all__") = py::list(py::make_tuple("Container"));
}

}  // namespace qo::modules
