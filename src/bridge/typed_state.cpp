#include "bridge/typed_state.hpp"

#include <string>

#include "bridge/class_guards.hpp"
#include "bridge/copies.hpp"

#ifndef Py_T_OBJECT_EX
#include <structmember.h>
#define Py_T_OBJECT_EX T_OBJECT_EX
#define QO_TYPED_STATE_DEFINED_T_OBJECT_EX
#endif

namespace qo::py {
namespace typed_state_internal {

py::object MakeSlottedClass(py::module_& m, const char* name, const char* doc, py::tuple bases, PyTypeObject* box,
                            Py_ssize_t* offset) {
  py::dict ns;
  ns["__module__"] = m.attr("__name__");
  ns["__qualname__"] = py::str(name);
  ns["__doc__"] = doc != nullptr ? py::object(py::str(doc)) : py::object(py::none());
  ns["__slots__"] = py::make_tuple(kSlotName);
  py::object meta = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  if (bases.size() > 0) meta = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(bases[0].ptr())));
  py::object cls = meta(py::str(name), bases, ns);
  // The slot's member descriptor gives its offset; removing it hides the slot from Python code while
  // the type's own slot list still traverses, clears and releases it.
  PyObject* type_dict = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
  PyObject* descr = PyDict_GetItemString(type_dict, kSlotName);
  if (descr == nullptr || !PyObject_TypeCheck(descr, &PyMemberDescr_Type)) {
    throw py::type_error(std::string("typed state: no slot descriptor on ") + name);
  }
  const PyMemberDef* member = reinterpret_cast<PyMemberDescrObject*>(descr)->d_member;
  if (member->type != Py_T_OBJECT_EX) throw py::type_error(std::string("typed state: unexpected slot kind on ") + name);
  *offset = member->offset;
  if (PyObject_DelAttrString(cls.ptr(), kSlotName) < 0) throw py::error_already_set();
  GuardStateClass(reinterpret_cast<PyTypeObject*>(cls.ptr()), box);
  // Its state is new, whatever its bases copy: refused until the class gives its own form (DefCopies).
  RefuseCopies(reinterpret_cast<PyTypeObject*>(cls.ptr()));
  m.attr(name) = cls;
  return cls;
}

void RaiseForeignSelf(PyTypeObject* owner, PyObject* self) {
  PyErr_Format(PyExc_TypeError, "this method of '%s' objects does not apply to a '%s' object",
               owner != nullptr ? owner->tp_name : "?", Py_TYPE(self)->tp_name);
}

void RaiseUninitialised(PyObject* self) {
  PyErr_Format(PyExc_TypeError, "%s instance is not initialised (its __init__ was not called)", Py_TYPE(self)->tp_name);
}

}  // namespace typed_state_internal
}  // namespace qo::py

#ifdef QO_TYPED_STATE_DEFINED_T_OBJECT_EX
#undef Py_T_OBJECT_EX
#undef QO_TYPED_STATE_DEFINED_T_OBJECT_EX
#endif
