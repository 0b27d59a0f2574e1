/*
 * Keeps memory records, feedback on results and scoring policies in three PostgreSQL tables, with
 * an optional pgvector column for similarity search. The store's methods first have the pool
 * create the schema, then build a statement text and a parameter list side by side and run them as
 * a prepared statement on a borrowed connection. One list of column definitions drives the table,
 * the upsert and the column names given to callers, so its order is also the order of a record's
 * parameters. Results go back as raw rows, or as counts read from a row or from the command tag.
 */
#include "lib/pg/memory.hpp"

#include <iterator>

namespace qo::pg::memory {

namespace {

// Order matters: entry i is parameter $i+1 of the upsert, and Put reads the id at index 0 and the
// tenant at index 3. Each entry must start with the column name and a space, and a JSON column
// must spell its type " JSONB". A column added here does not reach a table that already exists,
// since CREATE TABLE IF NOT EXISTS leaves that table as it is.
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

// A primary key on id alone (the older schema) becomes (tenant, id).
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

// Cuts at the first space: "id TEXT NOT NULL" gives "id".
std::string ColumnName(const char* definition) {
  std::string d = definition;
  return d.substr(0, d.find(' '));
}

// Each statement tolerates finding its work already done, so the whole sequence can be repeated on
// a live database.
void Setup(Session& s, const Schema& schema) {
  std::string records = "CREATE TABLE IF NOT EXISTS memory_records (";
  for (const char* c : kRecordColumns) records += std::string(c) + ", ";
  records += "PRIMARY KEY (tenant, id))";
  s.Exec(records);
  // Must follow the CREATE TABLE, because the regclass cast fails when the table is missing. The
  // query sees one row per key column, so a new table with its two-column key counts 2 and is left
  // alone.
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
  // The vector part comes last, so the plain tables and indexes are already in place when the
  // extension is refused.
  if (!schema.pgvector) return;
  try {
    s.Exec("CREATE EXTENSION IF NOT EXISTS vector");
  } catch (const Error& e) {
    throw ExtensionFailure(e);
  }
  // An embedding column that already exists keeps its dimension, even when vector_size now
  // differs.
  s.Exec("ALTER TABLE memory_records ADD COLUMN IF NOT EXISTS embedding vector(" +
         std::to_string(schema.vector_size) + ")");
}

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
      // Parameters travel as text, so JSON columns get a cast: metadata_json, at index 5, becomes
      // "$6::jsonb".
      if (IsJsonColumn(i)) values += "::jsonb";
      // The id is left out of the SET list because it is part of the conflict key. The list
      // therefore starts at i = 1, and the comma only from i = 2: "content = EXCLUDED.content,
      // memory_type = ...".
      if (i > 0) sets += (i > 1 ? ", " : "") + name + " = EXCLUDED." + name;
    }
    return "INSERT INTO memory_records (" + cols + ") VALUES (" + values +
           ") ON CONFLICT (tenant, id) DO UPDATE SET " + sets;
  }();
  return sql;
}

// Names the parameter pushed last, so call it right after the push: with three parameters in the
// list it gives "$3".
std::string Placeholder(const Params& params) { return "$" + std::to_string(params.size()); }

// `sql` over the rows of `tenant` (" WHERE tenant = $1"), or over every row when there is none.
void InTenant(std::string& sql, Params& params, const std::optional<std::string>& tenant) {
  // No tenant means no filter, while an empty string is a tenant like any other. `sql` must not
  // have a WHERE clause yet.
  if (!tenant) return;
  params.emplace_back(*tenant);
  sql += " WHERE tenant = " + Placeholder(params);
}

// Expects at least one row, as a COUNT gives; at() throws on an empty result.
long long FirstInteger(const Result& r) { return std::stoll(r.rows.at(0).at(0).value_or("0")); }

}  // namespace

ExtensionFailure::ExtensionFailure(const pg::Error& cause)
    : StepFailure(std::string("pgvector requested but the 'vector' extension could not be enabled: ") + cause.what() +
                      ". Install pgvector on the PostgreSQL server or construct PostgresBackend with "
                      "enable_pgvector=False.",
                  cause) {}

