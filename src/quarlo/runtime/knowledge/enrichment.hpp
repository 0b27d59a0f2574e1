// The EnrichedChunk record's C++ form, for the ingest pipeline, which fills `embedding`, and the
// basic provider's enrichment in the form the ingest pipeline awaits.
//
// Concurrency: needs the GIL; EnrichOffLoop runs on the event loop thread.
#pragma once

#include "quarlo/runtime/knowledge/contracts/models.hpp"

namespace qo::mod::runtime::knowledge::enrichment {

// `embedding` is the base record's member, so the vector is one field whichever class holds it.
// The entities and keywords the provider found are held as their texts until first read, so a
// stored chunk is no container the collector walks on every full pass.
struct EnrichedChunk : contracts::models::KnowledgeChunk {
  pybind11::object language;
  qo::py::LazyList entities, keywords;
  pybind11::object content_type;
};

// The chunk fields of `obj` when it is exactly a KnowledgeChunk or exactly an EnrichedChunk (what
// ingest makes and stores), read without running any code; null for anything else (a subclass is
// read by attribute).
const contracts::models::KnowledgeChunk* AsBuiltinChunk(pybind11::handle obj);

// For a chunk whose last field was just set (ingest, reindex, update), before a store keeps it: an
// exact EnrichedChunk keeps a metadata dict only it refers to as the dict's items (LazyDict::Adopt),
// so a copy of the stored chunk (a search hit) makes a dict of its own instead of sharing this one,
// which would track the stored chunk again; then it is left out of the cyclic collector
// (qo::py::UntrackIfOwnedAtomic) while it refers to nothing the collector tracks but the containers
// it alone holds. A stored chunk then costs a full pass one look from its store instead of a walk
// over its fields. Nothing for any other object.
void LeaveOutOfCollector(pybind11::handle chunk);

// True when `provider` is exactly the built-in BasicEnrichmentProvider (not a subclass).
bool IsBasic(pybind11::handle provider);

// provider.enrich(chunks) of the exact BasicEnrichmentProvider `provider`, with the same result,
// without holding the event loop: the texts are read and the records made a slice at a time, and
// the tokenising, keywords, content types and entities are worked out on a worker thread.
qo::py::Task<pybind11::object> EnrichOffLoop(pybind11::object provider, pybind11::object chunks);

}  // namespace qo::mod::runtime::knowledge::enrichment
