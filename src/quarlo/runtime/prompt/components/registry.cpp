// quarlo.runtime.prompt.components.registry: PromptComponentRegistry.
#include "quarlo/runtime/prompt/components/registry.hpp"

#include "bridge/names.hpp"
#include "quarlo/runtime/prompt/components/builtin/components.hpp"
#include "quarlo/runtime/prompt/text_forms.hpp"
#include "bridge/overrides.hpp"

namespace qo::mod::runtime::prompt::components::registry {
namespace {

namespace text_forms = qo::mod::runtime::prompt::text_forms;
namespace builtin = qo::mod::runtime::prompt::components::builtin;

// Keeps prompt components in one Python dict keyed by name and lists them sorted by priority. The
// two lookup helpers ask builtin::Identify first and answer from the built-in kind where they may,
// falling back to a Python attribute read. All builds the sorted snapshot, ForCapability filters
// that snapshot, and the Python methods wrap both as new lists. Registration touches the dict
// alone, so priorities and filters are looked up again on each listing.
py::object PriorityOf(py::handle component) {
  builtin::Identity id;
  if (builtin::Identify(component, &id) && (id.exact || id.own_priority)) return builtin::PriorityOf(id.kind);
  static PyObject* priority = qo::py::Name("priority");
  return qo::py::Attr(component, priority);
}

// None means "fits each capability" to ForCapability. A built-in that is exact, or has own_filter
// set, gets it without a Python attribute read.
py::object FilterOf(py::handle component) {
  builtin::Identity id;
  if (builtin::Identify(component, &id) && (id.exact || id.own_filter)) return py::none();
  static PyObject* filter = qo::py::Name("capability_filter");
  return qo::py::Attr(component, filter);
}

Registry& Self(py::handle self) {
  Registry* r = qo::py::SelfPtr<Registry>(self.ptr());
  if (r == nullptr) throw py::error_already_set();
  return *r;
}

}  // namespace

// Priorities are read only after the dict walk has ended: PriorityOf may run Python code, and the
// dict must not change size while PyDict_Next walks it.
std::vector<py::object> All(const Registry& registry) {
  std::vector<py::object> items, priorities;
  items.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(registry.components.ptr())));
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(registry.components.ptr(), &pos, &key, &value)) {
    // PyDict_Next lends its references, so a strong one is taken; the component then outlives a
    // later removal from the dict.
    items.push_back(py::reinterpret_borrow<py::object>(value));
  }
  priorities.reserve(items.size());
  for (const auto& c : items) priorities.push_back(PriorityOf(c));
  // Both vectors go in because priorities[i] belongs to items[i]. Priorities 20, 10, 10 list the
  // second and third component first, in that order, then the first.
  text_forms::SortByPriority(items, priorities);
  return items;
}

std::vector<py::object> ForCapability(const Registry& registry, py::handle capability) {
  std::vector<py::object> kept;
  for (auto& c : All(registry)) {
    py::object filter = FilterOf(c);
    bool keep = filter.is_none();
    if (!keep) {
      // This is Python's `in`, so it follows the filter's own type: a list is searched for an
      // equal item, while a plain string filter would match substrings. A result of -1 means the
      // test itself raised.
      int has = PySequence_Contains(filter.ptr(), capability.ptr());
      if (has < 0) throw py::error_already_set();
      keep = has == 1;
    }
    if (keep) kept.push_back(std::move(c));
  }
  return kept;
}

// Compose calls All and ForCapability directly on a non-null result and uses the object's Python
// methods otherwise, so overrides in a subclass still count.
const Registry* AsRegistry(py::handle obj) { return qo::py::AsUnpatched<Registry>(obj); }

}  // namespace qo::mod::runtime::prompt::components::registry

namespace qo::modules {

void BindRuntimePromptComponentsRegistry(py::module_& m) {
  namespace components_registry = qo::mod::runtime::prompt::components::registry;
  namespace text_forms = qo::mod::runtime::prompt::text_forms;
  m.doc() = "The prompt component registry.";
  py::class_<components_registry::Registry> cls(
      m, "PromptComponentRegistry",
      "Prompt components by name, in registration order; lists them by ascending priority.",
      qo::py::GcMembers<components_registry::Registry, &components_registry::Registry::components>());
  cls.def(py::init([] {
    components_registry::Registry reg;
    reg.components = py::dict();
    return reg;
  }));
  py::setattr(cls, "__signature__", qo::py::ClassSignature(""));
  qo::py::DefFunction(
      cls, "register",
      [](py::handle self, py::handle component) {
        static PyObject* name = qo::py::Name("name");
        py::object key;
        namespace builtin = qo::mod::runtime::prompt::components::builtin;
        builtin::Identity id;
        // The name is read once, here. Changing a component's name afterwards does not move its
        // entry, which stays under the old key.
        if (builtin::Identify(component, &id) && id.exact) {
          key = py::reinterpret_borrow<py::object>(builtin::NameOf(id.kind));
        } else {
          key = qo::py::Attr(component, name);
        }
        if (PyDict_SetItem(components_registry::Self(self).components.ptr(), key.ptr(), component.ptr()) < 0) throw py::error_already_set();
        return py::object(py::none());
      },
      "self, component: PromptComponent",
      "Stores `component` under its name, replacing one stored under that name (the name keeps its place).");
  qo::py::DefFunction(
      cls, "unregister",
      [](py::handle self, py::handle name) {
        PyObject* d = components_registry::Self(self).components.ptr();
        PyObject* found = PyDict_GetItemWithError(d, name.ptr());
        // Null has two meanings here: without a pending error the name is absent, with one the
        // hashing or comparing of the key failed.
        if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
        if (found != nullptr && PyDict_DelItem(d, name.ptr()) < 0) throw py::error_already_set();
        return py::object(py::none());
      },
      "self, name: str", "Removes the component stored under `name`; an unknown name is ignored.");
  qo::py::DefFunction(
      cls, "get",
      [](py::handle self, py::handle name) {
        PyObject* found = PyDict_GetItemWithError(components_registry::Self(self).components.ptr(), name.ptr());
        if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
        // The dict lends `found`, so a reference of its own is taken before it is returned.
        return found != nullptr ? py::reinterpret_borrow<py::object>(found) : py::object(py::none());
      },
      "self, name: str", "The component stored under `name`, or None.");
  qo::py::DefFunction(
      cls, "all", [](py::handle self) { return py::object(text_forms::ToList(components_registry::All(components_registry::Self(self)))); }, "self",
      "A new list of every registered component by ascending priority; equal priorities keep registration order.");
  qo::py::DefFunction(
      cls, "list_for_capability",
      [](py::handle self, py::handle capability) {
        return py::object(text_forms::ToList(components_registry::ForCapability(components_registry::Self(self), capability)));
      },
      "self, capability: str",
      "A new list, in the order of all(), of the components whose capability_filter is None or holds `capability`.");
  qo::py::DefPlainProperty(
      cls, "_components",
      [](py::handle self) {
        // The proxy wraps the dict without copying it, so later registrations show through a view
        // that was handed out earlier.
        return py::object(qo::py::Imported(qo::py::ImportName::kTypesMappingProxyType)(components_registry::Self(self).components));
      },
      "A read-only view of the components by name.");
  m.attr("__all__") = py::list(py::make_tuple("PromptComponentRegistry"));
}

}  // namespace qo::modules
