// quarlo.memory.backend.postgres: PostgresBackend, the memory store that keeps each record as a row
// of memory_records (primary key tenant, id), with an optional pgvector column for cosine search,
// relevance feedback in memory_feedback and one scoring-weights map per tenant in
// memory_scoring_policy. The schema and every statement live in the store's engine (lib/pg/memory);
// this binding turns records into text parameters and rows back into records.
//
// Concurrency: operations run on the event loop thread; every statement runs on a worker thread
// (GIL released) on one connection borrowed from the store's pool. The schema set-up runs once per
// pool, before any other statement of that pool; overlapping first uses wait for it. Parameters are
// built and rows decoded on the loop thread.
#include <climits>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/numbers.hpp"
#include "bridge/names.hpp"
#include "bridge/abc.hpp"
#include "bridge/async.hpp"
#include "bridge/free_on_worker.hpp"
#include "bridge/instance.hpp"
#include "bridge/iso_time.hpp"
#include "bridge/methods.hpp"
#include "bridge/pg_error.hpp"
#include "lib/dynlib/helper.hpp"
#include "lib/pg/client.hpp"
#include "lib/pg/memory.hpp"
#include "lib/memory/vector.hpp"
#include "quarlo/memory/backend/store_values.hpp"
#include "quarlo/memory/record.hpp"
#include "bridge/bridge.hpp"
#include "bridge/owned_items.hpp"
#include "quarlo/memory/values.hpp"
#include "quarlo/memory/pipeline/steps.hpp"

