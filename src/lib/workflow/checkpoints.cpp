/*
 * Stores workflow states as SQLite rows and answers for the newest, all or one of them, per tenant
 * or across tenants. Each public operation runs inside the database's Run, picks the statement
 * with or without a tenant filter, and binds matching parameters through Params. The operations
 * that write wrap their checks and changes in one immediate transaction. The constructor migrates
 * the schema first, and the statements below rely on that.
 */
#include "lib/workflow/checkpoints.hpp"

#include <mutex>
#include <string_view>

#include "lib/json/json.hpp"
#include "lib/telemetry/clock.hpp"
#include "lib/telemetry/ids.hpp"

namespace qo::workflow {

namespace {

constexpr const char* kSchema = "workflow_checkpoints";
// The first layout, without tenant_id. Migration 2 adds that column, so new and old files go
// through the same steps.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS workflow_checkpoints (\n"
    "checkpoint_id TEXT PRIMARY KEY,\n"
    "workflow_id TEXT NOT NULL,\n"
    "state_json TEXT NOT NULL,\n"
    "created_at REAL NOT NULL\n"
    ")";
constexpr const char* kCreateIndex =
    "CREATE INDEX IF NOT EXISTS idx_workflow_checkpoints_workflow ON workflow_checkpoints(workflow_id)";
// SQLite fills the new column with NULL in existing rows, which makes them system rows.
constexpr const char* kAddTenant = "ALTER TABLE workflow_checkpoints ADD COLUMN tenant_id TEXT";
constexpr const char* kCreateTenantIndex =
    "CREATE INDEX IF NOT EXISTS idx_workflow_checkpoints_tenant ON workflow_checkpoints(tenant_id, workflow_id)";
constexpr const char* kInsert =
    "INSERT INTO workflow_checkpoints (checkpoint_id, workflow_id, state_json, created_at, tenant_id) "
    "VALUES (?, ?, ?, ?, ?)";
constexpr const char* kTaken = "SELECT 1 FROM workflow_checkpoints WHERE checkpoint_id = ?";
constexpr const char* kLoad = "SELECT state_json FROM workflow_checkpoints WHERE checkpoint_id = ?";
// In the statements with a tenant filter, "tenant_id = ?" is not true for NULL, so a tenant does
// not see system rows.
constexpr const char* kLoadOf = "SELECT state_json FROM workflow_checkpoints WHERE checkpoint_id = ? AND tenant_id = ?";
constexpr const char* kLoadLatest =
    "SELECT state_json FROM workflow_checkpoints WHERE workflow_id = ? ORDER BY rowid DESC LIMIT 1";
constexpr const char* kLoadLatestOf =
    "SELECT state_json FROM workflow_checkpoints WHERE workflow_id = ? AND tenant_id = ? ORDER BY rowid DESC LIMIT 1";
constexpr const char* kLatestId =
    "SELECT checkpoint_id FROM workflow_checkpoints WHERE workflow_id = ? ORDER BY rowid DESC LIMIT 1";
constexpr const char* kLatestIdOf =
    "SELECT checkpoint_id FROM workflow_checkpoints WHERE workflow_id = ? AND tenant_id = ? ORDER BY rowid DESC "
    "LIMIT 1";
constexpr const char* kNewest =
    "SELECT checkpoint_id, state_json FROM workflow_checkpoints WHERE workflow_id = ? ORDER BY rowid DESC LIMIT 1";
constexpr const char* kNewestOf =
    "SELECT checkpoint_id, state_json FROM workflow_checkpoints WHERE workflow_id = ? AND tenant_id = ? ORDER BY "
    "rowid DESC LIMIT 1";
constexpr const char* kDelete = "DELETE FROM workflow_checkpoints WHERE workflow_id = ?";
constexpr const char* kDeleteOf = "DELETE FROM workflow_checkpoints WHERE workflow_id = ? AND tenant_id = ?";
constexpr const char* kList = "SELECT checkpoint_id FROM workflow_checkpoints WHERE workflow_id = ? ORDER BY rowid";
constexpr const char* kListOf =
    "SELECT checkpoint_id FROM workflow_checkpoints WHERE workflow_id = ? AND tenant_id = ? ORDER BY rowid";
// How many tenants (the system counting as one) have rows under a workflow id.
constexpr const char* kTenantCount =
    "SELECT COUNT(*) FROM (SELECT DISTINCT tenant_id FROM workflow_checkpoints WHERE workflow_id = ?)";

// The first column of the first row as text; no row and a value that is not text both give
// nullopt.
std::optional<std::string> FirstText(qo::sqlite::Connection& c, const char* sql,
                                     const std::vector<qo::sqlite::Value>& params) {
  qo::sqlite::Value v = c.Scalar(sql, params);
  if (const std::string* s = qo::sqlite::TextOf(v)) return *s;
  return std::nullopt;
}

// The parameters in the order of the placeholders: key, then tenant. The statement must be chosen
// by the same test of `tenant`, or the counts differ. An empty string is still a tenant; only
// nullopt is none.
std::vector<qo::sqlite::Value> Params(const std::string& key, const Tenant& tenant) {
  if (tenant) return {key, *tenant};
  return {key};
}

// The inner DISTINCT keeps NULL as one value and COUNT(*) counts it, so rows of the system and of
// tenant "a" give 2: ambiguous. A single owner gives 1, an unknown workflow 0.
bool Ambiguous(qo::sqlite::Connection& c, const std::string& workflow_id) {
  qo::sqlite::Value n = c.Scalar(kTenantCount, {workflow_id});
  const int64_t* count = std::get_if<int64_t>(&n);
  return count != nullptr && *count > 1;
}

// The JSON string whose opening quote is at `open` and closing quote at `close`, unescaped; nullopt
// for a malformed escape.
std::optional<std::string> Unquoted(std::string_view text, std::size_t open, std::size_t close) {
  std::string out;
  const char* p = text.data() + open + 1;
  const char* end = text.data() + close;
  while (p < end) {
    if (*p != '\\') {
      out.push_back(*p++);
      continue;
    }
    // Steps over the backslash, so decoding starts at the character that names the escape.
    ++p;
    if (qo::json::DecodeEscape(p, end, &out) < 0) return std::nullopt;
  }
  return out;
}

bool IsSpace(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// Whether a state's text is a JSON object whose "status" member (the last, as json.loads keeps it)
// is the string "completed". Only the object's own members are looked at, nothing is built, and a
// text that is no object (or breaks off) holds no completed run. The text may hold what json.dumps
// writes and strict JSON refuses (NaN, Infinity), so it is scanned, not parsed.
bool HoldsCompletedRun(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i == text.size() || text[i] != '{') return false;
  // Stays false for an object without a "status" member.
  bool completed = false;
  int depth = 0;
  for (; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '{' || ch == '[') {
      ++depth;
    } else if (ch == '}' || ch == ']') {
      // The outermost bracket has closed, so the answer is final; text after it is not looked at.
      if (--depth == 0) return completed;
    } else if (ch == '"') {
      // Strings are jumped over whole, so brackets inside them do not change the depth.
      const std::size_t close = qo::json::StringEnd(text, i);
      if (close == text.size()) return false;
      std::size_t next = close + 1;
      while (next < text.size() && IsSpace(text[next])) ++next;
      if (depth == 1 && next < text.size() && text[next] == ':' && Unquoted(text, i, close) == "status") {
        ++next;
        while (next < text.size() && IsSpace(text[next])) ++next;
        // Each further "status" replaces the earlier answer: {"status":"completed","status":null}
        // ends as false.
        completed = false;
        if (next < text.size() && text[next] == '"') {
          const std::size_t value_close = qo::json::StringEnd(text, next);
          if (value_close == text.size()) return false;
          completed = Unquoted(text, next, value_close) == "completed";
          // Leaves i on the closing quote; the loop's increment then moves past it.
          i = value_close;
          continue;
        }
      }
      // A "status" whose value is not a string comes here too, so the brackets of an object or
      // array value are still counted.
      i = close;
    }
  }
  return false;
}

// Inserts one row under a new id, drawn again while the table holds it; the id. Past a few dozen
// draws the insert is left to fail on the key. (inside the caller's transaction)
std::string Insert(qo::sqlite::Connection& c, const std::function<std::string()>& draw_id,
                   const std::string& workflow_id, const std::string& state_json, const Tenant& tenant) {
  std::string id = draw_id();
  // At most 64 draws in all; the last is not looked up but goes straight to the insert, where the
  // primary key decides. The bound ends the loop even if the id source keeps repeating itself.
  for (int draws = 1; draws < 64 && !qo::sqlite::IsNull(c.Scalar(kTaken, {id})); ++draws) {
    id = draw_id();
  }
  // Without a tenant the column is stored as NULL, which marks a system row.
  qo::sqlite::Value owner = tenant ? qo::sqlite::Value(*tenant) : qo::sqlite::Value();
  c.Execute(kInsert, {id, workflow_id, state_json, qo::telemetry::NowUnixSeconds(), owner});
  return id;
}

// Whether `condition` holds of the workflow's most recently saved checkpoint (of the tenant; of any
// without one); when it does not, `refused` names that checkpoint. (inside the caller's transaction)
bool Holds(qo::sqlite::Connection& c, const std::string& workflow_id, const Tenant& tenant,
           const SaveCondition& condition, SaveIfOutcome& refused) {
  if (const auto* latest = std::get_if<WhileLatestIs>(&condition)) {
    refused.latest = FirstText(c, tenant ? kLatestIdOf : kLatestId, Params(workflow_id, tenant));
    // Compares two optionals: an expected nullopt matches only a workflow with no checkpoint, and
    // an expected id does not match an empty workflow.
    return refused.latest == latest->id;
  }
  bool completed = false;
  // Id and state come from one row, so they belong together. LIMIT 1 means the callback runs at
  // most once; with no row, completed stays false and the save may go ahead.
  c.ForEach(tenant ? kNewestOf : kNewest, Params(workflow_id, tenant), [&](const std::vector<qo::sqlite::Value>& row) {
    const std::string* id = qo::sqlite::TextOf(row[0]);
    const std::string* state = qo::sqlite::TextOf(row[1]);
    if (id != nullptr) refused.latest = *id;
    if (state != nullptr && HoldsCompletedRun(*state)) {
      completed = true;
      // The state is handed back only when it is the reason for the refusal.
      refused.latest_state = *state;
    }
  });
  return !completed;
}

// The schema steps by version number, built once on first use. Files may stand at either version,
// so a change to the layout belongs in a new step rather than in an existing one.
const std::vector<qo::sqlite::Migration>& Migrations() {
  static const std::vector<qo::sqlite::Migration> steps = {
      // The first layout; files written before the schema was versioned already hold it.
      {1, [](qo::sqlite::Connection& c) {
         // IF NOT EXISTS lets this step run on a file that already has the table and index.
         c.Execute(kCreateTable);
         c.Execute(kCreateIndex);
       }},
      // A file whose version row understates it (or holds junk) may have the column already.
      {2, [](qo::sqlite::Connection& c) {
         if (!qo::sqlite::HasColumn(c, "workflow_checkpoints", "tenant_id")) c.Execute(kAddTenant);
         // Has to follow the column check, since the index names tenant_id.
         c.Execute(kCreateTenantIndex);
       }},
  };
  return steps;
}

}  // namespace

