// quarlo.interfaces.rag.adapter: the scored passage every RAG step passes on, and the retrieval
// provider contract.
#include "quarlo/interfaces/rag/adapter.hpp"

namespace qo::mod::interfaces::rag::adapter {
namespace py = pybind11;
namespace {
// Publishes both halves of the retrieval contract: the record that providers produce and the
// abstract class they register with. The record is bound to the C++ struct, so native adapters
// build through NewCandidate the same type that Python code constructs.
void Bind(py::module_& m) {
  m.doc() = "The RAG retrieval contracts: RetrievalCandidate and RetrievalProvider.";
  // The fields follow the member order of the struct, which is also the argument order of
  // NewCandidate. Only document_id and metadata have defaults; metadata gets a new dict, so that
  // records built without one do not share it.
  qo::py::Record<RetrievalCandidate>(m, "RetrievalCandidate",
                                     "One retrieved passage with its relevance score (higher is more relevant).")
      .field("content", &RetrievalCandidate::content)
      .field("score", &RetrievalCandidate::score)
      .field("source_id", &RetrievalCandidate::source_id)
      .field("document_id", &RetrievalCandidate::document_id, qo::py::kNone)
      .field("metadata", &RetrievalCandidate::metadata, qo::py::kNewDict);
  py::object provider = qo::py::MakeAbstractClass(
      m, "RetrievalProvider", "A source of RAG retrieval: one provider's part of a plan to a list of candidates.");
  qo::py::AbstractProperty(provider, "provider_id", "The id under which the registry and the plans name the provider.");
  qo::py::AbstractAsyncMethod(provider, "retrieve", "self, plan: Any",
                              "The candidates for the provider's part of a retrieval plan, best first.");
  // Comes last, once both abstract members are on the class.
  qo::py::FinishAbstractClass(provider);
  m.attr("__all__") = py::list(py::make_tuple("RetrievalCandidate", "RetrievalProvider"));
}
}  // namespace
}  // namespace qo::mod::interfaces::rag::adapter

namespace qo::modules {
void BindInterfacesRagAdapter(pybind11::module_& m) { qo::mod::interfaces::rag::adapter::Bind(m); }
}  // namespace qo::modules