namespace qo::mod::memory::backend::postgres {

namespace py = pybind11;
namespace pg = ::qo::pg;
namespace pgm = ::qo::pg::memory;

namespace {

struct PostgresBackend {
  std::string dsn;
  bool enable_pgvector = false;
  long long vector_size = 768;
  std::shared_ptr<pgm::Store> store;  // made on first use; its pool opens connections as needed
};

struct PoolHandle {
  std::shared_ptr<pg::Pool> pool;
};

// A count bound (a limit) as a parameter: None is NULL; an int past 64 bits, past every table's size,
// the largest.
pg::Param CountParam(py::handle v, const char* what) {
  const std::optional<long long> count = qo::py::ReadCount(v, what, 0, true);
  if (!count) return std::nullopt;
  return std::to_string(*count);
}

// A caller value as a text parameter: None is NULL; texts, integers, reals, flags and date-times
// (a zone-aware one as local time without offset) in PostgreSQL's input forms. PostgreSQL text
// cannot hold NUL, which would cut a C string short: refused.
pg::Param Param(py::handle v, const char* what) {
  if (v.is_none()) return std::nullopt;
  std::string out;
  if (PyUnicode_Check(v.ptr())) {
    out = qo::py::Utf8(v, what);
  } else if (PyBool_Check(v.ptr())) {
    out = v.ptr() == Py_True ? "true" : "false";
  } else if (PyLong_Check(v.ptr())) {
    out = py::str(v).cast<std::string>();
  } else if (PyFloat_Check(v.ptr())) {
    out = py::repr(v).cast<std::string>();
    if (out == "inf") out = "Infinity";
    if (out == "-inf") out = "-Infinity";
    if (out == "nan") out = "NaN";
  } else if (store_values::IsDateTime(v)) {
    py::object dt = py::reinterpret_borrow<py::object>(v);
    if (!dt.attr("utcoffset")().is_none()) dt = dt.attr("astimezone")().attr("replace")(py::arg("tzinfo") = py::none());
    out = dt.attr("isoformat")().cast<std::string>();
  } else {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(what) + " cannot be sent to PostgreSQL: " + Py_TYPE(v.ptr())->tp_name);
  }
  if (out.find('\0') != std::string::npos) {
    qo::py::RaiseBuiltin(PyExc_ValueError, std::string(what) + " holds a NUL character, which PostgreSQL text cannot store");
  }
  return out;
}

pg::Param JsonParam(py::handle v, const char* what) {
  if (v.is_none()) return std::string("null");
  if (PyList_CheckExact(v.ptr()) && PyList_GET_SIZE(v.ptr()) == 0) return std::string("[]");
  if (PyDict_CheckExact(v.ptr()) && PyDict_GET_SIZE(v.ptr()) == 0) return std::string("{}");
  return Param(store_values::JsonDumps(v), what);
}

// JSON text read back; the common texts of empty and absent values skip the JSON reader.
py::object ReadJson(py::handle text) { return store_values::LoadStoredJson(qo::py::Utf8(text, "JSON column")); }

py::object Delivered(unsigned type, const std::string& text) {
  switch (type) {
    case pg::kBool:
      return py::bool_(text == "t");
    case pg::kInt2:
    case pg::kInt4:
    case pg::kInt8: {
      return qo::py::Steal(PyLong_FromString(text.c_str(), nullptr, 10));
    }
    case pg::kFloat4:
    case pg::kFloat8:
    case pg::kNumeric: {
      return qo::py::Steal(PyFloat_FromString(qo::py::FromUtf8(text).ptr()));
    }
    case pg::kTimestamp:
    case pg::kTimestampTz:
      return qo::py::FromIsoformat(std::string_view(text));
    default:
      return qo::py::FromUtf8(text);
  }
}

std::vector<py::str> ColumnNames(const pg::Result& r) {
  std::vector<py::str> names;
  for (const std::string& c : r.columns) names.push_back(qo::py::FromUtf8(c));
  return names;
}

py::dict RowDict(const pg::Result& r, const std::vector<py::str>& names, const std::vector<pg::Param>& row) {
  py::dict d;
  for (std::size_t c = 0; c < row.size(); ++c) {
    d[names[c]] = row[c] ? Delivered(r.types[c], *row[c]) : py::object(py::none());
  }
  return d;
}

py::list Rows(const pg::Result& r) {
  py::list out;
  std::vector<py::str> names = ColumnNames(r);
  for (const auto& row : r.rows) out.append(RowDict(r, names, row));
  return out;
}

// ---- the store ----

std::shared_ptr<pgm::Store> StoreOf(PostgresBackend& b) {
  if (!b.store) {
    b.store = std::make_shared<pgm::Store>(std::make_shared<pg::Pool>(b.dsn), pgm::Schema{b.enable_pgvector, b.vector_size});
  }
  return b.store;
}

std::shared_ptr<pgm::Store> StoreOf(py::handle self) { return StoreOf(qo::py::Self<PostgresBackend>(self)); }

// Runs fn(store) on a worker thread: `auto job = [..](pgm::Store& s) {..}; co_await OnStore(self, job);`.
template <class F>
auto OnStore(py::handle self, const F& fn) {
  auto job = [store = StoreOf(self), fn] { return fn(*store); };
  return qo::py::ToThread(job);
}

// ---- record rows ----

enum class Col { kText, kMemoryType, kInt, kJson, kTime, kReal, kFlag, kEmbedding, kLifecycle };

struct Column {
  const char* field;
  Col kind;
};

constexpr Column kColumns[] = {
    {"id", Col::kText},
    {"content", Col::kText},
    {"memory_type", Col::kMemoryType},
    {"tenant", Col::kText},
    {"version", Col::kInt},
    {"metadata", Col::kJson},
    {"created_at", Col::kTime},
    {"updated_at", Col::kTime},
    {"category", Col::kText},
    {"tags", Col::kJson},
    {"user_id", Col::kText},
    {"session_id", Col::kText},
    {"source_id", Col::kText},
    {"source_type", Col::kText},
    {"source_reliability", Col::kReal},
    {"is_confirmed", Col::kFlag},
    {"is_disputed", Col::kFlag},
    {"related_to", Col::kJson},
    {"derived_from", Col::kJson},
    {"contradicts", Col::kJson},
    {"supports", Col::kJson},
    {"importance_score", Col::kReal},
    {"confidence_score", Col::kReal},
    {"quality_score", Col::kReal},
    {"embedding", Col::kEmbedding},
    {"ttl", Col::kInt},
    {"lifecycle", Col::kLifecycle},
    {"previous_version", Col::kText},
    {"accessed_at", Col::kTime},
    {"expires_at", Col::kTime},
    {"archived_at", Col::kTime},
    {"deleted_at", Col::kTime},
    {"needs_review", Col::kFlag},
    {"is_archived", Col::kFlag},
    {"is_deleted", Col::kFlag},
};



static_assert(std::size(kColumns) == record::kFieldCount);

pg::Params RecordParams(py::handle record) {
  pg::Params out;
  out.reserve(std::size(kColumns));
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    const Column& c = kColumns[i];
    // The columns are the record's fields in field order. Read without making the lists and dict
    // the record has not made: writing a record out leaves it as cheap as it was.
    py::object v = record::PeekField(record, static_cast<int>(i), qo::py::Name(c.field));
    switch (c.kind) {
      case Col::kMemoryType:
        if (PyObject_IsInstance(v.ptr(), store_values::MemoryTypeClass().ptr()) != 1) {
          qo::py::RaiseBuiltin(PyExc_TypeError, std::string("MemoryRecord.memory_type must be a MemoryType member, not ") +
                                                    py::repr(v).cast<std::string>());
        }
        out.push_back(Param(v.attr("value"), c.field));
        break;
      case Col::kLifecycle: {
        py::handle enum_cls = qo::py::Imported(qo::py::ImportName::kEnumEnum);
        out.push_back(Param(qo::py::IsInstance(v, enum_cls) ? py::object(v.attr("value")) : v, c.field));
        break;
      }
      case Col::kJson:
        out.push_back(JsonParam(v, c.field));
        break;
      case Col::kEmbedding:
        out.push_back(!v.is_none() && py::len(v) > 0 ? JsonParam(v, c.field) : pg::Param());
        break;
      case Col::kReal:
        out.push_back(v.is_none() ? pg::Param() : Param(py::float_(v), c.field));
        break;
      case Col::kInt:
        if (!v.is_none() && !PyLong_Check(v.ptr())) {
          qo::py::RaiseBuiltin(PyExc_TypeError, std::string("MemoryRecord.") + c.field + " must be int or None, not " +
                                                    Py_TYPE(v.ptr())->tp_name);
        }
        out.push_back(Param(v, c.field));
        break;
      case Col::kTime:
        if (!v.is_none() && !store_values::IsDateTime(v)) {
          qo::py::RaiseBuiltin(PyExc_TypeError, std::string("MemoryRecord.") + c.field + " must be a datetime, not " +
                                                    Py_TYPE(v.ptr())->tp_name);
        }
        out.push_back(Param(v, c.field));
        break;
      case Col::kFlag:
        out.push_back(v.is_none() ? pg::Param() : pg::Param(qo::py::Truthy(v) ? "true" : "false"));
        break;
      case Col::kText:
        out.push_back(Param(v, c.field));
        break;
    }
  }
  return out;
}

