// quarlo.runtime.reflection.analyzers: the six heuristic analyzers.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimeReflectionAnalyzers(py::module_& m) {
  m.doc() = "The six heuristic reflection analyzers.";
  // Passed through the calls below and published as __all__ at the end; a further analyzer needs
  // its own ReExport call here to become a public name of the package.
  py::list all;
  // One call for each analyzer module, so importing the package brings in all six.
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.analyzers.chain", {"ChainAnalyzer"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.analyzers.error", {"ErrorAnalyzer"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.analyzers.knowledge", {"KnowledgeAnalyzer"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.analyzers.memory", {"MemoryAnalyzer"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.analyzers.reasoning", {"ReasoningAnalyzer"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.analyzers.tool", {"ToolAnalyzer"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
