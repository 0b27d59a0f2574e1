#include "bridge/methods.hpp"

#include <cstring>
#include <string>

#include "bridge/async.hpp"
#include "bridge/await_method.hpp"
#include "bridge/convert.hpp"

namespace qo::py {

void AddMethod(py::handle cls, PyMethodDef* def) {
  // A method without arguments gets its text signature here; others carry theirs in their doc
  // ("name($self, x, /)\n--\n\n...") so that inspect.signature reads them.
  const char* doc = def->ml_doc != nullptr ? def->ml_doc : "";
  if ((def->ml_flags & METH_NOARGS) != 0 && std::strstr(doc, "\n--\n\n") == nullptr) {
    std::string text = std::string(def->ml_name) + "($self, /)\n--\n\n" + doc;
    def->ml_doc = (new std::string(text))->c_str();  // lives as long as the static method table
  }
  py::object descr = Steal(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), def));
  if (PyObject_SetAttrString(cls.ptr(), def->ml_name, descr.ptr()) < 0) throw py::error_already_set();
}

void AddGetSet(py::handle cls, PyGetSetDef* def) {
  py::object descr = Steal(PyDescr_NewGetSet(reinterpret_cast<PyTypeObject*>(cls.ptr()), def));
  if (!descr) throw py::error_already_set();
  if (PyObject_SetAttrString(cls.ptr(), def->name, descr.ptr()) < 0) throw py::error_already_set();
}

void DefAsyncImmediate(py::handle scope, const char* name, py::handle impl, const char* params, const char* doc) {
  QualifiedName q = NameIn(scope, name);
  py::object fn = MakeAsyncShim(impl, name, q.qualname.c_str(), q.module.c_str(), params, doc, false);
  py::setattr(scope, name, fn);
  if (PyType_Check(scope.ptr())) RegisterShim(fn, impl, true);
}

}  // namespace qo::py
