// quarlo.interfaces.infrastructure.vector_store: `VectorStore`, the published interface of a vector
// store (a class of its own beside the knowledge storage's VectorStore).
#include "quarlo/interfaces/abstract_table.hpp"

namespace qo::modules {

void BindInterfacesInfrastructureVectorStore(py::module_& m) {
  m.doc() = "`VectorStore`: the interface of a vector store searched by a query vector.";
  qo::py::ImportNames(m, "abc", {"ABC", "abstractmethod"});
  qo::py::ImportNames(m, "quarlo.interfaces.models", {"SearchResult", "Vector"});
  qo::mod::interfaces::DefineInterface(
      m, "VectorStore", "Named collections of vectors, searched by a query vector.",
      {{"upsert", "self, collection: str, vectors: list[Vector]", true, "Inserts or replaces `vectors`."},
       {"search", "self, collection: str, query: list[float], limit: int = 10, filter: Optional[dict[str, Any]] = None",
        true, "At most `limit` SearchResult hits for the query vector."},
       {"delete", "self, collection: str, ids: list[str]", true, "Removes the vectors with these ids."}});
}

}  // namespace qo::modules