// An embedding read back from JSONB: JSONB keeps a number's decimal digits but not its form, so
// 1e+38 comes back as a 39-digit integer; the components are reals again.
py::object RealsOf(py::object embedding) {
  if (!PyList_Check(embedding.ptr())) return embedding;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(embedding.ptr()); ++i) {
    py::object item = qo::py::Borrow(PyList_GET_ITEM(embedding.ptr(), i));
    PyObject* x = item.ptr();
    if (!PyLong_Check(x) || PyBool_Check(x)) continue;
    // own number: an int component of a vector the store gave back
    PyObject* f = PyNumber_Float(x);
    if (f == nullptr) throw py::error_already_set();
    PyList_SetItem(embedding.ptr(), i, f);  // steals f
  }
  return embedding;
}

bool HoldsNul(py::handle text) {
  Py_ssize_t at = PyUnicode_FindChar(text.ptr(), 0, 0, PyUnicode_GET_LENGTH(text.ptr()), 1);
  if (at == -2) throw py::error_already_set();
  return at >= 0;
}

constexpr long long kMinInteger = -2147483648LL, kMaxInteger = 2147483647LL;

// What PostgreSQL cannot store, refused before anything is sent with the record id, the field and
// what is accepted: a NUL character in any text (TEXT and JSONB hold every other character), a
// number that is not finite inside a JSONB value, and a ttl outside the INTEGER column.
void CheckForPostgres(py::handle record) {
  const std::string nul = " holds a NUL character, which PostgreSQL cannot store; text sent to PostgreSQL accepts "
                          "every character but NUL (U+0000)";
  for (const char* field : store_values::kTextFields) {
    py::object v = record.attr(field);
    if (PyUnicode_Check(v.ptr()) && HoldsNul(v)) {
      qo::py::RaiseBuiltin(PyExc_ValueError, store_values::RecordPrefix(record) + field + nul);
    }
  }
  for (const char* field : store_values::kJsonFields) {
    store_values::FieldPath path{{field}};
    std::string error;
    store_values::WalkJsonValue(record::PeekFieldOr(record, field, py::none()), path, [&](py::handle v, const store_values::FieldPath& p) {
      if (PyUnicode_Check(v.ptr())) {
        if (HoldsNul(v)) error = p.Text() + nul;
      } else if (!std::isfinite(PyFloat_AS_DOUBLE(v.ptr()))) {
        error = p.Text() + " holds " + qo::py::Repr(v) +
                ", which PostgreSQL JSONB cannot store; JSON values sent to PostgreSQL accept finite numbers only";
      }
      return error.empty();
    });
    if (!error.empty()) qo::py::RaiseBuiltin(PyExc_ValueError, store_values::RecordPrefix(record) + error);
  }
  py::object ttl = record.attr("ttl");
  if (PyLong_Check(ttl.ptr()) && !PyBool_Check(ttl.ptr())) {
    const long long n = qo::py::ReadCount(ttl, "ttl", qo::py::kNoFloor);  // past 64 bits: out of range too
    if (n < kMinInteger || n > kMaxInteger) {
      qo::py::RaiseBuiltin(PyExc_ValueError, store_values::RecordPrefix(record) + "ttl " + py::str(ttl).cast<std::string>() +
                                                 " is out of range; ttl must be None or a whole number of seconds "
                                                 "between -2147483648 and 2147483647 (a PostgreSQL INTEGER)");
    }
  }
}

// The vector literal's refusal of a NaN or infinite component.
void RefuseNonFinite(double d) {
  if (std::isfinite(d)) return;
  qo::py::RaiseBuiltin(PyExc_ValueError, "embedding contains a non-finite component (" +
                                             py::repr(py::float_(d)).cast<std::string>() +
                                             "); pgvector distance ordering requires finite floats");
}

py::object VectorLiteral(py::handle embedding) {
  std::string out = "[";
  bool first = true;
  for (py::handle x : embedding) {
    // own number: a component of a vector already read (a record's, or a query's by QueryVector)
    double d = PyFloat_AsDouble(x.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    py::str text = py::repr(py::float_(d));
    RefuseNonFinite(d);
    if (!first) out += ",";
    first = false;
    if (PyLong_Check(x.ptr()) && !PyBool_Check(x.ptr())) {
      out += py::str(x).cast<std::string>();
    } else {
      out += text.cast<std::string>();
    }
  }
  return py::str(out + "]");
}

// A query vector as doubles: each component read once (an iterator given is read once too), a NaN or
// infinite one refused in the vector literal's words, then the range every memory store's vectors
// keep (single precision). Anything not a sequence of numbers gets the shared check's own error.
std::vector<double> QueryVector(py::handle embedding) {
  PyObject* iterator = PyObject_GetIter(embedding.ptr());
  if (iterator == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    return qo::py::VectorArg(embedding, "embedding", qo::py::VectorRange::kSingle);  // raises: no sequence
  }
  // Our own copy: a component's __float__ cannot shrink it under the loop.
  py::list items = qo::py::ListCopy(qo::py::Steal(iterator));
  py::list read;
  for (py::handle item : items) {
    // own number: a component read ahead; VectorArg reads the vector and words a refusal
    const double d = PyFloat_AsDouble(item.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_OverflowError)) {
        throw py::error_already_set();
      }
      PyErr_Clear();
      return qo::py::VectorArg(items, "embedding", qo::py::VectorRange::kSingle);  // words this component's fault
    }
    RefuseNonFinite(d);
    read.append(py::float_(d));
  }
  return qo::py::VectorArg(read, "embedding", qo::py::VectorRange::kSingle);
}

py::object ColumnValue(py::handle row, const char* name) {
  return qo::py::Steal(PyObject_GetItem(row.ptr(), py::str(name).ptr()));
}

