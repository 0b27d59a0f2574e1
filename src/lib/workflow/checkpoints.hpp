// The workflow checkpoints in SQLite: one row per saved state of a run, in the table
// workflow_checkpoints (checkpoint_id TEXT PRIMARY KEY, workflow_id TEXT NOT NULL, state_json TEXT
// NOT NULL, created_at REAL NOT NULL) with an index on workflow_id. The table is a persistent format
// that later runs and other programs read; the state is opaque JSON text here. Both orders of the
// store (the latest checkpoint, the list oldest first) follow SQLite's rowid, never created_at.
//
// Concurrency: a CheckpointStore is safe from any thread: every operation runs under the
// database's lock (qo::sqlite::Database::Run). Operations block on SQLite; callers run them on
// worker threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/sqlite/sqlite.hpp"

namespace qo::workflow {

// "cp_" followed by the first 8 hexadecimal digits of a fresh random version-4 UUID (11 characters).
std::string NewCheckpointId();

class CheckpointStore {
 public:
  // Opens the database at `path` (":memory:" for a private one) and creates the table and its index
  // when missing; existing ones are used as found. Throws qo::sqlite::Error.
  explicit CheckpointStore(const std::string& path);

  const std::string& path() const { return db_.path(); }

  // Inserts one row (a new id, the workflow id, the text, the wall-clock time) and commits; the id.
  std::string Save(const std::string& workflow_id, const std::string& state_json);
  // The state text of the checkpoint, or nullopt when no row has that id.
  std::optional<std::string> Load(const std::string& checkpoint_id);
  // The state text of the workflow's most recently saved checkpoint, or nullopt.
  std::optional<std::string> LoadLatest(const std::string& workflow_id);
  // Deletes the workflow's rows and commits; how many there were.
  int64_t Delete(const std::string& workflow_id);
  // The workflow's checkpoint ids, oldest first.
  std::vector<std::string> List(const std::string& workflow_id);
  // Closes the connection; the next operation opens a new one (the schema is not created again).
  void Close();

 private:
  qo::sqlite::Database db_;
};

}  // namespace qo::workflow
