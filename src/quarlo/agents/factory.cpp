// quarlo.agents.factory: `create` builds a registered agent class by name with the caller's options,
// from the given registry or from the process-wide default one (`_get_default_registry`, made on
// first use and kept as the module's `_default_registry`).
//
// `create` is a vectorcall builtin: its keyword options go to the agent class's constructor as they
// came, without a dict in between.
//
// Concurrency: no lock; needs the GIL. The default registry is process-wide, shared by every caller.
#include "bridge/bridge.hpp"
#include "bridge/plain.hpp"
#include "bridge/reexport.hpp"
#include "bridge/values.hpp"
#include "quarlo/core/registry.hpp"
#include "quarlo/module_globals.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::agents::factory {
namespace py = pybind11;
namespace {

::qo::mod::module_globals::ModuleGlobals g_globals;  // this module: its _default_registry

py::object DefaultRegistry() {
  py::object current = g_globals.Get("_default_registry");
  if (current.is_none()) {
    current = qo::py::Imported(qo::py::ImportName::kAgentRegistry)();
    g_globals.Put("_default_registry", current);
  }
  return current;
}

// The agent class under `name`: straight from the items of an exact AgentRegistry, else through the
// registry's own membership test and `get`.
py::object FindClass(py::handle registry, py::handle name) {
  auto* registry_type = reinterpret_cast<PyTypeObject*>(qo::py::Imported(qo::py::ImportName::kAgentRegistry).ptr());
  if (Py_TYPE(registry.ptr()) == registry_type && qo::py::HoldsOwnNamespace(registry_type)) {
    py::object found = qo::mod::core::RegistryFind(registry, name);
    if (!found) qo::py::ThrowException(qo::py::Imported(qo::py::ImportName::kAgentNotFoundError)(name));
    return found;
  }
  int present = PySequence_Contains(registry.ptr(), name.ptr());
  if (present < 0) throw py::error_already_set();
  if (present == 0) qo::py::ThrowException(qo::py::Imported(qo::py::ImportName::kAgentNotFoundError)(name));
  return registry.attr("get")(name);
}

PyObject* Create(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  try {
    if (nargs > 2) {
      qo::py::RaiseBuiltin(PyExc_TypeError, "create() takes from 1 to 2 positional arguments but " +
                                                std::to_string(nargs) + " were given");
    }
    PyObject* name = nargs > 0 ? args[0] : nullptr;
    PyObject* registry = nargs > 1 ? args[1] : nullptr;
    const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    // Keyword options other than `name` and `registry` go to the constructor.
    py::object options;
    Py_ssize_t taken = 0;
    for (Py_ssize_t i = 0; i < nkw; ++i) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, i);
      const bool is_name = PyUnicode_CompareWithASCIIString(key, "name") == 0;
      const bool is_registry = !is_name && PyUnicode_CompareWithASCIIString(key, "registry") == 0;
      if (!is_name && !is_registry) continue;
      PyObject*& slot = is_name ? name : registry;
      if (slot != nullptr && (is_name ? nargs > 0 : nargs > 1)) {
        qo::py::RaiseBuiltin(PyExc_TypeError, std::string("create() got multiple values for argument '") +
                                                  (is_name ? "name" : "registry") + "'");
      }
      slot = args[nargs + i];
      ++taken;
    }
    if (name == nullptr) qo::py::RaiseBuiltin(PyExc_TypeError, "create() missing 1 required positional argument: 'name'");
    py::handle given = registry != nullptr ? py::handle(registry) : py::handle(Py_None);
    py::object chosen = qo::py::Truthy(given) ? py::reinterpret_borrow<py::object>(given) : DefaultRegistry();
    py::object agent_class = FindClass(chosen, name);
    PyObject* result;
    if (taken == 0) {
      result = PyObject_Vectorcall(agent_class.ptr(), args + nargs, 0, kwnames);
    } else {
      std::vector<PyObject*> values;
      py::list names;
      for (Py_ssize_t i = 0; i < nkw; ++i) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, i);
        if (PyUnicode_CompareWithASCIIString(key, "name") == 0 ||
            PyUnicode_CompareWithASCIIString(key, "registry") == 0) {
          continue;
        }
        values.push_back(args[nargs + i]);
        names.append(key);
      }
      py::tuple rest(names);
      result = PyObject_Vectorcall(agent_class.ptr(), values.data(), 0, values.empty() ? nullptr : rest.ptr());
    }
    return result;
  } catch (...) {
    qo::py::SetPythonError(::qo::py::CurrentError());
    return nullptr;
  }
}

PyMethodDef g_create_def = {
    "create", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Create)), METH_FASTCALL | METH_KEYWORDS,
    "create(name, registry=None, **kwargs)\n--\n\n"
    "A new instance of the agent class registered under `name`, built with the keyword options: "
    "`cls(**kwargs)`. Uses `registry` when given (any registry counts, also an empty one), else the "
    "process-wide default registry; AgentNotFoundError when the name is not registered."};

}  // namespace
}  // namespace qo::mod::agents::factory

namespace qo::modules {

void BindAgentsFactory(py::module_& m) {
  namespace factory = ::qo::mod::agents::factory;
  m.doc() = "`create`: an agent built by name from an `AgentRegistry`.";
  factory::g_globals.Set(m);
  m.attr("_default_registry") = py::none();
  qo::py::DefEagerFunction(m, "_get_default_registry", py::cpp_function([] { return factory::DefaultRegistry(); }),
                           "", "The process-wide default AgentRegistry, made on the first call and kept.");
  py::object create = qo::py::Steal(PyCFunction_NewEx(&factory::g_create_def, nullptr, m.attr("__name__").ptr()));
  m.attr("create") = create;
  qo::py::SetExports(m, {"create"});
}

}  // namespace qo::modules