py::object RowToRecord(py::handle row) {
  std::array<py::object, record::kFieldCount> values;
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    const Column& c = kColumns[i];
    const std::string& col = pgm::RecordColumns()[i];
    py::object v = ColumnValue(row, col.c_str());
    std::string field = c.field;
    py::object out = v;
    switch (c.kind) {
      case Col::kMemoryType:
        out = store_values::MemoryTypeClass()(v);
        break;
      case Col::kLifecycle:
        out = store_values::LifecycleClass()(v.is_none() || !qo::py::Truthy(v) ? py::object(py::str("created")) : v);
        break;
      case Col::kJson:
        if (field == "metadata") {
          if (PyUnicode_Check(v.ptr())) out = ReadJson(v);
        } else if (v.is_none() || (!PyUnicode_Check(v.ptr()) && !qo::py::Truthy(v))) {
          out = py::list();
        } else if (PyUnicode_Check(v.ptr())) {
          out = ReadJson(v);
        }
        break;
      case Col::kEmbedding:
        if (PyUnicode_Check(v.ptr()) && qo::py::Truthy(v)) out = RealsOf(ReadJson(v));
        break;
      case Col::kText:
        if (v.is_none() && (field == "category" || field == "user_id" || field == "source_id" || field == "source_type")) {
          out = py::str("");
        }
        break;
      case Col::kReal:
        if (v.is_none()) out = py::float_(field == "source_reliability" ? 0.5 : 0.0);
        break;
      case Col::kFlag:
        if (v.is_none()) out = py::bool_(false);
        break;
      case Col::kInt:
      case Col::kTime:
        break;
    }
    // An empty list or dict is left to the record, which makes it on first read: most records
    // carry empty ones, and one holding no container costs the collector nothing.
    if (c.kind == Col::kJson && ((PyList_CheckExact(out.ptr()) && PyList_GET_SIZE(out.ptr()) == 0) ||
                                 (PyDict_CheckExact(out.ptr()) && PyDict_GET_SIZE(out.ptr()) == 0))) {
      continue;
    }
    values[i] = std::move(out);
  }
  return record::MakeRecord(values);
}

// A fetched result of many rows (millions of small strings for a large tenant) is freed on a worker.
qo::py::Task<void> FreeResult(pg::Result r) { co_await qo::py::FreeLastFirst(std::move(r.rows)); }

// The records of the result's rows, one row decoded at a time, a slice at a time: all of them, or
// the unexpired ones only (`live`).
qo::py::Task<py::object> Records(pg::Result r, bool live) {
  py::list out;
  {
    std::vector<py::str> names = ColumnNames(r);
    qo::py::LoopSlicer slicer;
    for (const auto& row : r.rows) {
      py::object rec = RowToRecord(RowDict(r, names, row));
      if (!live || !store_values::IsExpired(rec)) out.append(rec);
      co_await slicer.Pass();
    }
  }
  co_await FreeResult(std::move(r));
  co_return out;
}

qo::py::Task<py::object> Live(pg::Result r) { return Records(std::move(r), true); }
qo::py::Task<py::object> All(pg::Result r) { return Records(std::move(r), false); }

// ---- operations ----

qo::py::Task<py::object> Put(py::object self, py::object record) {
  PostgresBackend& b = qo::py::Self<PostgresBackend>(self);
  StoreOf(b);
  store_values::CheckStorable(record);
  CheckForPostgres(record);
  pg::Params params = RecordParams(record);
  py::object embedding = record::PeekFieldOr(record, "embedding", py::none());
  std::optional<pg::Param> vector;  // set when the vector column is written
  if (b.enable_pgvector) {
    vector = (!embedding.is_none() && py::len(embedding) > 0) ? pg::Param(qo::py::Utf8(VectorLiteral(embedding), "embedding"))
                                                              : pg::Param();
  }
  auto job = [params = std::move(params), vector](pgm::Store& s) {
    s.Put(params, vector);
    return 0;
  };
  co_await OnStore(self, job);
  co_return py::none();
}

std::string TenantParam(py::handle tenant) { return *Param(tenant, "tenant"); }

std::optional<std::string> OptTenant(py::handle tenant) {
  if (tenant.is_none()) return std::nullopt;
  return TenantParam(tenant);
}

qo::py::Task<py::object> Get(py::object self, py::object id, py::object tenant) {
  pg::Param key = Param(id, "id");
  std::optional<std::string> scope = OptTenant(tenant);
  auto job = [key, scope](pgm::Store& s) { return s.Get(key, scope); };
  pg::Result r = co_await OnStore(self, job);
  if (r.rows.empty()) co_return py::none();
  if (r.rows.size() > 1) store_values::RaiseAmbiguousId(id, r.rows.size(), "get");
  py::list rows = Rows(r);
  py::object rec = RowToRecord(rows[0]);
  if (store_values::IsExpired(rec)) co_return py::none();
  co_return rec;
}

qo::py::Task<py::object> GetBatch(py::object self, py::object ids) {
  std::vector<std::string> keys;
  qo::py::LoopSlicer slicer;  // a caller's list of many ids is read a slice at a time
  for (py::handle id : py::iter(ids)) {
    keys.push_back(*Param(py::str(id), "id"));
    co_await slicer.Pass();
  }
  auto job = [keys = std::make_shared<std::vector<std::string>>(std::move(keys))](pgm::Store& s) {
    return s.GetBatch(*keys);
  };
  pg::Result r = co_await OnStore(self, job);
  co_return co_await Live(std::move(r));
}

qo::py::Task<py::object> Delete(py::object self, py::object id, py::object tenant) {
  pg::Param key = Param(id, "id");
  if (!tenant.is_none()) {
    std::string scope = TenantParam(tenant);
    auto job = [key, scope](pgm::Store& s) { return s.DeleteIn(key, scope); };
    bool gone = co_await OnStore(self, job);
    co_return py::bool_(gone);
  }
  auto job = [key](pgm::Store& s) { return s.DeleteAnywhere(key); };
  auto [held, gone] = co_await OnStore(self, job);
  if (held > 1) store_values::RaiseAmbiguousId(id, static_cast<std::size_t>(held), "delete");
  co_return py::bool_(gone == 1);
}

