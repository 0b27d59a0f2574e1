// quarlo.runtime.knowledge.pipeline.update: the update pipeline (one chunk's new text under an
// optimistic version check, then its new vector), with its request and result records.
//
// The version check and the writes run under one lock per tenant and chunk id, held from the read
// of the chunk to the write of its version record, so two updates that expect the same version
// cannot both pass the check.
//
// Concurrency: event loop thread, GIL held.
#include "bridge/names.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/runtime/knowledge/contracts/models.hpp"
#include "quarlo/runtime/knowledge/enrichment.hpp"
#include "quarlo/runtime/knowledge/pipeline/keyed_lock.hpp"
#include "quarlo/runtime/knowledge/pipeline/registry.hpp"
#include "quarlo/core/tenancy.hpp"

namespace qo::mod::runtime::knowledge::pipeline::update {
namespace py = pybind11;

// What a caller hands to Execute, which reads these fields as attributes of the Python object.
// `version` must equal the stored version or nothing is written. `content` replaces the old text,
// while `metadata` is laid over the old entries and must be a mapping, because Merged accepts None
// only as its base.
struct UpdateRequest {
  py::object chunk_id, content, metadata, version, tenant;
};

// Built only for a successful update, so `error` is None there; a missing chunk or version
// mismatch gives a failed PipelineResult without this record.
struct UpdateResult {
  py::object chunk_id, version, latency_ms, error;
};

// `storage` hands out its stores by name ("content", "metadata", "vector"). Each of the other
// three collaborators may be None, which skips its step. `locks` is shared by all updates running
// on this object.
struct Update {
  py::object storage, event_emitter, embedder, cache_invalidator;
  KeyedLocks locks;
};

namespace {

using qo::mod::core::tenancy::TenantKwargs;

// Instances of subclasses count too. A negative answer means the check itself raised, and that
// Python error is passed on.
bool IsChunk(py::handle value) {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kKnowledgeChunk);
  int r = PyObject_IsInstance(value.ptr(), cls.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}


// A new dict: the entries of `base` (none: nothing), then those of `overlay`.
py::dict Merged(py::handle base, py::handle overlay) {
  py::dict out;
  // The flag 1 lets later entries win: {"a": 1, "b": 2} under {"b": 3} gives {"a": 1, "b": 3}. The
  // merge is shallow, and `base` itself stays unchanged.
  if (!base.is_none() && PyDict_Merge(out.ptr(), base.ptr(), 1) != 0) throw py::error_already_set();
  if (PyDict_Merge(out.ptr(), overlay.ptr(), 1) != 0) throw py::error_already_set();
  return out;
}

bool IsMissingConcern(const py::error_already_set& e) { return e.matches(PyExc_KeyError); }

// Runs after Execute has stored the text and let go of the lock. The vector store is looked up
// before the embedder is called, so no embedding is computed when there is nowhere to put it.
qo::py::Task<py::object> Reembed(py::object self, py::object chunk_id, py::object content, py::object existing,
                                 py::object tenant) {
  Update& s = qo::py::Self<Update>(self);
  if (s.embedder.is_none()) co_return py::none();
  py::object vector_store;
  try {
    vector_store = qo::py::Attr(s.storage, "get")("vector");
  } catch (py::error_already_set& e) {
    // Only a KeyError from the lookup counts as having no vector store; any other error goes to
    // the caller.
    if (!IsMissingConcern(e)) throw;
    co_return py::none();
  }
  py::object vector = co_await qo::py::Await(qo::py::Attr(s.embedder, "embed")(content));
  // Every chunk record carries its vector, so the stored record and its vector entry agree.
  if (IsChunk(existing)) {
    // The vector must be on the chunk before the store call below, which passes that same chunk
    // along as the entry's metadata.
    existing.attr("embedding") = vector;
    enrichment::LeaveOutOfCollector(existing);  // the store's chunk stays out of the collector
  }
  co_await qo::py::Await(qo::py::Attr(vector_store, "store")(chunk_id, vector, existing, **TenantKwargs(tenant)));
  co_return py::none();
}

qo::py::Task<py::object> Execute(py::object self, py::object request) {
  Update& s = qo::py::Self<Update>(self);
  // Taken before waiting for the lock, so the reported latency includes time spent queued behind
  // another update of the chunk.
  double start = qo::telemetry::MonotonicSeconds();
  py::object storage = s.storage;
  // Unlike the vector store, these two are required: an error from either lookup propagates before
  // anything is locked or written.
  py::object content_store = qo::py::Attr(storage, "get")("content");
  py::object metadata_store = qo::py::Attr(storage, "get")("metadata");
  py::object chunk_id = qo::py::Attr(request, "chunk_id");
  py::object tenant = qo::py::Attr(request, "tenant");
  py::object requested = qo::py::Attr(request, "version");
  py::object new_content = qo::py::Attr(request, "content");
  py::object new_meta = qo::py::Attr(request, "metadata");

  // The zero character keeps the two parts apart: tenant "a" with chunk "bc" and tenant "ab" with
  // chunk "c" would otherwise share the key "abc". It is built by count because a "\0" literal
  // would convert to an empty string.
  KeyedLocks::Hold hold = s.locks.Enter(qo::py::Utf8(qo::mod::core::tenancy::ResolveTenant(tenant)) + std::string(1, '\0') +
                                         qo::py::Utf8(py::str(chunk_id)));
  co_await hold.Acquire();
  hold.Acquired();

  // The chunk and its version record must be read after the lock is acquired; values read earlier
  // could be outdated by the update that held it. The failure returns below leave the release to
  // the destruction of `hold`.
  py::object existing = co_await qo::py::Await(qo::py::Attr(content_store, "get")(chunk_id, **TenantKwargs(tenant)));
  if (existing.is_none()) {
    co_return pipeline::ResultFail(py::str("Chunk '") + py::str(chunk_id) + py::str("' not found"), py::dict());
  }
  py::object record = co_await qo::py::Await(qo::py::Attr(metadata_store, "get")(chunk_id, **TenantKwargs(tenant)));
  // A chunk with no version record, an empty one, or one lacking "version" counts as version 1, so
  // its first update must expect 1 and stores 2.
  py::object current = py::int_(1);
  if (!record.is_none() && qo::py::Truthy(record)) current = record.attr("get")("version", 1);
  // With two updates both expecting 1, the first stores 2; the second then reads 2 and fails with
  // "expected 1, got 2", before any write.
  if (!qo::py::Equal(current, requested)) {
    co_return pipeline::ResultFail(
        py::str("Version mismatch: expected {}, got {}").format(requested, current), py::dict());
  }
  py::object next = current + py::int_(1);
  py::object written;
  if (IsChunk(existing)) {
    // A chunk is changed in place, so `existing` and `written` are one object and _reembed
    // receives the updated chunk.
    existing.attr("content") = new_content;
    existing.attr("metadata") = Merged(qo::py::Attr(existing, "metadata"), new_meta);
    written = existing;
  } else if (qo::py::IsMapping(existing)) {
    // A mapping is copied first, leaving the one the store returned untouched. If it has no
    // "metadata", get gives None and the merge starts empty.
    py::dict map = Merged(existing, py::dict());
    map["content"] = new_content;
    map["metadata"] = Merged(existing.attr("get")("metadata"), new_meta);
    written = map;
  } else {
    // Any other stored value is replaced by the bare text; the request's metadata then goes only
    // into the version record.
    written = new_content;
  }
  // Content goes first: if this write raises, the version has not advanced and the caller can
  // retry with the same expected version.
  co_await qo::py::Await(qo::py::Attr(content_store, "store")(chunk_id, written, **TenantKwargs(tenant)));
  py::dict version_record = Merged(py::none(), new_meta);
  // Set after the merge so that a "version" key in the request's metadata cannot replace the
  // computed number.
  version_record["version"] = next;
  co_await qo::py::Await(qo::py::Attr(metadata_store, "store")(chunk_id, version_record, **TenantKwargs(tenant)));
  // Released before embedding, so another update of this chunk need not wait for the embedder.
  hold.Release();

  // Looked up on the Python object, so a subclass's own _reembed is the one that runs.
  co_await qo::py::Await(qo::py::Attr(self, "_reembed")(chunk_id, new_content, existing, tenant));
  double latency = qo::telemetry::ElapsedMs(start);
  py::object result = qo::py::NewInstance(UpdateResult{chunk_id, next, py::float_(latency), py::none()});
  // Comes after the writes, so that entries cached from the old text are not rebuilt from it, and
  // before the event is emitted.
  if (!s.cache_invalidator.is_none()) {
    co_await qo::py::Await(qo::py::Attr(s.cache_invalidator, "on_update")(chunk_id, **TenantKwargs(tenant)));
  }
  if (!s.event_emitter.is_none()) {
    py::dict data;
    data["chunk_id"] = chunk_id;
    data["version"] = next;
    data["latency_ms"] = py::float_(latency);
    co_await qo::py::Await(qo::py::Attr(s.event_emitter, "emit")("knowledge.updated", data));
  }
  co_return pipeline::ResultOk(result, py::dict());
}

template <auto Member>
void Field(py::class_<Update>& cls, const char* name) {
  // Read-only from Python. Execute and Reembed use the C++ fields directly, so overriding such a
  // property in a subclass does not change which collaborator they call.
  cls.def_property_readonly(name, [](Update& s) { return s.*Member; });
}

void Bind(py::module_& m) {
  m.doc() = "The update pipeline: KnowledgeUpdateRequest, KnowledgeUpdateResult and UpdatePipeline.";
  qo::py::Record<UpdateRequest>(m, "KnowledgeUpdateRequest", "A chunk's new text and metadata, at the version "
                                                              "the caller takes to be current.")
      .field("chunk_id", &UpdateRequest::chunk_id)
      .field("content", &UpdateRequest::content)
      .field("metadata", &UpdateRequest::metadata)
      .field("version", &UpdateRequest::version).count()
      .field("tenant", &UpdateRequest::tenant, qo::py::kNone);
  qo::py::Record<UpdateResult>(m, "KnowledgeUpdateResult", "The chunk's version after the update and the time taken.")
      .field("chunk_id", &UpdateResult::chunk_id)
      .field("version", &UpdateResult::version)
      .field("latency_ms", &UpdateResult::latency_ms)
      .field("error", &UpdateResult::error, qo::py::kNone);
  py::class_<Update> cls(
      m, "UpdatePipeline",
      "Replaces one chunk's text under an optimistic version check (one update at a time per tenant and chunk), "
      "records the next version, re-embeds the text, invalidates the cache and announces \"knowledge.updated\".",
      qo::py::GcMembers<Update, &Update::storage, &Update::event_emitter, &Update::embedder,
                        &Update::cache_invalidator>());
  // The Update is returned by value and moved into the Python instance, so its members, `locks`
  // included, must remain movable.
  cls.def(py::init([](py::object storage, py::object event_emitter, py::object embedder, py::object cache_invalidator) {
            Update u;
            u.storage = std::move(storage);
            u.event_emitter = std::move(event_emitter);
            u.embedder = std::move(embedder);
            u.cache_invalidator = std::move(cache_invalidator);
            return u;
          }),
          py::arg("storage"), py::arg("event_emitter") = py::none(), py::arg("embedder") = py::none(),
          py::arg("cache_invalidator") = py::none());
  Field<&Update::storage>(cls, "_storage");
  Field<&Update::event_emitter>(cls, "_event_emitter");
  Field<&Update::embedder>(cls, "_embedder");
  Field<&Update::cache_invalidator>(cls, "_cache_invalidator");
  qo::py::DefAsync(cls, "execute", &Execute, "self, request: KnowledgeUpdateRequest",
                   "A PipelineResult with the KnowledgeUpdateResult; a failed one for a missing chunk or a version "
                   "mismatch. Other errors propagate; what was written before them stays.");
  // The bound name must match the one Execute looks up.
  qo::py::DefAsync(cls, "_reembed", &Reembed, "self, chunk_id: str, content: str, existing: Any, tenant: str | None = None",
                   "Embeds the new text and stores the vector (with the chunk as metadata); nothing without an "
                   "embedder or a \"vector\" store.");
  qo::py::Imported(qo::py::ImportName::kKnowledgePipeline).attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("KnowledgeUpdateRequest", "KnowledgeUpdateResult", "UpdatePipeline"));
}

}  // namespace
}  // namespace qo::mod::runtime::knowledge::pipeline::update

namespace qo::modules {
void BindRuntimeKnowledgePipelineUpdate(pybind11::module_& m) { qo::mod::runtime::knowledge::pipeline::update::Bind(m); }
}  // namespace qo::modules
