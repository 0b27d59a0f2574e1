// quarlo.rag.streaming: RAGStreamChunk, one piece of the orchestrator's streamed answer.
//
// Concurrency: import time and record use on the thread holding the GIL.
#include "quarlo/rag/streaming.hpp"

namespace qo::modules {

void BindRagStreaming(pybind11::module_& m) {
  namespace py = pybind11;
  using qo::mod::rag::streaming::RAGStreamChunk;
  m.doc() = "The RAG stream record: RAGStreamChunk.";
  qo::py::Record<RAGStreamChunk>(m, "RAGStreamChunk",
                                 "One piece of a streamed RAG answer: all text so far, the new piece, whether it is "
                                 "the final chunk, the context sources and (final chunk) the run's metadata.")
      .field("content", &RAGStreamChunk::content, py::str(""))
      .field("delta", &RAGStreamChunk::delta, py::str(""))
      .field("finished", &RAGStreamChunk::finished, py::bool_(false))
      .field("sources", &RAGStreamChunk::sources, qo::py::kNewList)
      .field("metadata", &RAGStreamChunk::metadata, qo::py::kNewDict);
  m.attr("__all__") = py::list(py::make_tuple("RAGStreamChunk"));
}

}  // namespace qo::modules