py::object Bound(py::handle text) {
  if (text.is_none() || !PyUnicode_Check(text.ptr()) || !qo::py::Truthy(text)) return py::none();
  return store_values::ParseTemporalBound(text);
}

qo::py::Task<py::object> Query(py::object self, py::object tenant, py::object types, py::object after,
                               py::object before, py::object within_days, py::object limit) {
  StoreOf(self);
  pgm::QueryFilter filter;
  filter.tenant = OptTenant(tenant);
  if (!types.is_none() && py::len(types) > 0) {
    for (py::handle t : types) filter.types.push_back(*Param(py::str(store_values::ValueText(t)), "types"));
  }
  py::object lower = Bound(after), upper = Bound(before);
  if (!lower.is_none()) filter.after = Param(lower, "after");
  if (!upper.is_none()) filter.before = Param(upper, "before");
  py::object cutoff = store_values::WithinDaysCutoff(within_days);
  if (!cutoff.is_none()) filter.cutoff = Param(cutoff, "within_days");
  if (!limit.is_none()) filter.limit = *CountParam(limit, "limit");
  auto job = [filter = std::move(filter)](pgm::Store& s) { return s.Query(filter); };
  pg::Result r = co_await OnStore(self, job);
  co_return co_await Live(std::move(r));
}

qo::py::Task<py::object> Search(py::object self, py::object embedding, py::object tenant, py::object limit,
                                py::object score_threshold) {
  PostgresBackend& b = qo::py::Self<PostgresBackend>(self);
  if (!b.enable_pgvector) {
    qo::py::RaiseBuiltin(PyExc_RuntimeError,
                         "PostgresBackend.search requires pgvector; construct with enable_pgvector=True (and install the "
                         "server extension).");
  }
  // The pool comes first: a refused embedding still leaves it created.
  auto ready = [](pgm::Store& s) {
    s.EnsureReady();
    return 0;
  };
  co_await OnStore(self, ready);
  std::vector<double> query = QueryVector(embedding);
  py::list components;  // as read: an iterator given is read once
  for (double x : query) components.append(x);
  pgm::SearchFilter filter;
  filter.vector = *Param(VectorLiteral(components), "embedding");
  filter.tenant = OptTenant(tenant);
  // The threshold as float() reads it: a text parsed as a decimal real, any other value by its own
  // conversion; a text that is no real fails with ValueError, a value of no number with TypeError.
  if (!score_threshold.is_none()) filter.score_threshold = Param(py::float_(score_threshold), "score_threshold");
  filter.limit = CountParam(limit, "limit");
  // A query vector without a direction (empty or all zeros) matches nothing, as on every store: its
  // cosine distance to any row is not a number.
  if (qo::memory::Norm(query) == 0.0) co_return py::list();
  auto job = [filter = std::move(filter)](pgm::Store& s) { return s.Search(filter); };
  pg::Result r = co_await OnStore(self, job);
  co_return co_await Live(std::move(r));
}

// The records of the tenant (or of all) whose is_expired answers `expired`: for a MemoryRecord whose
// is_expired is replaced on the class, which the statements that judge expiry in the server cannot
// ask.
qo::py::Task<py::list> AskedRecords(py::object self, std::optional<std::string> scope, bool expired) {
  auto job = [scope](pgm::Store& s) { return s.Entries(scope); };
  pg::Result r = co_await OnStore(self, job);
  py::object all = co_await All(std::move(r));
  py::list out;
  qo::py::LoopSlicer slicer;
  for (py::handle rec : qo::py::ItemsCopy(all)) {
    co_await slicer.Pass();
    if (store_values::IsExpired(rec) == expired) out.append(rec);
  }
  co_return out;
}

qo::py::Task<py::object> Count(py::object self, py::object tenant) {
  std::optional<std::string> scope = OptTenant(tenant);
  if (!record::OwnExpiryRule()) {
    py::list live = co_await AskedRecords(self, scope, false);
    co_return py::int_(py::len(live));
  }
  std::string now = *Param(values::LocalNow(), "now");  // the clock every read judges expiry by
  auto job = [scope, now](pgm::Store& s) { return s.CountLive(scope, now); };
  long long n = co_await OnStore(self, job);
  co_return py::int_(n);
}

qo::py::Task<py::object> Entries(py::object self, py::object tenant) {
  std::optional<std::string> scope = OptTenant(tenant);
  auto job = [scope](pgm::Store& s) { return s.Entries(scope); };
  pg::Result r = co_await OnStore(self, job);
  co_return co_await All(std::move(r));
}

qo::py::Task<py::object> Tenants(py::object self) {
  auto job = [](pgm::Store& s) { return s.Tenants(); };
  std::vector<pg::Param> names = co_await OnStore(self, job);
  py::list out;
  {
    qo::py::LoopSlicer slicer;  // a store of many tenants: their names are made a slice at a time
    for (const pg::Param& t : names) {
      out.append(t ? py::object(qo::py::FromUtf8(*t)) : py::object(py::none()));
      co_await slicer.Pass();
    }
  }
  co_await qo::py::FreeLastFirst(std::move(names));
  co_return out;
}

qo::py::Task<py::object> Clear(py::object self, py::object tenant) {
  std::optional<std::string> scope = OptTenant(tenant);
  auto job = [scope](pgm::Store& s) { return s.Clear(scope); };
  long long n = co_await OnStore(self, job);
  co_return py::int_(n);
}

