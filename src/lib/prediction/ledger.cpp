/*
 * Keeps predictions and their evidence in two SQLite tables, both keyed by namespace. The two
 * field lists generate the SQL, so one column order holds for the SELECT lists, the bound
 * parameters and the rows handed back. Open creates the schema and reports what it found; the
 * other operations, Close aside, run their statements through db_.Run. Put, Append and Abandon
 * also wrap them in an immediate transaction, so what Append and Abandon read stays true until
 * they write.
 */
#include "lib/prediction/ledger.hpp"

#include <algorithm>
#include <utility>

namespace qo::prediction {

// The order is a contract with code that uses positions: kAbandonedColumn is 16 because
// abandoned_reason comes last of 17. The table itself lists tenant before id, which does no harm
// as the statements name their columns.
const std::vector<std::string> kPredictionFields = {
    "id",         "tenant",     "question",   "hypothesis", "falsifier",       "assumptions",
    "basis",      "stated_confidence", "opens_at", "horizon_at", "created_at", "created_by",
    "origin",     "reference_class", "hypothesis_set", "prior_at_creation", "abandoned_reason"};
// Append relies on two positions here: seq at 0, which it overwrites, and operation_id at 9, which
// it reads. Moving either means changing those indexes too.
const std::vector<std::string> kEvidenceFields = {"seq",         "grade",    "observer",   "source_type",
                                                  "source_id",   "content",  "observed_at", "event_at",
                                                  "confidence",  "operation_id", "error_kind"};

const char* const kCreatePredictions =
    "CREATE TABLE IF NOT EXISTS predictions (\n"
    "namespace TEXT NOT NULL,\n"
    "tenant TEXT NOT NULL,\n"
    "id TEXT NOT NULL,\n"
    "question TEXT NOT NULL,\n"
    "hypothesis TEXT NOT NULL,\n"
    "falsifier TEXT NOT NULL,\n"
    "assumptions TEXT NOT NULL,\n"
    "basis TEXT NOT NULL,\n"
    "stated_confidence REAL,\n"
    "opens_at TEXT NOT NULL,\n"
    "horizon_at TEXT NOT NULL,\n"
    "created_at TEXT NOT NULL,\n"
    "created_by TEXT NOT NULL,\n"
    "origin TEXT NOT NULL,\n"
    "reference_class TEXT,\n"
    "hypothesis_set TEXT,\n"
    "prior_at_creation TEXT,\n"
    "abandoned_reason TEXT,\n"
    "PRIMARY KEY (namespace, id)\n"
    ")";
// The primary key makes seq unique across the whole namespace, not per prediction. The UNIQUE
// clause lets two predictions carry the same operation_id but stops one prediction from holding it
// twice.
const char* const kCreateEvidence =
    "CREATE TABLE IF NOT EXISTS prediction_evidence (\n"
    "namespace TEXT NOT NULL,\n"
    "prediction_id TEXT NOT NULL,\n"
    "seq INTEGER NOT NULL,\n"
    "grade TEXT NOT NULL,\n"
    "observer TEXT NOT NULL,\n"
    "source_type TEXT NOT NULL,\n"
    "source_id TEXT NOT NULL,\n"
    "content TEXT NOT NULL,\n"
    "observed_at TEXT NOT NULL,\n"
    "event_at TEXT NOT NULL,\n"
    "confidence REAL NOT NULL,\n"
    "operation_id TEXT NOT NULL,\n"
    "error_kind TEXT NOT NULL,\n"
    "PRIMARY KEY (namespace, seq),\n"
    "UNIQUE (namespace, prediction_id, operation_id)\n"
    ")";
// The column order matches SelectEvidence, which fixes namespace and prediction_id and then sorts
// by seq, so SQLite can read the rows already in order.
const char* const kIndexEvidenceByPrediction =
    "CREATE INDEX IF NOT EXISTS idx_prediction_evidence_row ON prediction_evidence(namespace, prediction_id, seq)";

namespace {

std::string Joined(const std::vector<std::string>& names, const char* sep) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += sep;
    out += names[i];
  }
  return out;
}

std::string Placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

