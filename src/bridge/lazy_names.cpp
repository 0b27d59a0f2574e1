#include "bridge/lazy_names.hpp"

#include <string>
#include <string_view>

#include "bridge/check.hpp"
#include "bridge/convert.hpp"
#include "bridge/error.hpp"
#include "bridge/imports.hpp"
#include "bridge/modules.hpp"
#include "bridge/overrides.hpp"
#include "bridge/owned_items.hpp"
#include "bridge/static_untrack.hpp"
#include "bridge/surface.hpp"
#include "bridge/values.hpp"

namespace qo::py {
namespace {

// AttributeError as a module's own failed lookup raises it: the message, and `name` and `obj` for
// the interpreter's "Did you mean" hint (which reads dir(), so the unbound names are offered too).
[[noreturn]] void RaiseNoAttribute(py::handle package, py::handle name) {
  std::string message = "module " + Repr(package.attr("__name__")) + " has no attribute " + Repr(name);
  py::object error =
      Steal(PyObject_CallOneArg(PyExc_AttributeError, py::str(message).ptr()));
  if (PyObject_SetAttrString(error.ptr(), "name", name.ptr()) < 0 ||
      PyObject_SetAttrString(error.ptr(), "obj", package.ptr()) < 0) {
    throw py::error_already_set();
  }
  PyErr_SetObject(PyExc_AttributeError, error.ptr());
  throw py::error_already_set();
}

py::object Import(py::handle module_name) { return LoadModule(module_name); }

// The child module `name` of `package` when the module table has one; null otherwise.
py::object ChildModule(py::handle package, py::handle name) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(name.ptr(), &size);
  if (data == nullptr) {  // a lone surrogate: no module is named so
    PyErr_Clear();
    return py::object();
  }
  std::string_view child(data, static_cast<std::size_t>(size));
  if (child.empty() || child.find_first_of(std::string_view(".\0", 2)) != std::string_view::npos) {
    return py::object();
  }
  std::string full = py::cast<std::string>(package.attr("__name__")) + "." + std::string(child);
  if (FindModule(full) == nullptr) return py::object();
  return Import(py::str(full));
}

py::object LookUp(py::handle package, py::handle table, py::handle name, LazyOthers others) {
  if (!PyUnicode_Check(name.ptr())) {
    RaiseBuiltin(PyExc_TypeError,
                 std::string("attribute name must be string, not '") + Py_TYPE(name.ptr())->tp_name + "'");
  }
  PyObject* module_name = PyDict_GetItemWithError(table.ptr(), name.ptr());  // borrowed
  if (module_name == nullptr && PyErr_Occurred()) throw py::error_already_set();
  if (module_name != nullptr) {
    py::object source = Import(py::reinterpret_borrow<py::object>(module_name));
    py::object value = Steal(PyObject_GetAttr(source.ptr(), name.ptr()));
    if (!value) throw py::error_already_set();
    if (PyObject_SetAttr(package.ptr(), name.ptr(), value.ptr()) < 0) throw py::error_already_set();
    return value;
  }
  py::object child = ChildModule(package, name);
  if (child) return child;
  if (others != nullptr) return others(package, name);
  RaiseNoAttribute(package, name);
}

// With `children_of` (the package's name as its bind function saw it), the child modules that LookUp
// imports are listed too.
py::list Names(py::handle package, py::handle table, py::handle other_names, const std::string* children_of) {
  py::dict attrs = py::reinterpret_borrow<py::dict>(PyModule_GetDict(package.ptr()));
  py::list out = Steal<py::list>(PyDict_Keys(attrs.ptr()));
  auto add_unbound = [&](py::handle name) {
    int present = PyDict_Contains(attrs.ptr(), name.ptr());
    if (present < 0) throw py::error_already_set();
    if (present == 0) out.append(name);
  };
  // Owned pairs: a name's look-up in the module's own dict may compare it with a key of the user's.
  for (const auto& [name, value] : DictPairs(table)) add_unbound(name);
  for (py::handle name : other_names) add_unbound(name);
  if (children_of == nullptr) return out;
  // The child modules, which a lookup imports: listed without importing them, as a package body
  // that imported them all would have them among its attributes.
  for (std::string_view child : PublicChildNames(*children_of)) add_unbound(py::str(child.data(), child.size()));
  return out;
}

// The host name `name` of `table` (name -> (module, attribute or None)), imported and kept in `owner`.
py::object LookUpHost(py::handle owner, py::handle table, py::handle name) {
  if (!PyUnicode_Check(name.ptr())) {
    RaiseBuiltin(PyExc_TypeError,
                 std::string("attribute name must be string, not '") + Py_TYPE(name.ptr())->tp_name + "'");
  }
  PyObject* source = PyDict_GetItemWithError(table.ptr(), name.ptr());  // borrowed
  if (source == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    RaiseMissingAttribute(owner, name);
  }
  PyObject* module = PyTuple_GET_ITEM(source, 0);
  PyObject* attr = PyTuple_GET_ITEM(source, 1);
  py::object value;
  if (PyCapsule_CheckExact(module)) {
    auto make = reinterpret_cast<py::object (*)(py::module_&)>(PyCapsule_GetPointer(module, nullptr));
    py::module_ owner_module = py::reinterpret_borrow<py::module_>(owner);
    {
      BindingScope scope(owner);
      value = make(owner_module);
    }
    if (PyType_Check(value.ptr())) {
      FinishClassSurface(value);
      RememberOwnNamespace(reinterpret_cast<PyTypeObject*>(value.ptr()));  // no user code has touched it yet
    }
    // A second thread may have made one meanwhile (the making runs Python code): the first is kept.
    PyObject* kept = PyDict_SetDefault(PyModule_GetDict(owner.ptr()), name.ptr(), value.ptr());  // borrowed
    if (kept == nullptr) throw py::error_already_set();
    UntrackBoundFunctions(owner.ptr());
    return py::reinterpret_borrow<py::object>(kept);
  }
  if (module == Py_None) {
    value = py::reinterpret_borrow<py::object>(HostLogger(py::handle(attr)));
  } else {
    value = Import(module);
    if (attr != Py_None) value = Steal(PyObject_GetAttr(value.ptr(), attr));
  }
  if (!value) throw py::error_already_set();
  if (PyObject_SetAttr(owner.ptr(), name.ptr(), value.ptr()) < 0) throw py::error_already_set();
  return value;
}

}  // namespace