qo::py::Task<py::object> DeleteExpired(py::object self, py::object tenant) {
  std::optional<std::string> scope = OptTenant(tenant);
  if (!record::OwnExpiryRule()) {
    // Each record asked, as the reads ask it; the rows it calls expired removed by key.
    py::list doomed = co_await AskedRecords(self, scope, true);
    auto keys = std::make_shared<std::vector<std::pair<pg::Param, std::string>>>();
    for (py::handle rec : qo::py::ItemsCopy(doomed)) {
      keys->emplace_back(Param(rec.attr("id"), "id"), TenantParam(rec.attr("tenant")));
    }
    auto job = [keys](pgm::Store& s) {
      long long removed = 0;
      for (const auto& [id, owner] : *keys) removed += s.DeleteIn(id, owner) ? 1 : 0;
      return removed;
    };
    long long n = co_await OnStore(self, job);
    co_return py::int_(n);
  }
  // Expiry by the host's local clock, the clock every read of the store judges expiry by.
  std::string now = *Param(values::LocalNow(), "now");
  auto job = [scope, now](pgm::Store& s) { return s.DeleteExpired(scope, now); };
  long long n = co_await OnStore(self, job);
  co_return py::int_(n);
}

qo::py::Task<py::object> PutFeedback(py::object self, py::object feedback, py::object tenant) {
  pg::Params row{Param(feedback.attr("id"), "feedback id"),
                 Param(feedback.attr("result_id"), "result_id"),
                 Param(tenant, "tenant"),
                 Param(feedback.attr("user_id"), "user_id"),
                 Param(feedback.attr("type").attr("value"), "type"),
                 Param(feedback.attr("comment"), "comment"),
                 Param(feedback.attr("timestamp"), "timestamp"),
                 JsonParam(feedback.attr("metadata"), "metadata")};
  auto job = [row = std::move(row)](pgm::Store& s) {
    s.PutFeedback(row);
    return 0;
  };
  co_await OnStore(self, job);
  co_return py::none();
}

qo::py::Task<py::object> ListFeedback(py::object self, py::object tenant, py::object result_id, py::object limit,
                                      py::object user) {
  pg::Param scope = Param(tenant, "tenant");
  std::optional<std::string> result, who;
  if (!result_id.is_none()) result = *Param(result_id, "result_id");
  if (!user.is_none()) who = *Param(user, "user");
  pg::Param cap = CountParam(limit, "limit");
  auto job = [scope, result, who, cap](pgm::Store& s) {
    return s.ListFeedback(scope, result, who, cap);
  };
  pg::Result r = co_await OnStore(self, job);
  py::handle feedback_cls = qo::py::Imported(qo::py::ImportName::kFeedback);
  py::handle type_cls = qo::py::Imported(qo::py::ImportName::kFeedbackType);
  py::list out;
  std::vector<py::str> names = ColumnNames(r);
  qo::py::LoopSlicer slicer;  // a tenant's feedback may be many rows (limit=None): a slice at a time
  for (const auto& values : r.rows) {
    py::dict row = RowDict(r, names, values);
    co_await slicer.Pass();
    auto text_or_empty = [&](const char* col) {
      py::object v = ColumnValue(row, col);
      return v.is_none() ? py::object(py::str("")) : v;
    };
    py::object meta = ColumnValue(row, "metadata_json");
    py::object metadata = store_values::JsonLoads(meta.is_none() || !qo::py::Truthy(meta) ? py::object(py::str("{}")) : meta);
    out.append(feedback_cls(py::arg("id") = ColumnValue(row, "id"), py::arg("result_id") = ColumnValue(row, "result_id"),
                            py::arg("type") = type_cls(ColumnValue(row, "type")),
                            py::arg("comment") = text_or_empty("comment"),
                            py::arg("timestamp") = ColumnValue(row, "created_at"),
                            py::arg("user_id") = text_or_empty("user_id"), py::arg("metadata") = metadata));
  }
  names.clear();
  co_await FreeResult(std::move(r));
  co_return out;
}

qo::py::Task<py::object> PutScoringPolicy(py::object self, py::object tenant, py::object weights) {
  pg::Param scope = Param(tenant, "tenant"), json = JsonParam(weights, "weights"),
            updated = Param(values::LocalNow().attr("isoformat")(), "updated_at");
  auto job = [scope, json, updated](pgm::Store& s) {
    s.PutScoringPolicy(scope, json, updated);
    return 0;
  };
  co_await OnStore(self, job);
  co_return py::none();
}

qo::py::Task<py::object> GetScoringPolicy(py::object self, py::object tenant) {
  pg::Param scope = Param(tenant, "tenant");
  auto job = [scope](pgm::Store& s) { return s.GetScoringPolicy(scope); };
  std::optional<std::string> json = co_await OnStore(self, job);
  if (!json) co_return py::none();
  co_return store_values::JsonLoads(qo::py::FromUtf8(*json));
}

qo::py::Task<py::object> Close(py::object self) {
  qo::py::Self<PostgresBackend>(self).store.reset();
  co_return py::none();
}

py::object MakeHandle(std::shared_ptr<pg::Pool> pool) {
  PoolHandle handle;
  handle.pool = std::move(pool);
  return py::cast(std::move(handle));
}

qo::py::Task<py::object> GetPool(py::object self) {
  std::shared_ptr<pgm::Store> store = StoreOf(self);
  auto job = [](pgm::Store& s) {
    s.EnsureReady();
    return 0;
  };
  co_await OnStore(self, job);
  co_return MakeHandle(store->pool());
}

