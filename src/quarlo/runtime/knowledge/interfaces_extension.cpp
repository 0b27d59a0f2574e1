// quarlo.runtime.knowledge.interfaces_extension: the chunking, knowledge-side embedding and fusion
// interfaces, all synchronous.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge::interfaces_extension {

namespace py = pybind11;

namespace {

// Defines three more abstract base classes on the Python module, for splitting text, embedding it
// and merging ranked results. Each is made, given its abstract members and finished, in that
// order. Their methods are declared as plain calls, so an implementation returns its result rather
// than an awaitable.
void Bind(py::module_& m) {
  m.doc() = "Extension interfaces of the knowledge base: ChunkStrategy, EmbeddingProvider, FusionStrategy.";
  qo::py::ImportModule("quarlo.runtime.knowledge.contracts");

  py::object chunk = qo::py::MakeAbstractClass(m, "ChunkStrategy", "Splits a text into the texts of its chunks.");
  qo::py::AbstractProperty(chunk, "name", "The name by which registries and callers tell the implementations apart.");
  qo::py::AbstractMethod(chunk, "chunk", "self, text: str, chunk_size: int, overlap: int", "The chunk texts of `text`.");
  qo::py::FinishAbstractClass(chunk);

  // Another module has a class of the same name, so code that uses both must import one under an
  // alias or the later import hides the earlier.
  py::object embed = qo::py::MakeAbstractClass(
      m, "EmbeddingProvider",
      "A synchronous embedder of the knowledge base (not the system-wide quarlo.embedding.EmbeddingProvider).");
  qo::py::AbstractProperty(embed, "name", "The name by which registries and callers tell the implementations apart.");
  // One value covers the whole provider, so `embed` and `embed_batch` must both give vectors of
  // this length.
  qo::py::AbstractProperty(embed, "dimensions", "The length of every vector the provider makes.");
  qo::py::AbstractMethod(embed, "embed", "self, text: str", "The vector of `text`.");
  qo::py::AbstractMethod(embed, "embed_batch", "self, texts: list[str]", "The vectors of `texts`.");
  qo::py::FinishAbstractClass(embed);

  py::object fusion =
      qo::py::MakeAbstractClass(m, "FusionStrategy", "Merges the ranked candidate lists of several retrievers.");
  qo::py::AbstractProperty(fusion, "name", "The name by which registries and callers tell the implementations apart.");
  // The outer list has one entry per retriever and each inner list is ordered best first, so a
  // candidate's position is its rank; sorting or joining the lists beforehand would lose that.
  qo::py::AbstractMethod(fusion, "fuse",
                         "self, candidates_per_retriever: list[list[RetrievalCandidate]], k: int = 60",
                         "One list of candidates from the ranked lists (best first), `k` the rank constant.");
  qo::py::FinishAbstractClass(fusion);

  m.attr("__all__") = py::list(py::make_tuple("ChunkStrategy", "EmbeddingProvider", "FusionStrategy"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::interfaces_extension

namespace qo::modules {
void BindRuntimeKnowledgeInterfacesExtension(pybind11::module_& m) {
  qo::mod::runtime::knowledge::interfaces_extension::Bind(m);
}
}  // namespace qo::modules
