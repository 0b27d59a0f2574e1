// quarlo.runtime.knowledge.storage_impl: the four in-process knowledge stores (metadata, vector,
// content, binary), each partitioned into one bucket per tenant namespace.
//
// Buckets of the metadata and binary stores are Python dicts (insertion order, a replaced key keeps
// its place, a deleted and re-stored key goes to the end), held whole: reads hand out the stored
// objects themselves. The content store keeps the same order in C++ (slots in bucket order and a
// map from key to slot, both grown a block or a shard at a time), so a bucket of 100,000 chunks
// never grows in one long step; its private bucket reads give dict snapshots. The vector store
// keeps its vectors in C++ (with their norms, computed once) next to the metadata objects, so a
// search scores without touching Python; a large search runs on a worker thread over a snapshot
// of shared, immutable vectors (without a filter: of the bucket's blocks of 8-bit coded rows,
// screened before the best rows are scored exactly). Large unfiltered searches that wait for the
// worker at the same time run together: one pass over the codes serves every query of a snapshot.
//
// Concurrency: event loop thread, GIL held. No operation but a large vector search suspends.
#include "quarlo/runtime/knowledge/storage_impl.hpp"

#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "quarlo/runtime/knowledge/in_memory_buckets.hpp"
#include "quarlo/runtime/knowledge/in_memory_content_store.hpp"
#include "quarlo/runtime/knowledge/in_memory_dict_stores.hpp"
#include "quarlo/runtime/knowledge/in_memory_vector_store.hpp"

namespace qo::mod::runtime::knowledge::storage_impl {

namespace py = pybind11;

namespace {

void Bind(py::module_& m) {
  m.doc() =
      "In-process knowledge stores: InMemoryMetadataStore, InMemoryVectorStore, InMemoryContentStore and\n"
      "InMemoryBinaryStore, each keeping one bucket per tenant namespace (None: the default namespace) for the\n"
      "life of the object. Called without a tenant they act on the default namespace.";
  m.attr("_EMPTY") = Empty();
  using qo::py::ImportName;
  BindMetadataStore(
      m, qo::py::Imported(ImportName::kKnowledgeMetadataStore),
      "Source records (any values) per tenant under string keys, held as given. Lives as long as the object.");
  BindVectorStore(m, qo::py::Imported(ImportName::kKnowledgeVectorStore));
  BindContentStore(m, qo::py::Imported(ImportName::kKnowledgeContentStore));
  BindBinaryStore(
      m, qo::py::Imported(ImportName::kKnowledgeBinaryStore),
      "Byte strings per tenant under string keys; a mutable buffer is copied to bytes when stored.");
  m.attr("__all__") = py::list(
      py::make_tuple("InMemoryMetadataStore", "InMemoryVectorStore", "InMemoryContentStore", "InMemoryBinaryStore"));
}

}  // namespace

bool StoreAtOnce(py::handle store, py::handle key, py::handle value, py::handle metadata, py::handle tenant) {
  if (IsExactContentStore(store)) {
    ContentStoreStore(store, key, value, metadata, tenant);
    return true;
  }
  if (IsExactVectorStore(store)) {
    VectorStoreStore(store, key, value, metadata, tenant);
    return true;
  }
  return false;
}

}  // namespace qo::mod::runtime::knowledge::storage_impl

namespace qo::modules {
void BindRuntimeKnowledgeStorageImpl(pybind11::module_& m) { qo::mod::runtime::knowledge::storage_impl::Bind(m); }
}  // namespace qo::modules