// The first 8 digits come before the UUID's version digit, so all 32 bits are random.
std::string NewCheckpointId() { return "cp_" + qo::telemetry::NewUuid4().substr(0, 8); }

// Migrating here means a file that cannot be opened or upgraded fails at construction, not at the
// first save.
CheckpointStore::CheckpointStore(const std::string& path) : db_(path) {
  db_.Run([](qo::sqlite::Connection& c) { qo::sqlite::Migrate(c, kSchema, Migrations()); });
}

std::string CheckpointStore::Save(const std::string& workflow_id, const std::string& state_json,
                                  const Tenant& tenant) {
  return db_.Run([&](qo::sqlite::Connection& c) {
    // The immediate transaction takes the write lock before the id is looked up, so no other
    // connection can insert the same id between the lookup and the insert.
    return qo::sqlite::Immediate(c, [&] { return Insert(c, draw_id_, workflow_id, state_json, tenant); });
  });
}

SaveIfOutcome CheckpointStore::SaveIf(const std::string& workflow_id, const std::string& state_json,
                                      const Tenant& tenant, const SaveCondition& condition) {
  return db_.Run([&](qo::sqlite::Connection& c) {
    return qo::sqlite::Immediate(c, [&] {
      SaveIfOutcome refused;
      // Leaves the transaction without having written; the outcome has no id, which is how a
      // caller tells a refusal from a save.
      if (!Holds(c, workflow_id, tenant, condition, refused)) return refused;
      // Built anew, so what Holds noted about the previous checkpoint is not reported after a
      // successful save.
      return SaveIfOutcome{Insert(c, draw_id_, workflow_id, state_json, tenant), std::nullopt, std::nullopt};
    });
  });
}

