// quarlo.runtime.knowledge.pipeline.ingest: the ingest pipeline, its request and result records and
// the cosine measure of its semantic splitter.
//
// `execute` reaches every step through the object's attributes, so a subclass can replace one; the
// chunking steps are in chunking.cpp. For the built-in class with the built-in stores, `execute`
// keeps the loop free while it works: chunk records are made and written a slice at a time, the
// enrichment, the content digests of deduplication and the large splits are worked out on worker
// threads, and the run's lists are freed a slice at a time. The result, the stores' contents and
// the errors are those of the steps called one after another.
//
// Concurrency: event loop thread, GIL held. Besides the collaborators' awaitables, steps suspend
// only to give the loop a pass or to wait for a worker job.
#include <optional>

#include "bridge/numbers.hpp"
#include "bridge/lazy_names.hpp"
#include "lib/base/stepped_map.hpp"
#include "bridge/names.hpp"
#include "lib/cache/keys.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/core/tenancy.hpp"
#include "quarlo/runtime/knowledge/contracts/models.hpp"
#include "quarlo/runtime/knowledge/enrichment.hpp"
#include "quarlo/runtime/knowledge/pipeline/ingest.hpp"
#include "quarlo/runtime/knowledge/pipeline/registry.hpp"
#include "quarlo/runtime/knowledge/slices.hpp"
#include "quarlo/runtime/knowledge/storage_impl.hpp"
#include "quarlo/time_checks.hpp"
#include "bridge/overrides.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::runtime::knowledge::pipeline::ingest {
namespace py = pybind11;
using qo::mod::runtime::knowledge::contracts::models::KnowledgeSource;

struct IngestRequest {
  py::object documents, source_id, source_title, source_description, chunk_strategy, chunk_size, chunk_overlap, tenant;
};

struct IngestResult {
  py::object source_id, chunks_created, status, latency_ms, error;
};

Ingest& State(py::handle self) { return qo::py::Self<Ingest>(self); }

py::object Step(py::handle self, const char* name) { return qo::py::Attr(self, name); }

bool IsBuiltin(py::handle self) { return qo::py::IsUnpatched<Ingest>(self); }

namespace {

using chunking::SplitterCount;
using chunking::NewChunk;
using knowledge::Release;

constexpr const char* kLogger = "quarlo.runtime.knowledge.pipeline.ingest";

// ---- Steps ------------------------------------------------------------------------------------------

py::object StoreOf(py::handle self, const char* concern) {
  return qo::py::Attr(State(self).storage, "get")(concern);
}

using qo::mod::core::tenancy::TenantKwargs;

// The strategy names a request may give, in the order of the ChunkStrategy enumeration: "semantic"
// goes to the semantic chunker, "custom" makes each document one chunk, the others to `_chunk`.
constexpr const char* kStrategies[] = {"fixed_size", "semantic", "recursive", "markdown_header", "custom"};

bool IsStrategyName(py::handle strategy) {
  if (!PyUnicode_Check(strategy.ptr())) return false;
  for (const char* name : kStrategies) {
    if (PyUnicode_CompareWithASCIIString(strategy.ptr(), name) == 0) return true;
  }
  return false;
}

// A name outside the list would otherwise reach the chunker's catch-all and make each document one
// chunk, reported as a success: a misspelt name is refused, named with the accepted ones.
void ValidateStrategy(py::handle strategy) {
  if (IsStrategyName(strategy)) return;
  std::string shown;
  constexpr Py_ssize_t kShown = 80;
  if (PyUnicode_Check(strategy.ptr()) && PyUnicode_GET_LENGTH(strategy.ptr()) > kShown) {
    py::object head = qo::py::Steal(PyUnicode_Substring(strategy.ptr(), 0, kShown));
    shown = qo::py::Repr(head) + "... (" + std::to_string(PyUnicode_GET_LENGTH(strategy.ptr())) + " characters)";
  } else {
    shown = qo::py::Repr(strategy);
  }
  std::string names;
  for (const char* name : kStrategies) names += std::string(names.empty() ? "" : ", ") + "'" + name + "'";
  qo::py::RaiseBuiltin(PyExc_ValueError, "unknown chunk_strategy " + shown + "; expected one of " + names);
}

void Validate(py::handle, py::handle request) {
  py::object documents = qo::py::Attr(request, "documents");
  if (documents.is_none() || !qo::py::Truthy(documents)) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "Documents list must not be empty");
  }
  py::object source_id = qo::py::Attr(request, "source_id");
  if (source_id.is_none() || !qo::py::Truthy(source_id)) qo::py::RaiseBuiltin(PyExc_ValueError, "source_id is required");
  ValidateStrategy(qo::py::Attr(request, "chunk_strategy"));
  py::object size = qo::py::Attr(request, "chunk_size");
  py::object overlap = qo::py::Attr(request, "chunk_overlap");
  if (PyLong_Check(size.ptr()) && PyLong_Check(overlap.ptr())) {
    // An overlap at or above the size is no error (the windows then lie back to back); a size below 1
    // makes no window, and a negative overlap leaves the text between two windows out of every chunk.
    // A size or overlap past 64 bits is past any text's length: read as the largest.
    int64_t s = qo::py::ReadCount(size, "chunk_size", qo::py::kNoFloor), o = qo::py::ReadCount(overlap, "chunk_overlap", qo::py::kNoFloor);
    if (s < 1 || o < 0) {
      qo::py::RaiseBuiltin(PyExc_ValueError,
                           "chunk_size must be at least 1 and chunk_overlap at least 0, got chunk_size=" +
                               qo::py::Repr(size) + ", chunk_overlap=" + qo::py::Repr(overlap));
    }
  }
}

