#include "bridge/function.hpp"

#include "bridge/entry_marks.hpp"
#include "bridge/gil.hpp"
#include "bridge/once.hpp"
#include "bridge/refs.hpp"

namespace qo::py::internal {
namespace {

// What a fast function's builtin is bound to: the function it calls, read with one load at each
// call (a capsule's pointer is read through a name check). Neither made nor seen from Python.
struct FastHolder {
  PyObject_HEAD
  FastFunctionBase* fn;  // owned for the process, like the method table entry
};

PyTypeObject* FastHolderType() {
  PyObject* type = qo::py::Once([] {
    static PyType_Slot slots[] = {{0, nullptr}};
    static PyType_Spec spec{"quarlo._fast_function", static_cast<int>(sizeof(FastHolder)), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    return Steal(PyType_FromSpec(&spec));
  }).ptr();
  return reinterpret_cast<PyTypeObject*>(type);
}

PyObject* CallFast(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  StopAtInterpreterEnd();
  return reinterpret_cast<FastHolder*>(self)->fn->Call(args, nargs);
}

}  // namespace

py::object MakeFastFunction(std::unique_ptr<FastFunctionBase> fn, const char* doc) {
  // The method table entry and the function live as long as the process, like a module's functions.
  NoteMarkingEntry(&CallFast);
  auto* def = new PyMethodDef{nullptr, reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(&CallFast)),
                              METH_FASTCALL, nullptr};
  def->ml_name = (new std::string(fn->name))->c_str();
  def->ml_doc = doc != nullptr ? (new std::string(doc))->c_str() : nullptr;
  FastHolder* holder = PyObject_New(FastHolder, FastHolderType());
  if (holder == nullptr) throw py::error_already_set();
  holder->fn = fn.release();
  PyObject* func = PyCFunction_New(def, reinterpret_cast<PyObject*>(holder));
  Py_DECREF(holder);
  if (func == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(func);
}

void SetArgumentCountError(const std::string& name, std::size_t expected, Py_ssize_t given) {
  PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd %s given", name.c_str(), expected,
               expected == 1 ? "" : "s", given, given == 1 ? "was" : "were");
}

void SetArgumentTypeError(const std::string& name, std::size_t index, const char* expected, PyObject* given) {
  std::string want = expected;
  if (want.find('%') != std::string::npos || want.empty()) want = "a value of the declared type";
  PyErr_Format(PyExc_TypeError, "%s(): argument %zu must be %s, not %s", name.c_str(), index + 1, want.c_str(),
               Py_TYPE(given)->tp_name);
}

}  // namespace qo::py::internal
