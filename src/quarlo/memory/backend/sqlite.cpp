// quarlo.memory.backend.sqlite: SQLiteBackend, the memory store over one SQLite database. Records,
// feedback and scoring policies live in three tables; embeddings are also kept decoded in an
// in-process vector cache that exhaustive cosine search scores.
//
// Concurrency: each asynchronous operation computes its column values on the event loop thread, runs
// its statements on a worker thread of the bridge's pool while holding the store's lock (GIL
// released), and turns the fetched rows into records back on the event loop thread. The constructor
// and close() run on the caller's thread; close() takes the store's lock. Point reads, and searches
// and blended rankings over small current caches, run on the event loop thread instead when the
// store's lock is free and no other connection's lock is in the way (a fraction of a millisecond,
// less than the two hand-offs of a worker).
//
// Here: the class's bindings and the light scoring candidates. The store's handle and lock, the
// values each way, and the writes, reads, rankings and feedback each have a file of their own
// beside this one (a .cpp with its .hpp):
//   sqlite_store       the store's handle, a job under its lock on a worker thread (Locked), and
//                      the file named in the errors of a read tried on the caller's thread (Here)
//   sqlite_columns     Python values to column values: parameters, texts, a record's row for put
//   sqlite_records     column values back to Python: rows to MemoryRecords, unreadable rows
//   sqlite_writes      put, delete, the deletes of a tenant's and of expired records
//   sqlite_reads       point reads, scans, counts, the tenant list
//   sqlite_search      cosine search over the vector cache and the blended ranking
//   sqlite_feedback    feedback entries and per-tenant scoring policies
// The engine under them (tables, statements, caches) is lib/memstore; what every memory store
// shares with this one is store_values.
#include <climits>
#include <initializer_list>
#include <memory>
#include <optional>

#include "bridge/gil.hpp"
#include "bridge/error.hpp"
#include "bridge/instance.hpp"
#include "bridge/methods.hpp"
#include "bridge/names.hpp"
#include "bridge/sqlite_error.hpp"
#include "lib/memstore/store.hpp"
#include "quarlo/memory/backend/sqlite.hpp"
#include "quarlo/memory/backend/sqlite_columns.hpp"
#include "quarlo/memory/backend/sqlite_feedback.hpp"
#include "quarlo/memory/backend/sqlite_reads.hpp"
#include "quarlo/memory/backend/sqlite_records.hpp"
#include "quarlo/memory/backend/sqlite_search.hpp"
#include "quarlo/memory/backend/sqlite_store.hpp"
#include "quarlo/memory/backend/sqlite_writes.hpp"
#include "quarlo/memory/record.hpp"
#include "bridge/bridge.hpp"
#include "quarlo/memory/types.hpp"