// A chunk's content: the field of a KnowledgeChunk or EnrichedChunk itself (not a subclass), else
// read by attribute.
py::object ContentOf(py::handle chunk) {
  if (const auto* c = enrichment::AsBuiltinChunk(chunk)) return c->content;
  return qo::py::Attr(chunk, "content");
}

py::object Enrich(py::handle self, py::handle chunks) { return qo::py::Attr(State(self).enrichment, "enrich")(chunks); }

// The _enrich step: with this class's own step and the built-in basic provider, its work runs off
// the event loop (the same chunks); otherwise the step is called as it is.
qo::py::Task<py::object> Enriched(py::object self, py::object chunks) {
  py::object provider = State(self).enrichment;
  if (IsBuiltin(self) && enrichment::IsBasic(provider)) {
    py::object out = co_await enrichment::EnrichOffLoop(std::move(provider), std::move(chunks));
    co_return out;
  }
  co_return Step(self, "_enrich")(chunks);
}

qo::py::Task<py::object> Embed(py::object self, py::object chunks) {
  Ingest& s = State(self);
  py::list items(chunks);
  if (s.embedder.is_none() || items.size() == 0) {
    for (py::handle c : qo::py::ItemsCopy(items)) {
      c.attr("embedding") = py::list();
      enrichment::LeaveOutOfCollector(c);  // its last field set: see there
    }
    co_return chunks;
  }
  // The chunks are read and written a slice at a time (they are the run's own until it stores them).
  py::list texts(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    texts[i] = ContentOf(items[i]);
    co_await knowledge::SlicePass();
  }
  py::list vectors(co_await qo::py::Await(qo::py::Attr(s.embedder, "batch")(texts)));
  // Checked before any vector is set, so a short or long answer leaves every chunk as it was.
  if (vectors.size() != items.size()) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "the embedder returned " + std::to_string(vectors.size()) +
                                               " vectors for " + std::to_string(items.size()) + " chunks");
  }
  // A list of vectors no one else holds gives each one up once its chunk has it: a chunk keeps a
  // packed copy, so the embedder's list of float objects is freed at once rather than staying for
  // the collector's young passes to walk until the whole batch is set.
  const bool own_vectors = Py_REFCNT(vectors.ptr()) == 1;
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].attr("embedding") = vectors[i];
    if (own_vectors && PyList_SetItem(vectors.ptr(), static_cast<Py_ssize_t>(i), Py_NewRef(Py_None)) != 0) {
      throw py::error_already_set();
    }
    enrichment::LeaveOutOfCollector(items[i]);  // its last field set: see there
    co_await knowledge::SlicePass();
  }
  // The chunks keep packed copies: the embedder's lists (a float object per dimension) are freed a
  // slice at a time.
  co_await knowledge::Release(std::move(vectors));
  co_return chunks;
}

// The content digest: SHA-256 of the text's UTF-8 bytes, lower-case hexadecimal.
std::string Digest(py::handle content) { return qo::Sha256Hex(qo::py::Utf8StrictView(content, "chunk content")); }

py::list Deduplicate(py::handle, py::handle chunks) {
  py::list out;
  qo::SteppedSet<std::string> seen;
  for (py::handle c : chunks) {
    std::string digest = Digest(qo::py::Attr(c, "content"));
    if (seen.insert(std::move(digest)).second) out.append(c);
  }
  return out;
}

// The chunks' contents as UTF-8, one after another, read on the loop for a worker thread.
struct Contents {
  std::string bytes;
  std::vector<std::size_t> ends;
  std::size_t size() const { return ends.size(); }
  std::string_view At(std::size_t i) const {
    std::size_t from = i == 0 ? 0 : ends[i - 1];
    return std::string_view(bytes).substr(from, ends[i] - from);
  }
  // Appends the UTF-8 of `content`, with the errors of Digest and RawBytes for what is not text.
  void Add(py::handle content) {
    bytes.append(qo::py::Utf8StrictView(content, "chunk content"));
    ends.push_back(bytes.size());
  }
};

// At least the UTF-8 size of the str contents of the records in `items` that are exactly
// KnowledgeChunk or EnrichedChunk (their field is read without running any code); 0 for the rest.
std::size_t Utf8Bound(const py::list& items) {
  std::size_t total = 0;
  for (py::handle c : items) {
    const auto* chunk = enrichment::AsBuiltinChunk(c);
    if (chunk == nullptr || !PyUnicode_Check(chunk->content.ptr())) continue;
    PyObject* s = chunk->content.ptr();
    std::size_t per = PyUnicode_IS_ASCII(s) ? 1 : PyUnicode_KIND(s) == PyUnicode_1BYTE_KIND ? 2
                                                : PyUnicode_KIND(s) == PyUnicode_2BYTE_KIND ? 3 : 4;
    total += per * static_cast<std::size_t>(PyUnicode_GET_LENGTH(s));
  }
  return total;
}

// The contents of `items`, read in order a slice at a time. The buffer is sized once up front, so
// no append copies what was read before.
qo::py::Task<std::shared_ptr<Contents>> ReadContents(py::list items) {
  auto out = std::make_shared<Contents>();
  out->ends.reserve(items.size());
  out->bytes.reserve(Utf8Bound(items));
  for (py::handle c : items) {
    py::object content = ContentOf(c);
    out->Add(content);
    co_await knowledge::SlicePass();
  }
  co_return out;
}

