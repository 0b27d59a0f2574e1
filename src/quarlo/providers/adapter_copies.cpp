/*
 * Gives a class its copy protocol through two Python callables that work as a pair:
 * `__reduce_ex__` takes an instance apart and `_rebuild` makes the new one. The first returns a
 * tuple of `_rebuild`, its arguments (the instance's type and a dict of settings) and the
 * remaining state, which Python applies after the call. Both closures keep a raw pointer to the
 * class, so DefCopies takes a reference that it does not give back.
 */
#include "quarlo/providers/adapter_copies.hpp"

#include <string>
#include <vector>

namespace qo::mod::providers::vendor {

void DefCopies(py::module_& m, py::handle cls, std::initializer_list<std::pair<const char*, const char*>> settings) {
  PyObject* builtin = cls.inc_ref().ptr();  // the module's class: kept for the process
  // The initializer_list's array may end with the DefCopies call, so the method below captures
  // this vector instead.
  std::vector<std::pair<const char*, const char*>> rows(settings);
  py::object rebuild = qo::py::DefFunction(
      m, "_rebuild",
      py::cpp_function([builtin](py::object given, py::object values) -> py::object {
        const int is_type = PyType_Check(given.ptr());
        // The result is 1, 0, or -1 with a Python error set. A value that is not a type skips the
        // call and counts as 0.
        const int derived = is_type ? PyObject_IsSubclass(given.ptr(), builtin) : 0;
        if (derived < 0) throw py::error_already_set();
        if (derived == 0) {
          qo::py::RaiseBuiltin(PyExc_TypeError, std::string("_rebuild() needs ") +
                                                    reinterpret_cast<PyTypeObject*>(builtin)->tp_name +
                                                    " or a subclass of it, got " + qo::py::Repr(given));
        }
        if (!PyDict_Check(values.ptr())) {
          qo::py::RaiseBuiltin(PyExc_TypeError, "_rebuild() needs the settings as a dict, got " + qo::py::TypeName(values));
        }
        py::object made = given.attr("__new__")(given);
        py::handle(builtin).attr("__init__")(made, **py::reinterpret_borrow<py::dict>(values));
        return made;
      }),
      "cls, settings, /", "A provider of class `cls` with `settings` (the copy and pickle form of an adapter).");
  PyObject* rebuild_fn = rebuild.release().ptr();  // held by the module too
  qo::py::DefMethod(
      cls, "__reduce_ex__",
      [builtin, rebuild_fn, rows](py::object self, py::object /*protocol*/) {
        py::dict values;
        // Read through the built-in class's own properties, whatever a subclass names so.
        py::object own = py::handle(builtin).attr("__dict__");
        for (const auto& [param, property] : rows) {
          py::object descriptor = own[py::str(property)];
          // The pair ("model", "_model") stores the value of `_model` under "model", the keyword
          // that `__init__` takes.
          values[py::str(param)] = descriptor.attr("__get__")(self, py::type::handle_of(self));
        }
        py::object state = self.attr("__getstate__")();
        return py::make_tuple(py::handle(rebuild_fn), py::make_tuple(py::type::handle_of(self), values), state);
      },
      py::arg("protocol"),
      "A copy and pickle form that rebuilds a working provider with the same settings and the rest of its state.");
}

}  // namespace qo::mod::providers::vendor
