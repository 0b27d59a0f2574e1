// quarlo.tools.registry: ToolRegistry, the store in which tool classes (never instances) are filed
// by name, with descriptors by name, a disabled set, listings, a keyword search, and a lookup that
// fails with ToolNotFoundError. A descriptor filed without a class gets a metadata-only class from
// _descriptor_only_tool.
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/typed_state.hpp"
#include "lib/tools/selection.hpp"
#include "quarlo/core/registry.hpp"
#include "bridge/class.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/instance.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::tools::registry {
namespace py = pybind11;
using namespace ::qo::mod::tools;
namespace {

py::handle ToolClass() { return qo::py::Imported(qo::py::ImportName::kTool); }
py::handle RegistryBase() { return qo::py::Imported(qo::py::ImportName::kRegistry); }

// Whether a tool class is filed under `name` (in the base registry's items).
bool Filed(py::handle self, py::handle name) {
  // The lookup hashes the name, so an unhashable one gives -1 with a Python error set, which is
  // passed on and not read as absent.
  int found = PyDict_Contains(qo::mod::core::RegistryItems(self).ptr(), name.ptr());
  if (found < 0) throw py::error_already_set();
  return found == 1;
}

qo::py::Task<> MetadataOnlyExecute(py::object descriptor) {
  py::handle tool_error = qo::py::Imported(qo::py::ImportName::kToolError);
  std::string name = qo::py::Str(descriptor.attr("name"));
  qo::py::Raise(tool_error, "tool '" + name + "' was registered as metadata only and has no executable implementation");
  // Never reached, since Raise throws, but needed: the keyword makes this function a coroutine.
  // Without it the error would be thrown straight at the call and not from within the task.
  co_return py::none();
}

// Makes a new class at each call. The property getters hold a reference to the descriptor and read
// it at each access, so a later change to that same object shows in the tool.
py::object DescriptorOnlyTool(py::object descriptor) {
  py::object cls = qo::py::NewClass(py::str("quarlo.tools.registry"), "_DescriptorOnlyTool", py::make_tuple(ToolClass()),
                                    py::dict(), "A tool known only by its registered descriptor; running it fails.");
  qo::py::DefPlainProperty(
      cls, "name", py::cpp_function([descriptor](py::handle) { return descriptor.attr("name"); }, py::name("name")),
      nullptr);
  qo::py::DefPlainProperty(
      cls, "description",
      py::cpp_function([descriptor](py::handle) { return descriptor.attr("description"); }, py::name("description")),
      nullptr);
  qo::py::DefPlainProperty(cls, "input_schema",
                           py::cpp_function(
                               [descriptor](py::handle) -> py::object {
                                 // A missing, None or empty schema reads as a new empty dict each
                                 // time, so a caller that fills it does not affect the next. A
                                 // non-empty schema is the descriptor's own object.
                                 py::object schema = qo::py::AttrOr(descriptor, "input_schema", py::none());
                                 if (!schema.is_none() && py::bool_(schema)) return schema;
                                 return py::dict();
                               },
                               py::name("input_schema")),
                           nullptr);
  qo::py::DefPlainProperty(
      cls, "required",
      py::cpp_function(
          [descriptor](py::handle) {
            // A descriptor without the attribute counts as not required; any other value goes by
            // its Python truth.
            return py::bool_(qo::py::AttrOr(descriptor, "required", py::bool_(false))).cast<bool>();
          },
          py::name("required")),
      nullptr);
  // Accepts whatever keywords the call carries, so a run with tool arguments reaches the
  // metadata-only error and does not stop at an argument mismatch.
  qo::py::DefMethod(cls, "execute", [descriptor](py::handle, py::kwargs) { return MetadataOnlyExecute(descriptor); });
  qo::py::FinishAbstractClass(cls);
  return cls;
}

// The registry's own state next to the base's items: descriptors by name (registration order) and
// the disabled names.
struct RegistryState {
  py::dict descriptors;
  // Names here need not be filed. Registering a class or descriptor leaves the mark in place, so a
  // name can be disabled ahead of its registration and stays so until enable.
  py::set disabled;
};

// The held object, or a fresh empty one when the collector has cleared the state.
py::dict Descriptors(py::handle self) {
  // Writers such as register_descriptor rely on getting the held dict itself: the returned object
  // is another reference to it, and a replacement is stored in the state before it is returned.
  RegistryState& s = qo::py::State<RegistryState>(self);
  if (!s.descriptors) s.descriptors = py::dict();
  return s.descriptors;
}

py::set Disabled(py::handle self) {
  RegistryState& s = qo::py::State<RegistryState>(self);
  if (!s.disabled) s.disabled = py::set();
  return s.disabled;
}

// The listings walk every descriptor filed, of which a catalog may hold thousands: over a copy of the
// pairs, letting threads waiting for the GIL in as they go.
py::list Filtered(py::handle self, const char* field, py::handle wanted) {
  py::list out;
  // Comparing fields and giving up the GIL both let other code change the registry. Since the loop
  // walks copied pairs, a descriptor filed meanwhile is not in this result, and one removed or
  // replaced still is.
  qo::py::GilTurns turns;
  for (auto item : qo::py::DictPairs(Descriptors(self))) {
    turns.Step();
    py::object d = py::reinterpret_borrow<py::object>(item.second);
    if (qo::py::Equal(d.attr(field), wanted)) out.append(d);
  }
  return out;
}

// Works in two stages: the loop reads the Python attributes into strings, then the matching runs
// on those strings alone. The two vectors grow together, so index i stands for the same descriptor
// in both and in the answer.
py::list Search(py::handle self, const std::string& query) {
  std::vector<py::object> descriptors;
  std::vector<std::string> texts;
  qo::py::GilTurns turns;
  for (auto item : qo::py::DictPairs(Descriptors(self))) {
    turns.Step();
    py::object d = py::reinterpret_borrow<py::object>(item.second);
    // The parts are joined with spaces so that a query word cannot match across the border of two
    // parts. Name "grep", description "find text" and tags "fs" and "io" give "grep find text fs
    // io"; without the spaces, "fsio" would match too.
    std::string text = qo::py::Str(d.attr("name")) + " " + qo::py::Str(d.attr("description")) + " ";
    bool first = true;
    for (py::handle tag : py::iter(qo::py::PeekAttr(d, "tags"))) {
      if (!first) text += " ";
      text += qo::py::Str(tag);
      first = false;
    }
    descriptors.push_back(std::move(d));
    texts.push_back(std::move(text));
  }
  // Gives one flag for each text, in the same order, which the loop below uses to pick descriptors
  // in registration order.
  std::vector<bool> keep = qo::selection::KeywordMatches(query, texts);
  py::list out;
  for (size_t i = 0; i < descriptors.size(); ++i) {
    if (keep[i]) out.append(descriptors[i]);
  }
  return out;
}

}  // namespace
}  // namespace qo::mod::tools::registry

