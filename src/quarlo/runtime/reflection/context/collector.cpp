// quarlo.runtime.reflection.context.collector: ContextCollector, which assembles a reflection
// context step by step from a run's outcome and its sub-context records.
#include "quarlo/runtime/reflection/types/views.hpp"

namespace qo::mod::runtime::reflection::context {
namespace {

namespace py = pybind11;
namespace views = qo::mod::runtime::reflection::views;

// First of two steps: it makes the bare context, and Enrich can fill in the sub-contexts
// afterwards. The execution result is not examined, so None passes here.
py::object Extract(py::handle execution_id, py::handle execution_result, py::handle reflection_type) {
  py::none none;
  // The five None values stand for goal, agent, tool, knowledge and memory, in that order. The
  // dictionary is new for each call, so contexts do not share metadata.
  return views::NewContext(execution_id, execution_result, reflection_type, none, none, none, none, none, py::dict());
}

// Changes the context it is given instead of making a new one, so other holders of that context
// see the new values. This is unlike Narrowed, which leaves its source alone.
py::object Enrich(py::handle context, py::handle goal, py::handle agent, py::handle tools, py::handle knowledge,
                  py::handle memory) {
  const qo::py::RecordView& view = views::ContextView();
  // Ties each parameter to its field index, so the order of the rows has no effect on the result.
  // The handles are borrowed from the arguments, which outlive the call.
  const std::pair<py::handle, std::size_t> pairs[] = {{goal, views::ctx::kGoal},
                                                      {agent, views::ctx::kAgent},
                                                      {tools, views::ctx::kTool},
                                                      {knowledge, views::ctx::kKnowledge},
                                                      {memory, views::ctx::kMemory}};
  for (const auto& [value, field] : pairs) {
    // None means "leave as it is". Enriching a context that has a goal with tools alone keeps the
    // goal, and a sub-context cannot be cleared this way. Falsy values such as an empty dictionary
    // are still set.
    if (!value.is_none()) view.Set(context, field, value);
  }
  // Takes a new reference to the same object, so the caller gets back the identical context.
  return py::reinterpret_borrow<py::object>(context);
}

// Has no members; the bound lambdas ignore self.
struct Collector {};

}  // namespace
}  // namespace qo::mod::runtime::reflection::context

namespace qo::modules {

void BindRuntimeReflectionContextCollector(py::module_& m) {
  namespace context = qo::mod::runtime::reflection::context;
  m.doc() = "ContextCollector: assembles a reflection context from a run's outcome and sub-contexts.";
  // Loads the models module before the class is offered, because both methods work on its
  // ReflectionContext record.
  qo::py::ImportModule("quarlo.runtime.reflection.types.models");
  py::class_<context::Collector> cls(m, "ContextCollector",
                               "Builds a ReflectionContext (extract) and attaches sub-contexts to it (enrich). Values\n"
                               "are stored as given, by reference. Holds no state.");
  cls.def(py::init<>());
  qo::py::PythonInit(cls, "", "A stateless collector.");
  qo::py::DefAsyncImmediate(
      cls, "extract",
      qo::py::MakeFast("extract",
                       [](py::handle, py::handle execution_id, py::handle execution_result, py::handle type) {
                         return context::Extract(execution_id, execution_result, type);
                       }),
      "self, execution_id, execution_result, reflection_type",
      "A new ReflectionContext with the three values, no sub-context and empty metadata. Never suspends.");
  // The lambda takes its handles by position, so they must stay in the order of the signature text
  // below, which also supplies the None defaults that Enrich relies on.
  qo::py::DefAsyncImmediate(
      cls, "enrich",
      qo::py::MakeFast("enrich",
                       [](py::handle, py::handle context, py::handle goal, py::handle agent, py::handle tools,
                          py::handle knowledge, py::handle memory) {
                         return context::Enrich(context, goal, agent, tools, knowledge, memory);
                       }),
      "self, context, goal=None, agent=None, tools=None, knowledge=None, memory=None",
      "Sets each sub-context given (not None) on `context` and returns that same context. Never suspends.");
}

}  // namespace qo::modules
