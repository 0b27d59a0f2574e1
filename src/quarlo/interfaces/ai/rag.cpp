// quarlo.interfaces.ai.rag: `RAGPipeline`, the published interface of a retrieval-augmented
// generation pipeline over the shared result models.
#include "quarlo/interfaces/abstract_table.hpp"

namespace qo::modules {

// Builds one abstract class from a table: each row gives a method's name, its Python parameter
// list as text, whether it is async, and its docstring. The names are imported first, since the
// rows' annotations refer to Document and RetrievalResult. What retrieve yields is what generate
// takes as context.
void BindInterfacesAiRag(py::module_& m) {
  m.doc() = "`RAGPipeline`: the interface of a retrieval-augmented generation pipeline.";
  qo::py::ImportNames(m, "abc", {"ABC", "abstractmethod"});
  qo::py::ImportNames(m, "quarlo.interfaces.models", {"Document", "IngestResult", "RetrievalResult"});
  qo::mod::interfaces::DefineInterface(
      m, "RAGPipeline", "Ingests documents, retrieves passages for a question and answers from them.",
      {{"ingest", "self, documents: list[Document]", true, "Adds the documents; the run's IngestResult."},
       {"retrieve", "self, query: str, top_k: int = 5", true, "The best `top_k` passages for `query`."},
       {"generate", "self, query: str, context: list[RetrievalResult]", true,
        "The answer to `query` from the passages in `context`."}});
}

}  // namespace qo::modules
