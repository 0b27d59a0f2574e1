// quarlo.tools.providers: ToolProvider, the abstract source of tools the runtime asks;
// RegistryProvider, which serves the tool classes of one ToolRegistry (a fresh instance per
// description and per run, descriptors completed with what the class declares); and
// ToolProviderRegistry, providers filed by name and listed by ascending priority.
#include <algorithm>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/typed_state.hpp"
#include "quarlo/tools/permissions.hpp"
#include "quarlo/tools/providers.hpp"

namespace qo::mod::tools::providers {
namespace py = pybind11;
using namespace ::qo::mod::tools;
namespace {

using qo::py::Task;

// RegistryProvider's registry and priority, fixed at construction.
struct RegistryProviderState {
  // Either member can become null once the collector clears the state, so C++ code reads the
  // registry through Registry() and not from the field.
  py::object registry, priority;
};

// Turns a null object into a RuntimeError that names it, where a call on the null object itself
// would go through a null pointer.
py::object Held(const py::object& value, const char* what) {
  if (!value) qo::py::RaiseBuiltin(PyExc_RuntimeError, std::string(what) + " is gone (the object is being collected)");
  return value;
}

// The result owns a reference of its own, so the registry outlives the Python calls made on it
// even if the state is cleared meanwhile.
py::object Registry(py::handle self) {
  return Held(qo::py::State<RegistryProviderState>(self).registry, "RegistryProvider registry");
}

// The registry's optional operation `name`, or None when it is absent or not callable.
py::object Optional(py::handle registry, const char* name) {
  // Callers have a fallback for None: Enabled treats the name as enabled, and DescribeSync builds
  // a descriptor from an instance. A registry with only has, get and list can therefore be served.
  py::object member = qo::py::AttrOr(registry, py::str(name).ptr(), py::none());
  if (member.is_none() || !PyCallable_Check(member.ptr())) return py::none();
  return member;
}

// An error from the registry's get passes to the caller, as does one from the constructor. The
// class is called without arguments, so it must be constructible that way.
py::object NewTool(py::handle self, py::handle name) {
  py::object cls = Registry(self).attr("get")(name);
  return cls();
}

// The answer of is_enabled is handed on unconverted. Without that operation even an unfiled name
// counts as enabled, so callers settle first that the name is filed: HasTool asks has, and
// ListTools takes its names from the registry's list.
py::object Enabled(py::handle self, py::handle name) {
  py::object is_enabled = Optional(Registry(self), "is_enabled");
  if (is_enabled.is_none()) return py::bool_(true);
  return is_enabled(name);
}

// A new tool instance, or None when making it fails with an ordinary error.
py::object ClassInstance(py::handle self, py::handle name) {
  try {
    return NewTool(self, name);
  } catch (...) {
    // Takes no argument and works on the exception being handled, so it has to be called inside
    // the catch block. When it returns, the error is dropped and None is the result.
    qo::py::RethrowUnlessOrdinary();
  }
  return py::none();
}

// The field is set on a copy because the descriptor usually comes from the registry, which goes on
// holding the same object; setting it there would change what other users of the registry see.
py::object CopyWith(py::handle descriptor, const char* field, py::handle value) {
  py::handle copy = qo::py::Imported(qo::py::ImportName::kCopyCopy);
  py::object c = copy(descriptor);
  py::setattr(c, field, value);
  return c;
}

// Can only raise the flag: a descriptor already required comes back at once, without an instance
// being made, and a class that is not required never clears it. A None tool means that this
// function makes its own instance; if that fails, the descriptor is returned as it came.
py::object WithClassRequired(py::handle self, py::handle name, py::object descriptor, py::object tool) {
  if (py::bool_(descriptor.attr("required"))) return descriptor;
  if (tool.is_none()) tool = ClassInstance(self, name);
  if (tool.is_none()) return descriptor;
  bool required = false;
  // Covers both the attribute read and its conversion to a truth value, since either can run the
  // tool's Python code.
  try {
    required = py::bool_(tool.attr("required"));
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    return descriptor;
  }
  if (required) return CopyWith(descriptor, "required", py::bool_(true));
  return descriptor;
}

// Appends the class's permissions to the descriptor's, whose entries stay first and in order. With
// ["a", "b"] on the descriptor and ["b", "c"] on the class, only "c" is new and the copy gets
// ["a", "b", "c"]; with ["b"] on the class nothing is new.
py::object WithClassPermissions(py::handle self, py::handle name, py::object descriptor, py::object tool) {
  if (tool.is_none()) tool = ClassInstance(self, name);
  if (tool.is_none()) return descriptor;
  py::list declared;
  try {
    declared = NormalizePermissions(tool.attr("required_permissions"));
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    return descriptor;
  }
  py::list merged;
  for (py::handle p : py::iter(descriptor.attr("required_permissions"))) merged.append(p);
  // The membership test below runs against this copy of the descriptor's own entries, not against
  // the growing merged list.
  py::list base = qo::py::Steal<py::list>(PySequence_List(merged.ptr()));
  size_t extras = 0;
  // NormalizePermissions made `declared`: no user code can reach it.
  for (py::handle p : declared) {
    if (PySequence_Contains(base.ptr(), p.ptr()) != 1) {
      merged.append(p);
      ++extras;
    }
  }
  // With nothing to add, the same object goes back and no copy is made.
  if (extras == 0) return descriptor;
  return CopyWith(descriptor, "required_permissions", merged);
}

py::object DescribeSync(py::handle self, py::handle name) {
  py::handle descriptor_cls = qo::py::Imported(qo::py::ImportName::kToolDescriptor);
  py::handle custom = qo::py::Imported(qo::py::ImportName::kToolCategoryCUSTOM);
  // Read through the instance, so a subclass with its own name property gets descriptors that
  // carry that name.
  py::object own_name = self.attr("name");
  py::object get_descriptor = Optional(Registry(self), "get_descriptor");
  if (!get_descriptor.is_none()) {
    py::object descriptor = get_descriptor(name);
    if (!descriptor.is_none()) {
      // A registered descriptor may name another provider; the one returned has to name the
      // provider that will run the tool.
      if (!qo::py::Equal(descriptor.attr("provider"), own_name))
        descriptor = CopyWith(descriptor, "provider", own_name);
      // One instance serves both completion steps. Returning on None matters: each step would
      // otherwise take None as a request to make an instance and try the failing constructor
      // again.
      py::object tool = ClassInstance(self, name);
      if (tool.is_none()) return descriptor;
      descriptor = WithClassRequired(self, name, descriptor, tool);
      return WithClassPermissions(self, name, descriptor, tool);
    }
  }
  // Reached when the registry has no get_descriptor or it returned None. The instance is now the
  // only source, so a failure to make it or to read its attributes goes to the caller instead of
  // being dropped as above.
  py::object tool = NewTool(self, name);
  py::dict kwargs;
  kwargs["input_schema"] = tool.attr("input_schema");
  kwargs["required"] = tool.attr("required");
  kwargs["required_permissions"] = NormalizePermissions(tool.attr("required_permissions"));
  // The second and third arguments are the same for each tool described this way; the rest is read
  // from the instance or from this provider.
  return descriptor_cls(tool.attr("name"), "1.0", custom, own_name, tool.attr("description"), **kwargs);
}

// The coroutines take py::object by value so that the coroutine frame owns its references; a
// py::handle would be only a borrowed pointer after a suspension. The has check comes first
// because Enabled may answer true for a name that is not filed.
Task<> HasTool(py::object self, py::object name) {
  if (!py::bool_(Registry(self).attr("has")(name))) co_return py::bool_(false);
  co_return Enabled(self, name);
}

Task<> Describe(py::object self, py::object name) { co_return DescribeSync(self, name); }

Task<> ListTools(py::object self) {
  py::list out;
  // Descriptions are awaited one after another, which keeps the registry's order, and an error in
  // one of them ends the whole listing. Disabled names are skipped before describe, so no instance
  // is made for them.
  for (py::handle name : py::iter(Registry(self).attr("list")())) {
    if (!py::bool_(Enabled(self, name))) continue;
    // Through the instance's describe, so a subclass that overrides it is honoured.
    out.append(co_await qo::py::Await(self.attr("describe")(name)));
  }
  co_return out;
}

// The context is accepted for the provider interface but not passed to the tool.
Task<> Execute(py::object self, py::object tool_call, py::object /*context*/) {
  py::object tool = NewTool(self, tool_call.attr("name"));
  py::dict kwargs;
  // Each entry becomes a keyword argument of the tool's execute. The new dict keeps the call's own
  // arguments object out of the tool's hands, though the values themselves are shared.
  for (auto item : py::iter(tool_call.attr("arguments").attr("items")())) {
    py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
    kwargs[kv[0]] = kv[1];
  }
  co_return co_await qo::py::Await(tool.attr("execute")(**kwargs));
}

Task<> HealthCheck(py::object) { co_return py::bool_(true); }

// ToolProviderRegistry's providers by name, in registration order.
struct ProviderRegistryState {
  // The key is the provider's name as read at registration; a name that changes later does not
  // move the entry.
  py::dict providers;
};

// The returned py::dict is a new reference to the held dict, not a copy, so writes through it
// reach the state. After the collector has cleared the member, a new empty dict takes its place.
py::dict Providers(ProviderRegistryState& s) {
  if (!s.providers) s.providers = py::dict();
  return s.providers;
}


}  // namespace
}  // namespace qo::mod::tools::providers