// The names come in the order in which Put expects the values of a row.
const std::vector<std::string>& RecordColumns() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const char* c : kRecordColumns) out.push_back(ColumnName(c));
    return out;
  }();
  return names;
}

// An index past the end is simply not a JSON column.
bool IsJsonColumn(std::size_t index) {
  return index < std::size(kRecordColumns) && std::string(kRecordColumns[index]).find(" JSONB") != std::string::npos;
}

// Builds a PostgreSQL array literal: the items a"b and c become {"a\"b","c"}. Quoting every item
// keeps commas, braces, empty strings and the word NULL as plain text. An empty list gives {},
// which matches no row.
std::string TextArray(const std::vector<std::string>& items) {
  std::string arr = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) arr += ",";
    arr += '"';
    for (char ch : items[i]) {
      if (ch == '"' || ch == '\\') arr += '\\';
      arr += ch;
    }
    arr += '"';
  }
  return arr + "}";
}

// Reads the number after the last blank of the command tag: "DELETE 3" gives 3. Any other command
// counts as 0.
long long DeletedCount(const std::string& status) {
  if (status.rfind("DELETE", 0) != 0) return 0;
  auto at = status.find_last_of(" \t\n");
  return std::stoll(at == std::string::npos ? std::string("0") : status.substr(at + 1));
}

// The ready flag belongs to the pool, so when several stores share one pool, the schema of the
// first to get here is the one set up.
void Store::EnsureReady() {
  Schema schema = schema_;
  pool_->EnsureReady([schema](Session& s) { Setup(s, schema); });
}

// Runs the setup again even when the pool is already marked ready, which brings back tables
// dropped since. On a new pool it therefore runs twice.
void Store::EnsureTable() {
  EnsureReady();
  auto session = pool_->Acquire();
  Setup(*session, schema_);
}

// `sql` becomes a prepared statement kept by its text, so the values that differ between calls
// belong in `params`.
Result Store::Run(const std::string& sql, const Params& params) {
  EnsureReady();
  return pool_->Prepared(sql, params);
}

// The two levels of `vector` differ: an absent outer value leaves a stored embedding untouched,
// because the upsert does not name that column, while an inner null overwrites it with NULL.
void Store::Put(const Params& row, const std::optional<Param>& vector) {
  EnsureReady();
  if (!vector) {
    pool_->Prepared(Upsert(), row);
    return;
  }
  const Param& id = row.at(0);
  const Param& tenant = row.at(3);
  // The row and its vector are written together or not at all.
  pool_->Transaction([&](Session& s) {
    s.Prepared(Upsert(), row);
    // The update finds the row even when the upsert has just inserted it, since both run in one
    // transaction on one connection.
    s.Prepared("UPDATE memory_records SET embedding = $1::vector WHERE tenant = $2 AND id = $3", {*vector, tenant, id});
  });
}

Result Store::Get(const Param& id, const std::optional<std::string>& tenant) {
  Params params{id};
  std::string sql = "SELECT * FROM memory_records WHERE id = $1";
  if (tenant) {
    sql += " AND tenant = $2";
    params.emplace_back(*tenant);
  } else {
    // An id is unique only within a tenant. Two rows are enough for the caller to tell a single
    // match from an ambiguous one.
    sql += " LIMIT 2";
  }
  return Run(sql, params);
}

// The ids travel as one array parameter, so the statement text is the same for any number of them.
// Rows come in no fixed order: an unknown id gives none, a repeated id adds nothing, and an id
// held by several tenants gives a row for each.
Result Store::GetBatch(const std::vector<std::string>& ids) {
  return Run("SELECT * FROM memory_records WHERE id = ANY($1::text[])", {TextArray(ids)});
}

bool Store::DeleteIn(const Param& id, const std::string& tenant) {
  Result r = Run("DELETE FROM memory_records WHERE id = $1 AND tenant = $2", {id, tenant});
  // (tenant, id) is the primary key, so at most one row can go.
  return r.status == "DELETE 1";
}

