// quarlo.runtime.knowledge.interfaces: the abstract interfaces of the knowledge base's replaceable
// components: KnowledgeRetriever, Reranker, SourceProvider, CitationGenerator, ContextPackager.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge::interfaces {

namespace py = pybind11;

namespace {

// Fills the Python module with five abstract base classes that fix the method names, signatures
// and sync or async form an implementation has to follow; no behaviour is implemented here. Each
// class goes through the same steps in order: it is made on the module, given its abstract
// members, then finished. By the signatures, candidates found by a retriever or provider can pass
// to a reranker, while citations and packaging work on chunks. Retrieval, reranking and ingestion
// are awaited; citation and packaging are plain calls.
void Bind(py::module_& m) {
  m.doc() = "The abstract interfaces of the knowledge base's retrievers, rerankers, source providers, citation\n"
            "generators and context packagers.";
  // The returned module is dropped: the call is there so that the contracts module is loaded
  // before the classes below are made.
  qo::py::ImportModule("quarlo.runtime.knowledge.contracts");

  py::object retriever = qo::py::MakeAbstractClass(
      m, "KnowledgeRetriever", "Finds candidate chunks for a query among the given sources of one tenant.");
  qo::py::AbstractProperty(retriever, "name", "The retriever's name; registries file it under this name.");
  // The bare `*` makes `tenant` keyword-only and it has no default, so under this signature a call
  // that leaves it out is a TypeError rather than a silent search of the default namespace; that
  // one has to be asked for with tenant=None.
  qo::py::AbstractAsyncMethod(
      retriever, "retrieve",
      "self, query: str, embedding: list[float] | None, sources: list[KnowledgeSource], max_chunks: int, "
      "similarity_threshold: float, filters: dict[str, Any] | None = None, *, tenant: str | None",
      "The candidates for `query` (at most `max_chunks`) in `tenant`'s namespace (None: the default one);\n"
      "`tenant` must always be named.");
  // Closes the class after its last member; a member added to this interface belongs above this
  // call.
  qo::py::FinishAbstractClass(retriever);

  py::object reranker = qo::py::MakeAbstractClass(m, "Reranker", "Puts candidates into a new order and keeps the best.");
  qo::py::AbstractProperty(reranker, "name", "The reranker's name; registries file it under this name.");
  qo::py::AbstractAsyncMethod(reranker, "rerank",
                              "self, query: str, candidates: list[RetrievalCandidate], top_k: int",
                              "The candidates in their new order, at most `top_k` of them.");
  qo::py::FinishAbstractClass(reranker);

  py::object provider =
      qo::py::MakeAbstractClass(m, "SourceProvider", "Turns documents into chunks and answers queries over them.");
  qo::py::AbstractProperty(provider, "name", "The name by which registries and callers tell the implementations apart.");
  qo::py::AbstractAsyncMethod(provider, "ingest", "self, documents: list[dict[str, Any]], config: dict[str, Any]",
                              "The chunks of `documents`.");
  // Shares its name with KnowledgeRetriever.retrieve but not its shape: there is no source list,
  // threshold or tenant, and the third positional argument is `max_chunks` here where the
  // retriever takes `sources`. The two cannot stand in for each other.
  qo::py::AbstractAsyncMethod(provider, "retrieve",
                              "self, query: str, embedding: list[float] | None, max_chunks: int, "
                              "filters: dict[str, Any] | None = None",
                              "The candidates for `query` from the provider's content.");
  qo::py::FinishAbstractClass(provider);

  py::object citation = qo::py::MakeAbstractClass(m, "CitationGenerator", "Makes the citation of one chunk.");
  qo::py::AbstractProperty(citation, "name", "The name by which registries and callers tell the implementations apart.");
  // Declared with AbstractMethod, not the async form, so callers use the result directly without
  // awaiting it.
  qo::py::AbstractMethod(citation, "generate", "self, chunk: KnowledgeChunk, format: str = 'inline'",
                         "The Citation of `chunk` in `format`.");
  qo::py::FinishAbstractClass(citation);

  py::object packager =
      qo::py::MakeAbstractClass(m, "ContextPackager", "Counts tokens and fits chunks into a token budget.");
  qo::py::AbstractProperty(packager, "name", "The name by which registries and callers tell the implementations apart.");
  qo::py::AbstractMethod(packager, "estimate_tokens", "self, text: str", "The estimated number of tokens of `text`.");
  qo::py::AbstractMethod(packager, "package", "self, chunks: list[KnowledgeChunk], budget: int",
                         "The chunks kept within `budget` and the tokens they use, as a pair.");
  qo::py::FinishAbstractClass(packager);

  // Keep this in step with the classes above: a star import skips a public name that is missing
  // here and raises AttributeError for a listed name the module lacks.
  m.attr("__all__") = py::list(
      py::make_tuple("KnowledgeRetriever", "Reranker", "SourceProvider", "CitationGenerator", "ContextPackager"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::interfaces

namespace qo::modules {
// Bind sits in an unnamed namespace and so has internal linkage; this function is the way in from
// other translation units.
void BindRuntimeKnowledgeInterfaces(pybind11::module_& m) { qo::mod::runtime::knowledge::interfaces::Bind(m); }
}  // namespace qo::modules