// `_deduplicate` for `execute` of the built-in class: the same chunks, with the contents read a
// slice at a time and their digests compared on a worker thread.
qo::py::Task<py::object> DeduplicateSliced(py::object chunks) {
  py::list items(chunks);
  std::shared_ptr<const Contents> contents = co_await ReadContents(items);
  auto job = [contents] {
    std::vector<char> first(contents->size());
    qo::SteppedSet<std::string> seen;
    for (std::size_t i = 0; i < contents->size(); ++i) first[i] = seen.insert(qo::Sha256Hex(contents->At(i))).second;
    return first;
  };
  std::vector<char> first = co_await qo::py::ToThreadCancellable(job);
  py::list out;
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (first[i]) out.append(items[i]);
  }
  co_return out;
}

// The raw-document bytes: the chunks' texts as UTF-8, joined without separator, read a slice at a
// time.
qo::py::Task<py::object> RawBytes(py::list chunks) {
  std::shared_ptr<Contents> contents = co_await ReadContents(std::move(chunks));
  co_return py::bytes(contents->bytes);
}

bool HasEmbedding(py::handle chunk, py::object& embedding) {
  // The store keeps its own copy: a chunk's packed vector is passed on without becoming its list
  // (which would be a list of float objects per stored chunk for the collector to walk).
  const auto* exact = enrichment::AsBuiltinChunk(chunk);
  embedding = exact != nullptr ? exact->embedding.Peek() : qo::py::AttrOr(chunk, "embedding", py::none());
  return !embedding.is_none() && qo::py::Truthy(embedding);
}

qo::py::Task<py::object> Persist(py::object self, py::object content_store, py::object chunks, py::object tenant) {
  py::object vector_store = StoreOf(self, "vector");
  py::object binary_store = StoreOf(self, "binary");
  py::list items(chunks);
  for (py::handle c : qo::py::ItemsCopy(items)) {
    co_await knowledge::SlicePass();
    py::object id = qo::py::Attr(c, "id");
    // The built-in in-memory stores are written at once; any other store through its operation.
    if (!storage_impl::StoreAtOnce(content_store, id, c, py::none(), tenant)) {
      co_await qo::py::Await(qo::py::Attr(content_store, "store")(id, c, **TenantKwargs(tenant)));
    }
    py::object embedding;
    if (HasEmbedding(c, embedding) && !storage_impl::StoreAtOnce(vector_store, id, embedding, c, tenant)) {
      co_await qo::py::Await(qo::py::Attr(vector_store, "store")(id, embedding, c, **TenantKwargs(tenant)));
    }
  }
  if (items.size() > 0) {
    py::object first_source = qo::py::Attr(items[0], "source_id");
    py::object raw = co_await RawBytes(items);
    co_await qo::py::Await(qo::py::Attr(binary_store, "store")(first_source, raw, **TenantKwargs(tenant)));
  }
  co_return py::none();
}

// The provider of `concern`, or a null object when none is registered.
py::object OptionalStore(py::handle self, const char* concern) {
  try {
    return StoreOf(self, concern);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_KeyError)) throw;
  }
  return py::object();
}

// The ids among `ids` (chunks whose recorded hash matches this run's) whose stored copy is gone, so
// that the run writes them again rather than counting them unchanged: no value in the content
// store, a soft-deleted one, one the content store's keyword index lost, or one stored with a
// vector the vector store no longer holds. The records outlive whatever emptied or replaced the
// stores, and an id deleted through the delete pipeline or a store's own delete stays recorded.
// The built-in stores are read in place, a slice at a time; any other store through its `get`.
qo::py::Task<py::list> MissingCopies(py::object self, py::object content_store, py::list ids, py::object tenant) {
  // A missing "vector" store is reported by the write step that follows, as before.
  py::object vector_store = OptionalStore(self, "vector");
  py::list missing;
  for (py::handle id : qo::py::ItemsCopy(ids)) {
    co_await knowledge::SlicePass();
    py::object value;
    if (std::optional<py::object> live = storage_impl::LiveContentAtOnce(content_store, id, tenant)) {
      value = std::move(*live);
    } else {
      value = co_await qo::py::Await(qo::py::Attr(content_store, "get")(id, **TenantKwargs(tenant)));
      if (value.is_none() || storage_impl::MarkedDeleted(value)) value = py::object();
    }
    if (!value) {
      missing.append(id);
      continue;
    }
    py::object embedding;
    if (!vector_store || !HasEmbedding(value, embedding)) continue;
    bool held;
    if (std::optional<bool> at_once = storage_impl::VectorHeldAtOnce(vector_store, id, tenant)) {
      held = *at_once;
    } else {
      held = !(co_await qo::py::Await(qo::py::Attr(vector_store, "get")(id, **TenantKwargs(tenant)))).is_none();
    }
    if (!held) missing.append(id);
  }
  co_return missing;
}