namespace qo::mod::tools {

py::handle ToolProviderClass() {
  return qo::py::Imported(qo::py::ImportName::kToolProvider);
}

}  // namespace qo::mod::tools

namespace qo::modules {

void BindToolsProviders(py::module_& m) {
  using namespace ::qo::mod::tools::providers;
  m.doc() = "Tool providers: the sources through which the tool runtime finds, describes and runs tools.";
  py::object tool_provider = qo::py::MakeAbstractClass(
      m, "ToolProvider",
      "The abstract source of tools: name, priority, and asynchronous has_tool, describe, list_tools, execute "
      "and health_check.");
  qo::py::AbstractProperty(tool_provider, "name", "The provider's name.");
  qo::py::AbstractProperty(tool_provider, "priority", "Lower runs first.");
  qo::py::AbstractAsyncMethod(tool_provider, "has_tool", "self, name", "Whether the provider serves the tool.");
  qo::py::AbstractAsyncMethod(tool_provider, "describe", "self, name", "The tool's descriptor.");
  qo::py::AbstractAsyncMethod(tool_provider, "list_tools", "self", "The descriptors of every tool served.");
  qo::py::AbstractAsyncMethod(tool_provider, "execute", "self, tool_call, context", "Runs one tool call.");
  qo::py::AbstractAsyncMethod(tool_provider, "health_check", "self", "Whether the provider can serve calls.");
  qo::py::FinishAbstractClass(tool_provider);

  py::object rp =
      qo::py::MakeStateClass<RegistryProviderState, &RegistryProviderState::registry, &RegistryProviderState::priority>(
          m, "RegistryProvider", "Serves the tool classes of one ToolRegistry under the provider name \"registry\". "
          "Neither the registry nor the priority is validated: both are kept as given.",
          py::make_tuple(tool_provider));
  qo::py::DefMethod(rp, "__init__", [](py::handle self, py::object registry, py::object priority) {
    qo::py::InitState(self, RegistryProviderState{std::move(registry), std::move(priority)});
  }, py::arg("registry"), py::arg("priority") = 50);
  qo::py::DefPlainProperty(rp, "name",
                           py::cpp_function([](py::handle) { return py::str("registry"); }, py::name("name")),
                           "Always \"registry\".");
  qo::py::DefStateProperty(rp, "priority", &RegistryProviderState::priority, "The provider's priority.");
  qo::py::DefStateProperty(rp, "_registry", &RegistryProviderState::registry, "The registry served.");
  // The underscore methods expose the C++ helpers to Python. The C++ code calls those helpers
  // directly, so overriding one of these methods in a subclass does not change describe,
  // list_tools or execute.
  qo::py::DefMethod(
      rp, "_tool", [](py::handle self, py::object name) { return NewTool(self, name); }, py::arg("name"));
  qo::py::DefMethod(
      rp, "_enabled", [](py::handle self, py::object name) { return Enabled(self, name); }, py::arg("name"));
  qo::py::DefAsync(rp, "has_tool", [](py::object self, py::object name) { return HasTool(self, name); }, "self, name",
                   "Whether the registry files the tool and it is enabled.");
  qo::py::DefMethod(
      rp, "_class_instance", [](py::handle self, py::object name) { return ClassInstance(self, name); },
      py::arg("name"));
  qo::py::DefMethod(
      rp, "_with_class_required",
      [](py::handle self, py::object name, py::object d, py::object tool) {
        return WithClassRequired(self, name, d, tool);
      },
      py::arg("name"), py::arg("descriptor"), py::arg("tool") = py::none());
  qo::py::DefMethod(
      rp, "_with_class_permissions",
      [](py::handle self, py::object name, py::object d, py::object tool) {
        return WithClassPermissions(self, name, d, tool);
      },
      py::arg("name"), py::arg("descriptor"), py::arg("tool") = py::none());
  qo::py::DefAsync(rp, "describe", [](py::object self, py::object name) { return Describe(self, name); }, "self, name",
            "The tool's descriptor: the registered one completed with the class's declarations, or one built "
            "from a fresh instance.");
  qo::py::DefAsync(rp, "list_tools", [](py::object self) { return ListTools(self); }, "self",
            "The descriptors of every enabled registered tool, in registry order.");
  qo::py::DefAsync(rp, "execute", [](py::object self, py::object tool_call, py::object context) {
    return Execute(self, tool_call, context);
  }, "self, tool_call, context", "Runs the call on a fresh instance of the registered class.");
  qo::py::DefAsync(rp, "health_check", [](py::object self) { return HealthCheck(self); }, "self", "Always true.");
  // Comes after the last definition, when each abstract member of ToolProvider has its
  // implementation on this class.
  qo::py::FinishAbstractClass(rp);

  // The dict is declared to the collector because a provider may refer back to the registry that
  // holds it, a cycle that reference counts alone would never free.
  py::class_<ProviderRegistryState> reg(m, "ToolProviderRegistry",
                                        "Tool providers filed by name, listed by ascending priority.",
                                        qo::py::GcMembers<ProviderRegistryState, &ProviderRegistryState::providers>());
  reg.def(py::init([] { return ProviderRegistryState{py::dict()}; }));
  reg.def("register", [](ProviderRegistryState& self, py::object provider) {
    Providers(self)[provider.attr("name")] = provider;
  }, py::arg("provider"), "Files the provider under its name, replacing one of the same name in place.");
  // With expect, a caller can withdraw its own provider without removing a successor. If A and
  // then B are registered as "x", unregister("x", expect=A) returns false and B stays. The
  // comparison is by identity, so an equal but different object does not count.
  reg.def("unregister", [](ProviderRegistryState& self, py::object name, py::object expect) {
    py::dict providers = Providers(self);
    PyObject* current = PyDict_GetItemWithError(providers.ptr(), name.ptr());
    if (current == nullptr) {
      // A null result means either a missing key or a failed lookup, such as an unhashable name;
      // only the pending Python error tells them apart.
      if (PyErr_Occurred()) throw py::error_already_set();
      return false;
    }
    if (!expect.is_none() && current != expect.ptr()) return false;
    if (PyDict_DelItem(providers.ptr(), name.ptr()) < 0) throw py::error_already_set();
    return true;
  }, py::arg("name"), py::kw_only(), py::arg("expect") = py::none(),
     "Removes the provider filed under the name (only when it is `expect`, if given); true when removed.");
  reg.def("get", [](ProviderRegistryState& self, py::object name) -> py::object {
    PyObject* v = PyDict_GetItemWithError(Providers(self).ptr(), name.ptr());
    if (v == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return py::none();
    }
    // The dict lends its reference, so the result takes one of its own before it leaves.
    return py::reinterpret_borrow<py::object>(v);
  }, py::arg("name"), "The provider filed under the name, or None.");
  reg.def("list_providers", [](ProviderRegistryState& self) { return py::list(Providers(self)); },
            "The provider names in registration order.");
  reg.def("list_by_priority", [](ProviderRegistryState& self) {
    // Each priority is read once, before sorting, so the comparisons all see one value per
    // provider even if the property computes it anew at each read.
    std::vector<std::pair<py::object, py::object>> items;
    // A snapshot: reading a priority runs Python code that may change the registry.
    py::list providers = qo::py::Steal<py::list>(PyDict_Values(Providers(self).ptr()));
    for (py::handle p : providers) items.emplace_back(p.attr("priority"), py::reinterpret_borrow<py::object>(p));
    // Stability keeps registration order among equals: priorities A 50, B 10, C 50 give B, A, C.
    // Values are compared with Python's <, so ints and floats mix, while a pair that cannot be
    // ordered raises out of the sort; only the local vector is affected.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
      int lt = PyObject_RichCompareBool(a.first.ptr(), b.first.ptr(), Py_LT);
      if (lt < 0) throw py::error_already_set();
      return lt == 1;
    });
    py::list out;
    for (auto& [priority, p] : items) out.append(p);
    return out;
  }, "The providers sorted by ascending priority; equal priorities in registration order.");
}

}  // namespace qo::modules