namespace qo::mod::memory::backend::sqlite {

namespace py = pybind11;
using qo::memstore::Fetched;
using qo::memstore::MemoryStore;
using qo::memstore::Value;

namespace {

using qo::py::Task;
using qo::py::ToThread;
using qo::py::ToThreadCancellable;

// What the candidates of one read hydrate from: the scanned rows and the cached vectors copied
// while the store's lock was held, in one block shared by every candidate of the read.
struct HeldRows {
  qo::memstore::Rows rows;  // the columns and every row of the read
  std::vector<std::optional<qo::memstore::Embedding>> cached;
  bool embedding_col = true;
  std::string path;  // the store's file, for the error of a row that does not read
};

// A candidate's hydrate: its row of the read. Made by the record kit, so that each costs one small
// Python object and nothing more: no registered instance (whose registry, rehashed as a hundred
// thousand of them arrive, holds a loop step for milliseconds), no heap block of its own (which the
// allocator would consolidate on the loop thread once a worker frees them all), and no place in
// the cyclic collector (it holds no Python object).
struct HeldRow {
  std::shared_ptr<HeldRows> rows;
  std::size_t index = 0;
};

// The record of the held row, built anew at each call.
py::object HydrateHeld(const HeldRow& held) {
  if (!held.rows || held.index >= held.rows->rows.rows.size()) {
    qo::py::RaiseBuiltin(PyExc_ValueError, "this row holder holds no row (only a store's read makes them)");
  }
  const HeldRows& r = *held.rows;
  Layout l(r.rows);
  return ReadRecord(l, r.rows.rows[held.index], r.cached[held.index], r.embedding_col, r.path);
}

// Whether none of a candidate's values is an object the collector tracks, but for its memory type
// (an enum member, which never refers to a candidate).
bool AcyclicValues(std::initializer_list<py::handle> values) {
  for (py::handle v : values) {
    if (PyObject_IS_GC(v.ptr()) && PyObject_GC_IsTracked(v.ptr())) return false;
  }
  return true;
}

Task<py::object> QueryCandidates(py::object self, py::object tenant, py::object types, py::object after,
                                 py::object before, py::object within_days, py::object limit, py::object user) {
  StorePtr store = StoreOf(self);
  qo::memstore::ScanArgs args = ScanArgsOf(tenant, types, after, before, within_days, limit, user);
  auto job = Locked(store, [args](MemoryStore& s) { return s.Scan(args); });
  Fetched f = co_await ToThreadCancellable(job);
  py::handle candidate_cls = qo::py::Imported(qo::py::ImportName::kScoringCandidate);
  py::handle memory_type = qo::py::Once([&] { return qo::mod::memory::types::MemoryTypeClass(); });
  auto held = std::make_shared<HeldRows>();
  held->rows = std::move(f.rows);
  held->cached = std::move(f.cached);
  held->embedding_col = f.embedding_col;
  held->path = store->path();
  const std::size_t n = held->rows.rows.size();
  Layout layout(held->rows);
  // A class that replaces _row_to_record has its candidates hydrate through it: each holds its row
  // as a dict and the scan's vector map, bound to that method.
  const bool through = ReadsThroughOverride(self);
  py::object vectors = through ? VectorMap(held->rows, held->cached, held->embedding_col) : py::none();
  py::list out;
  qo::py::LoopSlicer slicer;  // a large tenant is turned into candidates a slice at a time
  for (std::size_t r = 0; r < n; ++r) {
    co_await slicer.Pass();
    const auto& row = held->rows.rows[r];
    const Value& created = row[layout.col[6]];
    const Value& importance = row[layout.col[21]];
    try {
      py::object hydrate;
      if (through) {
        py::handle partial = qo::py::Imported(qo::py::ImportName::kFunctoolsPartial);
        hydrate = partial(self.attr(qo::py::Name("_row_to_record")), RowDict(held->rows, r), vectors,
                          py::arg("embedding_col") = py::bool_(held->embedding_col));
      } else {
        hydrate = qo::py::NewInstance(HeldRow{held, r});
      }
      py::object id = ToPython(row[layout.col[0]]);
      py::object content = ToPython(row[layout.col[1]]);
      py::object type = memory_type(ToPython(row[layout.col[2]]));
      py::object created_at = qo::memstore::TextOf(created) != nullptr ? ParseIso(created) : ToPython(created);
      py::object importance_score = Truth(importance) ? ToPython(importance) : py::float_(0.0);
      py::object candidate =
          candidate_cls(py::arg("id") = id, py::arg("content") = content, py::arg("type") = type,
                        py::arg("created_at") = created_at, py::arg("importance_score") = importance_score,
                        py::arg("hydrate") = hydrate);
      // It holds texts, numbers, a time, its hydrate (which holds no Python object) and a member of
      // MemoryType: nothing that can lead back to it. Left out of the cyclic collector, a hundred
      // thousand candidates add nothing to its full passes, which would otherwise each walk them all
      // in one loop step (its __setattr__ puts it back when it is given a tracked value).
      if (AcyclicValues({id, content, created_at, importance_score, hydrate})) PyObject_GC_UnTrack(candidate.ptr());
      out.append(candidate);
    } catch (py::error_already_set& e) {
      qo::py::RethrowUnlessOrdinary();
      try {
        RaiseUnreadable(e, RowKey(layout, row), held->path);
      } catch (py::error_already_set& named) {
        LogSkipped(named);
      }
    }
  }
  if (out.empty() && n > 0) {
    // No candidate holds the rows: they are freed on a worker thread, not in this loop step.
    auto rows = std::make_shared<std::shared_ptr<HeldRows>>(std::move(held));
    auto free_rows = [rows]() { rows->reset(); };
    co_await ToThread(free_rows);
  }
  co_return out;
}

void Bind(py::module_& m) {
  m.doc() =
      "The SQLite memory store: records, feedback and scoring policies in one SQLite database (WAL journal, one "
      "connection per store), with an in-process cache of decoded embeddings for exhaustive cosine search.";
  qo::py::TranslateSqliteLayerErrors();
  py::object base = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kMemoryBackend));
  m.attr("_REPAIR_BATCH") = qo::memstore::kRepairBatch;
  m.attr("_LEXICAL_SCAN_COLUMNS") = qo::memstore::kLexicalScanColumns;
  qo::py::DefEagerFunction(m, "_normalize_temporal_bound", py::cpp_function(&NormalizeTemporalBound), "value",
                       "The ISO 8601 text of parse_temporal_bound(value), or None.");