qo::py::Task<py::object> IncrementalPersist(py::object self, py::object record_manager, py::object content_store,
                                            py::object source_id, py::object chunks, py::object tenant) {
  py::object ns = qo::mod::core::tenancy::ScopedKey(qo::mod::core::tenancy::ResolveTenant(tenant), source_id);
  py::list items(chunks);
  // id -> content digest, in chunk order (a repeated id keeps its first place and its last digest).
  // The contents are read in order, each before its chunk's id takes its place in the map, and
  // hashed on a worker thread.
  py::dict records;
  auto contents = std::make_shared<Contents>();
  std::vector<py::object> ids;
  ids.reserve(items.size());
  for (py::handle c : qo::py::ItemsCopy(items)) {
    py::object content = qo::py::Attr(c, "content");
    contents->Add(content);
    py::object id = qo::py::Attr(c, "id");
    if (PyDict_SetItem(records.ptr(), id.ptr(), Py_None) != 0) throw py::error_already_set();
    ids.push_back(std::move(id));
    co_await knowledge::SlicePass();
  }
  std::shared_ptr<const Contents> texts = std::move(contents);
  auto job = [texts] {
    std::vector<std::string> digests(texts->size());
    for (std::size_t i = 0; i < texts->size(); ++i) digests[i] = qo::Sha256Hex(texts->At(i));
    return digests;
  };
  std::vector<std::string> digests = co_await qo::py::ToThreadCancellable(job);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    py::str digest = qo::py::FromUtf8(digests[i]);
    if (PyDict_SetItem(records.ptr(), ids[i].ptr(), digest.ptr()) != 0) throw py::error_already_set();
    co_await knowledge::SlicePass();
  }
  py::object stored = co_await qo::py::Await(qo::py::Attr(record_manager, "list_keys")(ns));
  py::object plan = qo::py::Imported(qo::py::ImportName::kDiffRecords)(records, stored);
  py::set to_index(qo::py::Attr(plan, "to_index"));
  py::list unchanged(qo::py::Attr(plan, "unchanged"));
  if (unchanged.size() > 0) {
    py::list missing = co_await MissingCopies(self, content_store, std::move(unchanged), tenant);
    for (py::handle id : missing) qo::py::SetAdd(to_index, id);
  }
  py::list changed;
  for (py::handle c : qo::py::ItemsCopy(items)) {
    if (to_index.contains(qo::py::Attr(c, "id"))) changed.append(c);
    co_await knowledge::SlicePass();
  }
  py::object embedded = co_await qo::py::Await(Step(self, "_embed")(changed));
  py::object vector_store = StoreOf(self, "vector");
  for (py::handle c : qo::py::ItemsCopy(embedded)) {
    co_await knowledge::SlicePass();
    py::object id = qo::py::Attr(c, "id");
    co_await qo::py::Await(qo::py::Attr(content_store, "store")(id, c, **TenantKwargs(tenant)));
    py::object embedding;
    if (HasEmbedding(c, embedding)) {
      co_await qo::py::Await(qo::py::Attr(vector_store, "store")(id, embedding, c, **TenantKwargs(tenant)));
    }
  }
  for (py::handle id : qo::py::ItemsCopy(qo::py::Attr(plan, "to_delete"))) {
    co_await knowledge::SlicePass();
    co_await qo::py::Await(qo::py::Attr(content_store, "delete")(id, **TenantKwargs(tenant)));
    co_await qo::py::Await(qo::py::Attr(vector_store, "delete")(id, **TenantKwargs(tenant)));
  }
  if (items.size() > 0) {
    py::object binary_store = StoreOf(self, "binary");
    py::object raw = co_await RawBytes(items);
    co_await qo::py::Await(qo::py::Attr(binary_store, "store")(source_id, raw, **TenantKwargs(tenant)));
  }
  co_await qo::py::Await(qo::py::Attr(record_manager, "set_keys")(ns, records));
  co_return py::int_(py::len(records));
}

qo::py::Task<py::object> ExtractGraph(py::object self, py::object chunks, py::object request) {
  Ingest& s = State(self);
  if (s.graph_store.is_none() || s.graph_extractor.is_none()) co_return py::none();
  py::object tenant = qo::py::AttrOr(request, "tenant", py::none());
  py::object extractor = s.graph_extractor, graph_store = s.graph_store;
  py::object failure;
  try {
    co_await qo::py::Await(qo::py::Attr(extractor, "extract_and_store")(chunks, graph_store, **TenantKwargs(tenant)));
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    failure = qo::py::ExceptionObject(::qo::py::CurrentError());
  }
  if (failure) {
    qo::py::LogWarning(kLogger, qo::py::ExcInfo{failure}, "EXTRACT_GRAPH step failed; ingest continues");
  }
  co_return py::none();
}

// Children of the parents: consecutive pieces of `child_size` characters, without overlap, made a
// slice at a time.
qo::py::Task<py::object> SplitIntoChildren(py::list parents, int64_t child_size) {
  py::list children;
  for (py::handle parent : qo::py::ItemsCopy(parents)) {
    py::object content = qo::py::Attr(parent, "content");
    if (!PyUnicode_Check(content.ptr())) qo::py::RaiseBuiltin(PyExc_TypeError, "chunk content must be str");
    Py_ssize_t length = PyUnicode_GET_LENGTH(content.ptr());
    if (child_size <= 0 && length > 0) {
      qo::py::RaiseBuiltin(PyExc_ValueError, "child_chunk_size must be positive, got " + std::to_string(child_size));
    }
    py::object parent_id = qo::py::Attr(parent, "id");
    py::object parent_meta = qo::py::Attr(parent, "metadata");
    long n = 0;
    for (Py_ssize_t start = 0; start < length; start += static_cast<Py_ssize_t>(child_size), ++n) {
      Py_ssize_t end = std::min<Py_ssize_t>(length, start + static_cast<Py_ssize_t>(child_size));
      py::object piece = qo::py::Steal(PyUnicode_Substring(content.ptr(), start, end));
      if (!piece) throw py::error_already_set();
      py::dict meta;
      if (!parent_meta.is_none() && PyDict_Merge(meta.ptr(), parent_meta.ptr(), 1) != 0) throw py::error_already_set();
      meta["parent_id"] = parent_id;
      children.append(NewChunk(py::str("{}:child:{}").format(parent_id, n), piece, qo::py::Attr(parent, "source_id"),
                               qo::py::Attr(parent, "source_title"), n, meta));
      co_await knowledge::SlicePass();
    }
  }
  co_return children;
}

