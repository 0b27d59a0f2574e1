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
#include <array>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>

#include "bridge/error.hpp"
#include "bridge/instance.hpp"
#include "bridge/methods.hpp"
#include "bridge/names.hpp"
#include "bridge/sqlite_error.hpp"
#include "lib/json/json.hpp"
#include "lib/memstore/blend.hpp"
#include "lib/memstore/store.hpp"
#include "quarlo/memory/backend/store_values.hpp"
#include "quarlo/memory/backend/sqlite.hpp"
#include "quarlo/memory/record.hpp"
#include "bridge/bridge.hpp"
#include "quarlo/errors/memory.hpp"
#include "quarlo/memory/types.hpp"
#include "quarlo/memory/values.hpp"

namespace qo::mod::memory::backend::sqlite {

namespace py = pybind11;
using qo::memstore::Fetched;
using qo::memstore::MemoryStore;
using qo::memstore::Value;

namespace {

using StorePtr = std::shared_ptr<MemoryStore>;

struct SQLiteBackend {
  StorePtr store;
};

StorePtr StoreOf(py::handle self) {
  SQLiteBackend* b = qo::py::SelfPtr<SQLiteBackend>(self.ptr());
  if (b == nullptr) throw py::error_already_set();
  return b->store;
}

constexpr char kLogger[] = "quarlo.memory.backend.sqlite";

// ---- Python values to column values (event loop thread) ----

Value ToValue(py::handle v, int column) {
  if (v.is_none()) return Value();
  if (PyBool_Check(v.ptr())) return Value(int64_t{v.ptr() == Py_True ? 1 : 0});
  if (PyLong_Check(v.ptr())) {
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow != 0) qo::py::RaiseBuiltin(PyExc_OverflowError, "Python int too large to convert to SQLite INTEGER");
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    return Value(static_cast<int64_t>(n));
  }
  if (PyFloat_Check(v.ptr())) return Value(PyFloat_AS_DOUBLE(v.ptr()));
  if (PyUnicode_Check(v.ptr())) return Value(qo::py::Utf8Strict(v, "an SQLite parameter"));
  qo::py::Raise(qo::py::Imported(qo::py::ImportName::kSqlite3ProgrammingError),
                "Error binding parameter " + std::to_string(column + 1) + ": type '" + qo::py::TypeName(v) +
                    "' is not supported");
}

py::object EnumValueOrSame(py::handle v) {
  static py::handle enum_cls = qo::py::Imported(qo::py::ImportName::kEnumEnum);
  if (PyObject_IsInstance(v.ptr(), enum_cls.ptr()) == 1) return v.attr(qo::py::Name("value"));
  return py::reinterpret_borrow<py::object>(v);
}

std::string TextOf(py::handle v) { return qo::py::Utf8Strict(v, "an SQLite text value"); }

// The embedding's JSON text and its vector; the vector is absent when an element is no real number.
void EmbeddingColumn(py::handle embedding, Value* text, std::optional<qo::memstore::Embedding>* vec) {
  *text = Value();
  vec->reset();
  if (embedding.is_none()) return;
  py::object seq = py::reinterpret_borrow<py::object>(embedding);
  if (py::len(seq) == 0) return;
  qo::memstore::Embedding values;
  bool all_floats = PyList_Check(seq.ptr());
  bool numbers = true;
  for (py::handle x : seq) {
    if (!PyFloat_Check(x.ptr())) all_floats = false;
    if (PyFloat_Check(x.ptr()) || (PyLong_Check(x.ptr()) && !PyBool_Check(x.ptr()))) {
      double d = PyFloat_AsDouble(x.ptr());
      if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
      values.push_back(d);
    } else {
      numbers = false;
    }
  }
  if (all_floats) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ", ";
      qo::json::AppendPythonFloat(out, values[i]);
    }
    out += "]";
    *text = Value(std::move(out));
  } else {
    *text = ToValue(store_values::JsonDumps(seq), 24);
  }
  if (numbers) *vec = std::move(values);
}

struct PutJob {
  qo::memstore::RecordRow row;
  bool vector_unusable = false;
};

