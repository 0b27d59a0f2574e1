#include "bridge/methods.hpp"

namespace qo::py {

void AddMethod(py::handle cls, PyMethodDef* def) {
  py::object descr = py::reinterpret_steal<py::object>(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), def));
  if (!descr) throw py::error_already_set();
  if (PyObject_SetAttrString(cls.ptr(), def->ml_name, descr.ptr()) < 0) throw py::error_already_set();
}

void AddGetSet(py::handle cls, PyGetSetDef* def) {
  py::object descr = py::reinterpret_steal<py::object>(PyDescr_NewGetSet(reinterpret_cast<PyTypeObject*>(cls.ptr()), def));
  if (!descr) throw py::error_already_set();
  if (PyObject_SetAttrString(cls.ptr(), def->name, descr.ptr()) < 0) throw py::error_already_set();
}

}  // namespace qo::py
