// quarlo.memory.backend.postgres: PostgresBackend, the memory store that keeps each record as a row
// of memory_records (primary key tenant, id), with an optional pgvector column for cosine search,
// relevance feedback in memory_feedback and one scoring-weights map per tenant in
// memory_scoring_policy.
//
// Concurrency: operations run on the event loop thread; every statement runs on a worker thread
// (GIL released) on one connection borrowed from the store's pool. The schema set-up runs once per
// pool, before any other statement of that pool; overlapping first uses wait for it. Parameters are
// built and rows decoded on the loop thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/abc.hpp"
#include "bridge/async.hpp"
#include "bridge/instance.hpp"
#include "bridge/methods.hpp"
#include "lib/pg/client.hpp"
#include "quarlo/memory/backend/common.hpp"
#include "bridge/bridge.hpp"
#include "quarlo/memory/values.hpp"
#include "quarlo/memory/pipeline/common.hpp"

namespace qo::mod::memory::backend::postgres {

namespace py = pybind11;
namespace pg = ::qo::pg;

namespace {

PyObject* g_postgres_error = nullptr;

// The set-up could not create the pgvector extension; `what()` is the server's text.
class ExtensionFailure : public std::runtime_error {
 public:
  ExtensionFailure(const std::string& text, std::string sqlstate) : std::runtime_error(text), sqlstate(std::move(sqlstate)) {}
  std::string sqlstate;
};

struct PostgresBackend {
  std::string dsn;
  bool enable_pgvector = false;
  long long vector_size = 768;
  std::shared_ptr<pg::Pool> pool;
};

struct PoolHandle {
  std::shared_ptr<pg::Pool> pool;
};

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
  } else if (common::IsDateTime(v)) {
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
  return Param(common::JsonDumps(v), what);
}

// JSON text read back; the common texts of empty and absent values skip the JSON reader.
py::object ReadJson(py::handle text) { return common::LoadStoredJson(qo::py::Utf8(text, "JSON column")); }

py::object Delivered(unsigned type, const std::string& text) {
  switch (type) {
    case pg::kBool:
      return py::bool_(text == "t");
    case pg::kInt2:
    case pg::kInt4:
    case pg::kInt8: {
      PyObject* i = PyLong_FromString(text.c_str(), nullptr, 10);
      if (i == nullptr) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(i);
    }
    case pg::kFloat4:
    case pg::kFloat8:
    case pg::kNumeric: {
      PyObject* f = PyFloat_FromString(qo::py::FromUtf8(text).ptr());
      if (f == nullptr) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(f);
    }
    case pg::kTimestamp:
    case pg::kTimestampTz:
      return qo::py::ImportAttr("datetime", "datetime").attr("fromisoformat")(qo::py::FromUtf8(text));
    default:
      return qo::py::FromUtf8(text);
  }
}

py::list Rows(const pg::Result& r) {
  py::list out;
  std::vector<py::str> names;
  for (const std::string& c : r.columns) names.push_back(qo::py::FromUtf8(c));
  for (const auto& row : r.rows) {
    py::dict d;
    for (std::size_t c = 0; c < row.size(); ++c) {
      d[names[c]] = row[c] ? Delivered(r.types[c], *row[c]) : py::object(py::none());
    }
    out.append(d);
  }
  return out;
}

// ---- the schema ----

constexpr const char* kRecordColumns[] = {
    "id TEXT NOT NULL",
    "content TEXT NOT NULL",
    "memory_type TEXT NOT NULL",
    "tenant TEXT NOT NULL DEFAULT 'default'",
    "version INTEGER NOT NULL DEFAULT 1",
    "metadata_json JSONB NOT NULL DEFAULT '{}'",
    "created_at TIMESTAMP NOT NULL",
    "updated_at TIMESTAMP NOT NULL",
    "category TEXT DEFAULT ''",
    "tags_json JSONB DEFAULT '[]'",
    "user_id TEXT DEFAULT ''",
    "session_id TEXT",
    "source_id TEXT DEFAULT ''",
    "source_type TEXT DEFAULT ''",
    "source_reliability REAL DEFAULT 0.5",
    "is_confirmed BOOLEAN DEFAULT FALSE",
    "is_disputed BOOLEAN DEFAULT FALSE",
    "related_to_json JSONB DEFAULT '[]'",
    "derived_from_json JSONB DEFAULT '[]'",
    "contradicts_json JSONB DEFAULT '[]'",
    "supports_json JSONB DEFAULT '[]'",
    "importance_score REAL DEFAULT 0.0",
    "confidence_score REAL DEFAULT 0.0",
    "quality_score REAL DEFAULT 0.0",
    "embedding_json JSONB",
    "ttl INTEGER",
    "lifecycle TEXT DEFAULT 'created'",
    "previous_version TEXT",
    "accessed_at TIMESTAMP",
    "expires_at TIMESTAMP",
    "archived_at TIMESTAMP",
    "deleted_at TIMESTAMP",
    "needs_review BOOLEAN DEFAULT FALSE",
    "is_archived BOOLEAN DEFAULT FALSE",
    "is_deleted BOOLEAN DEFAULT FALSE",
};

constexpr const char* kMigration =
    "DO $$\n"
    "BEGIN\n"
    "IF EXISTS (\n"
    "SELECT 1 FROM pg_index i\n"
    "JOIN pg_class c ON c.oid = i.indexrelid\n"
    "JOIN pg_attribute a ON a.attrelid = i.indrelid\n"
    "AND a.attnum = ANY(i.indkey)\n"
    "WHERE i.indrelid = 'memory_records'::regclass\n"
    "AND i.indisprimary\n"
    "GROUP BY c.relname\n"
    "HAVING COUNT(*) = 1\n"
    ") THEN\n"
    "ALTER TABLE memory_records\n"
    "DROP CONSTRAINT memory_records_pkey;\n"
    "ALTER TABLE memory_records\n"
    "ADD PRIMARY KEY (tenant, id);\n"
    "END IF;\n"
    "END $$;";

std::string ColumnName(const char* definition) {
  std::string d = definition;
  return d.substr(0, d.find(' '));
}

void Setup(pg::Session& s, bool pgvector, long long vector_size) {
  std::string records = "CREATE TABLE IF NOT EXISTS memory_records (";
  for (const char* c : kRecordColumns) records += std::string(c) + ", ";
  records += "PRIMARY KEY (tenant, id))";
  s.Exec(records);
  s.Exec(kMigration);
  s.Exec("CREATE INDEX IF NOT EXISTS idx_tenant ON memory_records(tenant)");
  s.Exec("CREATE INDEX IF NOT EXISTS idx_memory_type ON memory_records(memory_type)");
  s.Exec("CREATE INDEX IF NOT EXISTS idx_created_at ON memory_records(created_at)");
  s.Exec(
      "CREATE TABLE IF NOT EXISTS memory_feedback (id TEXT PRIMARY KEY, result_id TEXT NOT NULL, tenant TEXT NOT NULL "
      "DEFAULT 'default', user_id TEXT DEFAULT '', type TEXT NOT NULL, comment TEXT DEFAULT '', created_at TEXT NOT "
      "NULL, metadata_json TEXT NOT NULL DEFAULT '{}')");
  s.Exec("CREATE INDEX IF NOT EXISTS idx_feedback_tenant_result ON memory_feedback(tenant, result_id)");
  s.Exec(
      "CREATE TABLE IF NOT EXISTS memory_scoring_policy (tenant TEXT PRIMARY KEY, weights_json TEXT NOT NULL, "
      "updated_at TEXT NOT NULL)");
  if (!pgvector) return;
  try {
    s.Exec("CREATE EXTENSION IF NOT EXISTS vector");
  } catch (const pg::Error& e) {
    throw ExtensionFailure(e.what(), e.sqlstate());
  }
  s.Exec("ALTER TABLE memory_records ADD COLUMN IF NOT EXISTS embedding vector(" + std::to_string(vector_size) + ")");
}

std::shared_ptr<pg::Pool> PoolOf(PostgresBackend& b) {
  if (!b.pool) b.pool = std::make_shared<pg::Pool>(b.dsn);
  return b.pool;
}

// A job that makes the pool ready (set-up once) and then runs `fn` on it.
template <class F>
auto Ready(PostgresBackend& b, F fn) {
  auto pool = PoolOf(b);
  bool pgvector = b.enable_pgvector;
  long long size = b.vector_size;
  return [pool, pgvector, size, fn] {
    pool->EnsureReady([pgvector, size](pg::Session& s) { Setup(s, pgvector, size); });
    return fn(*pool);
  };
}

qo::py::Task<pg::Result> Run(py::handle self, const std::string& sql, const pg::Params& params) {
  auto job = Ready(qo::py::Self<PostgresBackend>(self), [sql, params](pg::Pool& p) { return p.Exec(sql, params); });
  pg::Result r = co_await qo::py::ToThread(job);
  co_return r;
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


// The record upsert statement, built once.
const std::string& Upsert() {
  static const std::string sql = [] {
    std::string cols, values, sets;
    for (std::size_t i = 0; i < std::size(kRecordColumns); ++i) {
      std::string name = ColumnName(kRecordColumns[i]);
      if (i > 0) {
        cols += ", ";
        values += ", ";
      }
      cols += name;
      values += "$" + std::to_string(i + 1);
      if (kColumns[i].kind == Col::kJson || kColumns[i].kind == Col::kEmbedding) values += "::jsonb";
      if (i > 0) sets += (i > 1 ? ", " : "") + name + " = EXCLUDED." + name;
    }
    return "INSERT INTO memory_records (" + cols + ") VALUES (" + values +
           ") ON CONFLICT (tenant, id) DO UPDATE SET " + sets;
  }();
  return sql;
}

pg::Params RecordParams(py::handle record) {
  pg::Params out;
  out.reserve(std::size(kColumns));
  for (const Column& c : kColumns) {
    py::object v = record.attr(c.field);
    switch (c.kind) {
      case Col::kMemoryType:
        if (PyObject_IsInstance(v.ptr(), common::MemoryTypeClass().ptr()) != 1) {
          qo::py::RaiseBuiltin(PyExc_TypeError, std::string("MemoryRecord.memory_type must be a MemoryType member, not ") +
                                                    py::repr(v).cast<std::string>());
        }
        out.push_back(Param(v.attr("value"), c.field));
        break;
      case Col::kLifecycle: {
        static py::handle enum_cls = qo::py::ImportAttr("enum", "Enum");
        out.push_back(Param(PyObject_IsInstance(v.ptr(), enum_cls.ptr()) == 1 ? py::object(v.attr("value")) : v, c.field));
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
        if (!v.is_none() && !common::IsDateTime(v)) {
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

py::object VectorLiteral(py::handle embedding) {
  std::string out = "[";
  bool first = true;
  for (py::handle x : embedding) {
    double d = PyFloat_AsDouble(x.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    py::str text = py::repr(py::float_(d));
    if (!std::isfinite(d)) {
      qo::py::RaiseBuiltin(PyExc_ValueError, "embedding contains a non-finite component (" + text.cast<std::string>() +
                                                 "); pgvector distance ordering requires finite floats");
    }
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

py::object ColumnValue(py::handle row, const char* name) {
  PyObject* v = PyObject_GetItem(row.ptr(), py::str(name).ptr());
  if (v == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(v);
}

py::object RowToRecord(py::handle row) {
  py::dict kw;
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    const Column& c = kColumns[i];
    std::string col = ColumnName(kRecordColumns[i]);
    py::object v = ColumnValue(row, col.c_str());
    std::string field = c.field;
    py::object out = v;
    switch (c.kind) {
      case Col::kMemoryType:
        out = common::MemoryTypeClass()(v);
        break;
      case Col::kLifecycle:
        out = common::LifecycleClass()(v.is_none() || !qo::py::Truthy(v) ? py::object(py::str("created")) : v);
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
        if (PyUnicode_Check(v.ptr()) && qo::py::Truthy(v)) out = ReadJson(v);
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
    kw[c.field] = out;
  }
  return qo::py::ImportAttr("quarlo.memory.record", "MemoryRecord")(**kw);
}

py::list Live(const pg::Result& r) {
  py::list out;
  for (py::handle row : Rows(r)) {
    py::object rec = RowToRecord(row);
    if (!common::IsExpired(rec)) out.append(rec);
  }
  return out;
}

py::list All(const pg::Result& r) {
  py::list out;
  for (py::handle row : Rows(r)) out.append(RowToRecord(row));
  return out;
}

long long DeletedCount(const std::string& status) {
  if (status.rfind("DELETE", 0) != 0) return 0;
  auto at = status.find_last_of(" \t\n");
  return std::stoll(at == std::string::npos ? std::string("0") : status.substr(at + 1));
}

// ---- operations ----

qo::py::Task<py::object> Put(py::object self, py::object record) {
  PostgresBackend& b = qo::py::Self<PostgresBackend>(self);
  PoolOf(b);
  pg::Params params = RecordParams(record);
  py::object embedding = record.attr("embedding");
  std::optional<pg::Param> vector;  // set when the vector column is written
  if (b.enable_pgvector) {
    vector = (!embedding.is_none() && py::len(embedding) > 0) ? pg::Param(qo::py::Utf8(VectorLiteral(embedding), "embedding"))
                                                              : pg::Param();
  }
  std::string sql = Upsert();
  pg::Param tenant = params[3], id = params[0];
  auto job = Ready(b, [sql, params, vector, tenant, id](pg::Pool& p) {
    if (!vector) {
      p.Exec(sql, params);
      return 0;
    }
    // The row and its vector are written together or not at all.
    p.Transaction([&](pg::Session& s) {
      s.Exec(sql, params);
      s.Exec("UPDATE memory_records SET embedding = $1::vector WHERE tenant = $2 AND id = $3", {*vector, tenant, id});
    });
    return 0;
  });
  co_await qo::py::ToThread(job);
  co_return py::none();
}

pg::Param TenantParam(py::handle tenant) { return Param(tenant, "tenant"); }

qo::py::Task<py::object> Get(py::object self, py::object id, py::object tenant) {
  pg::Params params{Param(id, "id")};
  std::string sql = "SELECT * FROM memory_records WHERE id = $1";
  if (!tenant.is_none()) {
    sql += " AND tenant = $2";
    params.push_back(TenantParam(tenant));
  } else {
    sql += " LIMIT 2";
  }
  const std::string run_sql = sql;
  const pg::Params run_params = params;
  pg::Result r = co_await Run(self, run_sql, run_params);
  if (r.rows.empty()) co_return py::none();
  if (r.rows.size() > 1) common::RaiseAmbiguousId(id, r.rows.size(), "get");
  py::list rows = Rows(r);
  py::object rec = RowToRecord(rows[0]);
  if (common::IsExpired(rec)) co_return py::none();
  co_return rec;
}

qo::py::Task<py::object> GetBatch(py::object self, py::object ids) {
  std::string arr = "{";
  bool first = true;
  for (py::handle id : ids) {
    std::string t = *Param(py::str(id), "id");
    if (!first) arr += ",";
    first = false;
    arr += '"';
    for (char ch : t) {
      if (ch == '"' || ch == '\\') arr += '\\';
      arr += ch;
    }
    arr += '"';
  }
  arr += "}";
  const std::string run_sql = "SELECT * FROM memory_records WHERE id = ANY($1::text[])";
  const pg::Params run_params{arr};
  pg::Result r = co_await Run(self, run_sql, run_params);
  co_return Live(r);
}

qo::py::Task<py::object> Delete(py::object self, py::object id, py::object tenant) {
  if (!tenant.is_none()) {
    const std::string run_sql = "DELETE FROM memory_records WHERE id = $1 AND tenant = $2";
    const pg::Params run_params{Param(id, "id"), TenantParam(tenant)};
    pg::Result r = co_await Run(self, run_sql, run_params);
    co_return py::bool_(r.status == "DELETE 1");
  }
  // Without a tenant the row goes only when exactly one tenant holds the id.
  const std::string run_sql = "WITH held AS (SELECT COUNT(*) AS n FROM memory_records WHERE id = $1), gone AS (DELETE FROM "
                              "memory_records WHERE id = $1 AND (SELECT n FROM held) = 1 RETURNING 1) SELECT (SELECT n "
                              "FROM held), (SELECT COUNT(*) FROM gone)";
  const pg::Params run_params{Param(id, "id")};
  pg::Result r = co_await Run(self, run_sql, run_params);
  long long held = std::stoll(*r.rows[0][0]), gone = std::stoll(*r.rows[0][1]);
  if (held > 1) common::RaiseAmbiguousId(id, static_cast<std::size_t>(held), "delete");
  co_return py::bool_(gone == 1);
}

py::object Bound(py::handle text) {
  if (text.is_none() || !PyUnicode_Check(text.ptr()) || !qo::py::Truthy(text)) return py::none();
  return common::ParseTemporalBound(text);
}

qo::py::Task<py::object> Query(py::object self, py::object tenant, py::object types, py::object after,
                               py::object before, py::object within_days, py::object limit) {
  PoolOf(qo::py::Self<PostgresBackend>(self));
  std::vector<std::string> conds;
  pg::Params params;
  auto next = [&] { return "$" + std::to_string(params.size() + 1); };
  if (!tenant.is_none()) {
    conds.push_back("tenant = " + next());
    params.push_back(TenantParam(tenant));
  }
  if (!types.is_none() && py::len(types) > 0) {
    std::string list;
    for (py::handle t : types) {
      if (!list.empty()) list += ",";
      list += next();
      params.push_back(Param(py::str(common::ValueText(t)), "types"));
    }
    conds.push_back("memory_type IN (" + list + ")");
  }
  py::object lower = Bound(after), upper = Bound(before);
  if (!lower.is_none()) {
    conds.push_back("created_at >= " + next());
    params.push_back(Param(lower, "after"));
  }
  if (!upper.is_none()) {
    conds.push_back("created_at <= " + next());
    params.push_back(Param(upper, "before"));
  }
  if (!within_days.is_none() && qo::py::Truthy(within_days)) {
    static py::handle timedelta = qo::py::ImportAttr("datetime", "timedelta");
    conds.push_back("created_at >= " + next());
    params.push_back(Param(values::LocalNow() - timedelta(py::arg("days") = within_days), "within_days"));
  }
  std::string where;
  for (const std::string& c : conds) where += (where.empty() ? "" : " AND ") + c;
  std::string sql = "SELECT * FROM memory_records WHERE " + (where.empty() ? std::string("TRUE") : where) +
                    " ORDER BY created_at DESC";
  if (!limit.is_none()) sql += " LIMIT " + py::str(py::int_(limit)).cast<std::string>();
  const std::string run_sql = sql;
  const pg::Params run_params = params;
  pg::Result r = co_await Run(self, run_sql, run_params);
  co_return Live(r);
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
  auto ready = Ready(b, [](pg::Pool&) { return 0; });
  co_await qo::py::ToThread(ready);
  pg::Params params{Param(VectorLiteral(embedding), "embedding")};
  std::string tenant_sql, threshold_sql;
  if (!tenant.is_none()) {
    params.push_back(TenantParam(tenant));
    tenant_sql = "AND tenant = $" + std::to_string(params.size()) + " ";
  }
  if (!score_threshold.is_none()) {
    params.push_back(Param(py::float_(score_threshold), "score_threshold"));
    threshold_sql = "AND (1 - (embedding <=> $1::vector)) >= $" + std::to_string(params.size()) + " ";
  }
  params.push_back(Param(limit, "limit"));
  std::string sql = "SELECT * FROM memory_records WHERE embedding IS NOT NULL " + tenant_sql + threshold_sql +
                    "ORDER BY embedding <=> $1::vector LIMIT $" + std::to_string(params.size());
  const std::string run_sql = sql;
  const pg::Params run_params = params;
  pg::Result r = co_await Run(self, run_sql, run_params);
  co_return Live(r);
}

// Runs `sql` over the rows of `tenant` (" WHERE tenant = $1"), or over every row when it is None.
qo::py::Task<pg::Result> RunInTenant(py::object self, const char* sql, py::object tenant) {
  pg::Params params;
  std::string text = sql;
  if (!tenant.is_none()) {
    text += " WHERE tenant = $1";
    params.push_back(TenantParam(tenant));
  }
  const std::string run_sql = text;
  const pg::Params run_params = params;
  pg::Result r = co_await Run(self, run_sql, run_params);
  co_return r;
}

qo::py::Task<py::object> Count(py::object self, py::object tenant) {
  pg::Result r = co_await RunInTenant(self, "SELECT COUNT(*) FROM memory_records", tenant);
  co_return py::int_(std::stoll(*r.rows[0][0]));
}

qo::py::Task<py::object> Entries(py::object self, py::object tenant) {
  pg::Result r = co_await RunInTenant(self, "SELECT * FROM memory_records", tenant);
  co_return All(r);
}

qo::py::Task<py::object> Tenants(py::object self) {
  const std::string run_sql = "SELECT DISTINCT tenant FROM memory_records ORDER BY tenant";
  const pg::Params run_params = pg::Params{};
  pg::Result r = co_await Run(self, run_sql, run_params);
  py::list out;
  for (const auto& row : r.rows) out.append(row[0] ? py::object(qo::py::FromUtf8(*row[0])) : py::object(py::none()));
  co_return out;
}

qo::py::Task<py::object> Clear(py::object self, py::object tenant) {
  pg::Result r = co_await RunInTenant(self, "DELETE FROM memory_records", tenant);
  co_return py::int_(DeletedCount(r.status));
}

qo::py::Task<py::object> DeleteExpired(py::object self, py::object tenant) {
  // Expiry by the host's local clock, the clock every read of the store judges expiry by.
  pg::Params params{Param(values::LocalNow(), "now")};
  std::string sql =
      "DELETE FROM memory_records\n"
      "                    WHERE ttl IS NOT NULL\n"
      "                    AND (created_at + (ttl || ' seconds')::interval) < $1";
  if (!tenant.is_none()) {
    sql += "\n                    AND tenant = $2";
    params.push_back(TenantParam(tenant));
  }
  const std::string run_sql = sql;
  const pg::Params run_params = params;
  pg::Result r = co_await Run(self, run_sql, run_params);
  co_return py::int_(DeletedCount(r.status));
}

qo::py::Task<py::object> PutFeedback(py::object self, py::object feedback, py::object tenant) {
  pg::Params params{Param(feedback.attr("id"), "feedback id"),
                    Param(feedback.attr("result_id"), "result_id"),
                    Param(tenant, "tenant"),
                    Param(feedback.attr("user_id"), "user_id"),
                    Param(feedback.attr("type").attr("value"), "type"),
                    Param(feedback.attr("comment"), "comment"),
                    Param(feedback.attr("timestamp"), "timestamp"),
                    JsonParam(feedback.attr("metadata"), "metadata")};
  const std::string run_sql = "INSERT INTO memory_feedback (id, result_id, tenant, user_id, type, comment, created_at, metadata_json) "
               "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (id) DO UPDATE SET type = EXCLUDED.type, comment = "
               "EXCLUDED.comment, metadata_json = EXCLUDED.metadata_json";
  const pg::Params run_params = params;
  co_await Run(self, run_sql, run_params);
  co_return py::none();
}

qo::py::Task<py::object> ListFeedback(py::object self, py::object tenant, py::object result_id, py::object limit,
                                      py::object user) {
  std::vector<std::string> conds{"tenant = $1"};
  pg::Params params{Param(tenant, "tenant")};
  if (!result_id.is_none()) {
    params.push_back(Param(result_id, "result_id"));
    conds.push_back("result_id = $" + std::to_string(params.size()));
  }
  if (!user.is_none()) {
    params.push_back(Param(user, "user"));
    conds.push_back("user_id = $" + std::to_string(params.size()));
  }
  params.push_back(Param(limit, "limit"));
  std::string where;
  for (const std::string& c : conds) where += (where.empty() ? "" : " AND ") + c;
  const std::string run_sql = "SELECT * FROM memory_feedback WHERE " + where + " ORDER BY created_at LIMIT $" +
                                  std::to_string(params.size());
  const pg::Params run_params = params;
  pg::Result r = co_await Run(self, run_sql, run_params);
  py::handle feedback_cls = qo::py::ImportAttr("quarlo.memory.feedback", "Feedback");
  py::handle type_cls = qo::py::ImportAttr("quarlo.memory.feedback", "FeedbackType");
  py::list out;
  for (py::handle row : Rows(r)) {
    auto text_or_empty = [&](const char* col) {
      py::object v = ColumnValue(row, col);
      return v.is_none() ? py::object(py::str("")) : v;
    };
    py::object meta = ColumnValue(row, "metadata_json");
    py::object metadata = common::JsonLoads(meta.is_none() || !qo::py::Truthy(meta) ? py::object(py::str("{}")) : meta);
    out.append(feedback_cls(py::arg("id") = ColumnValue(row, "id"), py::arg("result_id") = ColumnValue(row, "result_id"),
                            py::arg("type") = type_cls(ColumnValue(row, "type")),
                            py::arg("comment") = text_or_empty("comment"),
                            py::arg("timestamp") = ColumnValue(row, "created_at"),
                            py::arg("user_id") = text_or_empty("user_id"), py::arg("metadata") = metadata));
  }
  co_return out;
}

qo::py::Task<py::object> PutScoringPolicy(py::object self, py::object tenant, py::object weights) {
  pg::Params params{Param(tenant, "tenant"), JsonParam(weights, "weights"),
                    Param(values::LocalNow().attr("isoformat")(), "updated_at")};
  const std::string run_sql = "INSERT INTO memory_scoring_policy (tenant, weights_json, updated_at) VALUES ($1, $2, $3) ON CONFLICT "
               "(tenant) DO UPDATE SET weights_json = EXCLUDED.weights_json, updated_at = EXCLUDED.updated_at";
  const pg::Params run_params = params;
  co_await Run(self, run_sql, run_params);
  co_return py::none();
}

qo::py::Task<py::object> GetScoringPolicy(py::object self, py::object tenant) {
  const std::string run_sql = "SELECT weights_json FROM memory_scoring_policy WHERE tenant = $1";
  const pg::Params run_params{Param(tenant, "tenant")};
  pg::Result r = co_await Run(self, run_sql, run_params);
  if (r.rows.empty()) co_return py::none();
  co_return common::JsonLoads(qo::py::FromUtf8(r.rows[0][0].value_or("null")));
}

qo::py::Task<py::object> Close(py::object self) {
  qo::py::Self<PostgresBackend>(self).pool.reset();
  co_return py::none();
}

py::object MakeHandle(std::shared_ptr<pg::Pool> pool) {
  py::handle cls = qo::py::ImportAttr("quarlo.memory.backend.postgres", "_PostgresPool");
  py::object h = cls();
  qo::py::Self<PoolHandle>(h).pool = std::move(pool);
  return h;
}

qo::py::Task<py::object> GetPool(py::object self) {
  PostgresBackend& b = qo::py::Self<PostgresBackend>(self);
  auto ready = Ready(b, [](pg::Pool&) { return 0; });
  co_await qo::py::ToThread(ready);
  co_return MakeHandle(b.pool);
}

qo::py::Task<py::object> EnsureTable(py::object self) {
  PostgresBackend& b = qo::py::Self<PostgresBackend>(self);
  bool pgvector = b.enable_pgvector;
  long long size = b.vector_size;
  auto job = Ready(b, [pgvector, size](pg::Pool& p) {
    auto session = p.Acquire();
    Setup(*session, pgvector, size);
    return 0;
  });
  co_await qo::py::ToThread(job);
  co_return py::none();
}

qo::py::Task<py::object> PoolFetch(py::object self, py::object sql, py::args args) {
  PoolHandle* h = &qo::py::Self<PoolHandle>(self);
  auto pool = h->pool;
  std::string text = qo::py::Utf8(sql, "sql");
  pg::Params params;
  for (py::handle a : args) params.push_back(Param(a, "parameter"));
  auto job = [pool, text, params] { return pool->Exec(text, params); };
  pg::Result r = co_await qo::py::ToThread(job);
  py::list rows = Rows(r);
  co_return py::make_tuple(qo::py::FromUtf8(r.status), rows);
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
    if (PyBool_Check(vector_size.ptr()) || !PyLong_Check(vector_size.ptr())) {
      qo::py::RaiseBuiltin(PyExc_TypeError, std::string("vector_size must be int, not ") + Py_TYPE(vector_size.ptr())->tp_name);
    }
    b.vector_size = py::cast<long long>(vector_size);
    return b;
  }));
  pipeline::common::WrapInit(cls, "self, dsn: str, enable_pgvector: bool = False, vector_size: int = 768");
  cls.def_property_readonly("_dsn", [](const PostgresBackend& b) { return qo::py::FromUtf8(b.dsn); });
  cls.def_property_readonly("_enable_pgvector", [](const PostgresBackend& b) { return b.enable_pgvector; });
  cls.def_property_readonly("_vector_size", [](const PostgresBackend& b) { return b.vector_size; });
  cls.def_property_readonly("_pool", [](const PostgresBackend& b) -> py::object {
    if (!b.pool || !b.pool->ready()) return py::none();
    return MakeHandle(b.pool);
  });
  cls.def_property_readonly("supports_vector_search", [](const PostgresBackend& b) { return b.enable_pgvector; });
  for (const char* flag : {"supports_ordered_query", "supports_feedback_persistence", "supports_policy_persistence"}) {
    cls.def_property_readonly(flag, [](py::handle) { return true; });
  }
  qo::py::DefAsync(cls, "_get_pool", &GetPool, "self", "The store's pool, created (and the tables set up) on first use.");
  qo::py::DefAsync(cls, "_ensure_table", &EnsureTable, "self",
                   "Runs the schema set-up (tables, indexes, key migration, pgvector column); changes nothing on a "
                   "complete schema.");
  qo::py::DefEagerFunction(cls, "_row_to_record", py::cpp_function([](py::handle, py::handle row) { return RowToRecord(row); }),
                       "self, row", "The record of one memory_records row (a mapping by column name).");
  qo::py::DefAsync(cls, "put", &Put, "self, record",
                   "Upserts the record's row by (tenant, id); with pgvector its vector column in the same transaction.");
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
  common::DefQueryCandidates(cls);
  qo::py::DefAsync(cls, "search", &Search,
                   "self, embedding: list[float], tenant: str | None = None, limit: int = 10, score_threshold: float | "
                   "None = None",
                   "The live records nearest to `embedding` by cosine distance (pgvector), nearest first; "
                   "`score_threshold` is the least cosine similarity.");
  qo::py::DefAsync(cls, "count", &Count, "self, tenant: str | None = None", "The number of rows of the tenant, or of all.");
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
  py::module_::import("quarlo.memory.backend").attr("MemoryBackend").attr("register")(cls);
}

void Bind(py::module_& m) {
  m.doc() = "PostgresBackend: the memory store on a PostgreSQL server, with optional pgvector search.";
  py::object err = qo::py::DefineException(m, "PostgresError", PyExc_Exception,
                                           "An error of the PostgreSQL server (sqlstate holds its SQLSTATE code) or of "
                                           "the connection.");
  g_postgres_error = err.release().ptr();
  py::register_exception_translator([](std::exception_ptr p) {
    auto make = [](const std::string& text, const std::string& state) {
      PyObject* e = PyObject_CallFunction(g_postgres_error, "s", text.c_str());
      if (e != nullptr) {
        PyObject* code = PyUnicode_FromString(state.c_str());
        PyObject_SetAttrString(e, "sqlstate", code);
        Py_XDECREF(code);
      }
      return e;
    };
    try {
      if (p) std::rethrow_exception(p);
    } catch (const ExtensionFailure& e) {
      PyObject* cause = make(e.what(), e.sqlstate);
      std::string msg = std::string("pgvector requested but the 'vector' extension could not be enabled: ") + e.what() +
                        ". Install pgvector on the PostgreSQL server or construct PostgresBackend with "
                        "enable_pgvector=False.";
      PyObject* err = PyObject_CallFunction(PyExc_RuntimeError, "s", msg.c_str());
      if (err != nullptr && cause != nullptr) PyException_SetCause(err, cause);
      if (err != nullptr) {
        PyErr_SetObject(PyExc_RuntimeError, err);
        Py_DECREF(err);
      }
    } catch (const pg::Error& e) {
      PyObject* err = make(e.what(), e.sqlstate());
      if (err != nullptr) {
        PyErr_SetObject(g_postgres_error, err);
        Py_DECREF(err);
      }
    }
  });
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
