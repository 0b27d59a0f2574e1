// quarlo.runtime.knowledge.pipeline.delete: the delete pipeline (soft deletion by chunk ids, by source
// or by metadata filter), with its request and result records.
//
// A deleted chunk stays in the content store as a chunk map whose metadata holds "is_deleted" true
// (which takes it out of the content store's keyword index at once) and loses its vector.
//
// Concurrency: event loop thread, GIL held. The scans of a tenant's chunks and the writes of a large
// deletion give the loop a pass between slices.
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"
#include "lib/telemetry/clock.hpp"
#include "quarlo/runtime/knowledge/filters.hpp"
#include "quarlo/runtime/knowledge/pipeline/registry.hpp"
#include "quarlo/runtime/knowledge/slices.hpp"
#include "quarlo/runtime/knowledge/storage_impl.hpp"
#include "quarlo/core/tenancy.hpp"

namespace qo::mod::runtime::knowledge::pipeline::del {
namespace py = pybind11;

// The fields are plain Python objects, so the types given are not checked here; Validate and
// SoftDelete test them when they read them.
struct DeleteRequest {
  py::object chunk_ids, source_id, filter, tenant;
};

// Execute builds this record only after a successful run, with error set to None. A failed run
// carries its message in the pipeline result instead.
struct DeleteResult {
  py::object deleted_count, latency_ms, error;
};

// storage is asked for the "content", "metadata" or "vector" store at the point of use, so no
// store is held between calls. The other two collaborators may be None and are tested before each
// use.
struct Delete {
  py::object storage, event_emitter, cache_invalidator;
};

namespace {

constexpr const char* kLogger = "quarlo.runtime.knowledge.pipeline.delete";

using qo::mod::core::tenancy::TenantKwargs;

// True for subclasses of the chunk class as well. A failing instance check returns -1, which is
// raised rather than read as "not a chunk".
bool IsChunk(py::handle value) {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kKnowledgeChunk);
  int r = PyObject_IsInstance(value.ptr(), cls.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}


// None, an empty string, an empty list and an empty dict all count as not given, so chunk_ids=[]
// is the same as leaving the field out.
bool Empty(py::handle v) { return v.is_none() || !qo::py::Truthy(v); }

py::handle KnowledgeError() { return qo::py::Imported(qo::py::ImportName::kKnowledgeError); }

py::object SourceNotFoundError() {
  // The errors module is the one that defines KnowledgeError.
  py::handle cls = qo::py::Once([] {
    // The module name is read from the KnowledgeError class itself, so this lookup follows the
    // class if its module is moved.
    py::object module = qo::py::LoadModule(py::str(KnowledgeError().attr("__module__")).cast<std::string>().c_str());
    return py::object(module.attr("KnowledgeSourceNotFoundError"));
  });
  return py::reinterpret_borrow<py::object>(cls);
}

// Needs at least one non-empty criterion. Only a source is looked up beforehand: ids or a filter
// that match nothing pass here and end as a count of 0.
qo::py::Task<py::object> Validate(py::object self, py::object request) {
  py::object source_id = qo::py::Attr(request, "source_id");
  if (Empty(qo::py::Attr(request, "chunk_ids")) && Empty(source_id) && Empty(qo::py::Attr(request, "filter"))) {
    py::dict kw;
    kw["code"] = "DELETE_VALIDATION_ERROR";
    qo::py::ThrowException(KnowledgeError()("One of chunk_ids, source_id or filter must be provided", **kw));
  }
  if (PyUnicode_Check(source_id.ptr()) && qo::py::Truthy(source_id)) {
    py::object store = qo::py::Attr(qo::py::Self<Delete>(self).storage, "get")("metadata");
    py::object found = co_await qo::py::Await(
        qo::py::Attr(store, "get")(source_id, **TenantKwargs(qo::py::Attr(request, "tenant"))));
    // Raised before anything is written, so an unknown source leaves the stores as they were.
    if (found.is_none()) qo::py::ThrowException(SourceNotFoundError()(source_id));
  }
  co_return py::none();
}

// Stored values come in two shapes: maps, which SoftDelete writes, and KnowledgeChunk objects.
// Both are compared by source_id, and values of another type are passed over. Chunks already
// marked deleted are not filtered out here; SoftDelete skips those maps.
qo::py::Task<py::object> IdsForSource(py::object, py::object content_store, py::object source_id, py::object tenant) {
  py::list values(co_await storage_impl::ContentValues(content_store, tenant));
  py::list out;
  for (py::handle v : qo::py::ItemsCopy(values)) {
    co_await knowledge::SlicePass();
    if (qo::py::IsMapping(v)) {
      if (qo::py::Equal(v.attr("get")("source_id"), source_id)) out.append(v.attr("get")("id", ""));
    } else if (IsChunk(v)) {
      if (qo::py::Equal(qo::py::Attr(v, "source_id"), source_id)) out.append(qo::py::Attr(v, "id"));
    }
  }
  // The list can hold all of a tenant's chunks. Handing it over lets it be freed in slices; left
  // to the end of the coroutine, it would be released in one stretch on the event loop.
  co_await knowledge::Release(std::move(values));
  co_return out;
}

qo::py::Task<py::object> IdsForFilter(py::object, py::object content_store, py::object flt, py::object tenant) {
  py::list values(co_await storage_impl::ContentValues(content_store, tenant));
  py::list out;
  for (py::handle v : qo::py::ItemsCopy(values)) {
    // Comes before the value is examined, so values skipped by the continue below also give the
    // loop its passes.
    co_await knowledge::SlicePass();
    py::object meta, cid;
    if (qo::py::IsMapping(v)) {
      meta = v.attr("get")("metadata");
      cid = v.attr("get")("id", "");
    } else if (IsChunk(v)) {
      meta = qo::py::Attr(v, "metadata");
      cid = qo::py::Attr(v, "id");
    } else {
      continue;
    }
    // Missing, None or empty metadata is matched as an empty dict, so the filter still decides
    // about such a chunk.
    if (Empty(meta)) meta = py::dict();
    // A chunk without a usable id is dropped, since SoftDelete could not look it up again.
    if (!Empty(cid) && qo::mod::runtime::knowledge::filters::Matches(meta, flt)) out.append(cid);
  }
  co_await knowledge::Release(std::move(values));
  co_return out;
}

// Chooses the candidate ids, then reads each value afresh, marks it and writes it back. Returns
// only the ids written by this call, which RunPipeline uses both for removing vectors and for the
// count.
qo::py::Task<py::object> SoftDelete(py::object self, py::object request) {
  py::object content_store = qo::py::Attr(qo::py::Self<Delete>(self).storage, "get")("content");
  py::object tenant = qo::py::Attr(request, "tenant");
  py::object source_id = qo::py::Attr(request, "source_id");
  py::object flt = qo::py::Attr(request, "filter");
  py::object chunk_ids = qo::py::Attr(request, "chunk_ids");
  py::object candidates = Empty(chunk_ids) ? py::list() : py::list(chunk_ids);
  // The criteria are alternatives and are not combined: with chunk_ids ["a"] and source_id "s",
  // the candidates are the chunks of "s", and "a" is touched only if it is one of them.
  if (PyUnicode_Check(source_id.ptr()) && qo::py::Truthy(source_id)) {
    candidates = co_await qo::py::Await(qo::py::Attr(self, "_get_chunk_ids_for_source")(content_store, source_id, tenant));
  } else if (!Empty(flt) && qo::py::IsMapping(flt)) {
    candidates = co_await qo::py::Await(qo::py::Attr(self, "_get_chunk_ids_for_filter")(content_store, flt, tenant));
  }
  py::list deleted;
  py::list ids(candidates);
  for (py::handle id : qo::py::ItemsCopy(ids)) {
    co_await knowledge::SlicePass();
    // An id with no stored value gives neither a filled map nor a chunk, so it falls through both
    // branches and is not counted.
    py::object value = co_await qo::py::Await(qo::py::Attr(content_store, "get")(id, **TenantKwargs(tenant)));
    if (qo::py::IsMapping(value) && qo::py::Truthy(value)) {
      py::object meta = value.attr("get")("metadata");
      bool absent = !qo::py::Truthy(value.attr("__contains__")("metadata"));
      if (absent) meta = py::dict();
      // A map already marked is neither rewritten nor reported. Deleting the same three maps twice
      // therefore gives 3, then 0, and the second run asks for no vector removal.
      if (qo::py::Truthy(meta.attr("get")("is_deleted", false))) continue;
      meta["is_deleted"] = py::bool_(true);
      // Needed when the metadata key was absent: the new dict is not part of the value until it is
      // assigned here.
      value["metadata"] = meta;
      co_await qo::py::Await(qo::py::Attr(content_store, "store")(id, value, **TenantKwargs(tenant)));
      // Appended only once the write has completed, so a listed id is one whose mark has been
      // stored.
      deleted.append(id);
    } else if (IsChunk(value)) {
      py::object meta = qo::py::Attr(value, "metadata");
      meta["is_deleted"] = py::bool_(true);
      // The chunk object is replaced by a map of the listed fields plus its metadata; its
      // embedding is not copied. A later delete of this id then takes the map branch above. A
      // chunk field that must survive deletion has to be added to this list.
      py::dict map;
      for (const char* field : {"id", "content", "source_id", "source_title", "chunk_index", "score"}) {
        map[field] = qo::py::Attr(value, field);
      }
      map["metadata"] = meta;
      co_await qo::py::Await(qo::py::Attr(content_store, "store")(id, map, **TenantKwargs(tenant)));
      deleted.append(id);
    }
  }
  co_return deleted;
}

qo::py::Task<py::object> RemoveFromIndex(py::object self, py::object deleted_ids, py::object tenant) {
  py::list ids(deleted_ids);
  // With nothing marked, the vector store is not even looked up.
  if (ids.size() == 0) co_return py::none();
  py::object vector_store;
  try {
    vector_store = qo::py::Attr(qo::py::Self<Delete>(self).storage, "get")("vector");
  } catch (py::error_already_set& e) {
    // KeyError means that no "vector" store is registered, which is a valid setup; other lookup
    // errors go on to the caller.
    if (!e.matches(PyExc_KeyError)) throw;
    co_return py::none();
  }
  for (py::handle id : qo::py::ItemsCopy(ids)) {
    co_await knowledge::SlicePass();
    co_await qo::py::Await(qo::py::Attr(vector_store, "delete")(id, **TenantKwargs(tenant)));
  }
  co_return py::none();
}

qo::py::Task<py::object> Notify(py::object, py::object request, py::object deleted_count) {
  qo::py::LogInfo(kLogger, "NOTIFY stage (placeholder): deleted %d chunks for source=%s", deleted_count,
                                           qo::py::Attr(request, "source_id"));
  co_return py::none();
}

// The order matters: validation precedes the first write, and vector removal needs the ids that
// the marking step returns. Steps are reached through the object's attributes, so a subclass can
// replace one. If 5 ids are requested and 2 are maps already marked, the result is 3.
qo::py::Task<py::object> RunPipeline(py::object self, py::object request) {
  co_await qo::py::Await(qo::py::Attr(self, "_validate")(request));
  py::object deleted = co_await qo::py::Await(qo::py::Attr(self, "_soft_delete")(request));
  co_await qo::py::Await(qo::py::Attr(self, "_remove_from_index")(deleted, qo::py::Attr(request, "tenant")));
  py::int_ count(py::len(deleted));
  co_await qo::py::Await(qo::py::Attr(self, "_notify")(request, count));
  co_return count;
}

qo::py::Task<py::object> Execute(py::object self, py::object request) {
  static py::handle request_cls = py::type::of<DeleteRequest>();
  if (PyObject_IsInstance(request.ptr(), request_cls.ptr()) != 1) {
    // An instance check that itself failed is treated like a wrong type; its pending Python error
    // must be cleared before a normal result is returned.
    if (PyErr_Occurred()) PyErr_Clear();
    co_return pipeline::ResultFail(py::str("Invalid request type"), py::dict());
  }
  // The reference stays valid across the suspensions below because the coroutine holds self.
  Delete& s = qo::py::Self<Delete>(self);
  double start = qo::telemetry::MonotonicSeconds();
  py::object failure;
  try {
    py::object count = co_await qo::py::Await(qo::py::Attr(self, "_run_pipeline")(request));
    if (!s.cache_invalidator.is_none()) {
      py::object source_id = qo::py::Attr(request, "source_id");
      // The invalidator gets a string key in every case: the source id if it is a non-empty
      // string, otherwise the fixed fallback, as for a delete by ids or filter. It is also called
      // when the count is 0.
      py::object key = PyUnicode_Check(source_id.ptr()) && qo::py::Truthy(source_id) ? source_id : py::str("");
      co_await qo::py::Await(
          qo::py::Attr(s.cache_invalidator, "on_delete")(key, **TenantKwargs(qo::py::Attr(request, "tenant"))));
    }
    // Taken once, after the cache call and before the event, so the record, the event and the
    // result metadata report the same time and none includes the emit.
    double latency = qo::telemetry::ElapsedMs(start);
    py::object result = qo::py::NewInstance(DeleteResult{count, py::float_(latency), py::none()});
    if (!s.event_emitter.is_none()) {
      py::dict data;
      data["chunk_ids"] = qo::py::Attr(request, "chunk_ids");
      data["source_id"] = qo::py::Attr(request, "source_id");
      data["deleted_count"] = count;
      data["latency_ms"] = py::float_(latency);
      co_await qo::py::Await(qo::py::Attr(s.event_emitter, "emit")("knowledge.deleted", data));
    }
    py::dict meta;
    meta["deleted_count"] = count;
    meta["latency_ms"] = py::float_(latency);
    co_return pipeline::ResultOk(result, meta);
  } catch (py::error_already_set& e) {
    // Errors of other kinds, cancellation included, are rethrown.
    if (!e.matches(KnowledgeError())) throw;
    failure = e.value();
  }
  py::dict meta;
  meta["latency_ms"] = py::float_(qo::telemetry::ElapsedMs(start));
  // The exception's message attribute is preferred; without one, or when it is None, the text is
  // str() of the exception.
  py::object message = qo::py::AttrOr(failure, "message", py::none());
  co_return pipeline::ResultFail(message.is_none() ? py::str(failure) : py::str(message), meta);
}

// The member is a template argument, so the getter captures nothing. No setter is defined, which
// makes the property read-only from Python.
template <auto Member>
void Field(py::class_<Delete>& cls, const char* name) {
  cls.def_property_readonly(name, [](Delete& s) { return s.*Member; });
}

void Bind(py::module_& m) {
  m.doc() = "The delete pipeline: KnowledgeDeleteRequest, KnowledgeDeleteResult and DeletePipeline.";
  // Called for its effect at import time, with the result dropped; IsChunk asks for the same name
  // later.
  qo::py::Imported(qo::py::ImportName::kKnowledgeChunk);
  // Each field defaults to None, so a request can name just the criterion it uses; Validate
  // refuses one that names none.
  qo::py::Record<DeleteRequest>(m, "KnowledgeDeleteRequest",
                                "What to delete: a source's chunks, the chunks matching a filter, or listed chunk "
                                "ids (in that order of precedence), in one tenant.")
      .field("chunk_ids", &DeleteRequest::chunk_ids, qo::py::kNone)
      .field("source_id", &DeleteRequest::source_id, qo::py::kNone)
      .field("filter", &DeleteRequest::filter, qo::py::kNone)
      .field("tenant", &DeleteRequest::tenant, qo::py::kNone);
  qo::py::Record<DeleteResult>(m, "KnowledgeDeleteResult", "How many chunks a delete marked, and the time taken.")
      .field("deleted_count", &DeleteResult::deleted_count)
      .field("latency_ms", &DeleteResult::latency_ms)
      .field("error", &DeleteResult::error, qo::py::kNone);
  // GcMembers lists the Python objects the pipeline owns, so the cycle collector can follow them.
  // A new py::object member must be added there, or cycles through it cannot be found.
  py::class_<Delete> cls(
      m, "DeletePipeline",
      "Soft-deletes chunks: marks them \"is_deleted\" in the content store (which drops them from keyword search) "
      "and removes their vectors; knowledge errors become failed results, other errors propagate.",
      qo::py::GcMembers<Delete, &Delete::storage, &Delete::event_emitter, &Delete::cache_invalidator>());
  cls.def(py::init([](py::object storage, py::object event_emitter, py::object cache_invalidator) {
            return Delete{std::move(storage), std::move(event_emitter), std::move(cache_invalidator)};
          }),
          py::arg("storage_registry"), py::arg("event_emitter") = py::none(),
          py::arg("cache_invalidator") = py::none());
  Field<&Delete::storage>(cls, "_storage_registry");
  Field<&Delete::event_emitter>(cls, "_event_emitter");
  Field<&Delete::cache_invalidator>(cls, "_cache_invalidator");
  // The names bound here and below are the ones RunPipeline, SoftDelete and Execute look up as
  // strings; renaming one on a single side fails only when the step is called.
  qo::py::DefAsync(cls, "execute", &Execute, "self, request: Any",
                   "A PipelineResult with the KnowledgeDeleteResult; \"Invalid request type\" for another request.");
  qo::py::DefAsync(cls, "_run_pipeline", &RunPipeline, "self, request: KnowledgeDeleteRequest",
                   "Validates, soft-deletes, removes vectors and writes the notice; the number deleted.");
  qo::py::DefAsync(cls, "_validate", &Validate, "self, request: KnowledgeDeleteRequest",
                   "KnowledgeError without a criterion; KnowledgeSourceNotFoundError for an unknown source.");
  qo::py::DefAsync(cls, "_soft_delete", &SoftDelete, "self, request: KnowledgeDeleteRequest",
                   "Marks the chosen chunks deleted; the ids marked, in order.");
  qo::py::DefAsync(cls, "_get_chunk_ids_for_source", &IdsForSource,
                   "self, content_store: Any, source_id: str, tenant: str | None",
                   "The ids of the tenant's chunks of the source.");
  qo::py::DefAsync(cls, "_get_chunk_ids_for_filter", &IdsForFilter,
                   "self, content_store: Any, flt: dict[str, Any], tenant: str | None",
                   "The ids of the tenant's chunks whose metadata matches the filter.");
  qo::py::DefAsync(cls, "_remove_from_index", &RemoveFromIndex, "self, deleted_ids: list[str], tenant: str | None = None",
                   "Deletes the ids' vectors (nothing without a \"vector\" store).");
  qo::py::DefAsync(cls, "_notify", &Notify, "self, request: KnowledgeDeleteRequest, deleted_count: int",
                   "Writes the deletion notice to the log.");
  // Comes after the method definitions, so the registry receives the finished class.
  qo::py::Imported(qo::py::ImportName::kKnowledgePipeline).attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("DeletePipeline", "KnowledgeDeleteRequest", "KnowledgeDeleteResult"));
}

}  // namespace
}  // namespace qo::mod::runtime::knowledge::pipeline::del

namespace qo::modules {
// Bind has internal linkage in the unnamed namespace; this function is the entry point other
// translation units can call.
void BindRuntimeKnowledgePipelineDelete(pybind11::module_& m) { qo::mod::runtime::knowledge::pipeline::del::Bind(m); }
}  // namespace qo::modules
