// quarlo.runtime.reflection.context.manager: InMemoryReflectionContextManager, which builds the
// reflection context from a request and narrows contexts by reflection type or focus areas.
#include <string>

#include "quarlo/runtime/reflection/context/scoping.hpp"

namespace qo::mod::runtime::reflection::context {
namespace {

namespace views = qo::mod::runtime::reflection::views;

// The execution id, result and reflection type come from the request in both branches. If
// request.context carries other values for these three, they are ignored.
py::object Collect(py::handle request) {
  qo::py::FieldReader fields(views::RequestView(), request);
  py::handle given = fields[views::request::kContext];
  // Without a context in the request the outcome equals that of the collector's extract: no
  // sub-contexts and a new, empty metadata dictionary.
  if (given.is_none()) {
    py::none none;
    return views::NewContext(fields[views::request::kExecutionId], fields[views::request::kExecutionResult],
                         fields[views::request::kReflectionType], none, none, none, none, none, py::dict());
  }
  qo::py::FieldReader source(views::ContextView(), given);
  // The arguments follow the fixed order of NewContext: goal, agent, tool, knowledge, memory,
  // metadata. All are untyped handles, so swapping two would compile and store them in the wrong
  // fields. The metadata is handed on without a copy being made here, whereas Narrowed makes one.
  return views::NewContext(fields[views::request::kExecutionId], fields[views::request::kExecutionResult],
                       fields[views::request::kReflectionType], source[views::ctx::kGoal], source[views::ctx::kAgent],
                       source[views::ctx::kTool], source[views::ctx::kKnowledge], source[views::ctx::kMemory],
                       source[views::ctx::kMetadata]);
}

// The fixed scoping tests of the manager, by reflection type value.
py::object Scope(py::handle context, py::handle reflection_type) {
  // Turns a member or its value text into the member, so the comparisons below work on one form.
  py::object type = views::ToReflectionType(reflection_type);
  std::string value = py::str(type.attr("value"));
  bool multi = value == "multi_step";
  // Indexed by the views::ctx field numbers, not by a count of sub-contexts. Everything starts as
  // false, so a type that matches no line below, such as "error", keeps no sub-context.
  bool keep[9] = {};
  // "multi_step" keeps tool, knowledge and memory together but neither agent nor goal, while
  // "tool" keeps the tool context alone.
  keep[views::ctx::kTool] = value == "tool" || multi;
  keep[views::ctx::kKnowledge] = value == "knowledge" || multi;
  keep[views::ctx::kMemory] = value == "memory" || multi;
  keep[views::ctx::kAgent] = value == "self" || value == "chain";
  keep[views::ctx::kGoal] = value == "final" || value == "intermediate";
  // Records the value text, such as "tool", and not the enum member, in the metadata.
  return Narrowed(context, type, keep, "scoped_for", type.attr("value"));
}

// Keeps the union of the named areas: ["tool", "goal"] keeps those two and drops knowledge, memory
// and agent. An empty list drops all five.
py::object FilterFocus(py::handle context, py::handle focus_areas) {
  // The short names accepted from callers; ContextScope uses longer ones such as "tool_context",
  // which match nothing here.
  static const std::pair<const char*, std::size_t> kAreas[] = {{"tool", views::ctx::kTool},
                                                               {"knowledge", views::ctx::kKnowledge},
                                                               {"memory", views::ctx::kMemory},
                                                               {"agent", views::ctx::kAgent},
                                                               {"goal", views::ctx::kGoal}};
  bool keep[9] = {};
  // A bare string is walked character by character, so "tool" instead of ["tool"] names no area
  // and keeps nothing.
  for (py::handle area : py::iter(focus_areas)) {
    if (!PyUnicode_Check(area.ptr())) continue;  // names no area
    for (const auto& [name, field] : kAreas) {
      // Setting a flag twice changes nothing, so repeated areas do no harm. The match is exact, so
      // "Tool" is skipped.
      if (PyUnicode_CompareWithASCIIString(area.ptr(), name) == 0) keep[field] = true;
    }
    if (PyErr_Occurred()) PyErr_Clear();
  }
  py::object keep_type;
  // Focus does not change the reflection type, so the one of the source context is read and passed
  // on.
  py::handle type = views::ContextView().Borrow(context, views::ctx::kReflectionType, keep_type);
  // The caller's own object goes into the metadata, so a list that is changed later shows the
  // change there too.
  return Narrowed(context, type, keep, "focus_areas", focus_areas);
}

struct Manager {};

}  // namespace
}  // namespace qo::mod::runtime::reflection::context

namespace qo::modules {

void BindRuntimeReflectionContextManager(py::module_& m) {
  namespace context = qo::mod::runtime::reflection::context;
  m.doc() = "InMemoryReflectionContextManager: builds the reflection context from a request and narrows it.";
  // Loaded before the class is bound, since all three methods produce the ReflectionContext record
  // of that module.
  qo::py::ImportModule("quarlo.runtime.reflection.types.models");
  py::class_<context::Manager> cls(
      m, "InMemoryReflectionContextManager",
      "collect builds the ReflectionContext of a request; scope keeps the sub-contexts of one reflection type\n"
      "(metadata \"scoped_for\"); filter_focus keeps those named by focus areas (metadata \"focus_areas\").\n"
      "Sub-contexts and the execution result are shared, never copied. Holds no state.");
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "A stateless context manager.");
  qo::py::DefAsyncImmediate(
      cls, "collect", qo::py::MakeFast("collect", [](py::handle, py::handle request) { return context::Collect(request); }),
      "self, request",
      "The context of `request`: its execution id, result and reflection type, with the sub-contexts and\n"
      "metadata of request.context when one is given. Never suspends.");
  // Bound as an async method with a fixed mapping; ContextScope offers a plain method of the same
  // name with a replaceable table.
  qo::py::DefAsyncImmediate(
      cls, "scope",
      qo::py::MakeFast("scope", [](py::handle, py::handle context, py::handle type) { return context::Scope(context, type); }),
      "self, context, reflection_type",
      "A new context keeping the sub-contexts of `reflection_type` (a ReflectionType or its value). TypeError\n"
      "when context.metadata is not a dict. Never suspends.");
  qo::py::DefAsyncImmediate(
      cls, "filter_focus",
      qo::py::MakeFast("filter_focus",
                       [](py::handle, py::handle context, py::handle areas) { return context::FilterFocus(context, areas); }),
      "self, context, focus_areas",
      "A new context keeping the sub-contexts named by `focus_areas` (\"tool\", \"knowledge\", \"memory\",\n"
      "\"agent\", \"goal\"; other names are skipped). TypeError when context.metadata is not a dict. Never suspends.");
}

}  // namespace qo::modules
