// The incremental-index records of the knowledge base in SQLite: for each namespace, the record map
// (chunk key -> content hash) of the last successful ingest, in the table knowledge_index_records.
//
// The table is a persistent format read by later runs: (namespace TEXT, key TEXT, hash TEXT,
// PRIMARY KEY (namespace, key)), nothing else of this store in the file. Texts are bound with their
// length, so a NUL inside a namespace (the scoped keys of named tenants) is part of it.
//
// Concurrency: a RecordStore is safe from any thread: every operation runs under the database's lock
// (qo::sqlite::Database::Run). Operations block on SQLite; callers run them on worker threads.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/sqlite/sqlite.hpp"

namespace qo::knowledge {

// An insertion-ordered record map.
using RecordMap = std::vector<std::pair<std::string, std::string>>;

class RecordStore {
 public:
  // Opens the database at `path` (":memory:" for a private one) and creates the table when missing;
  // an existing table is used with its rows. Throws qo::sqlite::Error.
  explicit RecordStore(const std::string& path);

  const std::string& path() const { return db_.path(); }

  // The namespace's records in the order the database returns them; empty when it has none.
  RecordMap ListKeys(const std::string& ns);
  // Replaces the namespace's records with `records` in one transaction: another connection sees the
  // old map or the new one, and a failure leaves the old one.
  void SetKeys(const std::string& ns, const RecordMap& records);
  void DeleteNamespace(const std::string& ns);

 private:
  qo::sqlite::Database db_;
};

}  // namespace qo::knowledge
