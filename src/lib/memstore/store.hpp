// The SQLite memory store's engine, on the SQLite layer (lib/sqlite): the memory tables and their
// numbered migrations (the layout keyed by id alone, then the change log), record reads and writes,
// filtered scans, counting and maintenance, feedback and scoring-policy rows, and the in-process
// vector cache with exhaustive cosine search.
//
// The change log (memory_record_changes, filled by triggers on memory_records for every writer of
// the file) numbers each changed key; the vector and lexical caches remember the number they
// reflect, so that after another connection's commit they read back only the keys changed since.
//
// Sources by concern: schema.cpp (tables, migrations, opening), values.cpp (times, expiry,
// embedding texts), records.cpp (reads, writes, scans, maintenance, feedback, policies),
// vector_cache.cpp (the vector cache and vector search), ranking.cpp (the blended ranking),
// blend.cpp (the lexical cache and its scoring kernels).
//
// Values cross this interface as plain SQLite values; the caller computes the column values of a
// record (JSON and ISO 8601 texts included) and turns fetched rows back into records. Expiry is
// judged here from the `created_at` text and `ttl` of a row: a time without offset is local time,
// aged on the local wall clock; a time with an offset is that instant (ExpiryNow).
//
// Concurrency: every method except the constructor REQUIRES mutex() held by the caller; the store
// itself takes no lock (the caller runs one locked call at a time on a worker thread). No Python.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/memory/scoring.hpp"
#include "lib/memstore/rows.hpp"

namespace qo::memstore {

class Lexicon;
struct LexicalQuery;
struct BlendScratch;
struct SearchScratch;

// The record columns of memory_records in table order (35; the 25th is embedding_json).
extern const char* const kRecordColumns[35];
// Every record column but embedding_json, joined by ", ".
extern const char* const kLexicalScanColumns;
extern const char* const kCreateRecordsSql;
constexpr int kRepairBatch = 500;

using Embedding = std::vector<double>;

// Rows read for records, with the embeddings the vector cache held for them (copies taken under
// the store's lock).
struct Fetched {
  Rows rows;
  bool embedding_col = true;  // the rows carry embedding_json
  std::vector<std::optional<Embedding>> cached;  // per row: the cached vector, when the cache holds its key
};

// One record's row as written: the 35 column values in table order, and what the vector cache keeps.
struct RecordRow {
  std::vector<Value> values;         // 35 values
  std::optional<Embedding> embedding;  // the embedding, absent when none or empty
};

struct ScanArgs {
  std::optional<std::string> tenant, user;
  std::vector<std::string> types;
  std::optional<std::string> after, before, cutoff;  // ISO 8601 bounds compared as text
  std::optional<int64_t> limit;                      // counts live records
};

struct SearchArgs {
  Embedding query;
  std::optional<std::string> tenant, user;
  int64_t limit = 10;
  std::optional<double> threshold;
};

struct SearchOutcome {
  Fetched records;                     // best first, at most limit
  bool mismatch = false;               // no comparable vector, some of other widths
  std::vector<int64_t> stored_widths;  // ascending, when mismatch
  int64_t skipped = 0;
};

// A blended search: the records find would read (scan's filters), each scored
// (1 - semantic_weight) x composite keyword score + semantic_weight x cosine, best first (equal
// scores in find's order: created_at descending, tenant, id), cut to k.
struct BlendArgs {
  ScanArgs scan;  // limit unused
  // Set when the semantic search runs first: its tenant and owner; it builds the vector cache and
  // refuses a query whose width no stored vector of theirs has (while some have another).
  bool search = false;
  std::optional<std::string> search_tenant, search_user;
  Embedding query;  // the query vector; empty when it has none
  const LexicalQuery* lexical = nullptr;
  double semantic_weight = 0.5;
  std::size_t k = 10;
  // Rank fusion instead of the linear blend: each record scores the sum of 1 / (rrf_k + rank) over
  // its keyword rank (records with entity, concept or keyword evidence, by composite score) and its
  // semantic rank: its place in the semantic search's answer (search_limit records of the best
  // cosine at or above search_threshold, equal ones by tenant, then id) when the search runs, else
  // among every record with a vector by cosine. Equal scores keep find's order in every ranking.
  bool fusion = false;
  double rrf_k = 60.0;
  // The composite score alone (no vectors read), equal scores by created_at as a local time
  // ascending, then find's order.
  bool keyword_only = false;
  int64_t search_limit = 10;
  std::optional<double> search_threshold;
};

struct BlendHit {
  double entity = 0.0, concept_ = 0.0, keyword = 0.0, recency = 0.0;
  double composite = 0.0;  // the composite keyword score
  double cosine = 0.0;
  double total = 0.0;
  double keyword_rank = 0.0, semantic_rank = 0.0;  // fusion: 0 when not ranked
  double boost = 1.0;                              // the type's retrieval boost
};

struct BlendOutcome {
  enum Status { kServed, kDeclined, kMismatch } status = kDeclined;
  const char* declined = "";           // why the generic path must answer (for debugging)
  Fetched records;                     // kServed: the hits' rows (lexical columns, cached vectors)
  std::vector<BlendHit> hits;          // kServed: their scores, best first
  std::vector<int64_t> stored_widths;  // kMismatch: as SearchOutcome
  int64_t skipped = 0;
};

// One search of a batch: its outcome, or the error that ended it.
struct SearchResult {
  SearchOutcome outcome;
  std::exception_ptr error;
};

enum class DeleteResult { kDeleted, kMissing, kAmbiguous };

// The clock expiry is judged by, read once: the instant (seconds since the epoch) and the local
// wall-clock time (its fields counted as seconds since the epoch, as though they were UTC). A
// created_at without offset is aged on the wall clock, as MemoryRecord.is_expired subtracts two
// naive local times (across a change of offset too); one with an offset is aged as the instant it is.
struct ExpiryNow {
  double instant = 0.0;
  double wall = 0.0;
};
ExpiryNow ExpiryClock();
// A created_at text on that clock: its seconds, and whether they are wall-clock seconds (no
// offset); false when the text is no date-time.
bool ExpirySeconds(std::string_view text, double* seconds, bool* wall);

// True when the row is past its time to live at `now`. A row whose created_at is no date-time is
// not expired here: the reads keep it, so that the record reader names it, and delete_expired
// leaves it stored.
bool Expired(const Value& created_at, const Value& ttl, const ExpiryNow& now);
// True when count takes the row as live at `now`: it has no ttl, or its age is at most the ttl.
// A row with a ttl whose created_at is no date-time has no age and is not counted.
bool CountedLive(const Value& created_at, const Value& ttl, const ExpiryNow& now);
double NowSeconds();
// The local wall-clock time as ISO 8601 text without offset (microseconds only when non-zero).
std::string LocalNowIso();
// Parses a JSON array of numbers (also "NaN", "Infinity", "-Infinity"). Sets `ok` false when the
// text is not such an array; "null" gives an empty vector.
Embedding ParseEmbedding(std::string_view text, bool* ok);

class MemoryStore {
 public:
  // Opens the connection and creates or migrates the tables. Throws SqliteError.
  // REQUIRES: max_cached_vectors is absent or >= 0.
  MemoryStore(std::string path, std::optional<int64_t> max_cached_vectors);
  ~MemoryStore();

