// quarlo.context: the light context records of quarlo.context.ai. The working records, the budget
// and the merger are reached through their own modules.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::mod::context::package {

namespace py = pybind11;

void Bind(py::module_& m) {
  m.doc() = "Context records: AIContext, KnowledgeContext, MemoryContext and SessionContext (of quarlo.context.ai).";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.context.ai", {"AIContext", "KnowledgeContext", "MemoryContext", "SessionContext"});
  m.attr("__all__") = all;
}

}  // namespace qo::mod::context::package

namespace qo::modules {
void BindContext(pybind11::module_& m) { qo::mod::context::package::Bind(m); }
}  // namespace qo::modules
