// quarlo.runtime.reflection.analyzers: the six heuristic analyzers.
#include "quarlo/runtime/reflection/kit.hpp"

namespace qo::modules {

void BindRuntimeReflectionAnalyzers(py::module_& m) {
  namespace kit = qo::mod::runtime::reflection::kit;
  m.doc() = "The six heuristic reflection analyzers.";
  py::list all;
  kit::ReExport(m, all, "quarlo.runtime.reflection.analyzers.chain", {"ChainAnalyzer"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.analyzers.error", {"ErrorAnalyzer"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.analyzers.knowledge", {"KnowledgeAnalyzer"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.analyzers.memory", {"MemoryAnalyzer"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.analyzers.reasoning", {"ReasoningAnalyzer"});
  kit::ReExport(m, all, "quarlo.runtime.reflection.analyzers.tool", {"ToolAnalyzer"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