qo::py::Task<py::object> EnsureTable(py::object self) {
  auto job = [](pgm::Store& s) {
    s.EnsureTable();
    return 0;
  };
  co_await OnStore(self, job);
  co_return py::none();
}

// The pool behind a handle; a handle made empty (by `_PostgresPool()`) holds none and is refused.
std::shared_ptr<pg::Pool> PoolOf(py::handle handle) {
  std::shared_ptr<pg::Pool> pool = qo::py::Self<PoolHandle>(handle).pool;
  if (!pool) qo::py::RaiseBuiltin(PyExc_RuntimeError, "this PostgreSQL pool is closed");
  return pool;
}

// A caller's own statement: its arguments, and the rows it answers (as many as the statement
// selects), are converted a slice at a time, each row made into its dict in a unit of its own.
qo::py::Task<py::object> PoolFetch(py::object self, py::object sql, py::args args) {
  std::shared_ptr<pg::Pool> pool = PoolOf(self);
  std::string text = qo::py::Utf8(sql, "sql");
  auto params = std::make_shared<pg::Params>();
  {
    qo::py::LoopSlicer slicer;
    for (py::handle a : args) {
      params->push_back(Param(a, "parameter"));
      co_await slicer.Pass();
    }
  }
  auto job = [pool, text, params] { return pool->Exec(text, *params); };
  pg::Result r = co_await qo::py::ToThread(job);
  py::object status = qo::py::FromUtf8(r.status);
  py::list rows;
  {
    std::vector<py::str> names = ColumnNames(r);
    qo::py::LoopSlicer slicer;
    for (const auto& row : r.rows) {
      rows.append(RowDict(r, names, row));
      co_await slicer.Pass();
    }
  }
  co_await FreeResult(std::move(r));
  co_return py::make_tuple(status, rows);
}

