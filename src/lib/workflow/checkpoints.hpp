// The workflow checkpoints in SQLite: one row per saved state of a run, in the table
// workflow_checkpoints (checkpoint_id TEXT PRIMARY KEY, workflow_id TEXT NOT NULL, state_json TEXT
// NOT NULL, created_at REAL NOT NULL, tenant_id TEXT) with indexes on workflow_id and on
// (tenant_id, workflow_id). The table is a persistent format that later runs and other programs
// read; the state is opaque JSON text here. Both orders of the store (the latest checkpoint, the
// list oldest first) follow SQLite's rowid, never created_at.
//
// Tenancy: a row keeps the tenant of the run that saved it; a row without one (NULL, as every row
// written before the column existed) is a system row. An operation that names a tenant reads and
// changes only that tenant's rows. One without a tenant is a system operation over every row, and a
// per-workflow one (latest, delete) whose workflow id has rows of more than one tenant does not
// pick among them: it reports the ambiguity and changes nothing.
//
// Concurrency: a CheckpointStore is safe from any thread: every operation runs under the
// database's lock (qo::sqlite::Database::Run). Operations block on SQLite; callers run them on
// worker threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/sqlite/sqlite.hpp"

namespace qo::workflow {

// "cp_" followed by the first 8 hexadecimal digits of a fresh random version-4 UUID (11 characters).
std::string NewCheckpointId();

// The tenant an operation acts for: nullopt for a system operation.
using Tenant = std::optional<std::string>;

// The outcome of a per-workflow operation without a tenant: `ambiguous` when the workflow id has
// rows of more than one tenant (nothing was read or changed then).
template <class T>
struct Scoped {
  bool ambiguous = false;
  T value{};
};

// What a conditional save (CheckpointStore::SaveIf) asks of the workflow's most recently saved
// checkpoint before it writes.
struct WhileLatestIs {
  // That checkpoint's id; nullopt: the workflow has none.
  std::optional<std::string> id;
};
// That checkpoint, if any, does not hold a completed run (state JSON an object whose "status" is
// "completed").
struct UnlessCompleted {};
using SaveCondition = std::variant<WhileLatestIs, UnlessCompleted>;

// What a conditional save did: `id`, the new checkpoint's id, when the condition held; else, of the
// workflow's most recently saved checkpoint the condition was asked of, `latest` (its id; nullopt:
// the workflow has none) and, for UnlessCompleted, `latest_state` (its state text: the completed
// run that kept the save out).
struct SaveIfOutcome {
  std::optional<std::string> id;
  std::optional<std::string> latest;
  std::optional<std::string> latest_state;
};

class CheckpointStore {
 public:
  // Opens the database at `path` (":memory:" for a private one) and brings the schema up to date
  // (the table and its indexes; a file of the first layout gains the tenant column, its rows
  // becoming system rows). Throws qo::sqlite::Error.
  explicit CheckpointStore(const std::string& path);

  const std::string& path() const { return db_.path(); }

  // Inserts one row (a new id, the workflow id, the text, the wall-clock time, the tenant) and
  // commits; the id. An id already in the table is drawn again (ids are 32 random bits, so a store
  // that keeps tens of thousands of checkpoints meets one now and then).
  std::string Save(const std::string& workflow_id, const std::string& state_json, const Tenant& tenant);
  // Save, but only while `condition` holds of the workflow's most recently saved checkpoint (of the
  // tenant; of any for a system save): the check and the insert are one immediate transaction, so
  // no writer on another connection or in another process comes between them. Nothing is written
  // when the condition does not hold; the outcome then names the checkpoint it was asked of.
  SaveIfOutcome SaveIf(const std::string& workflow_id, const std::string& state_json,
                                    const Tenant& tenant, const SaveCondition& condition);
  // The state text of the checkpoint, or nullopt when no row (of the tenant) has that id.
  std::optional<std::string> Load(const std::string& checkpoint_id, const Tenant& tenant);
  // The state text of the workflow's most recently saved checkpoint (of the tenant), or nullopt.
  Scoped<std::optional<std::string>> LoadLatest(const std::string& workflow_id, const Tenant& tenant);
  // Deletes the workflow's rows (of the tenant) and commits; how many there were.
  Scoped<int64_t> Delete(const std::string& workflow_id, const Tenant& tenant);
  // The workflow's checkpoint ids (of the tenant), oldest first.
  std::vector<std::string> List(const std::string& workflow_id, const Tenant& tenant);
  // The last of List: the id of the workflow's most recently saved checkpoint (of the tenant; of
  // any for a system read), the one WhileLatestIs compares with; nullopt when it has none.
  std::optional<std::string> LatestId(const std::string& workflow_id, const Tenant& tenant);
  // Closes the connection; the next operation opens a new one (the schema is not created again).
  void Close();

  // Test seam: where new ids come from (NewCheckpointId until set).
  void SetIdSourceForTesting(std::function<std::string()> source) { draw_id_ = std::move(source); }

 private:
  qo::sqlite::Database db_;
  std::function<std::string()> draw_id_ = NewCheckpointId;
};

}  // namespace qo::workflow
