// quarlo.runtime.knowledge.pipeline.reindex: the reindex pipeline (a source moved through indexing
// back to ready from its stored chunks, optionally re-embedded), with its request and result records.
//
// Re-embedding checks that the embedder returned one vector per chunk before it writes anything.
//
// Concurrency: event loop thread, GIL held. The scan of a tenant's chunks and the writes of a
// re-embedding give the loop a pass between slices.
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/runtime/knowledge/contracts/models.hpp"
#include "quarlo/runtime/knowledge/enrichment.hpp"
#include "quarlo/runtime/knowledge/pipeline/registry.hpp"
#include "quarlo/runtime/knowledge/slices.hpp"
#include "quarlo/runtime/knowledge/storage_impl.hpp"
#include "quarlo/core/tenancy.hpp"

namespace qo::mod::runtime::knowledge::pipeline::reindex {
namespace py = pybind11;

// The values stay as the caller gave them. Execute tests re_embed by Python truth and passes it
// unchanged into the completion event.
struct ReindexRequest {
  py::object source_id, re_embed, tenant;
};

// Built by position in Execute: (count, milliseconds, None) after a full run, (0, milliseconds,
// text) after a failed one. The 0 stands even if some chunks were written before the error.
struct ReindexResult {
  py::object chunks_reindexed, latency_ms, error;
};

// The collaborators of a run and nothing about the run itself; the source, chunks and tenant
// travel as arguments between the steps. storage gives the "metadata", "content" and "vector"
// stores by name. Each of the other three may be None, and the work that needs it is then left
// out.
struct Reindex {
  py::object storage, event_emitter, embedder, cache_invalidator;
};

namespace {

constexpr const char* kLogger = "quarlo.runtime.knowledge.pipeline.reindex";

using qo::mod::core::tenancy::TenantKwargs;

py::handle StateClass() { return qo::py::Imported(qo::py::ImportName::kKnowledgeSourceState); }

// A class of the module that defines `anchor` (the lifecycle or the errors module).
py::object Sibling(py::handle anchor, const char* name) {
  // The temporary string lives to the end of this statement, which keeps the pointer valid for the
  // whole call.
  py::object module = qo::py::LoadModule(py::str(anchor.attr("__module__")).cast<std::string>().c_str());
  return module.attr(name);
}

py::handle SourceClass() {
  // Must come before the type lookup below, which throws for a C++ type that is not yet registered
  // with pybind11.
  qo::py::Imported(qo::py::ImportName::kKnowledgeChunk);  // the records' module, bound
  return py::type::of<qo::mod::runtime::knowledge::contracts::models::KnowledgeSource>();
}

bool IsSource(py::handle value) {
  // The check can itself raise, which shows as -1; without the test below, that error would stay
  // pending behind a plain false.
  int r = PyObject_IsInstance(value.ptr(), SourceClass().ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// Finds the source and decides whether it may be reindexed, changing nothing. The record it
// returns is the one Execute passes to `_mark_indexing` and later to `_mark_ready`.
qo::py::Task<py::object> Validate(py::object, py::object metadata_store, py::object request) {
  py::object source_id = qo::py::Attr(request, "source_id");
  py::object source =
      co_await qo::py::Await(qo::py::Attr(metadata_store, "get")(source_id, **TenantKwargs(qo::py::Attr(request, "tenant"))));
  // A stored value of some other type is reported just like a missing source.
  if (source.is_none() || !IsSource(source)) {
    py::handle cls =
        qo::py::Once([] {
          return Sibling(qo::py::Imported(qo::py::ImportName::kKnowledgeError), "KnowledgeSourceNotFoundError");
        });
    qo::py::ThrowException(py::reinterpret_borrow<py::object>(cls)(source_id));
  }
  py::object stored = qo::py::Attr(source, "state");
  // The record may hold plain text, as the steps below write it. Turning it into the enum member
  // makes the identity tests work, since each member exists once.
  py::object state = StateClass()(stored);
  // A failed source is let through so that a run can be tried again after an error. A source
  // already stored as "indexing" is refused, with its stored state and the wanted one in the
  // error.
  if (!state.is(StateClass().attr("READY")) && !state.is(StateClass().attr("FAILED"))) {
    py::handle cls = qo::py::Once([&] { return Sibling(StateClass(), "InvalidStateTransitionError"); });
    qo::py::ThrowException(py::reinterpret_borrow<py::object>(cls)(stored, "indexing"));
  }
  co_return source;
}

qo::py::Task<py::object> MarkIndexing(py::object, py::object metadata_store, py::object source, py::object tenant) {
  py::object from = StateClass()(qo::py::Attr(source, "state"));
  // Asked before the record is touched, so a refused move raises with the state unchanged in
  // memory and in the store.
  qo::py::Imported(qo::py::ImportName::kValidateStateTransition)(from, StateClass().attr("INDEXING"));
  // Changes the caller's record in place, and the state is written as text, not as the enum
  // member.
  source.attr("state") = py::str("indexing");
  co_await qo::py::Await(qo::py::Attr(metadata_store, "store")(qo::py::Attr(source, "id"), source, **TenantKwargs(tenant)));
  co_return py::none();
}

// Goes through all of the tenant's content values and picks the source's own, in the order they
// come. The picked items are the same objects, not copies, so what ReEmbed sets on them is seen by
// every holder.
qo::py::Task<py::object> LoadChunks(py::object, py::object content_store, py::object source_id, py::object tenant) {
  py::list values(co_await storage_impl::ContentValues(content_store, tenant));
  py::list out;
  // The loop can suspend at each item while other coroutines run, so it walks a separate copy of
  // the items and not the list itself.
  for (py::handle v : qo::py::ItemsCopy(values)) {
    co_await knowledge::SlicePass();
    py::object sid = qo::py::AttrOr(v, "source_id", py::none());
    // Tells a missing attribute from one that is None: without this line, a value with no
    // source_id would match a request whose source_id is None.
    if (!qo::py::HasAttr(v, "source_id")) continue;
    if (qo::py::Equal(sid, source_id)) out.append(v);
  }
  co_await knowledge::Release(std::move(values));
  co_return out;
}

// Collects the texts, asks for all vectors in one batch, then writes chunk by chunk. Text, vector
// and chunk belong together only by their index, so the order must stay the same throughout.
qo::py::Task<py::object> ReEmbed(py::object self, py::object chunks, py::object tenant) {
  // The reference points into `self`, which the coroutine holds by value, so it stays valid across
  // every suspension below.
  Reindex& s = qo::py::Self<Reindex>(self);
  py::list items(chunks);
  // Without an embedder or chunks this is no error: the run goes on, and a request with re_embed
  // set still succeeds with nothing re-embedded.
  if (s.embedder.is_none() || items.size() == 0) co_return py::none();
  py::list texts(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    texts[i] = qo::py::Attr(items[i], "content");
    co_await knowledge::SlicePass();
  }
  // Making a list lets the embedder answer with another iterable, such as a tuple, and still be
  // counted and indexed.
  py::list vectors(co_await qo::py::Await(qo::py::Attr(s.embedder, "batch")(texts)));
  // Checked before any write, so a short or long answer changes nothing.
  if (vectors.size() != items.size()) {
    // With 3 chunks and 2 vectors, the text reads "the embedder returned 2 vectors for 3 chunks".
    qo::py::RaiseBuiltin(PyExc_ValueError, "the embedder returned " + std::to_string(vectors.size()) +
                                               " vectors for " + std::to_string(items.size()) + " chunks");
  }
  py::object vector_store = py::none();
  try {
    vector_store = qo::py::Attr(s.storage, "get")("vector");
  } catch (py::error_already_set& e) {
    // A KeyError means that no vector store is registered, and the vectors then go only into the
    // content store. Other errors end the step.
    if (!e.matches(PyExc_KeyError)) throw;
  }
  // Not guarded like the vector store: a missing content store raises and fails the run.
  py::object content_store = qo::py::Attr(s.storage, "get")("content");
  // The writes are not undone on an error: if the third chunk fails, the first two keep their new
  // vectors.
  for (std::size_t i = 0; i < items.size(); ++i) {
    co_await knowledge::SlicePass();
    py::object chunk = items[i];
    py::object vector = vectors[i];
    // The item written back carries the vector it is stored with.
    chunk.attr("embedding") = vector;
    enrichment::LeaveOutOfCollector(chunk);  // the store's chunk stays out of the collector
    py::object id = qo::py::Attr(chunk, "id");
    if (!vector_store.is_none()) {
      co_await qo::py::Await(qo::py::Attr(vector_store, "store")(id, vector, chunk, **TenantKwargs(tenant)));
    }
    co_await qo::py::Await(qo::py::Attr(content_store, "store")(id, chunk, **TenantKwargs(tenant)));
  }
  co_await knowledge::Release(std::move(vectors));
  co_return py::none();
}

qo::py::Task<py::object> MarkReady(py::object, py::object metadata_store, py::object source, py::object tenant) {
  // Checks the fixed move from indexing to ready and does not read the record's own state, so it
  // relies on `_mark_indexing` having run first.
  qo::py::Imported(qo::py::ImportName::kValidateStateTransition)(StateClass().attr("INDEXING"),
                                                                  StateClass().attr("READY"));
  source.attr("state") = py::str("ready");
  // Set before the store call, so the new state and its time are written together.
  source.attr("indexed_at") = qo::py::UtcNow();
  co_await qo::py::Await(qo::py::Attr(metadata_store, "store")(qo::py::Attr(source, "id"), source, **TenantKwargs(tenant)));
  co_return py::none();
}

// Reads the source afresh by its id, because the run may have failed before it had a record. If
// there is none, nothing is stored.
qo::py::Task<py::object> HandleFailure(py::object self, py::object source_id, py::object tenant) {
  try {
    py::object store = qo::py::Attr(qo::py::Self<Reindex>(self).storage, "get")("metadata");
    py::object source = co_await qo::py::Await(qo::py::Attr(store, "get")(source_id, **TenantKwargs(tenant)));
    if (!source.is_none() && IsSource(source)) {
      try {
        // A stored state that the enum does not know raises here too, and is passed over like a
        // refused move.
        py::object from = StateClass()(qo::py::Attr(source, "state"));
        qo::py::Imported(qo::py::ImportName::kValidateStateTransition)(from, StateClass().attr("FAILED"));
      } catch (...) {
        qo::py::RethrowUnlessOrdinary();  // a refused move does not stop the change
      }
      source.attr("state") = py::str("failed");
      co_await qo::py::Await(qo::py::Attr(store, "store")(source_id, source, **TenantKwargs(tenant)));
    }
  } catch (...) {
    // An ordinary error while marking the failure is dropped, so the caller still gets the error
    // that ended the run. Cancellation goes on to the caller.
    qo::py::RethrowUnlessOrdinary();
  }
  co_return py::none();
}

// Writes a log line and touches no index. Execute reaches it as an attribute of `self`, so a
// subclass can put its own work in this place.
qo::py::Task<py::object> RebuildText(py::object, py::object source_id) {
  qo::py::LogInfo(kLogger, "Rebuilding text index for source %s", source_id);
  co_return py::none();
}

qo::py::Task<py::object> RebuildVector(py::object, py::object source_id) {
  qo::py::LogInfo(kLogger, "Rebuilding vector index for source %s", source_id);
  co_return py::none();
}

// Runs the steps in a fixed order, each looked up on `self` so that a subclass's replacement is
// used. A full run returns from inside the try; an ordinary error is kept in `failure` and
// answered below it.
qo::py::Task<py::object> Execute(py::object self, py::object request) {
  double start = qo::telemetry::MonotonicSeconds();
  py::object failure;
  try {
    Reindex& s = qo::py::Self<Reindex>(self);
    py::object metadata_store = qo::py::Attr(s.storage, "get")("metadata");
    py::object content_store = qo::py::Attr(s.storage, "get")("content");
    py::object source_id = qo::py::Attr(request, "source_id");
    py::object tenant = qo::py::Attr(request, "tenant");
    py::object re_embed = qo::py::Attr(request, "re_embed");
    py::object source = co_await qo::py::Await(qo::py::Attr(self, "_validate")(metadata_store, request));
    co_await qo::py::Await(qo::py::Attr(self, "_mark_indexing")(metadata_store, source, tenant));
    py::object chunks = co_await qo::py::Await(qo::py::Attr(self, "_load_chunks")(content_store, source_id, tenant));
    // Python truth decides, so 1 counts as yes and an empty text as no.
    if (qo::py::Truthy(re_embed)) co_await qo::py::Await(qo::py::Attr(self, "_re_embed")(chunks, tenant));
    co_await qo::py::Await(qo::py::Attr(self, "_rebuild_text_index")(source_id));
    co_await qo::py::Await(qo::py::Attr(self, "_rebuild_vector_index")(source_id));
    // Comes after the chunk writes and both rebuild steps, so the source is not stored as ready
    // while they are still under way.
    co_await qo::py::Await(qo::py::Attr(self, "_mark_ready")(metadata_store, source, tenant));
    // Still inside the try: an ordinary error from the invalidator, the notice or the emitter also
    // gives a failed result, although ready has already been stored.
    if (!s.cache_invalidator.is_none()) {
      co_await qo::py::Await(qo::py::Attr(s.cache_invalidator, "on_reindex")(source_id, **TenantKwargs(tenant)));
    }
    qo::py::Attr(self, "_notify")(source);
    // Taken once, so the result and the event show the same figure; it covers the invalidation but
    // not the emitting.
    double latency = qo::telemetry::ElapsedMs(start);
    // Counts the loaded chunks, re-embedded or not: 12 stored chunks give 12 even with re_embed
    // False.
    py::int_ count(py::len(chunks));
    py::object result = qo::py::NewInstance(ReindexResult{count, py::float_(latency), py::none()});
    if (!s.event_emitter.is_none()) {
      py::dict data;
      data["source_id"] = source_id;
      data["chunks_reindexed"] = count;
      data["latency_ms"] = py::float_(latency);
      data["re_embed"] = re_embed;
      co_await qo::py::Await(qo::py::Attr(s.event_emitter, "emit")("knowledge.reindexed", data));
    }
    py::dict meta;
    meta["chunks_reindexed"] = count;
    co_return pipeline::ResultOk(result, meta);
  } catch (...) {
    // Cancellation leaves here, so nothing below runs and the stored state stays as the last
    // finished step left it.
    qo::py::RethrowUnlessOrdinary();
    // The error is only kept here, because C++ does not allow co_await inside a catch handler;
    // `_handle_failure` is awaited after the block.
    failure = qo::py::ExceptionObject(::qo::py::CurrentError());
  }
  double latency = qo::telemetry::ElapsedMs(start);
  py::object message = qo::py::AttrOr(failure, "message", py::none());
  // An error with a message attribute gives that text. A plain ValueError, such as the vector
  // count error, has none and gives its str().
  py::str text = message.is_none() ? py::str(failure) : py::str(message);
  py::object record = qo::py::NewInstance(ReindexResult{py::int_(0), py::float_(latency), text});
  co_await qo::py::Await(qo::py::Attr(self, "_handle_failure")(qo::py::Attr(request, "source_id"),
                                                              qo::py::AttrOr(request, "tenant", py::none())));
  py::dict meta;
  meta["result"] = record;
  co_return pipeline::ResultFail(text, meta);
}

template <auto Member>
void Field(py::class_<Reindex>& cls, const char* name) {
  // The member is a template argument, so the getter captures nothing, and without a setter the
  // attribute is read-only from Python.
  cls.def_property_readonly(name, [](Reindex& s) { return s.*Member; });
}

void Bind(py::module_& m) {
  m.doc() = "The reindex pipeline: KnowledgeReindexRequest, KnowledgeReindexResult and ReindexPipeline.";
  qo::py::Record<ReindexRequest>(m, "KnowledgeReindexRequest", "A source to reindex, optionally re-embedding it.")
      .field("source_id", &ReindexRequest::source_id)
      .field("re_embed", &ReindexRequest::re_embed, py::object(py::bool_(false)))
      .field("tenant", &ReindexRequest::tenant, qo::py::kNone);
  qo::py::Record<ReindexResult>(m, "KnowledgeReindexResult", "How many chunks a reindex covered, the time, the error.")
      .field("chunks_reindexed", &ReindexResult::chunks_reindexed)
      .field("latency_ms", &ReindexResult::latency_ms)
      .field("error", &ReindexResult::error, qo::py::kNone);
  // All four fields are named to the collector; a new Python object field must be added to this
  // list as well, or cycles through it cannot be found.
  py::class_<Reindex> cls(
      m, "ReindexPipeline",
      "Moves a ready or failed source through indexing back to ready from its stored chunks, re-embedding them "
      "when asked; every ordinary error becomes a failed result and marks the source failed.",
      qo::py::GcMembers<Reindex, &Reindex::storage, &Reindex::event_emitter, &Reindex::embedder,
                        &Reindex::cache_invalidator>());
  cls.def(py::init([](py::object storage, py::object event_emitter, py::object embedder, py::object cache_invalidator) {
            return Reindex{std::move(storage), std::move(event_emitter), std::move(embedder),
                           std::move(cache_invalidator)};
          }),
          py::arg("storage"), py::arg("event_emitter") = py::none(), py::arg("embedder") = py::none(),
          py::arg("cache_invalidator") = py::none());
  Field<&Reindex::storage>(cls, "_storage");
  Field<&Reindex::event_emitter>(cls, "_event_emitter");
  Field<&Reindex::embedder>(cls, "_embedder");
  Field<&Reindex::cache_invalidator>(cls, "_cache_invalidator");
  qo::py::DefAsync(cls, "execute", &Execute, "self, request: KnowledgeReindexRequest",
                   "A PipelineResult with the KnowledgeReindexResult, or the error text with the failure record under "
                   "metadata \"result\". Cancellation passes through.");
  qo::py::DefAsync(cls, "_validate", &Validate, "self, metadata_store: Any, request: KnowledgeReindexRequest",
                   "The source record; KnowledgeSourceNotFoundError, or InvalidStateTransitionError unless it is "
                   "ready or failed.");
  qo::py::DefAsync(cls, "_mark_indexing", &MarkIndexing, "self, metadata_store: Any, source: Any, tenant: str | None",
                   "Stores the source as indexing.");
  qo::py::DefAsync(cls, "_load_chunks", &LoadChunks, "self, content_store: Any, source_id: str, tenant: str | None",
                   "The tenant's stored values whose source_id is the source's.");
  qo::py::DefAsync(cls, "_re_embed", &ReEmbed, "self, chunks: list[Any], tenant: str | None",
                   "One embedding batch for the chunks; the vector count is checked before anything is written.");
  qo::py::DefAsync(cls, "_rebuild_text_index", &RebuildText, "self, source_id: str", "Logs the text index rebuild.");
  qo::py::DefAsync(cls, "_rebuild_vector_index", &RebuildVector, "self, source_id: str",
                   "Logs the vector index rebuild.");
  qo::py::DefAsync(cls, "_mark_ready", &MarkReady, "self, metadata_store: Any, source: Any, tenant: str | None",
                   "Stores the source as ready with its indexing time.");
  qo::py::DefAsync(cls, "_handle_failure", &HandleFailure, "self, source_id: str, tenant: str | None",
                   "Stores an existing source as failed; never raises an ordinary error.");
  // A plain method, which Execute calls without awaiting, so a replacement must be synchronous
  // too: a coroutine returned from it would never run.
  cls.def(
      "_notify",
      [](py::handle, py::handle source) {
        qo::py::LogInfo(kLogger, "Reindex complete for source %s", qo::py::Attr(source, "id"));
      },
      py::arg("source"), "Logs the completion.");
  // Makes the class a virtual subclass: isinstance and issubclass accept it, but it inherits
  // nothing, and Python does not check that it defines execute.
  qo::py::Imported(qo::py::ImportName::kKnowledgePipeline).attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("KnowledgeReindexRequest", "KnowledgeReindexResult", "ReindexPipeline"));
}

}  // namespace
}  // namespace qo::mod::runtime::knowledge::pipeline::reindex

namespace qo::modules {
void BindRuntimeKnowledgePipelineReindex(pybind11::module_& m) {
  qo::mod::runtime::knowledge::pipeline::reindex::Bind(m);
}
}  // namespace qo::modules