// A checkpoint of another tenant gives the same nullopt as an unknown id.
std::optional<std::string> CheckpointStore::Load(const std::string& checkpoint_id, const Tenant& tenant) {
  return db_.Run(
      [&](qo::sqlite::Connection& c) { return FirstText(c, tenant ? kLoadOf : kLoad, Params(checkpoint_id, tenant)); });
}

Scoped<std::optional<std::string>> CheckpointStore::LoadLatest(const std::string& workflow_id, const Tenant& tenant) {
  return db_.Run([&](qo::sqlite::Connection& c) {
    Scoped<std::optional<std::string>> out;
    // Only a system read can be ambiguous. The caller has to look at the flag first, because an
    // empty value alone also means the workflow has no checkpoint.
    if (!tenant && Ambiguous(c, workflow_id)) {
      out.ambiguous = true;
      return out;
    }
    out.value = FirstText(c, tenant ? kLoadLatestOf : kLoadLatest, Params(workflow_id, tenant));
    return out;
  });
}

Scoped<int64_t> CheckpointStore::Delete(const std::string& workflow_id, const Tenant& tenant) {
  return db_.Run([&](qo::sqlite::Connection& c) {
    Scoped<int64_t> out;
    // Check and delete share one immediate transaction; otherwise another connection could add a
    // second tenant's row after the check, and it would be deleted too.
    qo::sqlite::Immediate(c, [&] {
      if (!tenant && Ambiguous(c, workflow_id)) {
        out.ambiguous = true;
        // Ends only the inner lambda; the flag set in `out` is still returned below.
        return;
      }
      out.value = c.Execute(tenant ? kDeleteOf : kDelete, Params(workflow_id, tenant));
    });
    return out;
  });
}