qo::py::Task<py::object> ParentAwareIngest(py::object self, py::object content_store, py::object parents,
                                           py::object child_size, py::object tenant) {
  py::list parent_list(parents);
  py::object children = co_await SplitIntoChildren(parent_list, SplitterCount(child_size, "child_chunk_size"));
  py::object enriched = co_await Enriched(self, children);
  py::object embedded = co_await qo::py::Await(Step(self, "_embed")(enriched));
  py::object vector_store = StoreOf(self, "vector");
  for (py::handle parent : qo::py::ItemsCopy(parent_list)) {
    co_await knowledge::SlicePass();
    qo::py::Attr(parent, "metadata")["is_parent"] = py::bool_(true);
    co_await qo::py::Await(qo::py::Attr(content_store, "store")(qo::py::Attr(parent, "id"), parent, **TenantKwargs(tenant)));
  }
  py::list child_list(embedded);
  for (py::handle c : qo::py::ItemsCopy(child_list)) {
    co_await knowledge::SlicePass();
    py::object id = qo::py::Attr(c, "id");
    co_await qo::py::Await(qo::py::Attr(content_store, "store")(id, c, **TenantKwargs(tenant)));
    py::object embedding;
    if (HasEmbedding(c, embedding)) {
      co_await qo::py::Await(qo::py::Attr(vector_store, "store")(id, embedding, c, **TenantKwargs(tenant)));
    }
  }
  if (parent_list.size() > 0) {
    py::object binary_store = StoreOf(self, "binary");
    py::object raw = co_await RawBytes(parent_list);
    co_await qo::py::Await(
        qo::py::Attr(binary_store, "store")(qo::py::Attr(parent_list[0], "source_id"), raw, **TenantKwargs(tenant)));
  }
  co_return py::int_(child_list.size());
}

py::object StateMember(const char* name) {
  return qo::py::Imported(qo::py::ImportName::kKnowledgeSourceState).attr(name);
}

void CheckTransition(const char* from, const char* to) {
  qo::py::Imported(qo::py::ImportName::kValidateStateTransition)(StateMember(from), StateMember(to));
}

qo::py::Task<py::object> RegisterSource(py::object, py::object metadata_store, py::object request) {
  py::object now = qo::py::UtcNow();
  py::object source_id = qo::py::Attr(request, "source_id");
  py::object tenant = qo::py::Attr(request, "tenant");
  py::object existing =
      co_await qo::py::Await(qo::py::Attr(metadata_store, "get")(source_id, **TenantKwargs(tenant)));
  qo::py::Imported(qo::py::ImportName::kKnowledgeChunk);  // the records' module, bound
  KnowledgeSource record;
  record.id = source_id;
  record.title = qo::py::Attr(request, "source_title");
  record.description = qo::py::Attr(request, "source_description");
  record.provider = py::str("ingest");
  record.chunk_count = existing.is_none() ? py::object(py::int_(0)) : qo::py::Attr(existing, "chunk_count");
  record.last_updated = now;
  record.metadata = existing.is_none() ? py::dict() : qo::py::DictCopy(qo::py::Attr(existing, "metadata"));
  record.state = py::str("pending");
  record.config = py::dict();
  record.created_at = existing.is_none() ? now : qo::py::Attr(existing, "created_at");
  record.updated_at = now;
  record.indexed_at = py::none();
  record.error_message = py::none();
  py::object source = qo::py::NewInstance(std::move(record));
  co_await qo::py::Await(qo::py::Attr(metadata_store, "store")(source_id, source, **TenantKwargs(tenant)));
  CheckTransition("PENDING", "INDEXING");
  source.attr("state") = py::str("indexing");
  source.attr("updated_at") = qo::py::UtcNow();
  co_await qo::py::Await(qo::py::Attr(metadata_store, "store")(source_id, source, **TenantKwargs(tenant)));
  co_return source;
}

qo::py::Task<py::object> MarkReady(py::object, py::object metadata_store, py::object source, py::object tenant) {
  CheckTransition("INDEXING", "READY");
  source.attr("state") = py::str("ready");
  source.attr("indexed_at") = qo::py::UtcNow();
  co_await qo::py::Await(qo::py::Attr(metadata_store, "store")(qo::py::Attr(source, "id"), source, **TenantKwargs(tenant)));
  co_return py::none();
}

qo::py::Task<py::object> HandleFailure(py::object self, py::object source_id, py::object tenant) {
  try {
    py::object store = StoreOf(self, "metadata");
    py::object source = co_await qo::py::Await(qo::py::Attr(store, "get")(source_id, **TenantKwargs(tenant)));
    qo::py::Imported(qo::py::ImportName::kKnowledgeChunk);  // the records' module, bound
    py::handle source_cls = py::type::of<KnowledgeSource>();
    if (!source.is_none() && qo::py::IsInstance(source, source_cls)) {
      StateMember("READY").get_type()(qo::py::Attr(source, "state"));  // an unknown state text raises here
      source.attr("state") = py::str("failed");
      co_await qo::py::Await(qo::py::Attr(store, "store")(source_id, source, **TenantKwargs(tenant)));
    }
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
  }
  co_return py::none();
}

