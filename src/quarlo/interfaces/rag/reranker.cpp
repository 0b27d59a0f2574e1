// quarlo.interfaces.rag.reranker: the RAG reranker contract.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::interfaces::rag::reranker {
namespace {
// Builds the abstract Python class that declares an async rerank method and publishes it as the
// module's single public name. The class is created first, gets its abstract method next and is
// finished last; concrete rerankers register themselves with the contract as virtual subclasses.
void Bind(pybind11::module_& m) {
  m.doc() = "The RAG reranker contract: Reranker.";
  qo::py::ImportModule("quarlo.interfaces.rag.adapter");
  pybind11::object cls = qo::py::MakeAbstractClass(m, "Reranker", "Reorders RAG candidates for a query and cuts them.");
  qo::py::AbstractAsyncMethod(cls, "rerank", "self, query: str, candidates: list[RetrievalCandidate], top_k: int",
                              "The first `top_k` candidates in the reranker's order, most relevant first.");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = pybind11::list(pybind11::make_tuple("Reranker"));
}
}  // namespace
}  // namespace qo::mod::interfaces::rag::reranker

namespace qo::modules {
void BindInterfacesRagReranker(pybind11::module_& m) { qo::mod::interfaces::rag::reranker::Bind(m); }
}  // namespace qo::modules
