// quarlo.interfaces.rag: the RAG retrieval contracts, the provider registry and the rerankers.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {
// Gathers the public classes of six submodules into the package, so that callers need not know
// which one defines a class. Each ReExport call is given the same list, which becomes __all__ at
// the end; a call placed after that assignment would depend on the list still being shared.
void BindInterfacesRag(pybind11::module_& m) {
  m.doc() = "RAG retrieval: RetrievalCandidate, RetrievalProvider, RetrievalRegistry, Reranker and the rerankers\n"
            "(the providers are in quarlo.interfaces.rag.adapters).";
  pybind11::list all;
  qo::py::ReExport(m, all, "quarlo.interfaces.rag.adapter", {"RetrievalCandidate", "RetrievalProvider"});
  qo::py::ReExport(m, all, "quarlo.interfaces.rag.registry", {"RetrievalRegistry"});
  qo::py::ReExport(m, all, "quarlo.interfaces.rag.reranker", {"Reranker"});
  qo::py::ReExport(m, all, "quarlo.interfaces.rag.rerankers.cross_encoder", {"CrossEncoderReranker"});
  qo::py::ReExport(m, all, "quarlo.interfaces.rag.rerankers.keyword", {"KeywordReranker"});
  qo::py::ReExport(m, all, "quarlo.interfaces.rag.rerankers.rrf", {"RRFReranker"});
  m.attr("__all__") = all;
}
}  // namespace qo::modules
