/*
 * Defines the memory database's tables, brings a database file up to the current layout, and holds
 * the store's opening, closing and cache bookkeeping. Construction runs InitDb, which holds the
 * database mutex while Migrate is given the ordered steps: first the tables, then the change log
 * whose triggers number later writes. The vector cache and the lexicon each carry the data version
 * they reflect; CachesCurrent compares those with the connection's, and LastChange reads the
 * newest number the triggers gave out.
 */
#include <string>
#include <utility>

#include "lib/memstore/blend.hpp"
#include "lib/memstore/internal.hpp"
#include "lib/memstore/store.hpp"

namespace qo::memstore {

// Same names in the same order as in kCreateRecordsSql. A column added there must be added here
// too, and the size of 35 raised with it.
const char* const kRecordColumns[35] = {
    "id",           "content",         "memory_type",      "tenant",           "version",
    "metadata_json", "created_at",     "updated_at",       "category",         "tags_json",
    "user_id",      "session_id",      "source_id",        "source_type",      "source_reliability",
    "is_confirmed", "is_disputed",     "related_to_json",  "derived_from_json", "contradicts_json",
    "supports_json", "importance_score", "confidence_score", "quality_score",   "embedding_json",
    "ttl",          "lifecycle",       "previous_version", "accessed_at",      "expires_at",
    "archived_at",  "deleted_at",      "needs_review",     "is_archived",      "is_deleted"};

// The 34 columns other than embedding_json, so that a scan using this list does not read the
// vectors' JSON text.
const char* const kLexicalScanColumns =
    "id, content, memory_type, tenant, version, metadata_json, created_at, updated_at, category, tags_json, "
    "user_id, session_id, source_id, source_type, source_reliability, is_confirmed, is_disputed, "
    "related_to_json, derived_from_json, contradicts_json, supports_json, importance_score, confidence_score, "
    "quality_score, ttl, lifecycle, previous_version, accessed_at, expires_at, archived_at, deleted_at, "
    "needs_review, is_archived, is_deleted";

// The key (tenant, id) lets two tenants hold the same id as separate records. IF NOT EXISTS makes
// the statement harmless on a file that already has the table.
const char* const kCreateRecordsSql =
    "CREATE TABLE IF NOT EXISTS memory_records (\n"
    "    id TEXT NOT NULL,\n"
    "    content TEXT NOT NULL,\n"
    "    memory_type TEXT NOT NULL,\n"
    "    tenant TEXT NOT NULL DEFAULT 'default',\n"
    "    version INTEGER NOT NULL DEFAULT 1,\n"
    "    metadata_json TEXT NOT NULL DEFAULT '{}',\n"
    "    created_at TIMESTAMP NOT NULL,\n"
    "    updated_at TIMESTAMP NOT NULL,\n"
    "    category TEXT DEFAULT '',\n"
    "    tags_json TEXT DEFAULT '[]',\n"
    "    user_id TEXT DEFAULT '',\n"
    "    session_id TEXT,\n"
    "    source_id TEXT DEFAULT '',\n"
    "    source_type TEXT DEFAULT '',\n"
    "    source_reliability REAL DEFAULT 0.5,\n"
    "    is_confirmed BOOLEAN DEFAULT FALSE,\n"
    "    is_disputed BOOLEAN DEFAULT FALSE,\n"
    "    related_to_json TEXT DEFAULT '[]',\n"
    "    derived_from_json TEXT DEFAULT '[]',\n"
    "    contradicts_json TEXT DEFAULT '[]',\n"
    "    supports_json TEXT DEFAULT '[]',\n"
    "    importance_score REAL DEFAULT 0.0,\n"
    "    confidence_score REAL DEFAULT 0.0,\n"
    "    quality_score REAL DEFAULT 0.0,\n"
    "    embedding_json TEXT,\n"
    "    ttl INTEGER,\n"
    "    lifecycle TEXT DEFAULT 'created',\n"
    "    previous_version TEXT,\n"
    "    accessed_at TIMESTAMP,\n"
    "    expires_at TIMESTAMP,\n"
    "    archived_at TIMESTAMP,\n"
    "    deleted_at TIMESTAMP,\n"
    "    needs_review BOOLEAN DEFAULT FALSE,\n"
    "    is_archived BOOLEAN DEFAULT FALSE,\n"
    "    is_deleted BOOLEAN DEFAULT FALSE,\n"
    "    PRIMARY KEY (tenant, id)\n"
    ")";

namespace internal {

namespace {

// Version 1: the three tables and five indexes, the records keyed by (tenant, id); a table keyed
// by id alone (the earlier layout) is copied over into the new one.
void CreateTables(Connection& c) {
  // A missing table gives no rows here, so a new file is not taken for the earlier layout. In
  // table_info, pk is 0 for a column outside the primary key and otherwise its position counted
  // from 1: with PRIMARY KEY (tenant, id), tenant has 1 and id has 2.
  Rows info = c.Query("PRAGMA table_info(memory_records)");
  bool legacy = !info.rows.empty();
  int name_col = info.Index("name"), pk_col = info.Index("pk");
  for (const auto& row : info.rows) {
    const std::string* name = TextOf(row[name_col]);
    const int64_t* pk = std::get_if<int64_t>(&row[pk_col]);
    if (name != nullptr && *name == "tenant" && pk != nullptr && *pk != 0) legacy = false;
  }
  if (legacy) {
    std::string cols = ColumnList();
    // The rename frees the table's name for the new layout. The copy then names its columns on
    // both sides, so the old table's column order does not matter.
    c.Execute("ALTER TABLE memory_records RENAME TO memory_records_legacy");
    c.Execute(kCreateRecordsSql);
    c.Execute("INSERT INTO memory_records (" + cols + ") SELECT " + cols + " FROM memory_records_legacy");
    c.Execute("DROP TABLE memory_records_legacy");
  }
  c.Execute(kCreateRecordsSql);
  // The indexes come after the legacy table is dropped. A renamed table keeps its indexes under
  // their old names, so IF NOT EXISTS would skip them while it stood, and the drop would then take
  // them away.
  c.Execute("CREATE INDEX IF NOT EXISTS idx_tenant ON memory_records(tenant)");
  c.Execute("CREATE INDEX IF NOT EXISTS idx_tenant_user ON memory_records(tenant, user_id)");
  c.Execute("CREATE INDEX IF NOT EXISTS idx_memory_type ON memory_records(memory_type)");
  c.Execute("CREATE INDEX IF NOT EXISTS idx_created_at ON memory_records(created_at)");
  c.Execute(
      "CREATE TABLE IF NOT EXISTS memory_feedback (id TEXT PRIMARY KEY, result_id TEXT NOT NULL, tenant TEXT NOT "
      "NULL DEFAULT 'default', user_id TEXT DEFAULT '', type TEXT NOT NULL, comment TEXT DEFAULT '', created_at "
      "TIMESTAMP NOT NULL, metadata_json TEXT NOT NULL DEFAULT '{}')");
  c.Execute("CREATE INDEX IF NOT EXISTS idx_feedback_tenant_result ON memory_feedback(tenant, result_id)");
  // With the tenant as primary key there is at most one policy per tenant.
  c.Execute(
      "CREATE TABLE IF NOT EXISTS memory_scoring_policy (tenant TEXT PRIMARY KEY, weights_json TEXT NOT NULL, "
      "updated_at TIMESTAMP NOT NULL)");
}

// Version 2: the change log. Triggers stored in the file number every key any writer inserts,
// updates or deletes (the newest number per key; numbers never repeat), so that a cache can read
// back just the keys changed since the number it reflects, by the log's primary key.
void CreateChangeLog(Connection& c) {
  // AUTOINCREMENT keeps SQLite from reusing a number. UNIQUE (tenant, id) makes the triggers'
  // INSERT OR REPLACE drop a key's older entry: writes to A, B and then A again get 1, 2 and 3,
  // and leave B with 2 and A with 3.
  c.Execute(
      "CREATE TABLE IF NOT EXISTS memory_record_changes (seq INTEGER PRIMARY KEY AUTOINCREMENT, tenant TEXT NOT "
      "NULL, id TEXT NOT NULL, UNIQUE (tenant, id))");
  c.Execute(
      "CREATE TRIGGER IF NOT EXISTS memory_records_changed_insert AFTER INSERT ON memory_records BEGIN "
      "INSERT OR REPLACE INTO memory_record_changes (tenant, id) VALUES (NEW.tenant, NEW.id); END");
  // An update that changes the key must report the old key as gone and the new one as present.
  // When the key stays the same, the second insert replaces the first and one entry remains.
  c.Execute(
      "CREATE TRIGGER IF NOT EXISTS memory_records_changed_update AFTER UPDATE ON memory_records BEGIN "
      "INSERT OR REPLACE INTO memory_record_changes (tenant, id) VALUES (OLD.tenant, OLD.id); "
      "INSERT OR REPLACE INTO memory_record_changes (tenant, id) VALUES (NEW.tenant, NEW.id); END");
  // The log entry outlives the record, which is how a reader of the log learns that a key it holds
  // no longer has a row.
  c.Execute(
      "CREATE TRIGGER IF NOT EXISTS memory_records_changed_delete AFTER DELETE ON memory_records BEGIN "
      "INSERT OR REPLACE INTO memory_record_changes (tenant, id) VALUES (OLD.tenant, OLD.id); END");
}

}  // namespace

void MigrateMemorySchema(Connection& c) {
  // The step numbers give the order: the change log's triggers are attached to memory_records, so
  // that table must exist first.
  static const std::vector<qo::sqlite::Migration> kSteps = {{1, CreateTables}, {2, CreateChangeLog}};
  qo::sqlite::Migrate(c, "memory", kSteps);
}

}  // namespace internal

MemoryStore::MemoryStore(std::string path, std::optional<int64_t> max_cached_vectors)
    : db_(std::move(path)), max_cached_(max_cached_vectors) {
  InitDb();
}

MemoryStore::~MemoryStore() = default;

// The mutex is held for the whole migration, so that no other user of the lock sees the connection
// between two steps.
void MemoryStore::InitDb() {
  std::lock_guard<std::mutex> lock(db_.mutex());
  internal::MigrateMemorySchema(Conn());
}

// The caches go with the connection because a data version can be compared only with others read
// on the same connection.
void MemoryStore::Close() {
  db_.Close();
  Invalidate();
  DropLexicon();
}

void MemoryStore::Invalidate() {
  cache_.reset();
  // Positions in the vector cache are remembered elsewhere together with this number. Raising it
  // makes those remembered positions count as out of date.
  ++vector_epoch_;
}

void MemoryStore::DropLexicon() { lexicon_.reset(); }

std::size_t MemoryStore::CacheSize() const { return cache_ ? cache_->size() : 0; }

std::optional<int64_t> MemoryStore::CacheDataVersion() const {
  if (!cache_) return std::nullopt;
  return cache_->data_version;
}

// Reading the count also resets it to 0, so a malformed embedding is reported by one call and not
// again by the next.
int64_t MemoryStore::TakeMalformed() { return std::exchange(malformed_, 0); }

// sqlite_sequence keeps a table's highest AUTOINCREMENT number even after the row that had it is
// replaced. Before the first logged change there is no integer to read, and the result is 0.
int64_t MemoryStore::LastChange() {
  Value v = Conn().Scalar("SELECT seq FROM sqlite_sequence WHERE name = 'memory_record_changes'");
  const int64_t* n = std::get_if<int64_t>(&v);
  return n != nullptr ? *n : 0;
}

// While a snapshot version is set it answers in place of the connection.
int64_t MemoryStore::CurrentVersion() { return snapshot_version_ ? *snapshot_version_ : Conn().DataVersion(); }

// Holding neither cache counts as not current; with one held, the absent one does not matter. The
// version is read once so that both are judged against the same number.
bool MemoryStore::CachesCurrent() {
  if (!cache_ && !lexicon_) return false;
  const int64_t version = Conn().DataVersion();
  return (!cache_ || cache_->data_version == version) && (!lexicon_ || lexicon_->data_version == version);
}

}  // namespace qo::memstore