PutJob RowOf(py::handle record) {
  static const char* fields[35] = {
      "id",           "content",          "memory_type",      "tenant",           "version",
      "metadata",     "created_at",       "updated_at",       "category",         "tags",
      "user_id",      "session_id",       "source_id",        "source_type",      "source_reliability",
      "is_confirmed", "is_disputed",      "related_to",       "derived_from",     "contradicts",
      "supports",     "importance_score", "confidence_score", "quality_score",    "embedding",
      "ttl",          "lifecycle",        "previous_version", "accessed_at",      "expires_at",
      "archived_at",  "deleted_at",       "needs_review",     "is_archived",      "is_deleted"};
  static PyObject* names[35];
  if (names[0] == nullptr) {
    for (int i = 0; i < 35; ++i) names[i] = qo::py::Name(fields[i]);
  }
  PutJob job;
  auto& values = job.row.values;
  values.resize(35);
  for (int i = 0; i < 35; ++i) {
    // Read without making the lists and dict a record makes on first read: writing a record out
    // leaves it as cheap as it was.
    py::object v = record::PeekField(record, i, names[i]);
    switch (i) {
      case 2:
      case 26:
        values[i] = ToValue(EnumValueOrSame(v), i);
        break;
      case 5:
      case 9:
      case 17:
      case 18:
      case 19:
      case 20:
        // Empty containers, the common case, have fixed texts.
        if (PyList_CheckExact(v.ptr()) && PyList_GET_SIZE(v.ptr()) == 0) {
          values[i] = Value(std::string("[]"));
        } else if (PyDict_CheckExact(v.ptr()) && PyDict_GET_SIZE(v.ptr()) == 0) {
          values[i] = Value(std::string("{}"));
        } else if (PyList_CheckExact(v.ptr()) || PyDict_CheckExact(v.ptr())) {
          // Plain containers: the bridge's writer gives json.dumps's own text (ASCII), without
          // the encoder's Python frames.
          values[i] = Value(qo::py::DumpJson(v));
        } else {
          values[i] = ToValue(store_values::JsonDumps(v), i);
        }
        break;
      case 6:
      case 7:
      case 28:
      case 29:
      case 30:
      case 31:
        values[i] = ToValue(store_values::IsoOrSame(v), i);
        break;
      case 24: {
        EmbeddingColumn(v, &values[i], &job.row.embedding);
        job.vector_unusable = !qo::memstore::IsNull(values[i]) && !job.row.embedding;
        break;
      }
      default:
        values[i] = ToValue(v, i);
    }
  }
  return job;
}

// ---- column values to Python (event loop thread) ----

py::object ToPython(const Value& v) {
  if (auto* n = std::get_if<int64_t>(&v)) return py::int_(*n);
  if (auto* d = std::get_if<double>(&v)) return py::float_(*d);
  if (auto* s = std::get_if<std::string>(&v)) {
    return py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(s->data(), static_cast<Py_ssize_t>(s->size()), "surrogateescape"));
  }
  return py::none();
}

py::object DecodeJsonCol(py::handle raw) {
  if (PyUnicode_Check(raw.ptr())) {
    if (PyUnicode_CompareWithASCIIString(raw.ptr(), "{}") == 0) return py::dict();
    if (PyUnicode_CompareWithASCIIString(raw.ptr(), "[]") == 0) return py::list();
  }
  return store_values::JsonLoads(raw);
}

bool EmptyValue(const Value& v) {
  if (qo::memstore::IsNull(v)) return true;
  const std::string* s = qo::memstore::TextOf(v);
  return s != nullptr && s->empty();
}

bool Truth(const Value& v) {
  if (qo::memstore::IsNull(v)) return false;
  if (auto* n = std::get_if<int64_t>(&v)) return *n != 0;
  if (auto* d = std::get_if<double>(&v)) return *d != 0.0;
  return !std::get<std::string>(v).empty();
}

py::object ParseIso(const Value& v) {
  static py::handle fromiso = qo::py::Imported(qo::py::ImportName::kDatetimeDatetimeFromisoformat);
  return fromiso(ToPython(v));
}

py::object EmbeddingList(const qo::memstore::Embedding& e) {
  py::list out(e.size());
  for (std::size_t i = 0; i < e.size(); ++i) PyList_SET_ITEM(out.ptr(), i, PyFloat_FromDouble(e[i]));
  return out;
}

// An embedding_json text read back: a JSON array whose every number is written as a float (with a
// point or an exponent, or NaN / Infinity, as the store writes them) is read here, to the same
// floats the JSON reader gives; any other text goes through the JSON reader (integers stay ints).
py::object StoredEmbedding(const Value& v) {
  if (const std::string* text = qo::memstore::TextOf(v)) {
    bool floats = true;
    bool in_number = false, float_form = false;
    for (char c : *text) {
      const bool part = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+' ||
                        c == 'N' || c == 'a' || c == 'I' || c == 'n' || c == 'f' || c == 'i' || c == 't' || c == 'y';
      if (part) {
        in_number = true;
        float_form = float_form || c == '.' || c == 'e' || c == 'E' || c == 'N' || c == 'I';
      } else {
        if (in_number && !float_form) floats = false;
        in_number = false;
        float_form = false;
      }
    }
    if (in_number && !float_form) floats = false;
    bool ok = false;
    if (floats) {
      qo::memstore::Embedding values = qo::memstore::ParseEmbedding(*text, &ok);
      if (ok && !values.empty()) return EmbeddingList(values);
    }
  }
  return store_values::JsonLoads(ToPython(v));
}

// The member of the enum class `cls` whose value is `value`, as cls(value) gives it: looked up in
// the class's own value table first (members never change), the class called only for a value
// not there (which then raises the enum's own error). `by_value` is that table.
py::object EnumOf(py::handle cls, py::handle by_value, py::object value) {
  PyObject* found = PyDict_GetItemWithError(by_value.ptr(), value.ptr());
  if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
  if (PyErr_Occurred()) PyErr_Clear();  // an unhashable value: the class reports it
  return cls(value);
}

// Column positions of the record fields in one fetched row set (-1: not selected).
struct Layout {
  int col[35];
  explicit Layout(const qo::memstore::Rows& rows) {
    for (int i = 0; i < 35; ++i) col[i] = rows.Index(qo::memstore::kRecordColumns[i]);
  }
};

