// quarlo.interfaces.rag.rerankers: the RAG rerankers and their contract.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {
// Gathers the reranker contract and the three implementations into one package namespace; the list
// handed to each ReExport call then becomes __all__, so a new reranker needs its own call before
// that assignment.
void BindInterfacesRagRerankers(pybind11::module_& m) {
  m.doc() = "The RAG rerankers: the Reranker contract and the cross-encoder, keyword and reciprocal-rank rerankers.";
  pybind11::list all;
  qo::py::ReExport(m, all, "quarlo.interfaces.rag.reranker", {"Reranker"});
  qo::py::ReExport(m, all, "quarlo.interfaces.rag.rerankers.cross_encoder", {"CrossEncoderReranker"});
  qo::py::ReExport(m, all, "quarlo.interfaces.rag.rerankers.keyword", {"KeywordReranker"});
  qo::py::ReExport(m, all, "quarlo.interfaces.rag.rerankers.rrf", {"RRFReranker"});
  m.attr("__all__") = all;
}
}  // namespace qo::modules
