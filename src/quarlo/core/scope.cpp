// quarlo.core.scope: scopes of service instances.
#include "quarlo/core/scope.hpp"

#include "bridge/names.hpp"
#include "quarlo/core/errors.hpp"

namespace qo::mod::core {

py::handle ScopeClass() {
  static py::handle cls = qo::py::Imported(qo::py::ImportName::kScope);
  return cls;
}

py::object MakeScope(py::handle name, py::handle parent) { return ScopeClass()(name, parent); }

py::object ResolveInScope(py::handle scope, py::handle service_type, bool required) {
  return scope.attr("resolve")(service_type, required);
}

}  // namespace qo::mod::core

namespace qo::mod::core::scope {
namespace py = pybind11;
using namespace ::qo::mod::core;
namespace {

void InitScope(py::handle self, py::handle name, py::handle parent) {
  py::setattr(self, "name", name);
  py::setattr(self, "_parent", parent);
  py::setattr(self, "_cache", py::dict());
}

// This scope's own entry for `service_type`, or null.
PyObject* OwnEntry(py::handle self, py::handle service_type, bool* found) {
  py::dict cache = self.attr("_cache");
  PyObject* entry = PyDict_GetItemWithError(cache.ptr(), service_type.ptr());
  if (entry == nullptr && PyErr_Occurred()) throw py::error_already_set();
  *found = entry != nullptr;
  return entry;
}

// The class name without its module path.
std::string ShortName(py::handle service_type) {
  py::object name = qo::py::AttrOr(service_type, "__name__", py::none());
  return name.is_none() ? qo::py::Str(service_type) : qo::py::Str(name);
}

}  // namespace
}  // namespace qo::mod::core::scope

namespace qo::modules {

void BindCoreScope(py::module_& m) {
  using qo::mod::core::Scope;
  m.doc() = "Scopes: named caches of service instances chained to a parent scope.";
  py::class_<Scope> cls(m, "Scope", py::dynamic_attr(),
                        "A named cache of service instances keyed by service type. A lookup that misses\n"
                        "goes on in the parent scope, its parent, and so on.");
  cls.def(
      "__init__",
      [](py::detail::value_and_holder& v_h, py::object name, py::object parent) {
        v_h.value_ptr() = new Scope();
        ::qo::mod::core::scope::InitScope(reinterpret_cast<PyObject*>(v_h.inst), name, parent);
      },
      py::detail::is_new_style_constructor(), py::arg("name"), py::arg("parent") = py::none());
  cls.def(
      "cache",
      [](py::handle self, py::object service_type, py::object instance) {
        py::dict cache = self.attr("_cache");
        cache[service_type] = instance;
      },
      py::arg("service_type"), py::arg("instance"),
      "Stores `instance` under `service_type` in this scope, replacing an earlier entry.");
  cls.def(
      "resolve",
      [](py::handle self, py::object service_type, bool required) -> py::object {
        bool found = false;
        PyObject* entry = ::qo::mod::core::scope::OwnEntry(self, service_type, &found);
        if (found) return py::reinterpret_borrow<py::object>(entry);
        py::object parent = self.attr("_parent");
        if (!parent.is_none()) return parent.attr("resolve")(service_type, required);
        if (required) qo::mod::core::RaiseServiceNotFound(::qo::mod::core::scope::ShortName(service_type));
        return py::none();
      },
      py::arg("service_type"), py::arg("required") = false,
      "The instance cached for `service_type` in this scope or the nearest scope above it. None when\n"
      "no scope holds one, or ServiceNotFoundError when `required` is true.");
  cls.def(
      "create_child_scope", [](py::handle self, py::object name) { return qo::mod::core::MakeScope(name, self); },
      py::arg("name"), "A new empty scope named `name` with this scope as its parent.");
  cls.def(
      "clear", [](py::handle self) { py::dict(self.attr("_cache")).clear(); },
      "Empties this scope's own cache; parents and children are untouched.");
  cls.def(
      "__contains__",
      [](py::handle self, py::object service_type) -> bool {
        bool found = false;
        ::qo::mod::core::scope::OwnEntry(self, service_type, &found);
        if (found) return true;
        py::object parent = self.attr("_parent");
        if (parent.is_none()) return false;
        int in_parent = PySequence_Contains(parent.ptr(), service_type.ptr());
        if (in_parent < 0) throw py::error_already_set();
        return in_parent == 1;
      },
      py::arg("service_type"));
  m.attr("__all__") = py::list(py::make_tuple("Scope"));
}

}  // namespace qo::modules