py::object NewResult(py::object source_id, long chunks, const char* status, double latency_ms, py::object error) {
  return qo::py::NewInstance(
      IngestResult{std::move(source_id), py::int_(chunks), py::str(status), py::float_(latency_ms), std::move(error)});
}

py::object ErrorText(py::handle error) { return py::str(error); }

// The run's lock key: the tenant namespace and the source id, when both are readable as text.
std::optional<std::string> RunKey(py::handle request) {
  py::object tenant = qo::py::AttrOr(request, "tenant", py::none());
  py::object source_id = qo::py::AttrOr(request, "source_id", py::none());
  if (!PyUnicode_Check(source_id.ptr()) || !(tenant.is_none() || PyUnicode_Check(tenant.ptr()))) return std::nullopt;
  if (!tenant.is_none() && qo::mod::core::tenancy::IsDefaultTenant(tenant)) return std::nullopt;  // refused later
  std::string ns = tenant.is_none() ? std::string(qo::mod::core::tenancy::kDefaultTenant) : qo::py::Utf8(tenant);
  return ns + std::string(1, '\0') + qo::py::Utf8(source_id);
}

qo::py::Task<py::object> Execute(py::object self, py::object request) {
  double start = qo::telemetry::MonotonicSeconds();
  // Two runs for one source in one tenant take turns: their writes would otherwise interleave.
  KeyedLocks::Hold hold;
  if (std::optional<std::string> key = RunKey(request)) {
    hold = State(self).locks.Enter(*key);
    co_await hold.Acquire();
    hold.Acquired();
  }
  py::object failure;
  try {
    Ingest& s = State(self);
    py::object metadata_store = StoreOf(self, "metadata");
    py::object content_store = StoreOf(self, "content");
    Step(self, "_validate")(request);
    py::object source = co_await qo::py::Await(Step(self, "_register_source")(metadata_store, request));
    py::object strategy = qo::py::Attr(request, "chunk_strategy");
    py::object tenant = qo::py::Attr(request, "tenant");
    py::object source_id = qo::py::Attr(request, "source_id");
    bool builtin = IsBuiltin(self);
    py::object chunks;
    if (PyUnicode_Check(strategy.ptr()) && PyUnicode_CompareWithASCIIString(strategy.ptr(), "semantic") == 0) {
      chunks = co_await qo::py::Await(Step(self, "_semantic_chunk")(request, source));
    } else if (builtin) {
      chunks = co_await chunking::ChunkSliced(self, request);
    } else {
      chunks = Step(self, "_chunk")(request, source);
    }
    long documents = static_cast<long>(py::len(qo::py::Attr(request, "documents")));
    py::object indexed;
    bool parent_aware = !s.child_chunk_size.is_none();
    if (parent_aware) {
      if (!s.graph_store.is_none() && !s.graph_extractor.is_none()) {
        qo::py::LogWarning(kLogger,
            "graph extraction is skipped on the parent-aware (child_chunk_size) ingest path for source %r; this is a "
            "documented v1 limit \u2014 graph extraction runs only on the default (non-parent-aware) ingest path",
            source_id);
      }
      indexed = co_await qo::py::Await(
          Step(self, "_parent_aware_ingest")(content_store, chunks, s.child_chunk_size, tenant));
    } else {
      py::object enriched = co_await Enriched(self, chunks);
      if (builtin) co_await Release(std::move(chunks));
      py::object graph_chunks;
      if (s.record_manager.is_none()) {
        py::object embedded = co_await qo::py::Await(Step(self, "_embed")(enriched));
        py::object deduped;
        if (builtin) {
          deduped = co_await DeduplicateSliced(embedded);
        } else {
          deduped = Step(self, "_deduplicate")(embedded);
        }
        co_await qo::py::Await(Step(self, "_persist")(content_store, deduped, tenant));
        indexed = py::int_(py::len(deduped));
        graph_chunks = deduped;
        if (builtin) {
          enriched = py::object();
          co_await Release(std::move(embedded));  // the duplicates go with it
        }
      } else {
        indexed = co_await qo::py::Await(
            Step(self, "_incremental_persist")(s.record_manager, content_store, source_id, enriched, tenant));
        graph_chunks = enriched;
      }
      co_await qo::py::Await(Step(self, "_extract_graph")(graph_chunks, request));
    }
    py::object meta = qo::py::Attr(source, "metadata");
    if (!s.record_manager.is_none() && !parent_aware) {
      source.attr("chunk_count") = indexed;
      meta["document_count"] = py::int_(documents);
    } else {
      source.attr("chunk_count") = qo::py::Attr(source, "chunk_count") + indexed;
      meta["document_count"] = meta.attr("get")("document_count", 0) + py::int_(documents);
    }
    if (!s.cache_invalidator.is_none()) {
      co_await qo::py::Await(qo::py::Attr(s.cache_invalidator, "on_ingest")(source_id, **TenantKwargs(tenant)));
    }
    co_await qo::py::Await(Step(self, "_mark_ready")(metadata_store, source, tenant));
    Step(self, "_notify")(source);
    double elapsed = qo::telemetry::ElapsedMs(start);
    // the store's count of chunks indexed
    const long long count = *qo::py::ReadCount(indexed, "indexed chunk count", qo::py::kNoFloor, {.bool_ok = true});
    py::object result = NewResult(qo::py::Attr(source, "id"), count, "success", elapsed, py::none());
    if (!s.event_emitter.is_none()) {
      py::dict data;
      data["source_id"] = qo::py::Attr(source, "id");
      data["chunks_created"] = indexed;
      data["latency_ms"] = py::float_(elapsed);
      data["chunk_strategy"] = strategy;
      co_await qo::py::Await(qo::py::Attr(s.event_emitter, "emit")("knowledge.ingested", data));
    }
    qo::py::LogDebug(kLogger, "ingested source %r: %d chunks in %.1f ms", py::str(source_id), count, elapsed);
    py::dict metadata;
    metadata["chunks_created"] = indexed;
    co_return pipeline::ResultOk(result, metadata);
  } catch (...) {
    qo::py::RethrowUnlessOrdinary();
    failure = qo::py::ExceptionObject(::qo::py::CurrentError());
  }
  double elapsed = qo::telemetry::ElapsedMs(start);
  py::object text = ErrorText(failure);
  py::object source_id = qo::py::Attr(request, "source_id");
  py::object error_result = NewResult(source_id, 0, "failed", elapsed, text);
  co_await qo::py::Await(Step(self, "_handle_failure")(source_id, qo::py::AttrOr(request, "tenant", py::none())));
  py::dict metadata;
  metadata["ingest_result"] = error_result;
  co_return pipeline::ResultFail(text, metadata);
}


