// quarlo.runtime.reflection.context.scope: ContextScope, which narrows a context by reflection
// type following its replaceable TYPE_SCOPE_MAP.
#include "quarlo/runtime/reflection/context/scoping.hpp"
#include "bridge/names.hpp"

namespace qo::mod::runtime::reflection::context {
namespace {

namespace views = qo::mod::runtime::reflection::views;

// Does the work of the manager's Scope, but takes the mapping from Python data, so a change of
// table alters the result without a change of code.
py::object ScopeByTable(py::handle self, py::handle context, py::handle reflection_type) {
  // Links the names used in the table to the field indexes. Only these five names are looked for,
  // so any other name in a table entry has no effect.
  static const std::pair<const char*, std::size_t> kFields[] = {{"agent_context", views::ctx::kAgent},
                                                                {"goal_context", views::ctx::kGoal},
                                                                {"tool_context", views::ctx::kTool},
                                                                {"knowledge_context", views::ctx::kKnowledge},
                                                                {"memory_context", views::ctx::kMemory}};
  py::object type = views::ToReflectionType(reflection_type);
  // Read through the instance, so normal attribute lookup applies: an instance attribute wins over
  // one of a subclass, which wins over the table set below.
  py::object table = qo::py::Attr(self, "TYPE_SCOPE_MAP");
  // The empty list is the default for a type that is not in the table, so the loop below finds
  // nothing and all flags stay false. The replacement table needs a get method that takes a
  // default.
  py::object allowed = table.attr("get")(type, py::list());
  bool keep[9] = {};
  for (const auto& [name, field] : kFields) {
    // Equivalent to Python's "in", so an entry may be a list, a tuple or a set. For TOOL the test
    // succeeds for "tool_context" and fails for the other four names.
    int found = PySequence_Contains(allowed.ptr(), py::str(name).ptr());
    // A negative result means that Python has already set an exception; it must be thrown on, or
    // the call would continue with an error pending.
    if (found < 0) throw py::error_already_set();
    keep[field] = found == 1;
  }
  return Narrowed(context, type, keep, "scoped_for", type.attr("value"));
}

// Carries no data; the table lives on the Python class, and a replacement for one instance goes
// into the dictionary that py::dynamic_attr provides.
struct ScopeState {};

}  // namespace
}  // namespace qo::mod::runtime::reflection::context

namespace qo::modules {

void BindRuntimeReflectionContextScope(py::module_& m) {
  namespace context = qo::mod::runtime::reflection::context;
  // Must come before the lookup of ReflectionType, whose members become the keys of the table.
  qo::py::ImportModule("quarlo.runtime.reflection.types.models");
  py::object types = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kReflectionType));
  m.doc() = "ContextScope: narrows a reflection context to the sub-contexts its table lists for a type.";
  py::class_<context::ScopeState> cls(m, "ContextScope",
                           "Narrows a context by reflection type following TYPE_SCOPE_MAP, read through the instance\n"
                           "at every call (a subclass or an instance may replace it). A type missing from the table\n"
                           "keeps no sub-context.",
                           py::dynamic_attr());
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "A scope with the class's table.");
  // Returns a new list at each call. INTERMEDIATE and FINAL have the same content but separate
  // lists, so editing one leaves the other unchanged.
  auto names = [](std::initializer_list<const char*> fields) {
    py::list out;
    for (const char* f : fields) out.append(py::str(f));
    return out;
  };
  py::dict table;
  table[types.attr("SELF")] = names({"agent_context"});
  table[types.attr("INTERMEDIATE")] = names({"goal_context"});
  table[types.attr("FINAL")] = names({"goal_context"});
  // Gives the same result as a missing entry; listing it keeps the table explicit about errors
  // keeping no sub-context.
  table[types.attr("ERROR")] = names({});
  table[types.attr("TOOL")] = names({"tool_context"});
  table[types.attr("KNOWLEDGE")] = names({"knowledge_context"});
  table[types.attr("MEMORY")] = names({"memory_context"});
  table[types.attr("CHAIN")] = names({"agent_context"});
  table[types.attr("MULTI_STEP")] = names({"tool_context", "knowledge_context", "memory_context"});
  // One dictionary shared by the instances that do not replace it, so editing it in place affects
  // them all from their next call.
  cls.attr("TYPE_SCOPE_MAP") = table;
  cls.def(
      "scope",
      [](py::object self, py::object context, py::object reflection_type) {
        return context::ScopeByTable(self, context, reflection_type);
      },
      py::arg("context"), py::arg("reflection_type"),
      "A new context keeping the sub-contexts TYPE_SCOPE_MAP lists for `reflection_type` (a ReflectionType or\n"
      "its value), with metadata \"scoped_for\" set. TypeError when context.metadata is not a dict.");
}

}  // namespace qo::modules
