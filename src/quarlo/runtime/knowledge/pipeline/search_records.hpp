// The records and state of the knowledge search pipeline, shared by its parts: the request and
// result records, the pipeline's collaborators, the request read once per phase, the small value
// tests the phases share, and the request checks.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/core/tenancy.hpp"
#include "quarlo/runtime/knowledge/contracts/models.hpp"
#include "quarlo/runtime/knowledge/retrieval.hpp"

namespace qo::mod::runtime::knowledge::pipeline::search {

namespace py = pybind11;
namespace kn = qo::mod::runtime::knowledge::retrieval;
using qo::mod::core::tenancy::TenantKwargs;
using qo::mod::runtime::knowledge::contracts::models::KnowledgeChunk;
using qo::mod::runtime::knowledge::contracts::models::KnowledgeRetrievalResult;
using qo::mod::runtime::knowledge::contracts::models::RetrievalCandidate;
using qo::py::ImportName;
using qo::py::Imported;
using qo::py::Task;

inline constexpr const char* kLogger = "quarlo.runtime.knowledge.pipeline.search";
inline constexpr const char* kDefaultReranker = "rrf";

struct Request {
  py::object query, query_embedding, sources, strategy, reranker, budget, max_chunks, tenant, include_citations,
      citation_format, similarity_threshold, filters, context;
};

struct Result {
  py::object chunks, total_chunks, sources, query, budget, tokens_used, strategy_used, reranker_used, latency_ms,
      metadata;
};

struct Search {
  py::object embedder, knowledge_registry, strategy_registry, reranker_registry, source_selector, chunk_selector,
      deduplicator, citation_generator, packager, score_normalizer, retriever_registry, circuit_breaker_registry,
      retrieval_policy, query_planner, retrieval_planner, retrieval_strategy, post_processor, context_builder,
      session_manager, cache_integration, domain_metrics, citation_formatter, source_executor, event_emitter,
      cache_provider, cache_ttl, fallback_chain, observability;
};

inline Search& State(py::handle self) { return qo::py::Self<Search>(self); }

// A retrieval candidate as a source selection executor reads one: the executor looks for a
// `source_id`, a `provider` and a `metadata` map on the candidate itself, which a RetrievalCandidate
// keeps on its source and its chunk. The view shows them there, so the executor's rules and weights
// apply to retrieval candidates, and reads and writes the candidate's own fields through, so an
// executor written against candidates works on it as well.
struct CandidateView {
  py::object candidate;
};

// The request's fields, read once: straight from the record, or by name from a stand-in. An int
// max_chunks beyond 2147483647 (more chunks than any list holds) is read as 2147483647, and below
// its negative as -2147483647: the same chunks, in a range every phase reads into 64 bits.
Request Read(py::handle request);

inline bool NonEmptyStr(py::handle v) { return PyUnicode_Check(v.ptr()) && PyUnicode_GET_LENGTH(v.ptr()) > 0; }

inline bool NonEmptyList(py::handle v) { return PyList_Check(v.ptr()) && PyList_GET_SIZE(v.ptr()) > 0; }

// `a * factor`, by Python's multiplication.
py::object Mul(py::handle a, long factor);

// ValueError "Query must be non-empty" for a query that is None, empty or only white space.
void Validate(py::handle query);

// A TypeError for a max_chunks that is not an int.
void CheckMaxChunks(py::handle max_chunks);

// A TypeError "query_embedding[i] must be a number ..." or a ValueError naming query_embedding for a
// request's own query vector that no similarity can take (VectorArg, double precision); None passes.
void CheckQueryEmbedding(py::handle query_embedding);

// A TypeError for sources given as a text (or bytes), which would be read one character at a time,
// each its own source id.
void CheckSources(py::handle sources);

// Whether the cache key can be made of the request's sources and query vector as they are: not of a
// text where the sources go, nor of a query vector that is neither None nor a sequence (a one-shot
// iterable would be used up by the key). The search neither reads nor writes the cache for such a
// request; the checks above refuse all but an iterable query vector, the same with a cache as
// without one.
bool Keyable(const Request& r);

}  // namespace qo::mod::runtime::knowledge::pipeline::search