void RaiseMissingAttribute(py::handle module, py::handle name) {
  py::object message = py::reinterpret_steal<py::object>(
      PyUnicode_FromFormat("module '%S' has no attribute '%U'", module.attr("__name__").ptr(), name.ptr()));
  if (!message) throw py::error_already_set();
  py::object error = py::reinterpret_steal<py::object>(PyObject_CallOneArg(PyExc_AttributeError, message.ptr()));
  if (!error) throw py::error_already_set();
  if (PyObject_SetAttrString(error.ptr(), "name", name.ptr()) < 0 ||
      PyObject_SetAttrString(error.ptr(), "obj", module.ptr()) < 0) {
    throw py::error_already_set();
  }
  PyErr_SetObject(PyExc_AttributeError, error.ptr());
  throw py::error_already_set();
}

void BindHostNamesOnFirstLookup(py::module_& m, std::initializer_list<LazyHostName> names) {
  py::dict table;  // name -> (module, attribute or None)
  py::tuple listed(names.size());
  std::size_t i = 0;
  // One __getattr__ per module: a second call would drop the first one's names.
  QO_CHECK(PyDict_GetItemString(PyModule_GetDict(m.ptr()), "__getattr__") == nullptr);
  for (const LazyHostName& entry : names) {
    py::object module = entry.make != nullptr
                            ? py::object(py::capsule(reinterpret_cast<void*>(entry.make)))
                            : entry.module != nullptr ? py::object(py::str(entry.module)) : py::object(py::none());
    py::object attr = entry.attr != nullptr ? py::object(py::str(entry.attr)) : py::object(py::none());
    table[py::str(entry.name)] = py::make_tuple(module, attr);
    listed[i++] = py::str(entry.name);
  }
  py::object owner = m;  // as BindOnFirstLookup's functions, these keep the module alive
  m.def(
      "__getattr__", [owner, table](py::handle name) { return LookUpHost(owner, table, name); }, py::arg("name"),
      "Binds a name the module takes from another module on first lookup.");
  m.def(
      "__dir__", [owner, listed]() { return Names(owner, py::dict(), listed, nullptr); },
      "The module's attributes and the names not looked up yet.");
}

py::dict BindOnFirstLookup(py::module_& m, const LazySource* begin, const LazySource* end, LazyOthers others,
                           std::initializer_list<const char*> other_names) {
  py::dict table;  // name -> defining module, the later source winning
  for (const LazySource* source = begin; source != end; ++source) {
    if (FindModule(source->module) == nullptr) continue;
    py::str module(source->module);
    for (const char* name : source->names) table[py::str(name)] = module;
  }
  // The functions keep the package alive: one of them may outlive the package's entry in
  // sys.modules (a caller holding it, a failed import taken back out).
  py::object package = m;
  py::tuple listed(other_names.size());
  std::size_t i = 0;
  for (const char* name : other_names) listed[i++] = py::str(name);
  // Plain pybind11 functions (the finder states their signatures): a module's __getattr__ runs only
  // for a name its dictionary lacks, and these two are made for every lazy package at import.
  m.def(
      "__getattr__", [package, table, others](py::handle name) { return LookUp(package, table, name, others); },
      py::arg("name"),
      "Binds a public name of the package from its defining module on first lookup.");
  m.def(
      "__dir__", [package, table, listed, name = py::cast<std::string>(m.attr("__name__"))]() {
        return Names(package, table, listed, &name);
      },
      "The package's attributes and the public names not looked up yet.");
  return table;
}

}  // namespace qo::py