// One row turned into a MemoryRecord. `cached` is the vector the cache held for the row's key.
py::object RowToRecord(const Layout& layout, const std::vector<Value>& row, const std::optional<qo::memstore::Embedding>& cached,
                       bool embedding_col) {
  static py::handle memory_type = qo::mod::memory::types::MemoryTypeClass();
  static py::handle lifecycle = qo::mod::memory::types::LifecycleStateClass();
  static py::handle type_by_value = py::object(memory_type.attr("_value2member_map_")).release();
  static py::handle lifecycle_by_value = py::object(lifecycle.attr("_value2member_map_")).release();
  static py::handle created = py::object(lifecycle.attr("CREATED")).release();
  auto at = [&](int field) -> const Value& {
    int c = layout.col[field];
    if (c < 0) qo::py::Raise(py::handle(PyExc_IndexError), std::string("No item with that key"));
    return row[c];
  };
  std::array<py::object, record::kFieldCount> args;
  auto set = [&](int i, py::object v) { args[i] = std::move(v); };
  // An empty list or dict is left to the record, which makes it on first read: most records carry
  // empty ones, and one holding no container costs the collector nothing.
  auto set_container = [&](int i, py::object v) {
    if (PyList_CheckExact(v.ptr()) && PyList_GET_SIZE(v.ptr()) == 0) return;
    if (PyDict_CheckExact(v.ptr()) && PyDict_GET_SIZE(v.ptr()) == 0) return;
    args[i] = std::move(v);
  };
  set(0, ToPython(at(0)));
  set(1, ToPython(at(1)));
  set(2, EnumOf(memory_type, type_by_value, ToPython(at(2))));
  set(3, ToPython(at(3)));
  set(4, ToPython(at(4)));
  set_container(5, DecodeJsonCol(ToPython(at(5))));
  for (int i : {6, 7}) {
    const Value& v = at(i);
    set(i, qo::memstore::TextOf(v) != nullptr ? ParseIso(v) : ToPython(v));
  }
  for (int i : {8, 10, 12, 13}) set(i, EmptyValue(at(i)) ? py::str("") : ToPython(at(i)));
  for (int i : {9, 17, 18, 19, 20}) {
    if (!EmptyValue(at(i))) set_container(i, DecodeJsonCol(ToPython(at(i))));
  }
  set(11, ToPython(at(11)));
  set(14, qo::memstore::IsNull(at(14)) ? py::float_(0.5) : ToPython(at(14)));
  for (int i : {15, 16, 32, 33, 34}) set(i, py::bool_(Truth(at(i))));
  for (int i : {21, 22, 23}) set(i, Truth(at(i)) ? ToPython(at(i)) : py::float_(0.0));
  // A vector the cache holds goes to the record as its values: the record makes the list of floats
  // only when the field is read, which most callers of a search never do.
  std::span<const double> vector;
  auto use_cached = [&] {
    if (cached->empty()) {
      set(24, py::list());
    } else {
      vector = *cached;
    }
  };
  if (!embedding_col) {
    if (cached) {
      use_cached();
    } else {
      set(24, py::none());
    }
  } else {
    const Value& e = at(24);
    if (EmptyValue(e)) {
      set(24, py::none());
    } else if (cached) {
      use_cached();
    } else {
      set(24, StoredEmbedding(e));
    }
  }
  set(25, ToPython(at(25)));
  set(26, EmptyValue(at(26)) ? py::reinterpret_borrow<py::object>(created)
                             : EnumOf(lifecycle, lifecycle_by_value, ToPython(at(26))));
  set(27, ToPython(at(27)));
  for (int i : {28, 29, 30, 31}) set(i, EmptyValue(at(i)) ? py::none() : ParseIso(at(i)));
  return record::MakeRecord(args, vector);
}

// "the memory store at '<path>'": the words that name the store's file in its errors.
std::string StoreLabel(const std::string& path) { return qo::py::SqliteStoreLabel("memory store", path); }

// The key of a fetched row, for messages.
std::pair<py::object, py::object> RowKey(const Layout& layout, const std::vector<Value>& row) {
  auto at = [&](int field) { return layout.col[field] < 0 ? py::object(py::none()) : ToPython(row[layout.col[field]]); };
  return {at(0), at(3)};
}

// The error of a stored row that does not read as a record, as the same kind of error naming the
// record's id and tenant, with the original as its cause.
[[noreturn]] void RaiseUnreadable(py::error_already_set& e, const std::pair<py::object, py::object>& key,
                                  const std::string& path) {
  py::object original = e.value();
  std::string text = "memory record " + qo::py::Repr(key.first) + " of tenant " + qo::py::Repr(key.second) +
                     " cannot be read from " + StoreLabel(path) + ": " + std::string(py::str(original));
  // The error's own class, or the nearest base that takes one message (JSONDecodeError: ValueError).
  py::object replacement;
  for (py::handle cls : py::type::handle_of(original).attr("__mro__")) {
    try {
      replacement = cls(text);
      break;
    } catch (py::error_already_set&) {
      qo::py::RethrowUnlessOrdinary();
    }
  }
  if (!replacement) throw e;
  PyException_SetCause(replacement.ptr(), original.release().ptr());
  qo::py::ThrowException(replacement);
}

