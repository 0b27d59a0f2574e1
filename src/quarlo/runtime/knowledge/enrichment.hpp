// The EnrichedChunk record's C++ form, for the ingest pipeline, which fills `embedding`, and the
// basic provider's enrichment in the form the ingest pipeline awaits.
//
// Concurrency: needs the GIL; EnrichOffLoop runs on the event loop thread.
#pragma once

#include "quarlo/runtime/knowledge/contracts/models.hpp"

namespace qo::mod::runtime::knowledge::enrichment {

// `embedding` is the base record's member, so the vector is one field whichever class holds it.
struct EnrichedChunk : contracts::models::KnowledgeChunk {
  pybind11::object language, entities, keywords, content_type;
};

// True when `provider` is exactly the built-in BasicEnrichmentProvider (not a subclass).
bool IsBasic(pybind11::handle provider);

// provider.enrich(chunks) of the exact BasicEnrichmentProvider `provider`, with the same result,
// without holding the event loop: the texts are read and the records made a slice at a time, and
// the tokenising, keywords, content types and entities are worked out on a worker thread.
qo::py::Task<pybind11::object> EnrichOffLoop(pybind11::object provider, pybind11::object chunks);

}  // namespace qo::mod::runtime::knowledge::enrichment
