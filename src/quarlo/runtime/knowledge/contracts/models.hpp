// The records of quarlo.runtime.knowledge.contracts.models as C++ structs, for the knowledge modules
// that build or read them without going through attribute look-ups. Every field is a Python object
// (a chunk's vector and metadata are too, kept in a cheaper form while no one has read them): the
// records store what they are given and check nothing.
//
// Concurrency: needs the GIL.
#pragma once

#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::runtime::knowledge::contracts::models {
namespace py = pybind11;

struct Citation {
  py::object source_id, source_title, chunk_index, page, section, url, accessed_at, format;
};

struct KnowledgeChunk {
  py::object id, content, source_id, source_title, chunk_index, score, citation;
  qo::py::LazyDict metadata;  // made on first read; C++ readers Peek() it, writers TrackAgain(self)
  // The chunk's vector (a list of floats) once ingest, update or reindex has embedded it; None before.
  qo::py::VectorField embedding;
};

struct KnowledgeSource {
  py::object id, title, description, provider, chunk_count, last_updated;
  py::object metadata;
  py::object state;
  py::object config;
  py::object created_at, updated_at, indexed_at, error_message;
};

struct KnowledgeRetrievalRequest {
  py::object query, query_embedding, sources, strategy, reranker, max_chunks, budget, similarity_threshold, filters,
      tenant, include_citations, citation_format;
};

struct RetrievalCandidate {
  py::object chunk, score, source, strategy;
  py::object breakdown;
};

struct KnowledgeRetrievalResult {
  py::object chunks, total_chunks, sources, query, budget, tokens_used, strategy_used, reranker_used, latency_ms;
  py::object metadata;
};

struct KnowledgeStats {
  py::object total_sources, total_chunks, total_documents, providers, last_ingest;
};

}  // namespace qo::mod::runtime::knowledge::contracts::models
