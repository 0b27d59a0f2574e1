// quarlo.interfaces.rag.adapters: the RAG retrieval providers.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {
// Gathers four provider classes from three modules into the package, the web module giving two of
// them. The names collect in one list that is published as __all__ after the last module is done.
void BindInterfacesRagAdapters(pybind11::module_& m) {
  m.doc() = "The RAG retrieval providers over knowledge, memory, web search and page scraping.";
  pybind11::list all;
  qo::py::ReExport(m, all, "quarlo.interfaces.rag.adapters.knowledge", {"KnowledgeRetrieverAdapter"});
  qo::py::ReExport(m, all, "quarlo.interfaces.rag.adapters.memory", {"MemoryRetrieverAdapter"});
  qo::py::ReExport(m, all, "quarlo.interfaces.rag.adapters.web", {"ScrapingRetrieverAdapter", "WebRetrieverAdapter"});
  m.attr("__all__") = all;
}
}  // namespace qo::modules
