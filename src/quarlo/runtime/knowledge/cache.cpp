// quarlo.runtime.knowledge.cache: the knowledge cache keys (query results, embeddings, source
// metadata, chunk content), each scoped to a tenant (embeddings to a model), and the invalidator
// that drops a written source's or chunk's entry and every cached query result of its tenant.
#include <string>

#include "bridge/bridge.hpp"
#include "lib/cache/keys.hpp"
#include "quarlo/core/tenancy.hpp"

namespace qo::mod::runtime::knowledge::cache {

namespace py = pybind11;
using qo::py::Task;

namespace {

// Builds string keys for four kinds of cached knowledge and, after a write, deletes the entries
// that the write made stale. The key builders are free functions that share no state; the
// invalidator holds just the cache object it was given. A query key starts with its tenant's
// namespace prefix, and that same prefix is what the invalidator passes to delete_prefix, so both
// sides must go on using NamespacePrefix. The write hooks build the single entry's key with the
// same function that readers use, delete it, then drop the tenant's query results.
struct Invalidator {
  py::object cache;
};

// The hex digest is 64 characters whatever the length of the text, which keeps query and embedding
// keys at a fixed size.
py::str Hash(py::handle text) { return py::str(qo::Sha256Hex(qo::py::Utf8Strict(text, "key"))); }

// A str, or an instance of a str subclass, is used as it stands; anything else goes through str(),
// so None becomes the text "None".
py::str TextForm(py::handle v) { return PyUnicode_Check(v.ptr()) ? py::reinterpret_borrow<py::str>(v) : py::str(v); }

// The tenant is resolved before it is hashed, so an omitted tenant and the same tenant named
// outright give one prefix.
py::str NamespacePrefix(py::object tenant) {
  py::object t = qo::mod::core::tenancy::ResolveTenant(tenant);
  return py::str(qo::RetrievalNamespacePrefix(qo::py::Utf8Strict(t, "tenant")));
}

// The key is the tenant's prefix followed by a hash of query, sorted sources and strategy. For
// query "q", sources ["b", "a"] and strategy "s" the identity text is q:['a', 'b']:s, which is
// then scoped to the tenant and hashed. The length is 9 for "kr:query:", 64 for the tenant's hash,
// 1 for the colon and 64 for the identity's hash: 138.
py::object QueryResult(py::object query, py::object sources, py::object strategy, py::object tenant) {
  py::object t = qo::mod::core::tenancy::ResolveTenant(tenant);
  // A text (or bytes) where the list of source ids goes would be walked one character at a time,
  // each its own id: refused before anything is read.
  if (PyUnicode_Check(sources.ptr()) || PyBytes_Check(sources.ptr()) || PyByteArray_Check(sources.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "query_result sources must be a list of source ids (str) or None, not a " +
                                              qo::py::TypeName(sources) + ": pass [source_id]");
  }
  // Copied into a new list, so that the sort below leaves the caller's own list in its order. None
  // and an empty list both leave it empty and so share a key.
  py::list items;
  if (!sources.is_none() && qo::py::Truthy(sources)) {
    for (py::handle s : py::iter(sources)) items.append(s);
  }
  // Sorting makes the key independent of the order of the sources. Duplicates are kept, so ["a",
  // "a"] and ["a"] have different keys; items that cannot be compared with each other raise here.
  if (PyList_Sort(items.ptr()) != 0) throw py::error_already_set();
  // The rendering escapes a NUL, so a source id holding one is refused here as the identity would be.
  for (py::handle s : items) {
    if (!PyUnicode_Check(s.ptr())) continue;
    Py_ssize_t at = PyUnicode_FindChar(s.ptr(), 0, 0, PyUnicode_GET_LENGTH(s.ptr()), 1);
    // PyUnicode_FindChar returns -2 for an error with an exception set, and -1 when the character
    // is absent.
    if (at == -2) throw py::error_already_set();
    if (at >= 0) qo::mod::core::tenancy::ScopedKey(t, s);  // raises: tenant first, then key
  }
  py::object identity = TextForm(query) + py::str(":") + py::repr(items) + py::str(":") + TextForm(strategy);
  py::object scoped = qo::mod::core::tenancy::ScopedKey(t, identity);
  py::str prefix = NamespacePrefix(tenant);
  return prefix + Hash(scoped);
}

// The model stands where the other keys have a tenant, so equal text under the same model shares
// one entry across tenants. Note that the arguments change places in the call to ScopedKey.
py::object Embedding(py::object text, py::object model) {
  return py::str("kr:embed:") + Hash(qo::mod::core::tenancy::ScopedKey(model, text));
}

// The scoped id is left unhashed in the key, unlike in query and embedding keys.
py::object SourceMetadata(py::object source_id, py::object tenant) {
  return py::str("kr:source:") + qo::mod::core::tenancy::ScopedKey(qo::mod::core::tenancy::ResolveTenant(tenant), source_id);
}

py::object ChunkContent(py::object chunk_id, py::object tenant) {
  return py::str("kr:chunk:") + qo::mod::core::tenancy::ScopedKey(qo::mod::core::tenancy::ResolveTenant(tenant), chunk_id);
}

Task<py::object> DropNamespace(py::object self, py::object tenant) {
  // A reference of its own, held in the coroutine's frame across the suspension below.
  py::object cache = qo::py::Self<Invalidator>(self).cache;
  // Built before the cache is called, so a tenant that cannot be resolved raises with nothing
  // deleted.
  py::object prefix = NamespacePrefix(tenant);
  py::object call = qo::py::Attr(cache, "delete_prefix")(prefix);
  co_await qo::py::Await(std::move(call));
  co_return py::none();
}

// The two deletions run one after the other, not as one atomic step: the query results are dropped
// only once the single entry's delete has finished.
Task<py::object> DeleteThenDrop(py::object self, py::object key, py::object tenant) {
  py::object cache = qo::py::Self<Invalidator>(self).cache;
  py::object call = qo::py::Attr(cache, "delete")(key);
  co_await qo::py::Await(std::move(call));
  co_await DropNamespace(self, tenant);
  co_return py::none();
}

Task<py::object> OnSource(py::object self, py::object source_id, py::object tenant) {
  // The key is made before the first await, so a bad id or tenant raises while the cache is still
  // untouched.
  py::object key = SourceMetadata(source_id, tenant);
  co_await DeleteThenDrop(self, key, tenant);
  co_return py::none();
}

Task<py::object> OnChunk(py::object self, py::object chunk_id, py::object tenant) {
  py::object key = ChunkContent(chunk_id, tenant);
  co_await DeleteThenDrop(self, key, tenant);
  co_return py::none();
}

void Bind(py::module_& m) {
  m.doc() = "Knowledge cache keys (KnowledgeCacheKeys) and their invalidation after writes\n"
            "(KnowledgeCacheInvalidator).";
  py::object keys = qo::py::MakeClass(m, "KnowledgeCacheKeys",
                                      "Static builders of the knowledge cache keys: \"kr:query:\", \"kr:embed:\",\n"
                                      "\"kr:source:\" and \"kr:chunk:\".");
  // The staticmethod wrapper keeps Python from passing an instance as the first argument when a
  // builder is called through one.
  auto def_static = [&](const char* name, py::object fn) { py::setattr(keys, name, py::staticmethod(fn)); };
  def_static("query_result",
             qo::py::DefFunction(keys, "query_result", &QueryResult,
                                 "query: str, sources: list[str] | None, strategy: str, tenant: str | None = None",
                                 "\"kr:query:\" + sha256(tenant) + \":\" + sha256(scoped identity): 138 characters. "
                                 "TypeError for sources that are a str or bytes rather than a list."));
  def_static("query_namespace_prefix",
             qo::py::DefFunction(keys, "query_namespace_prefix",
                                 [](py::object tenant) { return py::object(NamespacePrefix(tenant)); },
                                 "tenant: str | None = None",
                                 "\"kr:query:\" + sha256(resolved tenant) + \":\": the prefix of the tenant's query keys."));
  def_static("embedding", qo::py::DefFunction(keys, "embedding", &Embedding, "text: str, model: str",
                                              "\"kr:embed:\" + sha256(model-scoped text)."));
  def_static("source_metadata",
             qo::py::DefFunction(keys, "source_metadata", &SourceMetadata,
                                 "source_id: str, *, tenant: str | None = None", "\"kr:source:\" + the scoped source id."));
  def_static("chunk_content",
             qo::py::DefFunction(keys, "chunk_content", &ChunkContent, "chunk_id: str, *, tenant: str | None = None",
                                 "\"kr:chunk:\" + the scoped chunk id."));

  // The cache member is declared to the garbage collector, so a reference cycle that runs through
  // the cache provider can be found.
  py::class_<Invalidator> cls(m, "KnowledgeCacheInvalidator",
                              "Drops cached knowledge after writes: the written source's or chunk's entry, then every\n"
                              "cached query result of the tenant.",
                              qo::py::GcMembers<Invalidator, &Invalidator::cache>());
  // The provider is stored unchecked; its delete and delete_prefix are looked up at each use.
  cls.def(py::init([](py::object cache) { return Invalidator{std::move(cache)}; }), py::arg("cache_provider"));
  cls.def_property_readonly("_cache", [](Invalidator& i) { return i.cache; });
  qo::py::DefAsync(cls, "on_ingest", &OnSource, "self, source_id: str, *, tenant: str | None = None",
                   "Deletes the source's metadata entry, then the tenant's query results.");
  qo::py::DefAsync(cls, "on_reindex", &OnSource, "self, source_id: str, *, tenant: str | None = None",
                   "Deletes the source's metadata entry, then the tenant's query results.");
  qo::py::DefAsync(cls, "on_update", &OnChunk, "self, chunk_id: str, *, tenant: str | None = None",
                   "Deletes the chunk's content entry, then the tenant's query results.");
  qo::py::DefAsync(cls, "on_delete", &OnChunk, "self, chunk_id: str, *, tenant: str | None = None",
                   "Deletes the chunk's content entry, then the tenant's query results.");
  qo::py::DefAsync(cls, "_drop_namespace_queries", &DropNamespace, "self, tenant",
                   "Deletes every cached query result of the tenant (delete_prefix).");
  m.attr("__all__") = py::list(py::make_tuple("KnowledgeCacheInvalidator", "KnowledgeCacheKeys"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::cache

namespace qo::modules {
void BindRuntimeKnowledgeCache(pybind11::module_& m) { qo::mod::runtime::knowledge::cache::Bind(m); }
}  // namespace qo::modules