// Without a tenant the list mixes the rows of all owners and reports no ambiguity; an unknown
// workflow gives an empty list.
std::vector<std::string> CheckpointStore::List(const std::string& workflow_id, const Tenant& tenant) {
  return db_.Run([&](qo::sqlite::Connection& c) {
    std::vector<std::string> out;
    c.ForEach(tenant ? kListOf : kList, Params(workflow_id, tenant), [&](const std::vector<qo::sqlite::Value>& row) {
      if (const std::string* s = qo::sqlite::TextOf(row[0])) out.push_back(*s);
    });
    return out;
  });
}

// Uses the same statements as the WhileLatestIs check. The id may be outdated once this returns,
// which SaveIf detects by reading it again within its transaction. Unlike LoadLatest, a system
// read here takes the newest row of any owner.
std::optional<std::string> CheckpointStore::LatestId(const std::string& workflow_id, const Tenant& tenant) {
  return db_.Run(
      [&](qo::sqlite::Connection& c) { return FirstText(c, tenant ? kLatestIdOf : kLatestId, Params(workflow_id, tenant)); });
}

void CheckpointStore::Close() {
  // Close does not go through Run, so it takes the database's lock itself and waits for an
  // operation in progress on another thread.
  std::lock_guard<std::mutex> lock(db_.mutex());
  db_.Close();
}

}  // namespace qo::workflow
