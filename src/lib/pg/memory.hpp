// The PostgreSQL memory store's engine, free of Python: the schema of memory_records,
// memory_feedback and memory_scoring_policy (set up once per pool, with the primary-key migration and
// the optional pgvector column), and every statement the store sends. Callers hand values over as
// text parameters in PostgreSQL's input forms and get rows back as texts with their type ids; every
// caller value travels as a numbered parameter, and only placeholder numbers and integer limits the
// engine writes itself reach a statement's text.
//
// Concurrency: a Store may be shared by any number of threads; each call borrows one connection of
// the pool for its duration. Calls block: run them off the event loop. The first call of any
// operation sets the schema up (once per pool; overlapping first calls wait for it).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/pg/client.hpp"

namespace qo::pg::memory {

// The set-up could not create the pgvector extension: `what()` says so and how to go on, quoting the
// server's text; `cause()` is the server's error.
class ExtensionFailure : public StepFailure {
 public:
  explicit ExtensionFailure(const pg::Error& cause);
};

// The columns of memory_records, in table order: the order of a record row's parameters.
const std::vector<std::string>& RecordColumns();

// Whether the record column at `index` is JSONB (its parameter is JSON text).
bool IsJsonColumn(std::size_t index);

struct Schema {
  bool pgvector = false;
  long long vector_size = 768;
};

// The filters of a record listing; each value in PostgreSQL's input form.
struct QueryFilter {
  std::optional<std::string> tenant;
  std::vector<std::string> types;  // memory type value texts; empty: every type
  Param after;                     // created_at >= after
  Param before;                    // created_at <= before
  Param cutoff;                    // created_at >= cutoff (the age condition)
  std::optional<std::string> limit;  // decimal digits, a leading minus sign when negative
};

// The bounds of a nearest-neighbour search.
struct SearchFilter {
  std::string vector;  // pgvector text form, such as [0.5,1]
  std::optional<std::string> tenant;
  Param score_threshold;  // least cosine similarity
  Param limit;
};

class Store {
 public:
  Store(std::shared_ptr<Pool> pool, Schema schema) : pool_(std::move(pool)), schema_(schema) {}

  const std::shared_ptr<Pool>& pool() const { return pool_; }

  // Sets the schema up once for the pool (a no-op after the first success).
  void EnsureReady();
  // Runs the whole set-up again on one connection; changes nothing on a complete schema.
  void EnsureTable();

  // Upserts one row by (tenant, id); `row` holds one parameter per RecordColumns() entry. With a
  // vector (set or NULL) the pgvector column is written in the same transaction.
  void Put(const Params& row, const std::optional<Param>& vector);

  // The rows of `id`: of one tenant, or (no tenant) of at most two tenants.
  Result Get(const Param& id, const std::optional<std::string>& tenant);
  // The rows of every tenant whose id is listed.
  Result GetBatch(const std::vector<std::string>& ids);
  // With a tenant: true when its row was removed.
  bool DeleteIn(const Param& id, const std::string& tenant);
  // Without a tenant: the row goes only when exactly one tenant holds the id; (holders, removed).
  std::pair<long long, long long> DeleteAnywhere(const Param& id);

  // The rows passing every filter, newest first.
  Result Query(const QueryFilter& filter);
  // The rows with a vector nearest to `filter.vector` by cosine distance.
  Result Search(const SearchFilter& filter);

  // The rows of the tenant (or of all) that have not expired by `now` (a local date-time without
  // zone): ttl unset, or created_at + ttl seconds not before `now`.
  long long CountLive(const std::optional<std::string>& tenant, const std::string& now);
  Result Entries(const std::optional<std::string>& tenant);
  std::vector<Param> Tenants();
  // The number of rows removed.
  long long Clear(const std::optional<std::string>& tenant);
  long long DeleteExpired(const std::optional<std::string>& tenant, const std::string& now);

  // `row`: id, result_id, tenant, user_id, type, comment, created_at, metadata_json.
  void PutFeedback(const Params& row);
  Result ListFeedback(const Param& tenant, const std::optional<std::string>& result_id,
                      const std::optional<std::string>& user, const Param& limit);
  void PutScoringPolicy(const Param& tenant, const Param& weights_json, const Param& updated_at);
  std::optional<std::string> GetScoringPolicy(const Param& tenant);

 private:
  Result Run(const std::string& sql, const Params& params);

  std::shared_ptr<Pool> pool_;
  Schema schema_;
};

// The text array literal of `items` ({"a","b\"c"}), for an = ANY($n::text[]) parameter.
std::string TextArray(const std::vector<std::string>& items);

// The number of rows a "DELETE n" command tag names.
long long DeletedCount(const std::string& status);

}  // namespace qo::pg::memory