void BindRecords(py::module_& m) {
  qo::py::Record<IngestRequest> request(m, "KnowledgeIngestRequest", "The documents of one knowledge source to ingest.");
  request.field("documents", &IngestRequest::documents)
      .field("source_id", &IngestRequest::source_id)
      .field("source_title", &IngestRequest::source_title, py::object(py::str("")))
      .field("source_description", &IngestRequest::source_description, py::object(py::str("")))
      .field("chunk_strategy", &IngestRequest::chunk_strategy, py::object(py::str("fixed_size")))
      .field("chunk_size", &IngestRequest::chunk_size, py::object(py::int_(500)))
      .field("chunk_overlap", &IngestRequest::chunk_overlap, py::object(py::int_(50)))
      .field("tenant", &IngestRequest::tenant, qo::py::kNone);
  qo::mod::time_checks::CheckTimesAfterInit(request.cls(), "KnowledgeIngestRequest", [](const IngestRequest& r) {
    qo::py::CheckCount(r.chunk_size, "KnowledgeIngestRequest chunk_size", qo::py::kNoFloor, qo::py::kKeptAsGiven);
    qo::py::CheckCount(r.chunk_overlap, "KnowledgeIngestRequest chunk_overlap", qo::py::kNoFloor, qo::py::kKeptAsGiven);
  });
  qo::py::Record<IngestResult>(m, "KnowledgeIngestResult", "What one ingest did: chunks created, status, time, error.")
      .field("source_id", &IngestResult::source_id)
      .field("chunks_created", &IngestResult::chunks_created)
      .field("status", &IngestResult::status)
      .field("latency_ms", &IngestResult::latency_ms)
      .field("error", &IngestResult::error, qo::py::kNone);
}

template <auto Member>
void Field(py::class_<Ingest>& cls, const char* name) {
  cls.def_property_readonly(name, [](Ingest& s) { return s.*Member; });
}