// Ends in an open WHERE clause so that SelectOne and List can append further AND conditions.
const std::string& SelectPrediction() {
  static const std::string sql = "SELECT " + Joined(kPredictionFields, ", ") + " FROM predictions WHERE namespace = ?";
  return sql;
}

const std::string& SelectOne() {
  static const std::string sql = SelectPrediction() + " AND id = ?";
  return sql;
}

const std::string& InsertPrediction() {
  static const std::string sql = "INSERT OR REPLACE INTO predictions (namespace, " + Joined(kPredictionFields, ", ") +
                                 ") VALUES (" + Placeholders(kPredictionFields.size() + 1) + ")";
  return sql;
}

const std::string& InsertEvidence() {
  static const std::string sql = "INSERT INTO prediction_evidence (namespace, prediction_id, " +
                                 Joined(kEvidenceFields, ", ") + ") VALUES (" +
                                 Placeholders(kEvidenceFields.size() + 2) + ")";
  return sql;
}

const std::string& SelectEvidence() {
  static const std::string sql = "SELECT " + Joined(kEvidenceFields, ", ") +
                                 " FROM prediction_evidence WHERE namespace = ? AND prediction_id = ? ORDER BY seq";
  return sql;
}

constexpr const char* kFindOperation =
    "SELECT seq FROM prediction_evidence WHERE namespace = ? AND prediction_id = ? AND operation_id = ?";
// MAX over no rows is NULL, which COALESCE turns into 0, so a namespace's first evidence gets seq
// 1; with a highest seq of 7 the next is 8.
constexpr const char* kNextSeq =
    "SELECT COALESCE(MAX(seq), 0) + 1 AS next FROM prediction_evidence WHERE namespace = ?";
constexpr const char* kMarkAbandoned = "UPDATE predictions SET abandoned_reason = ? WHERE namespace = ? AND id = ?";

constexpr size_t kAbandonedColumn = 16;  // abandoned_reason in kPredictionFields

std::vector<std::string> Columns(qo::sqlite::Connection& c, const char* table) {
  qo::sqlite::Rows rows = c.Query(std::string("PRAGMA table_info(") + table + ")");
  int name = rows.Index("name");
  std::vector<std::string> out;
  for (const auto& row : rows.rows) {
    if (const std::string* text = qo::sqlite::TextOf(row[name])) out.push_back(*text);
  }
  return out;
}

std::optional<Row> FindRow(qo::sqlite::Connection& c, const std::string& ns, const std::string& id) {
  std::optional<Row> out;
  c.ForEach(SelectOne(), {ns, id}, [&](const Row& row) {
    if (!out) out = row;
  });
  return out;
}

std::vector<Row> EvidenceRows(qo::sqlite::Connection& c, const std::string& ns, const std::string& id) {
  std::vector<Row> out;
  c.ForEach(SelectEvidence(), {ns, id}, [&](const Row& row) { out.push_back(row); });
  return out;
}

}  // namespace

Ledger::Ledger(std::string path) : db_(std::move(path)) {}

SchemaInfo Ledger::Open() {
  return db_.Run([](qo::sqlite::Connection& c) {
    // IF NOT EXISTS leaves an existing table as it stands, even with other columns, which is why
    // the real columns are read back below.
    c.Execute(kCreatePredictions);
    c.Execute(kCreateEvidence);
    c.Execute(kIndexEvidenceByPrediction);
    SchemaInfo info;
    info.prediction_columns = Columns(c, "predictions");
    info.evidence_columns = Columns(c, "prediction_evidence");
    qo::sqlite::Rows list = c.Query("PRAGMA database_list");
    int file = list.Index("file");
    // SQLite lists the main database first and gives an empty file name for an in-memory or
    // temporary one, so durable stays false there.
    if (!list.rows.empty() && file >= 0) {
      const std::string* name = qo::sqlite::TextOf(list.rows[0][file]);
      info.durable = name != nullptr && !name->empty();
    }
    return info;
  });
}

void Ledger::Close() {
  // Close does not go through Run, so it takes the database lock itself to keep from closing the
  // connection under a running call.
  std::lock_guard<std::mutex> lock(db_.mutex());
  db_.Close();
}

