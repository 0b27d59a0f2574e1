#include "bridge/copies.hpp"

#include <deque>
#include <string>
#include <vector>

#include "bridge/async.hpp"
#include "bridge/convert.hpp"
#include "bridge/error.hpp"
#include "bridge/refs.hpp"

namespace qo::py {
namespace py = pybind11;
// A named namespace rather than an anonymous one: bridge files are compiled together in unity builds.
namespace copies_internal {

PyObject* Refuse(PyObject* self) {
  PyErr_Format(PyExc_TypeError, "cannot pickle '%s' object", Py_TYPE(self)->tp_name);
  return nullptr;
}

// Whether self's class gives its own `__reduce__` in place of the kit's forms: the first class of its
// method resolution order to define either name defines `__reduce__` alone (a Python subclass that
// writes one; the kit defines both together). No Python code runs: the lookups are of interned
// names in class dicts.
bool ReducesItself(PyObject* self) {
  PyObject* mro = Py_TYPE(self)->tp_mro;
  if (mro == nullptr || !PyTuple_Check(mro)) return false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    PyObject* dict = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i))->tp_dict;
    if (dict == nullptr) continue;
    if (PyDict_GetItemString(dict, "__reduce_ex__") != nullptr) return false;  // borrowed
    if (PyDict_GetItemString(dict, "__reduce__") != nullptr) return true;
  }
  return false;
}

extern "C" PyObject* RefuseReduceEx(PyObject* self, PyObject* /*protocol*/) {
  if (ReducesItself(self)) return PyObject_CallMethod(self, "__reduce__", nullptr);
  return Refuse(self);
}

extern "C" PyObject* RefuseReduce(PyObject* self, PyObject* /*unused*/) { return Refuse(self); }

PyMethodDef kRefuseReduceEx = {
    "__reduce_ex__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&RefuseReduceEx)), METH_O,
    "__reduce_ex__($self, protocol, /)\n--\n\nRefuses: the object's state is made by its constructor alone, so a "
    "copy or pickle of it would hold none."};
PyMethodDef kRefuseReduce = {
    "__reduce__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&RefuseReduce)), METH_NOARGS,
    "__reduce__($self, /)\n--\n\nRefuses: the object's state is made by its constructor alone, so a copy or pickle "
    "of it would hold none."};

void Install(PyTypeObject* type, PyMethodDef* def) {
  PyObject* descr = PyDescr_NewMethod(type, def);
  if (descr == nullptr) throw py::error_already_set();
  const int rc = PyDict_SetItemString(type->tp_dict, def->ml_name, descr);
  Py_DECREF(descr);
  if (rc < 0) throw py::error_already_set();
}

// A class given the working form: the kit class, the module whose `_rebuild` makes its copies, and
// its settings (parameter, property). Kept for the process (the classes are modules' classes).
struct CopyClass {
  PyTypeObject* cls;
  std::string module;
  std::vector<std::pair<const char*, const char*>> settings;
};

// A deque: an entry stays where it is while later binds add theirs (a call may import a module).
std::deque<CopyClass>& CopyClasses() {
  static auto* classes = new std::deque<CopyClass>();
  return *classes;
}

// The kit class of `module` that `given` is or derives from (the nearest in its method resolution
// order), or null. A real subclass only: a virtual subclass of an abstract base has no kit state.
const CopyClass* KitClassOf(PyObject* given, const std::string& module) {
  if (!PyType_Check(given)) return nullptr;
  PyObject* mro = reinterpret_cast<PyTypeObject*>(given)->tp_mro;
  if (mro == nullptr || !PyTuple_Check(mro)) return nullptr;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {  // no Python code runs
    PyObject* base = PyTuple_GET_ITEM(mro, i);
    for (const CopyClass& entry : CopyClasses()) {
      if (reinterpret_cast<PyObject*>(entry.cls) == base && entry.module == module) return &entry;
    }
  }
  return nullptr;
}

// "A or a subclass of it", "A, B or C, or a subclass of one": the classes `module` copies.
std::string Accepted(const std::string& module) {
  std::vector<std::string> names;
  for (const CopyClass& entry : CopyClasses()) {
    if (entry.module != module) continue;
    std::string name = entry.cls->tp_name;
    bool seen = false;
    for (const std::string& n : names) seen = seen || n == name;
    if (!seen) names.push_back(name);
  }
  if (names.size() == 1) return names[0] + " or a subclass of it";
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text + ", or a subclass of one";
}