// Returns how many rows held the id and how many were deleted; the delete happens only when
// exactly one tenant holds it. Both parts of the statement see the same snapshot, so the count is
// the one from before the delete: one holder gives {1, 1}, two give {2, 0}, none gives {0, 0}.
std::pair<long long, long long> Store::DeleteAnywhere(const Param& id) {
  Result r = Run(
      "WITH held AS (SELECT COUNT(*) AS n FROM memory_records WHERE id = $1), gone AS (DELETE FROM "
      "memory_records WHERE id = $1 AND (SELECT n FROM held) = 1 RETURNING 1) SELECT (SELECT n "
      "FROM held), (SELECT COUNT(*) FROM gone)",
      {id});
  return {std::stoll(r.rows.at(0).at(0).value_or("0")), std::stoll(r.rows.at(0).at(1).value_or("0"))};
}

// Each condition takes its number as its value is pushed, so the two lists stay in step whichever
// filters are set. A tenant, two types and `after` give "tenant = $1 AND memory_type IN ($2,$3)
// AND created_at >= $4".
Result Store::Query(const QueryFilter& filter) {
  EnsureReady();  // before anything else is looked at
  std::vector<std::string> conds;
  Params params;
  if (filter.tenant) {
    params.emplace_back(*filter.tenant);
    conds.push_back("tenant = " + Placeholder(params));
  }
  if (!filter.types.empty()) {
    std::string list;
    for (const std::string& t : filter.types) {
      params.emplace_back(t);
      if (!list.empty()) list += ",";
      list += Placeholder(params);
    }
    conds.push_back("memory_type IN (" + list + ")");
  }
  if (filter.after) {
    params.push_back(filter.after);
    conds.push_back("created_at >= " + Placeholder(params));
  }
  if (filter.before) {
    params.push_back(filter.before);
    conds.push_back("created_at <= " + Placeholder(params));
  }
  // `cutoff` is a second lower bound: when `after` is set as well both apply, so the later of the
  // two decides.
  if (filter.cutoff) {
    params.push_back(filter.cutoff);
    conds.push_back("created_at >= " + Placeholder(params));
  }
  std::string where;
  for (const std::string& c : conds) where += (where.empty() ? "" : " AND ") + c;
  // TRUE keeps the WHERE clause valid when no filter is set.
  std::string sql = "SELECT * FROM memory_records WHERE " + (where.empty() ? std::string("TRUE") : where) +
                    " ORDER BY created_at DESC";
  if (filter.limit) sql += " LIMIT " + *filter.limit;
  return pool_->Prepared(sql, params);
}

// The query vector is pushed first because both the threshold and the ordering refer to it as $1.
// The <=> operator is cosine distance, so a threshold of 0.8 keeps rows at a distance of at most
// 0.2, nearest first. The embedding column exists only when the schema was set up with pgvector.
Result Store::Search(const SearchFilter& filter) {
  Params params{filter.vector};
  std::string tenant_sql, threshold_sql;
  if (filter.tenant) {
    params.emplace_back(*filter.tenant);
    tenant_sql = "AND tenant = " + Placeholder(params) + " ";
  }
  if (filter.score_threshold) {
    params.push_back(filter.score_threshold);
    threshold_sql = "AND (1 - (embedding <=> $1::vector)) >= " + Placeholder(params) + " ";
  }
  params.push_back(filter.limit);
  std::string sql = "SELECT * FROM memory_records WHERE embedding IS NOT NULL " + tenant_sql + threshold_sql +
                    "ORDER BY embedding <=> $1::vector LIMIT " + Placeholder(params);
  return Run(sql, params);
}

// A record without a ttl never expires. One created at 10:00 with a ttl of 3600 still counts at
// 11:00 exactly; DeleteExpired uses the strict opposite test, so no record is both live and
// expired for the same `now`.
long long Store::CountLive(const std::optional<std::string>& tenant, const std::string& now) {
  Params params{now};
  std::string sql =
      "SELECT COUNT(*) FROM memory_records WHERE (ttl IS NULL OR (created_at + (ttl || ' seconds')::interval) >= $1)";
  if (tenant) {
    params.emplace_back(*tenant);
    sql += " AND tenant = $2";
  }
  return FirstInteger(Run(sql, params));
}

