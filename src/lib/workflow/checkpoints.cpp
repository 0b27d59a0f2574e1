#include "lib/workflow/checkpoints.hpp"

#include <mutex>

#include "lib/telemetry/clock.hpp"
#include "lib/telemetry/ids.hpp"

namespace qo::workflow {

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS workflow_checkpoints (\n"
    "checkpoint_id TEXT PRIMARY KEY,\n"
    "workflow_id TEXT NOT NULL,\n"
    "state_json TEXT NOT NULL,\n"
    "created_at REAL NOT NULL\n"
    ")";
constexpr const char* kCreateIndex =
    "CREATE INDEX IF NOT EXISTS idx_workflow_checkpoints_workflow ON workflow_checkpoints(workflow_id)";
constexpr const char* kInsert =
    "INSERT INTO workflow_checkpoints (checkpoint_id, workflow_id, state_json, created_at) VALUES (?, ?, ?, ?)";
constexpr const char* kLoad = "SELECT state_json FROM workflow_checkpoints WHERE checkpoint_id = ?";
constexpr const char* kLoadLatest =
    "SELECT state_json FROM workflow_checkpoints WHERE workflow_id = ? ORDER BY rowid DESC LIMIT 1";
constexpr const char* kDelete = "DELETE FROM workflow_checkpoints WHERE workflow_id = ?";
constexpr const char* kList = "SELECT checkpoint_id FROM workflow_checkpoints WHERE workflow_id = ? ORDER BY rowid";

std::optional<std::string> FirstText(qo::sqlite::Connection& c, const char* sql, const std::string& param) {
  qo::sqlite::Value v = c.Scalar(sql, {param});
  if (const std::string* s = qo::sqlite::TextOf(v)) return *s;
  return std::nullopt;
}

}  // namespace

std::string NewCheckpointId() { return "cp_" + qo::telemetry::NewUuid4().substr(0, 8); }

CheckpointStore::CheckpointStore(const std::string& path) : db_(path) {
  db_.Run([](qo::sqlite::Connection& c) {
    qo::sqlite::Immediate(c, [&] {
      c.Execute(kCreateTable);
      c.Execute(kCreateIndex);
    });
  });
}

std::string CheckpointStore::Save(const std::string& workflow_id, const std::string& state_json) {
  return db_.Run([&](qo::sqlite::Connection& c) {
    std::string id = NewCheckpointId();
    qo::sqlite::Immediate(c, [&] {
      c.Execute(kInsert, {id, workflow_id, state_json, qo::telemetry::NowUnixSeconds()});
    });
    return id;
  });
}

std::optional<std::string> CheckpointStore::Load(const std::string& checkpoint_id) {
  return db_.Run([&](qo::sqlite::Connection& c) { return FirstText(c, kLoad, checkpoint_id); });
}

std::optional<std::string> CheckpointStore::LoadLatest(const std::string& workflow_id) {
  return db_.Run([&](qo::sqlite::Connection& c) { return FirstText(c, kLoadLatest, workflow_id); });
}

int64_t CheckpointStore::Delete(const std::string& workflow_id) {
  return db_.Run([&](qo::sqlite::Connection& c) {
    int64_t n = 0;
    qo::sqlite::Immediate(c, [&] { n = c.Execute(kDelete, {workflow_id}); });
    return n;
  });
}

std::vector<std::string> CheckpointStore::List(const std::string& workflow_id) {
  return db_.Run([&](qo::sqlite::Connection& c) {
    std::vector<std::string> out;
    c.ForEach(kList, {workflow_id}, [&](const std::vector<qo::sqlite::Value>& row) {
      if (const std::string* s = qo::sqlite::TextOf(row[0])) out.push_back(*s);
    });
    return out;
  });
}

void CheckpointStore::Close() {
  std::lock_guard<std::mutex> lock(db_.mutex());
  db_.Close();
}

}  // namespace qo::workflow