py::object Rebuild(const std::string& module, py::object given, py::object values) {
  const CopyClass* kit = KitClassOf(given.ptr(), module);
  if (kit == nullptr) RaiseBuiltin(PyExc_TypeError, "_rebuild() needs " + Accepted(module) + ", got " + Repr(given));
  if (!PyDict_Check(values.ptr())) {
    RaiseBuiltin(PyExc_TypeError, "_rebuild() needs the settings as a dict, got " + TypeName(values));
  }
  py::object made = given.attr("__new__")(given);
  py::handle(reinterpret_cast<PyObject*>(kit->cls)).attr("__init__")(made, **py::reinterpret_borrow<py::dict>(values));
  return made;
}

// (rebuild, (type(self), settings), state): the settings read through the kit class's own
// properties, the state as the object's __getstate__ gives it.
py::object Reduce(py::handle self, const CopyClass& kit, py::handle rebuild) {
  py::dict values;
  py::handle type = py::type::handle_of(self);
  for (const auto& [param, property] : kit.settings) {
    PyObject* descr = PyDict_GetItemString(kit.cls->tp_dict, property);  // borrowed; the class keeps it
    if (descr == nullptr || Py_TYPE(descr)->tp_descr_get == nullptr) {
      RaiseBuiltin(PyExc_TypeError, std::string(kit.cls->tp_name) + " has no property " + property + " to copy");
    }
    py::object value = Steal(Py_TYPE(descr)->tp_descr_get(descr, self.ptr(), type.ptr()));
    values[py::str(param)] = value;
  }
  py::object state = self.attr("__getstate__")();
  return py::make_tuple(rebuild, py::make_tuple(type, values), state);
}

}  // namespace copies_internal

void RefuseCopies(PyTypeObject* type) {
  copies_internal::Install(type, &copies_internal::kRefuseReduceEx);
  copies_internal::Install(type, &copies_internal::kRefuseReduce);
  PyType_Modified(type);
}

void GuardCopies(PyTypeObject* type) {
  // A reduction of its own, or a __setstate__ that builds the value (pybind11's pickling). A
  // __getstate__ or __getnewargs__ alone is none: object's reduction would still make the copy by
  // __new__ and hand it that state.
  static const char* const kForms[] = {"__reduce_ex__", "__reduce__", "__setstate__"};
  for (const char* form : kForms) {
    py::str name(form);
    PyObject* found = _PyType_Lookup(type, name.ptr());  // borrowed
    if (found != nullptr && found != _PyType_Lookup(&PyBaseObject_Type, name.ptr())) return;
  }
  RefuseCopies(type);
}

void DefCopies(py::module_& m, py::handle cls, std::initializer_list<std::pair<const char*, const char*>> settings) {
  using copies_internal::CopyClasses;
  std::string module = py::cast<std::string>(m.attr("__name__"));
  CopyClasses().push_back({reinterpret_cast<PyTypeObject*>(cls.inc_ref().ptr()), module, {settings}});
  const copies_internal::CopyClass* entry = &CopyClasses().back();  // entries stay, and stay put
  if (!py::hasattr(m, "_rebuild")) {
    DefFunction(
        m, "_rebuild",
        py::cpp_function([module](py::object given, py::object values) {
          return copies_internal::Rebuild(module, std::move(given), std::move(values));
        }),
        "cls, settings, /", "A copy of class `cls` made with `settings` (the copy and pickle form of the module's classes).");
  }
  PyObject* rebuild = py::object(m.attr("_rebuild")).release().ptr();  // kept for the process
  DefMethod(
      cls, "__reduce_ex__",
      [entry, rebuild](py::object self, py::object /*protocol*/) -> py::object {
        if (copies_internal::ReducesItself(self.ptr())) return self.attr("__reduce__")();
        return copies_internal::Reduce(self, *entry, rebuild);
      },
      py::arg("protocol"), "A copy and pickle form that rebuilds the object with the same settings and the rest of its state.");
  DefMethod(
      cls, "__reduce__",
      [entry, rebuild](py::object self) { return copies_internal::Reduce(self, *entry, rebuild); },
      "A copy and pickle form that rebuilds the object with the same settings and the rest of its state.");
}

}  // namespace qo::py