  std::mutex& mutex() { return db_.mutex(); }
  const std::string& path() const { return db_.path(); }
  std::optional<int64_t> max_cached_vectors() const { return max_cached_; }

  Connection& Conn() { return db_.Conn(); }  // opens again after Close (without setting up the tables)
  bool IsOpen() const { return db_.IsOpen(); }
  void Close();

  // Writes the row and commits. Returns false when the cache update after the commit failed (the
  // cache is then dropped, and rebuilt by the next search); the row stays written.
  bool Put(const RecordRow& row, std::string* cache_error);
  Fetched Get(const std::string& id, const std::optional<std::string>& tenant);  // expired rows left out
  // Get without waiting, for a caller that must not block (an event loop thread): takes the
  // store's lock itself and answers nullopt when that lock is held, the connection is closed, or
  // the read would wait for another connection's lock. The one method that does not REQUIRE
  // mutex() held (it must not be).
  std::optional<Fetched> TryGet(const std::string& id, const std::optional<std::string>& tenant);
  Fetched GetBatch(const std::vector<std::string>& ids);
  // Without a tenant, an id held by more than one tenant is not deleted (kAmbiguous).
  DeleteResult Delete(const std::string& id, const std::optional<std::string>& tenant, int64_t* holders);
  Fetched Scan(const ScanArgs& args);
  int64_t Count(const std::optional<std::string>& tenant);
  Fetched Entries(const std::optional<std::string>& tenant);
  int64_t Clear(const std::optional<std::string>& tenant);
  int64_t DeleteExpired(const std::optional<std::string>& tenant);
  Fetched RelationshipEntries(const std::optional<std::string>& tenant);
  std::vector<std::string> Tenants();

  void PutFeedback(const std::vector<Value>& values);  // the 8 columns in order
  Rows ListFeedback(const std::string& tenant, const std::optional<std::string>& result_id, int64_t limit,
                    const std::optional<std::string>& user);
  void PutPolicy(const std::string& tenant, const std::string& weights_json);
  std::optional<std::string> GetPolicy(const std::string& tenant);