// One row turned into a record; a row that does not read raises RaiseUnreadable's error.
py::object ReadRecord(const Layout& layout, const std::vector<Value>& row,
                      const std::optional<qo::memstore::Embedding>& cached, bool embedding_col, const std::string& path) {
  try {
    return RowToRecord(layout, row, cached, embedding_col);
  } catch (py::error_already_set& e) {
    qo::py::RethrowUnlessOrdinary();
    RaiseUnreadable(e, RowKey(layout, row), path);
  }
}

// Logs a stored row that does not read as a record and is left out of a listing.
void LogSkipped(const py::error_already_set& e) {
  qo::py::LogWarning(kLogger, "memory store skipped a stored record that cannot be read: %s", e.value());
}

// The records of the fetched rows; rows that do not read are left out with a warning naming them
// (one damaged row must not fail every search and scan of its tenant). `kept`, when given, gets
// the positions of the rows kept.
py::list Records(const Fetched& f, const std::string& path, std::vector<std::size_t>* kept = nullptr) {
  py::list out;
  Layout layout(f.rows);
  for (std::size_t r = 0; r < f.rows.rows.size(); ++r) {
    try {
      out.append(ReadRecord(layout, f.rows.rows[r], f.cached[r], f.embedding_col, path));
    } catch (py::error_already_set& e) {
      qo::py::RethrowUnlessOrdinary();
      LogSkipped(e);
      continue;
    }
    if (kept != nullptr) kept->push_back(r);
  }
  return out;
}

// Records above, a slice at a time with a loop pass between slices: a scan of a large tenant
// must not hold the event loop while its rows become records, nor while the rows are freed
// (hundreds of thousands of small blocks), which a worker thread does.
qo::py::Task<py::object> RecordsSliced(Fetched f, std::string path) {
  py::list out;
  Layout layout(f.rows);
  qo::py::LoopSlicer slicer;
  for (std::size_t r = 0; r < f.rows.rows.size(); ++r) {
    co_await slicer.Pass();
    try {
      out.append(ReadRecord(layout, f.rows.rows[r], f.cached[r], f.embedding_col, path));
    } catch (py::error_already_set& e) {
      qo::py::RethrowUnlessOrdinary();
      LogSkipped(e);
    }
  }
  constexpr std::size_t kFreedHere = 256;  // rows that cost less to free than a worker hand-off
  if (f.rows.rows.size() > kFreedHere) {
    auto rows = std::make_shared<std::optional<Fetched>>(std::move(f));
    auto free_rows = [rows]() { rows->reset(); };
    co_await qo::py::ToThread(free_rows);
  }
  co_return out;
}

void LogMalformed(int64_t n) {
  if (n > 0) {
    qo::py::LogWarning(kLogger, "memory store skipped %d stored embedding(s) whose JSON is not a list of numbers", n);
  }
}

std::optional<std::string> OptText(py::handle v, const char* name) {
  if (v.is_none()) return std::nullopt;
  if (!PyUnicode_Check(v.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(name) + " must be a str or None, got " + qo::py::TypeName(v));
  }
  return TextOf(v);
}

std::string Text(py::handle v, const char* name) {
  if (!PyUnicode_Check(v.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(name) + " must be a str, got " + qo::py::TypeName(v) + " " +
                                              qo::py::Repr(v));
  }
  return TextOf(v);
}

// Runs fn(store) on a worker thread under the store's lock. A read whose caller was cancelled while
// it waited for the lock gives the store up at once (writes run to their end).
// A database error it meets leaves with the store's file named. REQUIRES: the GIL (to word the name).
template <class F>
auto Locked(StorePtr store, F fn) {
  std::string where = StoreLabel(store->path());
  return qo::py::NamingSqliteFile(std::move(where), [store = std::move(store), fn = std::move(fn)]() {
    std::lock_guard<std::mutex> lock(store->mutex());
    qo::py::ThrowIfAbandoned();
    return fn(*store);
  });
}

// A read tried on the caller's thread (TryGet, TrySearch, TryBlend), its database error naming the
// store's file as Locked's do.
template <class F>
auto Here(const StorePtr& store, F fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const qo::sqlite::Error& e) {
    throw qo::py::NamedSqliteError(StoreLabel(store->path()), e);
  }
}

// ---- operations ----

using qo::py::Task;
using qo::py::ToThread;
using qo::py::ToThreadCancellable;

Task<py::object> Put(py::object self, py::object record) {
  StorePtr store = StoreOf(self);
  store_values::CheckStorable(record);  // the refusal text every memory store gives
  PutJob put = RowOf(record);
  auto job = Locked(store, [put](MemoryStore& s) {
    std::string error;
    bool ok = s.Put(put.row, &error);
    if (ok && put.vector_unusable && s.CacheBuilt()) {
      ok = false;
      error = "the embedding is not a list of numbers";
    }
    if (!ok) s.DropCache();
    return std::make_pair(ok, error);
  });
  auto result = co_await ToThread(job);
  if (!result.first) {
    qo::py::LogWarning(kLogger, "memory store: vector cache update after a committed put failed (%s); cache dropped",
                             result.second);
  }
  co_return py::none();
}

