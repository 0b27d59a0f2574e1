// quarlo.context.merger: ContextMerger, one AIContext from separately built parts.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::context::merger {

namespace py = pybind11;

namespace {

// The unnamed first parameter is self, which is not used: the result depends on the arguments
// alone. The conversation part and metadata are not passed, so AIContext's own defaults fill them.
// The user input goes through as given, with no replacement for None.
py::object Merge(py::object, py::object memory, py::object knowledge, py::object tools, py::object workflow,
                 py::object user_input) {
  using qo::py::ImportName;
  // Only None counts as missing; a part that is merely empty is kept, so the caller's object stays
  // the one in the context. The class is called anew for each missing part, so two merged contexts
  // do not share a default made here.
  auto part = [](py::object given, ImportName cls) {
    return given.is_none() ? py::object(qo::py::Imported(cls)()) : given;
  };
  return qo::py::Imported(ImportName::kContextAIContext)(
      py::arg("memory") = part(memory, ImportName::kContextMemoryContext),
      py::arg("knowledge") = part(knowledge, ImportName::kContextKnowledgeContext),
      py::arg("tools") = part(tools, ImportName::kContextToolContext),
      py::arg("workflow") = part(workflow, ImportName::kContextWorkflowContext), py::arg("user_input") = user_input);
}

void Bind(py::module_& m) {
  m.doc() = "The context merger: one AIContext from separately built parts.";
  qo::py::ImportModule("quarlo.context.base");
  py::dict ns;
  // Empty slots fit a class without state: one merger can serve many contexts.
  ns["__slots__"] = py::tuple();
  py::object cls = qo::py::MakePlainClass(m, "ContextMerger", py::tuple(), ns,
                                           "Assembles an AIContext from a memory, knowledge, tool and workflow part "
                                           "and the user input; missing parts become new empty ones.");
  qo::py::DefEagerFunction(cls, "merge", py::cpp_function(&Merge),
                       "self, *, memory=None, knowledge=None, tools=None, workflow=None, user_input=''",
                       "A new AIContext holding the given parts themselves (not copies), new empty parts for the "
                       "others, a new conversation part and empty metadata.");
  m.attr("__all__") = py::list(py::make_tuple("ContextMerger"));
}

}  // namespace

}  // namespace qo::mod::context::merger

namespace qo::modules {
void BindContextMerger(pybind11::module_& m) { qo::mod::context::merger::Bind(m); }
}  // namespace qo::modules
