// quarlo.interfaces.ai.embedding: `EmbeddingProvider`, the published interface of an embedding
// service (a class of its own beside quarlo.embedding.base.EmbeddingProvider).
#include "quarlo/interfaces/abstract_table.hpp"

namespace qo::modules {

void BindInterfacesAiEmbedding(py::module_& m) {
  m.doc() = "`EmbeddingProvider`: the interface of an embedding service.";
  qo::py::ImportNames(m, "abc", {"ABC", "abstractmethod"});
  qo::mod::interfaces::DefineInterface(
      m, "EmbeddingProvider", "An embedding service: texts in, vectors out, of a fixed dimension.",
      {{"embed", "self, texts: list[str]", true, "One vector per text, in order."},
       {"dimension", "self", false, "The length of the vectors (a plain method, not a property)."}});
}

}  // namespace qo::modules
