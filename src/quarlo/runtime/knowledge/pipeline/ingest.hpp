// The ingest pipeline's state, and its chunking steps (chunking.cpp), which ingest.cpp binds.
//
// Every chunking step has the form the class binds (`_chunk` stays synchronous for its callers) and,
// where it differs, the form `execute` awaits for the built-in class: the same chunks, built a slice
// at a time with the event loop given a pass between slices, and the large splits worked out on a
// worker thread without the GIL.
//
// Concurrency: event loop thread, GIL held; the worker jobs touch no Python object.
#pragma once

#include <cstdint>

#include "bridge/bridge.hpp"
#include "quarlo/runtime/knowledge/pipeline/keyed_lock.hpp"

namespace qo::mod::runtime::knowledge::pipeline::ingest {
namespace py = pybind11;

struct Ingest {
  py::object storage, enrichment, event_emitter, cache_invalidator, embedder, record_manager, child_chunk_size,
      graph_store, graph_extractor;
  KeyedLocks locks;  // one run at a time per tenant and source id
};

Ingest& State(py::handle self);

// The step `name` of `self`, looked up on the object (a subclass may replace it).
py::object Step(py::handle self, const char* name);

// True when `self` is exactly IngestPipeline (every step is the class's own).
bool IsBuiltin(py::handle self);

}  // namespace qo::mod::runtime::knowledge::pipeline::ingest

namespace qo::mod::runtime::knowledge::pipeline::chunking {
namespace py = pybind11;

// `v` as an int64; TypeError "<what> must be int, not <type>" for anything else (bool included).
int64_t SplitterCount(py::handle v, const char* what);

// A new KnowledgeChunk with score 0.0 and no citation, left out of the cyclic collector while it
// refers to nothing the collector tracks but `metadata` holding only texts and numbers.
// REQUIRES: `metadata` was made for this chunk alone (the caller keeps no use of it).
py::object NewChunk(py::handle id, py::handle content, py::handle source_id, py::handle title, long index,
                    py::dict metadata);

// `_chunk`: the chunks of the request's documents by its strategy.
py::list Chunk(py::handle self, py::handle request, py::handle source);

// The same chunks, in the same order and with the same errors, for `execute` of the built-in class.
// The records are made a slice at a time, the loop given a pass between slices; the recursive and
// Markdown header splits of large documents run on a worker thread. Documents given as anything but
// a list or tuple take `Chunk` itself.
qo::py::Task<py::object> ChunkSliced(py::object self, py::object request);

// `_recursive_split`, `_markdown_header_split`, `_apply_overlap`.
py::list RecursiveSplit(py::handle self, py::handle text, py::handle max_size);
py::list MarkdownHeaderSplit(py::handle self, py::handle text, py::handle max_size);
py::object ApplyOverlap(py::handle self, py::handle segments, py::handle overlap);

// `_semantic_split` and `_semantic_chunk`; the sentences of a large text are cut on a worker thread,
// and the sentence texts, vectors and records are handled a slice at a time.
qo::py::Task<py::object> SemanticSplit(py::object self, py::object text, py::object max_size,
                                       py::object breakpoint_distance);
qo::py::Task<py::object> SemanticChunk(py::object self, py::object request, py::object source);

// The module function `_cosine`: 0.0 for lists of different lengths or a zero vector.
double Cosine(py::handle a, py::handle b);

}  // namespace qo::mod::runtime::knowledge::pipeline::chunking