// There is no limit and no ordering: the whole table, or all of one tenant's rows, is read into
// memory.
Result Store::Entries(const std::optional<std::string>& tenant) {
  std::string sql = "SELECT * FROM memory_records";
  Params params;
  InTenant(sql, params, tenant);
  return Run(sql, params);
}

std::vector<Param> Store::Tenants() {
  Result r = Run("SELECT DISTINCT tenant FROM memory_records ORDER BY tenant", {});
  std::vector<Param> out;
  out.reserve(r.rows.size());
  for (auto& row : r.rows) out.push_back(std::move(row.at(0)));
  return out;
}

// Without a tenant this empties the table for every tenant. Feedback and scoring policies stay.
long long Store::Clear(const std::optional<std::string>& tenant) {
  std::string sql = "DELETE FROM memory_records";
  Params params;
  InTenant(sql, params, tenant);
  return DeletedCount(Run(sql, params).status);
}

long long Store::DeleteExpired(const std::optional<std::string>& tenant, const std::string& now) {
  Params params{now};
  std::string sql =
      "DELETE FROM memory_records\n"
      "                    WHERE ttl IS NOT NULL\n"
      "                    AND (created_at + (ttl || ' seconds')::interval) < $1";
  if (tenant) {
    sql += "\n                    AND tenant = $2";
    // `now` already holds $1, so the tenant must be pushed second to match $2.
    params.emplace_back(*tenant);
  }
  return DeletedCount(Run(sql, params).status);
}

// `row` holds eight values in the order of the column list. Writing an existing id again changes
// only type, comment and metadata; the result, tenant, user and creation time stay as first
// written.
void Store::PutFeedback(const Params& row) {
  Run("INSERT INTO memory_feedback (id, result_id, tenant, user_id, type, comment, created_at, metadata_json) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (id) DO UPDATE SET type = EXCLUDED.type, comment = "
      "EXCLUDED.comment, metadata_json = EXCLUDED.metadata_json",
      row);
}

Result Store::ListFeedback(const Param& tenant, const std::optional<std::string>& result_id,
                           const std::optional<std::string>& user, const Param& limit) {
  std::vector<std::string> conds{"tenant = $1"};
  Params params{tenant};
  if (result_id) {
    params.emplace_back(*result_id);
    conds.push_back("result_id = " + Placeholder(params));
  }
  if (user) {
    params.emplace_back(*user);
    conds.push_back("user_id = " + Placeholder(params));
  }
  // The limit is pushed last, so its number depends on the filters: $2 with none, $4 with both. A
  // null limit means no limit.
  params.push_back(limit);
  std::string where;
  for (const std::string& c : conds) where += (where.empty() ? "" : " AND ") + c;
  // created_at is a TEXT column in this table, so rows sort as strings; that is oldest first only
  // when the timestamps share one sortable format.
  return Run("SELECT * FROM memory_feedback WHERE " + where + " ORDER BY created_at LIMIT " + Placeholder(params),
             params);
}

// The tenant is the table's key, so a new policy replaces the old one.
void Store::PutScoringPolicy(const Param& tenant, const Param& weights_json, const Param& updated_at) {
  Run("INSERT INTO memory_scoring_policy (tenant, weights_json, updated_at) VALUES ($1, $2, $3) ON CONFLICT "
      "(tenant) DO UPDATE SET weights_json = EXCLUDED.weights_json, updated_at = EXCLUDED.updated_at",
      {tenant, weights_json, updated_at});
}

std::optional<std::string> Store::GetScoringPolicy(const Param& tenant) {
  Result r = Run("SELECT weights_json FROM memory_scoring_policy WHERE tenant = $1", {tenant});
  // No stored policy gives nullopt, which differs from a stored policy whose JSON text is "null".
  if (r.rows.empty()) return std::nullopt;
  return r.rows[0].at(0).value_or("null");
}

}  // namespace qo::pg::memory