  {
    qo::py::Record<HeldRow> held(m, "_HeldRow",
                                 "A light scoring candidate's hydrate: calling it builds the MemoryRecord of the row "
                                 "it holds.");
    py::class_<HeldRow>& cls = held.cls();
    cls.def("__call__", &HydrateHeld);
    // Compared, hashed and shared by copies as a function would be.
    py::handle object_type(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    py::setattr(cls, "__eq__", object_type.attr("__eq__"));
    py::setattr(cls, "__hash__", object_type.attr("__hash__"));
    // Set anew, not added as overloads of the record kit's own copies.
    py::setattr(cls, "__copy__",
                py::cpp_function([](py::object self) { return self; }, py::name("__copy__"), py::is_method(cls)));
    py::setattr(cls, "__deepcopy__", py::cpp_function([](py::object self, py::object) { return self; },
                                                      py::name("__deepcopy__"), py::is_method(cls)));
  }

  py::class_<SQLiteBackend> cls(
      m, "SQLiteBackend",
      "A memory store over one SQLite database file (\":memory:\": a private database that lives as long as the "
      "connection). Every operation runs its statements on a worker thread under the store's lock; writes are "
      "committed before the operation returns. Calls without a tenant act on every tenant (system operations); a "
      "get or delete without a tenant of an id that several tenants hold raises MemoryOperationError "
      "(MEMORY_AMBIGUOUS_ID).");
  cls.def(py::init([](py::object path, py::object max_cached_vectors) {
    if (!PyUnicode_Check(path.ptr()) && qo::py::HasAttr(path, "__fspath__")) {
      path = qo::py::Imported(qo::py::ImportName::kOsFspath)(path);
    }
    std::string p = Text(path, "path");
    std::optional<int64_t> cap;
    if (!max_cached_vectors.is_none()) {
      qo::py::CheckCount(max_cached_vectors, "max_cached_vectors", LLONG_MIN);  // its range is checked below
      if (!PyLong_Check(max_cached_vectors.ptr()) || PyBool_Check(max_cached_vectors.ptr())) {
        qo::py::RaiseBuiltin(PyExc_TypeError, "max_cached_vectors must be an int or None, got " +
                                                  qo::py::TypeName(max_cached_vectors));
      }
      cap = qo::py::ReadCount(max_cached_vectors, "max_cached_vectors", qo::py::kNoFloor);  // past 64 bits: no cap in effect
      if (*cap < 0) qo::py::RaiseBuiltin(PyExc_ValueError, "max_cached_vectors must be >= 0 or None");
    }
    SQLiteBackend b;
    std::string where = StoreLabel(p);
    {
      qo::py::ReleasedGil release;
      try {
        b.store = std::make_shared<MemoryStore>(p, cap);
      } catch (const qo::sqlite::Error& e) {
        throw qo::py::NamedSqliteError("opening " + where, e);
      }
    }
    return b;
  }));
  PyObject* init = py::object(cls.attr("__init__")).release().ptr();
  qo::py::DefEagerFunction(cls, "__init__",
                       py::cpp_function([init](py::object self, py::object path, py::object max_cached_vectors) {
                         py::handle original(init);
                         original(self, path, max_cached_vectors);
                       }),
                       "self, path: str = ':memory:', max_cached_vectors: int | None = None", nullptr);
  for (const char* flag : {"supports_vector_search", "supports_ordered_query", "supports_feedback_persistence",
                           "supports_policy_persistence"}) {
    cls.def_property_readonly(flag, [](py::handle) { return true; });
  }
  py::tuple columns(35);
  for (int i = 0; i < 35; ++i) PyTuple_SET_ITEM(columns.ptr(), i, py::str(qo::memstore::kRecordColumns[i]).release().ptr());
  cls.attr("_RECORD_COLUMNS") = columns;
  cls.attr("_CREATE_RECORDS_SQL") = qo::memstore::kCreateRecordsSql;

  const char* scan =
      "self, *, tenant: str | None = None, types: list | None = None, after: str | None = None, before: str | None = "
      "None, within_days: int | None = None, limit: int | None = None, user: str | None = None";
  qo::py::DefAsync(cls, "put", &Put, "self, record",
                   "Stores the record under (tenant, id), replacing the whole row, and commits.");
  qo::py::DefAsync(cls, "get", &Get, "self, id: str, tenant: str | None = None",
                   "The live record under (tenant, id); without a tenant the one record with that id.");
  qo::py::DefAsync(cls, "get_batch", &GetBatch, "self, ids: list[str]",
                   "The live records of every tenant whose id is listed, each once.");
  qo::py::DefAsync(cls, "delete", &Delete, "self, id: str, tenant: str | None = None",
                   "Deletes the row under (tenant, id), expired or not; without a tenant the one row with that id. "
                   "True when a row was deleted.");
  qo::py::DefAsync(cls, "query", &Query, scan,
                   "The live records passing every given filter, newest first; `limit` counts live records.");
  qo::py::DefAsync(cls, "query_candidates", &QueryCandidates, scan,
                   "The same scan as `query` as ScoringCandidates, whose hydrate() builds the full record. Read in "
                   "place of `query` only where the class gives it at least as deep as `query` (a subclass that "
                   "overrides query alone has its query called).");
  qo::py::DefAsync(cls, "search", &Search,
                   "self, embedding: list[float], tenant: str | None = None, limit: int = 10, score_threshold: float "
                   "| None = None, user: str | None = None",
                   "Up to `limit` live records whose embeddings are most cosine-similar to `embedding`, best first "
                   "(equal scores by tenant, then id). MemoryEmbeddingDimensionError when no stored vector has the "
                   "query's width but some have another. A query vector holding NaN, an infinity or a component past "
                   "single precision is refused (ValueError \"embedding[i] is ...\"); one without a direction "
                   "(empty, or all zeros) matches nothing: []. A `limit` past 64 bits is the largest; a negative or "
                   "non-int one is refused (ValueError or TypeError naming it). `score_threshold` is any number but "
                   "NaN (-inf keeps every record, inf none); text is refused, not parsed. The retrieval "
                   "strategies call it only with a query vector and for a search it can answer whole (see "
                   "MemoryBackend.supports_vector_search); otherwise they score the records of `query` themselves.");
  qo::py::DefAsync(cls, "_rank_blend", &RankBlend, "self, find, search, vector, lexical, blend, k",
                   "The blended keyword and cosine ranking (blend (\"hybrid\", weight)), the rank fusion (blend "
                   "(\"fusion\", k)) or the composite keyword ranking (blend (\"keyword\", 0.0)) served from the "
                   "store's caches, as (record, entity, concept, keyword, recency, cosine, total, keyword_rank, "
                   "semantic_rank, boost) tuples best first, or None when the generic path must answer. Private to "
                   "the retrieval strategies.");
  qo::py::DefAsync(cls, "count", &Count, "self, tenant: str | None = None", "The number of live records.");
  qo::py::DefAsync(cls, "entries", &Entries, "self, *, tenant: str | None = None",
                   "Every record of the tenant, or of all, expired ones included.");
  qo::py::DefAsync(cls, "clear", &Clear, "self, tenant: str | None = None",
                   "Deletes every record of the tenant, or all records; their number. Drops the vector cache.");
  qo::py::DefAsync(cls, "delete_expired", &DeleteExpired, "self, tenant: str | None = None",
                   "Deletes the records past their time to live; their number.");
  qo::py::DefAsync(cls, "put_feedback", &PutFeedback, "self, feedback, tenant: str",
                   "Stores one feedback entry under the tenant (replacing one with the same id).");
  qo::py::DefAsync(cls, "relationship_entries", &RelationshipEntries, "self, *, tenant: str | None = None",
                   "The records that carry at least one relationship link. The memory graph reads them in place of "
                   "`entries` only where the class gives this at least as deep as `entries`.");
  qo::py::DefAsync(cls, "tenants", &Tenants, "self", "The distinct tenants, sorted.");
  qo::py::DefAsync(cls, "list_feedback", &ListFeedback,
                   "self, tenant: str, result_id: str | None = None, limit: int = 100, user: str | None = None",
                   "The tenant's feedback, oldest first, at most `limit` (None: all).");
  qo::py::DefAsync(cls, "put_scoring_policy", &PutScoringPolicy, "self, tenant: str, weights: dict",
                   "Stores the tenant's scoring weights, replacing earlier ones.");
  qo::py::DefAsync(cls, "get_scoring_policy", &GetScoringPolicy, "self, tenant: str",
                   "The tenant's scoring weights, or None.");
  qo::py::DefEagerFunction(cls, "close", py::cpp_function([](py::object self) {
                         StorePtr store = StoreOf(self);
                         qo::py::ReleasedGil release;
                         std::lock_guard<std::mutex> lock(store->mutex());
                         store->Close();
                       }),
                       "self",
                       "Closes the connection and drops the vector cache. The next operation opens the file again "
                       "(a \":memory:\" database is gone).");
  cls.def_static("_owner_matches", [](py::object rec_user, py::object user) -> bool {
    if (user.is_none()) return true;
    if (rec_user.is_none()) return false;
    int eq = PyObject_RichCompareBool(rec_user.ptr(), user.ptr(), Py_EQ);
    if (eq < 0) throw py::error_already_set();
    return eq == 1;
  }, py::arg("rec_user"), py::arg("user"));
  cls.def_static("_decode_json_col", [](py::object raw) { return DecodeJsonCol(raw); }, py::arg("raw"));
  qo::py::DefEagerFunction(
      cls, "_row_to_record",
      py::cpp_function([](py::handle, py::handle row, py::handle vectors, py::handle embedding_col) {
        return RowToRecordOfMapping(row, vectors, qo::py::Truthy(embedding_col));
      }),
      "self, row, vectors=None, *, embedding_col=True",
      "The MemoryRecord of one stored row: `row` maps column names to the stored values (a column it lacks was "
      "not read), `vectors` is the read's vector cache map {(tenant, id): (tenant, owner, vector, norm)} or None, "
      "`embedding_col` whether the row was read with its embedding_json. Every read (get, get_batch, query, the "
      "candidates' hydrate, entries, relationship_entries, search) turns its rows into records through this "
      "method when the class replaces it; the built-in class decodes them natively.");
  cls.def_property_readonly("_path", [](SQLiteBackend& b) { return b.store->path(); });
  cls.def_property_readonly("_max_cached_vectors", [](SQLiteBackend& b) { return b.store->max_cached_vectors(); });
  auto locked_read = [](SQLiteBackend& b, auto fn) {
    StorePtr store = b.store;
    qo::py::ReleasedGil release;
    std::lock_guard<std::mutex> lock(store->mutex());
    qo::py::ThrowIfAbandoned();
    return fn(*store);
  };
  cls.def_property_readonly("_vectors_data_version", [locked_read](SQLiteBackend& b) {
    return locked_read(b, [](MemoryStore& s) { return s.CacheDataVersion(); });
  });
  cls.def_property_readonly("_lexicon_built", [locked_read](SQLiteBackend& b) {
    return locked_read(b, [](MemoryStore& s) { return s.LexiconBuilt(); });
  });
  cls.def_property_readonly("_blends_served", [locked_read](SQLiteBackend& b) {
    return locked_read(b, [](MemoryStore& s) { return s.blends_served(); });
  });
  cls.def_property_readonly("_vector_cache_size", [locked_read](SQLiteBackend& b) -> std::optional<std::size_t> {
    return locked_read(b, [](MemoryStore& s) -> std::optional<std::size_t> {
      if (!s.CacheBuilt()) return std::nullopt;
      return s.CacheSize();
    });
  });
  base.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("SQLiteBackend"));
}

}  // namespace

std::shared_ptr<void> HeldRowOf(py::handle hydrate) {
  const HeldRow* held = qo::py::AsExactly<HeldRow>(hydrate);
  if (held == nullptr) return nullptr;
  return held->rows;
}

}  // namespace qo::mod::memory::backend::sqlite

namespace qo::modules {
void BindMemoryBackendSqlite(pybind11::module_& m) { qo::mod::memory::backend::sqlite::Bind(m); }
}  // namespace qo::modules
