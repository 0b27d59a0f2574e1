// quarlo.runtime.workflow.registry: InMemoryWorkflowRegistry, the in-process store of workflow
// definitions by name and version. Definitions are held, not copied; versions are opaque strings.
// The latest definition of a name is the one registered last under it.
//
// Concurrency: event loop thread, GIL held; the asynchronous operations never suspend.
#include "quarlo/runtime/workflow/contracts.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::workflow::registry {
namespace py = pybind11;

struct Registry {
  py::dict latest;    // name -> definition registered last under it; first-registration order
  py::dict versions;  // (name, version) -> definition
};

Registry& Of(py::handle self) { return qo::py::Self<Registry>(self); }

py::object Register(py::handle self, py::handle definition) {
  Registry& r = Of(self);
  py::object name = qo::py::Attr(definition, "name");
  py::object version = qo::py::Attr(definition, "version");
  py::tuple key = py::make_tuple(name, version);
  // Both keys are checked hashable before either map changes.
  if (PyObject_Hash(key.ptr()) == -1) throw py::error_already_set();
  r.latest[name] = definition;  // a name registered before keeps its place in the order
  r.versions[key] = definition;
  return py::none();
}

py::object Get(py::handle self, py::handle name, py::handle version) {
  Registry& r = Of(self);
  PyObject* found;
  if (version.is_none()) {
    found = PyDict_GetItemWithError(r.latest.ptr(), name.ptr());
  } else {
    py::tuple key = py::make_tuple(name, version);
    found = PyDict_GetItemWithError(r.versions.ptr(), key.ptr());
  }
  if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
  return found != nullptr ? py::reinterpret_borrow<py::object>(found) : py::object(py::none());
}

bool FilterOn(py::handle filter) {
  return !filter.is_none() && !(PyUnicode_Check(filter.ptr()) && PyUnicode_GET_LENGTH(filter.ptr()) == 0);
}

py::object ListWorkflows(py::handle self, py::handle tag, py::handle category, py::handle enabled) {
  Registry& r = Of(self);
  const bool only_enabled = qo::py::Truthy(enabled);
  const bool by_tag = FilterOn(tag);
  const bool by_category = FilterOn(category);
  py::list out;
  py::list definitions = qo::py::Steal<py::list>(PyDict_Values(r.latest.ptr()));
  qo::py::GilTurns turns;  // many definitions: threads waiting for the GIL are let in between them
  for (py::handle d : definitions) {  // this call's own list
    turns.Step();
    if (only_enabled && !qo::py::Truthy(qo::py::Attr(d, "enabled"))) continue;
    py::object tags = qo::py::Attr(d, "tags");
    if (by_tag) {
      int has = PySequence_Contains(tags.ptr(), tag.ptr());
      if (has < 0) throw py::error_already_set();
      if (has == 0) continue;
    }
    py::object cat = qo::py::Attr(d, "category");
    if (by_category && !qo::py::Equal(cat, category)) continue;
    contracts::WorkflowDescriptor row;
    row.name = qo::py::Attr(d, "name");
    row.version = qo::py::Attr(d, "version");
    row.description = qo::py::Attr(d, "description");
    row.tags = tags;
    row.category = cat;
    row.enabled = qo::py::Attr(d, "enabled");
    row.node_count = py::int_(py::len(qo::py::Attr(d, "nodes")));
    row.created_at = py::float_(0.0);
    row.updated_at = py::float_(0.0);
    out.append(contracts::MakeDescriptor(row));
  }
  return out;
}

}  // namespace qo::mod::runtime::workflow::registry

namespace qo::modules {

void BindRuntimeWorkflowRegistry(py::module_& m) {
  namespace rg = qo::mod::runtime::workflow::registry;
  m.doc() = "The in-memory registry of workflow definitions by name and version.";
  qo::py::ImportModule("quarlo.runtime.workflow.contracts");
  py::object iface =
      py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kWorkflowRegistryInterface));
  py::class_<rg::Registry> cls(m, "InMemoryWorkflowRegistry",
                               "Workflow definitions by name and version, held in memory; nothing is removed.",
                               qo::py::GcMembers<rg::Registry, &rg::Registry::latest, &rg::Registry::versions>());
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "An empty registry.");
  qo::py::DefPlainProperty(
      cls, "_latest", [](rg::Registry& self) { return py::object(self.latest); },
      "Name -> the definition registered last under it, in first-registration order.");
  qo::py::DefPlainProperty(
      cls, "_versions", [](rg::Registry& self) { return py::object(self.versions); },
      "(name, version) -> the definition registered under exactly that pair.");
  qo::py::DefAsyncImmediate(cls, "register", qo::py::MakeFast("register", &rg::Register), "self, definition",
                            "Stores the definition under its name (as the latest) and under its name and version, "
                            "replacing what was there.");
  qo::py::DefAsyncImmediate(cls, "get", qo::py::MakeFast("get", &rg::Get), "self, name, version=None",
                            "The definition registered last under `name` when `version` is None, else the one under "
                            "(name, version); None when there is none.");
  qo::py::DefAsyncImmediate(
      cls, "list_workflows", qo::py::MakeFast("list_workflows", &rg::ListWorkflows),
      "self, tag=None, category=None, enabled=True",
      "One WorkflowDescriptor per name (its latest definition), in first-registration order: only enabled ones while "
      "`enabled` is true, only those tagged `tag` and in `category` when those are non-empty.");
  // The interface's own `register` shadows ABCMeta.register on the class: call the metaclass's.
  qo::py::Imported(qo::py::ImportName::kAbcABCMeta).attr("register")(iface, cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemoryWorkflowRegistry"));
}

}  // namespace qo::modules
