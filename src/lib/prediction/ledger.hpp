// The prediction ledger's SQLite engine: the tables `predictions` and `prediction_evidence` of one
// database file, partitioned by namespace, with the statements the SQLite prediction store runs.
// Rows are plain column values in the records' field order; encoding records into them and
// rebuilding records from them is the caller's.
//
// Writes run in one immediate transaction each, so the existence test, the abandonment test, the
// operation-id replay and the sequence allocation of an append are one atomic step with its insert,
// also against other connections to the same file.
//
// Concurrency: every method may be called from any thread; each runs under the database's one lock
// (lib/sqlite Database). The callbacks of Append and Abandon run inside the transaction, under that
// lock, on the calling thread; an exception they throw rolls the transaction back and propagates.
// Nothing here touches Python.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/sqlite/sqlite.hpp"

namespace qo::prediction {

using Row = std::vector<qo::sqlite::Value>;

// The fields of a prediction and of an evidence row, in their records' declaration order: the
// columns Get / List answer and Put writes, and the columns Evidence answers.
extern const std::vector<std::string> kPredictionFields;  // 17
extern const std::vector<std::string> kEvidenceFields;    // 11

// The schema statements, exactly as the ledger file carries them.
extern const char* const kCreatePredictions;
extern const char* const kCreateEvidence;
extern const char* const kIndexEvidenceByPrediction;

// What opening found: both tables' column names, and whether the main database is backed by a file.
struct SchemaInfo {
  std::vector<std::string> prediction_columns;
  std::vector<std::string> evidence_columns;
  bool durable = false;
};

// Which predictions a listing selects by the stored abandonment mark.
enum class Filter { kAll, kAbandoned, kOpen };

struct AppendResult {
  enum class Kind { kWritten, kReplayed, kNotFound, kAbandoned };
  Kind kind = Kind::kNotFound;
  int64_t seq = 0;
};

class Ledger {
 public:
  // Does not open the database.
  explicit Ledger(std::string path);

  const std::string& path() const { return db_.path(); }

  // Opens the connection, creates the tables and the index where missing and reads the columns.
  // Throws qo::sqlite::Error.
  SchemaInfo Open();
  // Closes the connection; a later call opens it again (without creating anything).
  void Close();

  // INSERT OR REPLACE of one prediction (`fields`: kPredictionFields order) under `ns`.
  void Put(const std::string& ns, const Row& fields);
  // The prediction row (kPredictionFields order) filed under (ns, id), or nothing.
  std::optional<Row> Get(const std::string& ns, const std::string& id);
  // The namespace's prediction rows selected by `filter`, in the database's order.
  std::vector<Row> List(const std::string& ns, Filter filter);
  // The evidence rows (kEvidenceFields order) of one prediction, ascending seq.
  std::vector<Row> Evidence(const std::string& ns, const std::string& id);
  // The namespaces holding at least one prediction, ascending by code point.
  std::vector<std::string> Namespaces();

  // In one immediate transaction: finds the prediction (kNotFound), calls check(row) (which may
  // throw), refuses an abandoned one (kAbandoned), answers the seq already carrying
  // `operation_id` on that prediction (kReplayed), else inserts `fields` (kEvidenceFields order;
  // its seq is replaced) numbered one above the namespace's highest seq (kWritten).
  AppendResult Append(const std::string& ns, const std::string& id, const Row& fields,
                      const std::function<void(const Row&)>& check);

  // In one immediate transaction: finds the prediction (false when there is none), calls
  // decide(row, evidence rows) for the reason to write (it throws to refuse) and writes it.
  bool Abandon(const std::string& ns, const std::string& id,
               const std::function<std::string(const Row&, const std::vector<Row>&)>& decide);

 private:
  qo::sqlite::Database db_;
};

}  // namespace qo::prediction