Task<py::object> Get(py::object self, py::object id, py::object tenant) {
  StorePtr store = StoreOf(self);
  std::string id_text = Text(id, "id");
  std::optional<std::string> t = OptText(tenant, "tenant");
  // A point read by key that can take the store's lock at once and needs no other connection's
  // lock runs here, without a worker hand-off (a few microseconds); otherwise on a worker thread.
  std::optional<Fetched> got = Here(store, [&] { return store->TryGet(id_text, t); });
  Fetched f;
  if (got) {
    f = std::move(*got);
  } else {
    auto job = Locked(store, [id_text, t](MemoryStore& s) { return s.Get(id_text, t); });
    Fetched w = co_await ToThreadCancellable(job);
    f = std::move(w);
  }
  if (f.rows.rows.size() > 1) store_values::RaiseAmbiguousId(id, f.rows.rows.size(), "get");
  if (f.rows.rows.empty()) co_return py::none();
  co_return ReadRecord(Layout(f.rows), f.rows.rows[0], f.cached[0], f.embedding_col, store->path());
}

Task<py::object> GetBatch(py::object self, py::object ids) {
  StorePtr store = StoreOf(self);
  std::vector<std::string> wanted;
  for (py::handle id : ids) wanted.push_back(Text(id, "ids element"));
  auto job = Locked(store, [wanted](MemoryStore& s) { return s.GetBatch(wanted); });
  Fetched f = co_await ToThreadCancellable(job);
  co_return Records(f, store->path());
}

Task<py::object> Delete(py::object self, py::object id, py::object tenant) {
  StorePtr store = StoreOf(self);
  std::string id_text = Text(id, "id");
  std::optional<std::string> t = OptText(tenant, "tenant");
  auto job = Locked(store, [id_text, t](MemoryStore& s) {
    int64_t holders = 0;
    auto r = s.Delete(id_text, t, &holders);
    return std::make_pair(r, holders);
  });
  auto result = co_await ToThread(job);
  if (result.first == qo::memstore::DeleteResult::kAmbiguous) {
    store_values::RaiseAmbiguousId(id, static_cast<std::size_t>(result.second), "delete");
  }
  co_return py::bool_(result.first == qo::memstore::DeleteResult::kDeleted);
}

py::object NormalizeTemporalBound(py::handle value) {
  py::object parsed = store_values::ParseTemporalBound(value);
  if (parsed.is_none()) return parsed;
  return parsed.attr("isoformat")();
}

qo::memstore::ScanArgs ScanArgsOf(py::handle tenant, py::handle types, py::handle after, py::handle before,
                                  py::handle within_days, py::handle limit, py::handle user) {
  qo::memstore::ScanArgs a;
  a.tenant = OptText(tenant, "tenant");
  a.user = OptText(user, "user");
  if (!types.is_none()) {
    for (py::handle t : types) {
      py::object v = EnumValueOrSame(t);
      if (!PyUnicode_Check(v.ptr())) {
        qo::py::RaiseBuiltin(PyExc_TypeError, "types entries must be MemoryType members or their value texts, got " +
                                                  qo::py::Repr(t));
      }
      a.types.push_back(TextOf(v));
    }
  }
  auto bound = [](py::handle v) -> std::optional<std::string> {
    if (v.is_none() || !qo::py::Truthy(v)) return std::nullopt;
    py::object b = NormalizeTemporalBound(v);
    if (b.is_none()) return std::nullopt;
    return TextOf(b);
  };
  a.after = bound(after);
  a.before = bound(before);
  if (!within_days.is_none() && qo::py::Truthy(within_days)) {
    static py::handle timedelta = qo::py::Imported(qo::py::ImportName::kDatetimeTimedelta);
    py::object cutoff = values::LocalNow() - timedelta(py::arg("days") = within_days);
    a.cutoff = TextOf(cutoff.attr("isoformat")());
  }
  if (!limit.is_none()) a.limit = py::cast<int64_t>(py::int_(py::reinterpret_borrow<py::object>(limit)));
  return a;
}