  SearchOutcome Search(const SearchArgs& args);
  // Several searches, each answered as Search answers it (with its own error, if any): those of one
  // width and the same tenant and owner filters share each pass over the cached vectors, so that a
  // batch reads them from memory once. The rows are read for one search after another.
  std::vector<SearchResult> SearchMany(std::span<const SearchArgs> args);
  // Search without waiting, as TryGet, and only over a built, current vector cache of at most
  // `max_values` cached values (a small search costs less than a worker hand-off); nullopt otherwise.
  std::optional<SearchOutcome> TrySearch(const SearchArgs& args, std::size_t max_values);
  // The blended ranking over the vector cache and the lexical cache, or kDeclined when a record or
  // the store's state needs the generic path (the caches are then left as they are).
  BlendOutcome Blend(const BlendArgs& args);
  // Blend without waiting, as TryGet, and only when both caches are built and current for the
  // query's tenants (no repair or load to run) and the ranking is small: at most `max_entries`
  // records to score and `max_values` cached vector values to screen (it costs less than a worker
  // hand-off); nullopt otherwise.
  std::optional<BlendOutcome> TryBlend(const BlendArgs& args, std::size_t max_entries, std::size_t max_values);
  // Lexical cache state, for tests.
  bool LexiconBuilt() const { return lexicon_ != nullptr; }
  // Blended searches this store answered itself.
  int64_t blends_served() const { return blends_served_; }

  // Drops the vector cache; the next search builds it again from the table.
  void DropCache() { Invalidate(); }
  // Vector cache state, for tests and the module's private properties.
  bool CacheBuilt() const { return cache_ != nullptr; }
  std::size_t CacheSize() const;
  std::optional<int64_t> CacheDataVersion() const;
  // Rows whose embedding_json could not be read since the last call (skipped by the cache and the
  // search); the caller logs them.
  int64_t TakeMalformed();
  int64_t repairs() const { return repairs_; }
  // Rows read back by cache repairs since the store was opened (for tests).
  int64_t repaired_rows() const { return repaired_rows_; }

 private:
  class VectorCache;
  class Ranker;
  class VectorSearch;
  class ReadSnapshot;
  void InitDb();
  template <class Fn, class Ready>
  auto WithoutWaiting(Ready ready, Fn fn) -> std::optional<decltype(fn())>;
  VectorCache* Vectors();  // the cache, built unless over the cap (null: stream)
  VectorCache* Fresh();    // the cache brought up to date, or null when not built
  bool TooManyToCache();
  void Repair(int64_t data_version);
  // Brings both caches up to `data_version` with one read of the changed rows, when both are behind
  // from the same change number; false (nothing done) otherwise.
  bool RepairTogether(int64_t data_version);
  // The change log's last number, or 0.
  int64_t LastChange();
  // The file's data_version: the one read at the start of the ReadSnapshot in force, else read now.
  int64_t CurrentVersion();
  // REQUIRES: a write transaction open, before the write. Whether the caches are up to date with
  // every other connection's commit (so that the write's own change number can be taken as theirs).
  bool CachesCurrent();
  // After the commit of a write whose caches were current (`advance` its change number, else -1):
  // the caches reflect the log up to that number.
  void TakeOwnChange(int64_t advance);
  void RepairLexicon(int64_t data_version);

  void Invalidate();
  void DropLexicon();
  Lexicon* FreshLexicon(const std::optional<std::string>& tenant);  // loaded for the tenant (all: nullopt)
  void LexiconPut(const std::string& tenant, const std::string& id);
  // Adds or replaces the entry of one row read with kLexColumns, when its tenant is held.
  void LexiconPutRow(const std::string& tenant, const std::vector<Value>& row);
  void AttachCached(Fetched& f, VectorCache* cache);
  Fetched Select(const std::string& sql, const std::vector<Value>& params, bool lexical, VectorCache* cache);

  qo::sqlite::Database db_;
  std::optional<int64_t> max_cached_;
  std::unique_ptr<VectorCache> cache_;
  std::unique_ptr<Lexicon> lexicon_;
  std::unique_ptr<BlendScratch> scratch_;
  std::unique_ptr<SearchScratch> search_scratch_;
  // Changes whenever the vector cache as a whole is built or dropped: slot numbers looked up under
  // one epoch hold for that epoch, except for the keys the cache lists for relinking (TakeRelinks),
  // whose lexical entries are looked up again before the next ranking.
  uint64_t vector_epoch_ = 1;
  std::optional<int64_t> snapshot_version_;  // set while a ReadSnapshot holds
  int64_t blends_served_ = 0;
  int64_t malformed_ = 0;
  int64_t repairs_ = 0;
  int64_t repaired_rows_ = 0;
};

}  // namespace qo::memstore