void BindPool(py::module_& m) {
  py::class_<PoolHandle> cls(m, "_PostgresPool", "The store's connection pool, shared by every operation of the store.");
  cls.def(py::init([] { return PoolHandle(); }));
  qo::py::DefAsync(cls, "fetch",
                   py::cpp_function([](py::object self, py::object sql, py::args args) {
                     return PoolFetch(std::move(self), std::move(sql), std::move(args));
                   }),
                   "self, sql: str, *args",
                   "Runs one statement with `args` as $1, $2, ... on a pooled connection; (command tag, rows as dicts).");
  cls.def("__eq__", [](const PoolHandle& a, py::object other) -> py::object {
    if (!py::isinstance<PoolHandle>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    return py::bool_(a.pool == other.cast<PoolHandle*>()->pool);
  });
  cls.def("__hash__", [](const PoolHandle& a) { return std::hash<const void*>()(a.pool.get()); });
}

void BindBackend(py::module_& m) {
  py::class_<PostgresBackend> cls(
      m, "PostgresBackend",
      "Memory store on a PostgreSQL server: one row of memory_records per (tenant, id), relevance feedback and "
      "per-tenant scoring weights in their own tables, and with enable_pgvector a vector(N) column for cosine "
      "search. The pool opens, and the tables are set up, on the first operation; close() releases it. Calls "
      "without a tenant act on every tenant (system operations); get and delete without a tenant refuse an id held "
      "by several tenants.");
  cls.def(py::init([](py::object dsn, py::object enable_pgvector, py::object vector_size) {
    PostgresBackend b;
    b.dsn = qo::py::Utf8(dsn, "dsn");
    b.enable_pgvector = qo::py::Truthy(enable_pgvector);
    qo::py::CheckCount(vector_size, "vector_size", LLONG_MIN);  // a dimension: the store checks its range
    if (PyBool_Check(vector_size.ptr()) || !PyLong_Check(vector_size.ptr())) {
      qo::py::RaiseBuiltin(PyExc_TypeError, std::string("vector_size must be int, not ") + Py_TYPE(vector_size.ptr())->tp_name);
    }
    int overflow = 0;
    // own number: vector_size, an int checked above
    b.vector_size = PyLong_AsLongLongAndOverflow(vector_size.ptr(), &overflow);
    if (overflow != 0) qo::py::RaiseBuiltin(PyExc_OverflowError, "vector_size is too large: " + qo::py::Repr(vector_size));
    return b;
  }));
  pipeline::steps::WrapInit(cls, "self, dsn: str, enable_pgvector: bool = False, vector_size: int = 768");
  cls.def_property_readonly("_dsn", [](const PostgresBackend& b) { return qo::py::FromUtf8(b.dsn); });
  cls.def_property_readonly("_enable_pgvector", [](const PostgresBackend& b) { return b.enable_pgvector; });
  cls.def_property_readonly("_vector_size", [](const PostgresBackend& b) { return b.vector_size; });
  cls.def_property_readonly("_pool", [](const PostgresBackend& b) -> py::object {
    if (!b.store || !b.store->pool()->ready()) return py::none();
    return MakeHandle(b.store->pool());
  });
  cls.def_property_readonly("supports_vector_search", [](const PostgresBackend& b) { return b.enable_pgvector; },
                            "enable_pgvector as given: True when the store keeps a vector column and has `search`.");
  for (auto [flag, doc] : {std::pair{"supports_ordered_query", "True: `query` returns newest first and applies `limit` to that order."},
                           std::pair{"supports_feedback_persistence", "True: the store keeps feedback through put_feedback/list_feedback."},
                           std::pair{"supports_policy_persistence", "True: the store keeps per-tenant scoring weights."}}) {
    cls.def_property_readonly(flag, [](py::handle) { return true; }, doc);
  }
  qo::py::DefAsync(cls, "_get_pool", &GetPool, "self", "The store's pool, created (and the tables set up) on first use.");
  qo::py::DefAsync(cls, "_ensure_table", &EnsureTable, "self",
                   "Runs the schema set-up (tables, indexes, key migration, pgvector column); changes nothing on a "
                   "complete schema.");
  qo::py::DefEagerFunction(cls, "_row_to_record", py::cpp_function([](py::handle, py::handle row) { return RowToRecord(row); }),
                       "self, row", "The record of one memory_records row (a mapping by column name).");
  qo::py::DefAsync(cls, "put", &Put, "self, record",
                   "Upserts the record's row by (tenant, id); with pgvector its vector column in the same transaction. "
                   "ValueError, and nothing written, for a NUL character or a lone surrogate in any text, a number "
                   "that is not finite in metadata or tags, an embedding component outside single precision, or a "
                   "ttl outside PostgreSQL's INTEGER.");
  qo::py::DefAsync(cls, "get", &Get, "self, id: str, tenant: str | None = None",
                   "The live record; without a tenant the one record with that id (MemoryOperationError "
                   "MEMORY_AMBIGUOUS_ID when several tenants hold it).");
  qo::py::DefAsync(cls, "get_batch", &GetBatch, "self, ids: list[str]",
                   "The live records of every tenant whose id is listed, in the server's order.");
  qo::py::DefAsync(cls, "delete", &Delete, "self, id: str, tenant: str | None = None",
                   "Removes the record; True when one row was removed. Without a tenant, MemoryOperationError "
                   "MEMORY_AMBIGUOUS_ID (and nothing removed) when several tenants hold the id.");
  qo::py::DefAsync(cls, "query", &Query,
                   "self, *, tenant: str | None = None, types: list | None = None, after: str | None = None, before: "
                   "str | None = None, within_days: int | None = None, limit: int | None = None",
                   "The live records passing every filter, newest first; the server applies `limit` before expired "
                   "records are dropped.");
  store_values::DefQueryCandidates(cls);
  qo::py::DefAsync(cls, "search", &Search,
                   "self, embedding: list[float], tenant: str | None = None, limit: int = 10, score_threshold: float | "
                   "None = None",
                   "The live records nearest to `embedding` by cosine distance (pgvector), nearest first; "
                   "`score_threshold` is the least cosine similarity. A query vector holding NaN, an infinity or a "
                   "component past single precision is refused (ValueError \"embedding[i] is ...\"); one without a "
                   "direction (empty, or all zeros) matches nothing: []. A `limit` past 64 bits is the largest.");
  qo::py::DefAsync(cls, "count", &Count, "self, tenant: str | None = None",
                   "The number of live records of the tenant, or of all: expired rows are not counted, as `get` "
                   "does not read them.");
  qo::py::DefAsync(cls, "entries", &Entries, "self, *, tenant: str | None = None",
                   "Every record of the tenant, or of all, expired ones included.");
  qo::py::DefAsync(cls, "clear", &Clear, "self, tenant: str | None = None",
                   "Removes every record of the tenant, or of all; their number. Feedback and policies stay.");
  qo::py::DefAsync(cls, "delete_expired", &DeleteExpired, "self, tenant: str | None = None",
                   "Removes the rows whose ttl has run out by the host's local clock; their number.");
  qo::py::DefAsync(cls, "put_feedback", &PutFeedback, "self, feedback, tenant: str",
                   "Stores the feedback under the tenant (a stored id keeps its tenant, result, user and time).");
  qo::py::DefAsync(cls, "tenants", &Tenants, "self", "The distinct tenants holding a row, sorted.");
  qo::py::DefAsync(cls, "list_feedback", &ListFeedback,
                   "self, tenant: str, result_id: str | None = None, limit: int | None = 100, user: str | None = None",
                   "The tenant's feedback, oldest first, filtered by result and user, at most `limit`.");
  qo::py::DefAsync(cls, "put_scoring_policy", &PutScoringPolicy, "self, tenant: str, weights: dict",
                   "Stores or replaces the tenant's scoring weights.");
  qo::py::DefAsync(cls, "get_scoring_policy", &GetScoringPolicy, "self, tenant: str",
                   "The tenant's stored scoring weights, or None.");
  qo::py::DefAsync(cls, "close", &Close, "self", "Releases the pool; the next operation opens a new one.");
  py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kMemoryBackend)).attr("register")(cls);
}

void Bind(py::module_& m) {
  m.doc() = "PostgresBackend: the memory store on a PostgreSQL server, with optional pgvector search.";
  py::object err = qo::py::DefineException(m, "PostgresError", PyExc_Exception,
                                           "An error of the PostgreSQL server (sqlstate holds its SQLSTATE code) or of "
                                           "the connection.");
  qo::py::TranslatePgErrors(err);
  // The driver is a helper library opened with the first connection; an installation without it
  // fails that operation the way a missing compiled module fails its import.
  qo::py::TranslateError<qo::dynlib::LoadError>(PyExc_ImportError);
  qo::py::DefEagerFunction(m, "_vector_literal", py::cpp_function([](py::handle e) { return VectorLiteral(e); }), "embedding",
                       "The pgvector text form of a list of reals: [0.5,1.0,1e-05]. ValueError for a non-finite one.");
  BindPool(m);
  BindBackend(m);
  m.attr("__all__") = py::list(py::make_tuple("PostgresBackend", "PostgresError"));
}

}  // namespace

}  // namespace qo::mod::memory::backend::postgres

namespace qo::modules {
void BindMemoryBackendPostgres(pybind11::module_& m) { qo::mod::memory::backend::postgres::Bind(m); }
}  // namespace qo::modules