void BindPipeline(py::module_& m) {
  py::class_<Ingest> cls(
      m, "IngestPipeline",
      "Ingests the documents of one source: registers it, chunks, enriches, embeds, deduplicates and stores the "
      "chunks (or stores them incrementally with a record manager, or as parents and children with a child chunk "
      "size), hands them to graph extraction and marks the source ready. Ordinary errors become a failed "
      "PipelineResult and mark the source failed; what was written before the error stays.",
      qo::py::GcMembers<Ingest, &Ingest::storage, &Ingest::enrichment, &Ingest::event_emitter,
                        &Ingest::cache_invalidator, &Ingest::embedder, &Ingest::record_manager,
                        &Ingest::child_chunk_size, &Ingest::graph_store, &Ingest::graph_extractor>());
  cls.def(py::init([](py::object storage, py::object enrichment, py::object event_emitter, py::object cache_invalidator,
                      py::object embedder, py::object record_manager, py::object child_chunk_size,
                      py::object graph_store, py::object graph_extractor) {
            qo::py::CheckCount(child_chunk_size, "IngestPipeline child_chunk_size", qo::py::kNoFloor, qo::py::kKeptAsGiven);
            Ingest s;
            s.storage = std::move(storage);
            s.enrichment = std::move(enrichment);
            s.event_emitter = std::move(event_emitter);
            s.cache_invalidator = std::move(cache_invalidator);
            s.embedder = std::move(embedder);
            s.record_manager = std::move(record_manager);
            s.child_chunk_size = std::move(child_chunk_size);
            s.graph_store = std::move(graph_store);
            s.graph_extractor = std::move(graph_extractor);
            return s;
          }),
          py::arg("storage"), py::arg("enrichment"), py::arg("event_emitter") = py::none(),
          py::arg("cache_invalidator") = py::none(), py::arg("embedder") = py::none(),
          py::arg("record_manager") = py::none(), py::arg("child_chunk_size") = py::none(),
          py::arg("graph_store") = py::none(), py::arg("graph_extractor") = py::none());
  Field<&Ingest::storage>(cls, "_storage");
  Field<&Ingest::enrichment>(cls, "_enrichment");
  Field<&Ingest::event_emitter>(cls, "_event_emitter");
  Field<&Ingest::cache_invalidator>(cls, "_cache_invalidator");
  Field<&Ingest::embedder>(cls, "_embedder");
  Field<&Ingest::record_manager>(cls, "_record_manager");
  Field<&Ingest::child_chunk_size>(cls, "_child_chunk_size");
  Field<&Ingest::graph_store>(cls, "_graph_store");
  Field<&Ingest::graph_extractor>(cls, "_graph_extractor");
  qo::py::DefAsync(cls, "execute", &Execute, "self, request: KnowledgeIngestRequest",
                   "Runs the ingest; a PipelineResult with the KnowledgeIngestResult (success) or the error text and "
                   "the failed KnowledgeIngestResult under metadata \"ingest_result\". Cancellation passes through.");
  cls.def("_validate", &Validate, py::arg("request"),
          "ValueError for no documents, no source_id, a chunk_strategy other than fixed_size, semantic, recursive, "
          "markdown_header and custom, a chunk_size below 1 or a negative chunk_overlap.");
  qo::py::DefAsync(cls, "_register_source", &RegisterSource, "self, metadata_store, request",
                   "Stores the source as pending, then indexing, carrying over an earlier record's counters.");
  cls.def("_chunk", &chunking::Chunk, py::arg("request"), py::arg("source"),
          "The chunks of the request's documents by its strategy (fixed_size, recursive, markdown_header, or one "
          "chunk per document, with the document's metadata, for custom or another name).");
  cls.def("_apply_overlap", &chunking::ApplyOverlap, py::arg("segments"), py::arg("overlap"),
          "Every segment after the first with the previous segment's last `overlap` characters and a space in front.");
  qo::py::DefAsync(cls, "_semantic_chunk", &chunking::SemanticChunk, "self, request, source",
                   "The chunks of the semantic strategy: one embedding batch per document.");
  qo::py::DefAsync(cls, "_semantic_split", &chunking::SemanticSplit,
                   "self, text: str, max_size: int, breakpoint_distance: float = 0.5",
                   "Sentences grouped until the distance of neighbouring embeddings reaches the breakpoint or a group "
                   "would exceed max_size; the recursive split without an embedder or with one sentence.");
  cls.def("_recursive_split", &chunking::RecursiveSplit, py::arg("text"), py::arg("max_size"),
          "Paragraphs, then sentences, then words, packed into pieces of at most max_size characters.");
  cls.def("_markdown_header_split", &chunking::MarkdownHeaderSplit, py::arg("text"), py::arg("max_size"),
          "Sections at Markdown headers, over-long ones cut with their header line repeated.");
  cls.def("_enrich", &Enrich, py::arg("chunks"), "The enrichment provider's enrich(chunks).");
  qo::py::DefAsync(cls, "_embed", &Embed, "self, chunks",
                   "Sets every chunk's embedding from one embedder batch (empty without an embedder); a vector count "
                   "other than the chunk count is refused before any chunk changes.");
  cls.def("_deduplicate", &Deduplicate, py::arg("chunks"), "The first chunk of each distinct content (SHA-256).");
  qo::py::DefAsync(cls, "_persist", &Persist, "self, content_store, chunks, tenant",
                   "Writes the chunks, their vectors and the source's raw bytes.");
  qo::py::DefAsync(cls, "_incremental_persist", &IncrementalPersist,
                   "self, record_manager, content_store, source_id, chunks, tenant",
                   "Writes only new or changed chunks (and unchanged ones whose stored copy is gone or deleted), "
                   "deletes the ones gone, records the new hashes; the number of distinct chunk ids.");
  qo::py::DefAsync(cls, "_extract_graph", &ExtractGraph, "self, chunks, request",
                   "Hands the chunks to the graph extractor; its ordinary errors are logged, not raised.");
  qo::py::DefAsync(cls, "_parent_aware_ingest", &ParentAwareIngest, "self, content_store, parents, child_size, tenant",
                   "Stores the chunks whole as parents and their enriched, embedded children; the number of children.");
  qo::py::DefAsync(cls, "_mark_ready", &MarkReady, "self, metadata_store, source, tenant",
                   "Moves the source to ready with its indexing time and stores it.");
  cls.def("_notify", [](py::handle, py::handle) {}, py::arg("source"), "A hook called once after the source is ready.");
  qo::py::DefAsync(cls, "_handle_failure", &HandleFailure, "self, source_id, tenant",
                   "Marks a stored source failed; never raises an ordinary error.");
  qo::py::Imported(qo::py::ImportName::kKnowledgePipeline).attr("register")(cls);
}

void Bind(py::module_& m) {
  m.doc() = "The ingest pipeline: KnowledgeIngestRequest, KnowledgeIngestResult and IngestPipeline.";
  BindRecords(m);
  BindPipeline(m);
  m.def("_cosine", &chunking::Cosine, py::arg("a"), py::arg("b"),
        "Cosine similarity; 0.0 for lists of different lengths or a zero vector.");
  qo::py::BindLoggerOnFirstLookup(m, kLogger);
  m.attr("__all__") = py::list(py::make_tuple("IngestPipeline", "KnowledgeIngestRequest", "KnowledgeIngestResult"));
}

}  // namespace
}  // namespace qo::mod::runtime::knowledge::pipeline::ingest

namespace qo::modules {
void BindRuntimeKnowledgePipelineIngest(pybind11::module_& m) { qo::mod::runtime::knowledge::pipeline::ingest::Bind(m); }
}  // namespace qo::modules