Task<py::object> Query(py::object self, py::object tenant, py::object types, py::object after, py::object before,
                       py::object within_days, py::object limit, py::object user) {
  StorePtr store = StoreOf(self);
  qo::memstore::ScanArgs args = ScanArgsOf(tenant, types, after, before, within_days, limit, user);
  auto job = Locked(store, [args](MemoryStore& s) { return s.Scan(args); });
  Fetched f = co_await ToThreadCancellable(job);
  py::object records = co_await RecordsSliced(std::move(f), StoreOf(self)->path());
  co_return records;
}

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
  static py::handle candidate_cls = qo::py::Imported(qo::py::ImportName::kScoringCandidate);
  static py::handle memory_type = qo::mod::memory::types::MemoryTypeClass();
  auto held = std::make_shared<HeldRows>();
  held->rows = std::move(f.rows);
  held->cached = std::move(f.cached);
  held->embedding_col = f.embedding_col;
  held->path = store->path();
  const std::size_t n = held->rows.rows.size();
  Layout layout(held->rows);
  py::list out;
  qo::py::LoopSlicer slicer;  // a large tenant is turned into candidates a slice at a time
  for (std::size_t r = 0; r < n; ++r) {
    co_await slicer.Pass();
    const auto& row = held->rows.rows[r];
    const Value& created = row[layout.col[6]];
    const Value& importance = row[layout.col[21]];
    try {
      py::object hydrate = qo::py::NewInstance(HeldRow{held, r});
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

// The most cached vector values a search scores on the event loop thread (about 0.1 ms of work).
constexpr std::size_t kInlineSearchValues = std::size_t{1} << 19;
// The largest blended ranking run on the event loop thread: records scored and cached vector values
// screened. Its passes share out on the memory kernels' pooled threads; about 1 ms of work here
// (10,000 records of 384 dimensions), so that with the hits' records the step stays well inside the
// loop's few-millisecond budget.
constexpr std::size_t kInlineBlendEntries = 12000;
constexpr std::size_t kInlineBlendValues = std::size_t{1} << 23;

Task<py::object> Search(py::object self, py::object embedding, py::object tenant, py::object limit,
                        py::object score_threshold, py::object user) {
  StorePtr store = StoreOf(self);
  qo::memstore::SearchArgs args;
  // An empty query vector (what embed_query gives when no usable vector can be made) matches nothing:
  // it is answered with no records rather than a dimension error about every stored vector.
  for (py::handle x : embedding) {
    double d = PyFloat_AsDouble(x.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    args.query.push_back(d);
  }
  args.tenant = OptText(tenant, "tenant");
  args.user = OptText(user, "user");
  args.limit = py::cast<int64_t>(py::int_(limit));
  if (!score_threshold.is_none()) args.threshold = py::cast<double>(py::float_(score_threshold));
  if (args.query.empty()) co_return py::list();
  // A search over a small, built vector cache runs here when it need not wait (it costs less than
  // a worker hand-off); any other on a worker thread.
  std::optional<qo::memstore::SearchOutcome> here = Here(store, [&] { return store->TrySearch(args, kInlineSearchValues); });
  std::pair<qo::memstore::SearchOutcome, int64_t> result;
  if (here) {
    result.first = std::move(*here);
  } else {
    auto job = Locked(store, [args](MemoryStore& s) {
      auto out = s.Search(args);
      return std::make_pair(std::move(out), s.TakeMalformed());
    });
    auto w = co_await ToThreadCancellable(job);
    result = std::move(w);
  }
  LogMalformed(result.second);
  const qo::memstore::SearchOutcome& out = result.first;
  if (out.mismatch) {
    py::list widths;
    for (int64_t w : out.stored_widths) widths.append(w);
    qo::py::ThrowException(qo::mod::errors::MakeMemoryEmbeddingDimension(py::int_(args.query.size()), widths,
                                                                         py::int_(out.skipped)));
  }
  co_return Records(out.records, store->path());
}

// The blended ranking served from the store's caches (see quarlo.memory.strategy's pushdown):
// `find` holds query's filter arguments, `search` the (tenant, user, limit, threshold) of the
// semantic search that runs first or None, `lexical` the composite keyword side as plain values,
// `blend` ("hybrid", weight) or ("fusion", k). None when the generic path must answer.
Task<py::object> RankBlend(py::object self, py::object find, py::object search, py::object vector,
                           py::object lexical, py::object blend, py::object k) {
  StorePtr store = StoreOf(self);
  auto kw = [&](const char* name) { return py::object(find[py::str(name)]); };
  qo::memstore::BlendArgs args;
  bool readable = true;
  try {
    args.scan = ScanArgsOf(kw("tenant"), kw("types"), kw("after"), kw("before"), kw("within_days"), py::none(),
                           kw("user"));
  } catch (py::error_already_set&) {
    // The generic path reports a filter it cannot read, in its own order.
    qo::py::RethrowUnlessOrdinary();
    readable = false;
  }
  if (!readable) co_return py::none();
  if (!search.is_none()) {
    args.search = true;
    args.search_tenant = OptText(search[py::int_(0)], "tenant");
    args.search_user = OptText(search[py::int_(1)], "user");
    args.search_limit = py::cast<int64_t>(search[py::int_(2)]);
    py::object threshold = search[py::int_(3)];
    if (!threshold.is_none()) args.search_threshold = py::cast<double>(threshold);
  }
  for (py::handle x : vector) {
    double d = PyFloat_AsDouble(x.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    args.query.push_back(d);
  }
  auto q = std::make_shared<qo::memstore::LexicalQuery>();
  q->text = Text(lexical[py::int_(0)], "query");
  for (int i : {1, 2}) {
    py::object items = lexical[py::int_(i)];
    if (items.is_none()) continue;
    std::vector<std::string> texts;
    for (py::handle item : items) texts.push_back(Text(item, i == 1 ? "entities element" : "concepts element"));
    (i == 1 ? q->entities : q->concepts) = std::move(texts);
  }
  py::tuple weights = lexical[py::int_(3)];
  q->weights = {py::cast<double>(weights[0]), py::cast<double>(weights[1]), py::cast<double>(weights[2]),
                py::cast<double>(weights[3]), py::cast<double>(weights[4])};
  for (auto item : py::dict(lexical[py::int_(4)])) {
    py::tuple t = py::reinterpret_borrow<py::tuple>(item.second);
    qo::memstore::TypeScoring ts;
    ts.half_life_kind = static_cast<qo::memstore::TypeScoring::HalfLife>(py::cast<int>(t[0]));
    ts.half_life = py::cast<double>(t[1]);
    ts.boost = py::cast<double>(t[2]);
    q->types[Text(item.first, "memory type")] = ts;
  }
  q->now_wall = py::cast<double>(lexical[py::int_(5)]);
  for (py::handle value : lexical[py::int_(6)]) q->lifecycles.push_back(Text(value, "lifecycle value"));
  std::string mode = Text(blend[py::int_(0)], "blend");
  args.fusion = mode == "fusion";
  args.keyword_only = mode == "keyword";
  (args.fusion ? args.rrf_k : args.semantic_weight) = py::cast<double>(blend[py::int_(1)]);
  args.k = py::cast<std::size_t>(k);
  args.lexical = q.get();
  // A ranking over small, current caches runs here when it need not wait (it costs less than the
  // two thread hand-offs of a worker); any other on a worker thread.
  std::optional<qo::memstore::BlendOutcome> here =
      Here(store, [&] { return store->TryBlend(args, kInlineBlendEntries, kInlineBlendValues); });
  std::pair<qo::memstore::BlendOutcome, int64_t> result;
  if (here) {
    result.first = std::move(*here);
  } else {
    auto job = Locked(store, [args, q](MemoryStore& s) {
      auto out = s.Blend(args);
      return std::make_pair(std::move(out), s.TakeMalformed());
    });
    auto w = co_await ToThreadCancellable(job);
    result = std::move(w);
  }
  LogMalformed(result.second);
  const qo::memstore::BlendOutcome& out = result.first;
  if (out.status == qo::memstore::BlendOutcome::kMismatch) {
    py::list widths;
    for (int64_t w : out.stored_widths) widths.append(w);
    qo::py::ThrowException(qo::mod::errors::MakeMemoryEmbeddingDimension(py::int_(args.query.size()), widths,
                                                                         py::int_(out.skipped)));
  }
  if (out.status != qo::memstore::BlendOutcome::kServed) {
    qo::py::LogDebug(kLogger, "memory store: blended search left to the generic path: %s", out.declined);
    co_return py::none();
  }
  // Rankings that finish together are turned into records on the loop's slice clock.
  {
    qo::py::LoopSlicer slicer;
    co_await slicer.Pass();
  }
  std::vector<std::size_t> kept;
  py::list records = Records(out.records, store->path(), &kept);
  py::list hits;
  for (std::size_t j = 0; j < kept.size(); ++j) {
    const qo::memstore::BlendHit& h = out.hits[kept[j]];
    hits.append(py::make_tuple(records[j], h.entity, h.concept_, h.keyword, h.recency, h.cosine, h.total,
                               h.keyword_rank, h.semantic_rank, h.boost));
  }
  co_return hits;
}

Task<py::object> Count(py::object self, py::object tenant) {
  std::optional<std::string> t = OptText(tenant, "tenant");
  auto job = Locked(StoreOf(self), [t](MemoryStore& s) { return s.Count(t); });
  int64_t n = co_await ToThreadCancellable(job);
  co_return py::int_(n);
}

Task<py::object> Clear(py::object self, py::object tenant) {
  std::optional<std::string> t = OptText(tenant, "tenant");
  auto job = Locked(StoreOf(self), [t](MemoryStore& s) { return s.Clear(t); });
  int64_t n = co_await ToThread(job);
  co_return py::int_(n);
}

Task<py::object> DeleteExpired(py::object self, py::object tenant) {
  std::optional<std::string> t = OptText(tenant, "tenant");
  auto job = Locked(StoreOf(self), [t](MemoryStore& s) { return s.DeleteExpired(t); });
  int64_t n = co_await ToThread(job);
  co_return py::int_(n);
}

Task<py::object> Entries(py::object self, py::object tenant) {
  std::optional<std::string> t = OptText(tenant, "tenant");
  auto job = Locked(StoreOf(self), [t](MemoryStore& s) { return s.Entries(t); });
  Fetched f = co_await ToThreadCancellable(job);
  py::object records = co_await RecordsSliced(std::move(f), StoreOf(self)->path());
  co_return records;
}

Task<py::object> RelationshipEntries(py::object self, py::object tenant) {
  std::optional<std::string> t = OptText(tenant, "tenant");
  auto job = Locked(StoreOf(self), [t](MemoryStore& s) { return s.RelationshipEntries(t); });
  Fetched f = co_await ToThreadCancellable(job);
  py::object records = co_await RecordsSliced(std::move(f), StoreOf(self)->path());
  co_return records;
}

Task<py::object> Tenants(py::object self) {
  auto job = Locked(StoreOf(self), [](MemoryStore& s) { return s.Tenants(); });
  std::vector<std::string> names = co_await ToThreadCancellable(job);
  py::list out;
  for (const auto& n : names) out.append(ToPython(Value(n)));
  co_return out;
}

Task<py::object> PutFeedback(py::object self, py::object feedback, py::object tenant) {
  std::vector<Value> values = {
      ToValue(feedback.attr("id"), 0),
      ToValue(feedback.attr("result_id"), 1),
      ToValue(tenant, 2),
      ToValue(feedback.attr("user_id"), 3),
      ToValue(EnumValueOrSame(feedback.attr("type")), 4),
      ToValue(feedback.attr("comment"), 5),
      ToValue(feedback.attr("timestamp"), 6),
      ToValue(store_values::JsonDumps(feedback.attr("metadata")), 7),
  };
  auto job = Locked(StoreOf(self), [values](MemoryStore& s) {
    s.PutFeedback(values);
    return 0;
  });
  co_await ToThread(job);
  co_return py::none();
}

Task<py::object> ListFeedback(py::object self, py::object tenant, py::object result_id, py::object limit,
                              py::object user) {
  std::string t = Text(tenant, "tenant");
  std::optional<std::string> r = OptText(result_id, "result_id"), u = OptText(user, "user");
  int64_t n = limit.is_none() ? -1 : py::cast<int64_t>(py::int_(limit));
  auto job = Locked(StoreOf(self), [t, r, n, u](MemoryStore& s) { return s.ListFeedback(t, r, n, u); });
  qo::memstore::Rows rows = co_await ToThreadCancellable(job);
  static py::handle feedback_cls = qo::py::Imported(qo::py::ImportName::kFeedback);
  static py::handle feedback_type = qo::py::Imported(qo::py::ImportName::kFeedbackType);
  int id = rows.Index("id"), res = rows.Index("result_id"), user_col = rows.Index("user_id"), type = rows.Index("type"),
      comment = rows.Index("comment"), created = rows.Index("created_at"), meta = rows.Index("metadata_json");
  py::list out;
  for (const auto& row : rows.rows) {
    out.append(feedback_cls(
        py::arg("id") = ToPython(row[id]), py::arg("result_id") = ToPython(row[res]),
        py::arg("type") = feedback_type(ToPython(row[type])),
        py::arg("comment") = EmptyValue(row[comment]) ? py::str("") : ToPython(row[comment]),
        py::arg("timestamp") = ToPython(row[created]),
        py::arg("user_id") = EmptyValue(row[user_col]) ? py::str("") : ToPython(row[user_col]),
        py::arg("metadata") = EmptyValue(row[meta]) ? py::dict() : DecodeJsonCol(ToPython(row[meta]))));
  }
  co_return out;
}

Task<py::object> PutScoringPolicy(py::object self, py::object tenant, py::object weights) {
  std::string t = Text(tenant, "tenant");
  std::string json = TextOf(store_values::JsonDumps(weights));
  auto job = Locked(StoreOf(self), [t, json](MemoryStore& s) {
    s.PutPolicy(t, json);
    return 0;
  });
  co_await ToThread(job);
  co_return py::none();
}

Task<py::object> GetScoringPolicy(py::object self, py::object tenant) {
  std::string t = Text(tenant, "tenant");
  auto job = Locked(StoreOf(self), [t](MemoryStore& s) { return s.GetPolicy(t); });
  std::optional<std::string> json = co_await ToThreadCancellable(job);
  if (!json) co_return py::none();
  co_return store_values::JsonLoads(ToPython(Value(*json)));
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
      if (!PyLong_Check(max_cached_vectors.ptr()) || PyBool_Check(max_cached_vectors.ptr())) {
        qo::py::RaiseBuiltin(PyExc_TypeError, "max_cached_vectors must be an int or None, got " +
                                                  qo::py::TypeName(max_cached_vectors));
      }
      cap = max_cached_vectors.cast<int64_t>();
      if (*cap < 0) qo::py::RaiseBuiltin(PyExc_ValueError, "max_cached_vectors must be >= 0 or None");
    }
    SQLiteBackend b;
    std::string where = StoreLabel(p);
    {
      py::gil_scoped_release release;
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
                   "The same scan as `query` as ScoringCandidates, whose hydrate() builds the full record.");
  qo::py::DefAsync(cls, "search", &Search,
                   "self, embedding: list[float], tenant: str | None = None, limit: int = 10, score_threshold: float "
                   "| None = None, user: str | None = None",
                   "Up to `limit` live records whose embeddings are most cosine-similar to `embedding`, best first "
                   "(equal scores by tenant, then id). MemoryEmbeddingDimensionError when no stored vector has the "
                   "query's width but some have another.");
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
                   "The records that carry at least one relationship link.");
  qo::py::DefAsync(cls, "tenants", &Tenants, "self", "The distinct tenants, sorted.");
  qo::py::DefAsync(cls, "list_feedback", &ListFeedback,
                   "self, tenant: str, result_id: str | None = None, limit: int = 100, user: str | None = None",
                   "The tenant's feedback, oldest first, at most `limit`.");
  qo::py::DefAsync(cls, "put_scoring_policy", &PutScoringPolicy, "self, tenant: str, weights: dict",
                   "Stores the tenant's scoring weights, replacing earlier ones.");
  qo::py::DefAsync(cls, "get_scoring_policy", &GetScoringPolicy, "self, tenant: str",
                   "The tenant's scoring weights, or None.");
  qo::py::DefEagerFunction(cls, "close", py::cpp_function([](py::object self) {
                         StorePtr store = StoreOf(self);
                         py::gil_scoped_release release;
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
  cls.def_property_readonly("_path", [](SQLiteBackend& b) { return b.store->path(); });
  cls.def_property_readonly("_max_cached_vectors", [](SQLiteBackend& b) { return b.store->max_cached_vectors(); });
  auto locked_read = [](SQLiteBackend& b, auto fn) {
    StorePtr store = b.store;
    py::gil_scoped_release release;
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
