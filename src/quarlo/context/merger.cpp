// quarlo.context.merger: ContextMerger, one AIContext from separately built parts.
#include "bridge/bridge.hpp"

namespace qo::mod::context::merger {

namespace py = pybind11;

namespace {

PyObject* g_base = nullptr;

py::object Merge(py::object, py::object memory, py::object knowledge, py::object tools, py::object workflow,
                 py::object user_input) {
  py::handle base(g_base);
  auto part = [&base](py::object given, const char* cls) {
    return given.is_none() ? py::object(base.attr(cls)()) : given;
  };
  return base.attr("AIContext")(py::arg("memory") = part(memory, "MemoryContext"),
                                py::arg("knowledge") = part(knowledge, "KnowledgeContext"),
                                py::arg("tools") = part(tools, "ToolContext"),
                                py::arg("workflow") = part(workflow, "WorkflowContext"),
                                py::arg("user_input") = user_input);
}

void Bind(py::module_& m) {
  m.doc() = "The context merger: one AIContext from separately built parts.";
  g_base = py::module_::import("quarlo.context.base").release().ptr();
  py::dict ns;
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
