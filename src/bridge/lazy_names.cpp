#include "bridge/lazy_names.hpp"

#include <string>
#include <string_view>

#include "bridge/convert.hpp"
#include "bridge/error.hpp"
#include "bridge/modules.hpp"

namespace qo::py {
namespace {

// AttributeError as a module's own failed lookup raises it: the message, and `name` and `obj` for
// the interpreter's "Did you mean" hint (which reads dir(), so the unbound names are offered too).
[[noreturn]] void RaiseNoAttribute(py::handle package, py::handle name) {
  std::string message = "module " + Repr(package.attr("__name__")) + " has no attribute " + Repr(name);
  py::object error =
      py::reinterpret_steal<py::object>(PyObject_CallOneArg(PyExc_AttributeError, py::str(message).ptr()));
  if (!error) throw py::error_already_set();
  if (PyObject_SetAttrString(error.ptr(), "name", name.ptr()) < 0 ||
      PyObject_SetAttrString(error.ptr(), "obj", package.ptr()) < 0) {
    throw py::error_already_set();
  }
  PyErr_SetObject(PyExc_AttributeError, error.ptr());
  throw py::error_already_set();
}

py::object Import(py::handle module_name) {
  PyObject* module = PyImport_Import(module_name.ptr());
  if (module == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(module);
}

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

py::object LookUp(py::handle package, py::handle table, py::handle name) {
  if (!PyUnicode_Check(name.ptr())) {
    RaiseBuiltin(PyExc_TypeError,
                 std::string("attribute name must be string, not '") + Py_TYPE(name.ptr())->tp_name + "'");
  }
  PyObject* module_name = PyDict_GetItemWithError(table.ptr(), name.ptr());  // borrowed
  if (module_name == nullptr && PyErr_Occurred()) throw py::error_already_set();
  if (module_name != nullptr) {
    py::object source = Import(py::reinterpret_borrow<py::object>(module_name));
    py::object value = py::reinterpret_steal<py::object>(PyObject_GetAttr(source.ptr(), name.ptr()));
    if (!value) throw py::error_already_set();
    if (PyObject_SetAttr(package.ptr(), name.ptr(), value.ptr()) < 0) throw py::error_already_set();
    return value;
  }
  py::object child = ChildModule(package, name);
  if (child) return child;
  RaiseNoAttribute(package, name);
}

py::list Names(py::handle package, py::handle table) {
  py::dict attrs = py::reinterpret_borrow<py::dict>(PyModule_GetDict(package.ptr()));
  py::list out = py::reinterpret_steal<py::list>(PyDict_Keys(attrs.ptr()));
  for (auto item : py::reinterpret_borrow<py::dict>(table)) {
    int present = PyDict_Contains(attrs.ptr(), item.first.ptr());
    if (present < 0) throw py::error_already_set();
    if (present == 0) out.append(item.first);
  }
  return out;
}

}  // namespace

py::dict BindOnFirstLookup(py::module_& m, const LazySource* begin, const LazySource* end) {
  py::dict table;  // name -> defining module, the later source winning
  for (const LazySource* source = begin; source != end; ++source) {
    if (FindModule(source->module) == nullptr) continue;
    py::str module(source->module);
    for (const char* name : source->names) table[py::str(name)] = module;
  }
  // The functions keep the package alive: one of them may outlive the package's entry in
  // sys.modules (a caller holding it, a failed import taken back out).
  py::object package = m;
  // Plain pybind11 functions (the finder states their signatures): a module's __getattr__ runs only
  // for a name its dictionary lacks, and these two are made for every lazy package at import.
  m.def(
      "__getattr__", [package, table](py::handle name) { return LookUp(package, table, name); }, py::arg("name"),
      "Binds a public name of the package from its defining module on first lookup.");
  m.def(
      "__dir__", [package, table]() { return Names(package, table); },
      "The package's attributes and the public names not looked up yet.");
  return table;
}

}  // namespace qo::py