namespace qo::modules {

void BindToolsRegistry(py::module_& m) {
  using namespace ::qo::mod::tools::registry;
  m.doc() = "The tool registry: tool classes and descriptors filed by name.";
  py::object base = py::reinterpret_borrow<py::object>(RegistryBase());
  // The template arguments name the members that the collector can visit and clear, which is why
  // both accessors above allow for a null member.
  py::object cls = qo::py::MakeStateClass<RegistryState, &RegistryState::descriptors, &RegistryState::disabled>(
      m, "ToolRegistry", "Tool classes filed by name, with descriptors, a disabled set, listings and a keyword search.",
      py::make_tuple(base));
  // Sets up both stores: the base's items, which hold the classes, and this class's descriptors
  // and disabled names. A subclass with its own __init__ has to call this one.
  qo::py::DefMethod(cls, "__init__", [](py::handle self) {
    qo::mod::core::InitRegistry(self);
    qo::py::InitState(self, RegistryState{py::dict(), py::set()});
  });
  qo::py::DefMethod(
      cls, "register",
      [](py::handle self, py::object name, py::object tool_cls) {
        // Only being a class is checked, not what it derives from. An instance is refused here, at
        // registration, where the mistake is made, and not later when a caller tries to construct
        // a tool from it.
        if (!PyType_Check(tool_cls.ptr())) {
          qo::py::RaiseBuiltin(PyExc_TypeError, "ToolRegistry.register() expects a tool class for " +
                                                    qo::py::Repr(name) + ", not an instance of " +
                                                    qo::py::TypeName(tool_cls) +
                                                    ": register the class itself (for an instance, type(tool)); "
                                                    "the registry makes a fresh instance for every call");
        }
        // Filing under a taken name replaces the class and leaves its descriptor alone. This is
        // how a real class takes over from a metadata-only one when the descriptor was registered
        // first.
        if (PyDict_SetItem(qo::mod::core::RegistryItems(self).ptr(), name.ptr(), tool_cls.ptr()) < 0) {
          throw py::error_already_set();
        }
      },
      py::arg("name"), py::arg("item"), "Files the tool class under the name (a class, not an instance).");
  qo::py::DefMethod(
      cls, "has",
      [](py::handle self, py::object name) { return Filed(self, name); },
      py::arg("name"), "Whether a tool class is filed under the name.");
  qo::py::DefMethod(
      cls, "get",
      [](py::handle self, py::object name) -> py::object {
        py::handle not_found = qo::py::Imported(qo::py::ImportName::kToolNotFoundError);
        py::object tool_cls = qo::mod::core::RegistryFind(self, name);
        // The lookup gives a null object for an unknown name; the error carries the name as it was
        // passed.
        if (!tool_cls) qo::py::Raise(not_found, name);
        return tool_cls;
      },
      py::arg("name"), "The tool class filed under the name; ToolNotFoundError when there is none.");
  qo::py::DefMethod(
      cls, "register_descriptor",
      [](py::handle self, py::object descriptor) {
        py::object name = descriptor.attr("name");
        Descriptors(self)[name] = descriptor;
        if (!Filed(self, name)) {
          self.attr("register")(name, DescriptorOnlyTool(descriptor));
        }
      },
      py::arg("descriptor"), "Files the descriptor under its name (and a metadata-only class when none is filed).");
  qo::py::DefMethod(
      cls, "get_descriptor",
      [](py::handle self, py::object name) -> py::object {
        py::dict d = Descriptors(self);
        PyObject* v = PyDict_GetItemWithError(d.ptr(), name.ptr());
        if (v == nullptr) {
          if (PyErr_Occurred()) throw py::error_already_set();
          return py::none();
        }
        return py::reinterpret_borrow<py::object>(v);
      },
      py::arg("name"), "The descriptor filed under the name, or None.");
  qo::py::DefMethod(
      cls, "list_by_category",
      [](py::handle self, py::object category) { return Filtered(self, "category", category); }, py::arg("category"),
      "The descriptors of a category, in registration order.");
  qo::py::DefMethod(
      cls, "list_by_provider",
      [](py::handle self, py::object provider) { return Filtered(self, "provider", provider); }, py::arg("provider"),
      "The descriptors of a provider, in registration order.");
  qo::py::DefMethod(
      cls, "disable",
      [](py::handle self, py::object name) {
        if (PySet_Add(Disabled(self).ptr(), name.ptr()) < 0) throw py::error_already_set();
      },
      py::arg("name"), "Marks the name disabled.");
  qo::py::DefMethod(
      cls, "enable",
      [](py::handle self, py::object name) {
        // Discarding a name that is not in the set is no error, so enabling twice, or enabling a
        // name never disabled, does nothing.
        if (PySet_Discard(Disabled(self).ptr(), name.ptr()) < 0) throw py::error_already_set();
      },
      py::arg("name"), "Removes the disabled mark of the name.");
  qo::py::DefMethod(
      cls, "is_enabled",
      [](py::handle self, py::object name) {
        // Only the marks are consulted, so an unknown name counts as enabled; has tells whether it
        // is filed.
        int found = PySet_Contains(Disabled(self).ptr(), name.ptr());
        if (found < 0) throw py::error_already_set();
        return found == 0;
      },
      py::arg("name"), "True unless the name is disabled.");
  qo::py::DefMethod(
      cls, "search", [](py::handle self, const std::string& query) { return Search(self, query); }, py::arg("query"),
      "Descriptors whose name, description or tags contain any word of the query, case ignored.");
  // Walks the descriptors, not the classes: a class filed with register alone does not appear
  // here.
  qo::py::DefMethod(
      cls, "list_tools",
      [](py::handle self, bool enabled) {
        py::list out;
        // This is the live set, not a copy. A name disabled by another thread during one of the
        // turns below is left out if its descriptor has not been reached yet.
        py::set disabled = Disabled(self);
        qo::py::GilTurns turns;
        for (auto item : qo::py::DictPairs(Descriptors(self))) {
          turns.Step();
          if (enabled) {
            // The mark is looked up by the descriptor's present name, not by the key it was filed
            // under.
            py::object name = item.second.attr("name");
            int found = PySet_Contains(disabled.ptr(), name.ptr());
            if (found < 0) throw py::error_already_set();
            if (found == 1) continue;
          }
          out.append(item.second);
        }
        return out;
      },
      py::arg("enabled") = true, "All descriptors; with enabled true (the default) only those not disabled.");
  m.def("_descriptor_only_tool", &DescriptorOnlyTool, py::arg("descriptor"),
        "A new metadata-only tool class for the descriptor.");
}

}  // namespace qo::modules