// `fields` must hold all 17 values, since the statement has a fixed number of placeholders. A
// replaced row loses its old values, abandoned_reason included; its evidence stays, as no foreign
// key links the tables.
void Ledger::Put(const std::string& ns, const Row& fields) {
  Row params;
  params.reserve(fields.size() + 1);
  params.emplace_back(ns);
  params.insert(params.end(), fields.begin(), fields.end());
  db_.Run([&](qo::sqlite::Connection& c) { qo::sqlite::Immediate(c, [&] { c.Execute(InsertPrediction(), params); }); });
}

std::optional<Row> Ledger::Get(const std::string& ns, const std::string& id) {
  return db_.Run([&](qo::sqlite::Connection& c) { return FindRow(c, ns, id); });
}

std::vector<Row> Ledger::List(const std::string& ns, Filter filter) {
  std::string sql = SelectPrediction();
  if (filter == Filter::kAbandoned) sql += " AND abandoned_reason IS NOT NULL";
  if (filter == Filter::kOpen) sql += " AND abandoned_reason IS NULL";
  return db_.Run([&](qo::sqlite::Connection& c) {
    std::vector<Row> out;
    c.ForEach(sql, {ns}, [&](const Row& row) { out.push_back(row); });
    return out;
  });
}

std::vector<Row> Ledger::Evidence(const std::string& ns, const std::string& id) {
  return db_.Run([&](qo::sqlite::Connection& c) { return EvidenceRows(c, ns, id); });
}

std::vector<std::string> Ledger::Namespaces() {
  std::vector<std::string> out = db_.Run([](qo::sqlite::Connection& c) {
    std::vector<std::string> names;
    c.ForEach("SELECT DISTINCT namespace FROM predictions", {}, [&](const Row& row) {
      if (const std::string* text = qo::sqlite::TextOf(row[0])) names.push_back(*text);
    });
    return names;
  });
  std::sort(out.begin(), out.end());  // UTF-8 byte order is code-point order
  return out;
}

AppendResult Ledger::Append(const std::string& ns, const std::string& id, const Row& fields,
                            const std::function<void(const Row&)>& check) {
  return db_.Run([&](qo::sqlite::Connection& c) {
    return qo::sqlite::Immediate(c, [&]() -> AppendResult {
      std::optional<Row> row = FindRow(c, ns, id);
      if (!row) return {AppendResult::Kind::kNotFound, 0};
      // check runs before the abandonment test, so what it throws takes precedence over
      // kAbandoned.
      check(*row);
      if (!qo::sqlite::IsNull((*row)[kAbandonedColumn])) return {AppendResult::Kind::kAbandoned, 0};
      const std::string* operation_id = qo::sqlite::TextOf(fields[9]);
      // The replay lookup comes after the abandonment test: repeating a stored operation on an
      // abandoned prediction answers kAbandoned, not kReplayed.
      qo::sqlite::Value found = c.Scalar(kFindOperation, {ns, id, operation_id ? *operation_id : std::string()});
      if (const int64_t* seq = std::get_if<int64_t>(&found)) return {AppendResult::Kind::kReplayed, *seq};
      qo::sqlite::Value next = c.Scalar(kNextSeq, {ns});
      int64_t seq = std::get<int64_t>(next);
      Row params;
      params.reserve(fields.size() + 2);
      params.emplace_back(ns);
      params.emplace_back(id);
      params.insert(params.end(), fields.begin(), fields.end());
      // Index 2 is fields[0], shifted by namespace and prediction id; whatever seq the caller
      // supplied is dropped for the one allocated in this transaction.
      params[2] = seq;
      c.Execute(InsertEvidence(), params);
      return {AppendResult::Kind::kWritten, seq};
    });
  });
}

bool Ledger::Abandon(const std::string& ns, const std::string& id,
                     const std::function<std::string(const Row&, const std::vector<Row>&)>& decide) {
  return db_.Run([&](qo::sqlite::Connection& c) {
    return qo::sqlite::Immediate(c, [&] {
      std::optional<Row> row = FindRow(c, ns, id);
      if (!row) return false;
      // The row handed over includes any existing abandoned_reason, and this method does not test
      // it: unless decide throws, the new reason overwrites the old one.
      std::string reason = decide(*row, EvidenceRows(c, ns, id));
      c.Execute(kMarkAbandoned, {reason, ns, id});
      return true;
    });
  });
}

}  // namespace qo::prediction
