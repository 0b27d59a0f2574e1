#include "lib/sqlite/sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#include "lib/base/fork_hooks.hpp"

namespace qo::sqlite {

namespace {

[[noreturn]] void Fail(sqlite3* db, int rc) {
  std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw Error(rc & 0xff, message);
}

constexpr std::size_t kMaxCached = 64, kMaxCachedText = 4096;

// A fork while another thread is inside SQLite leaves the child SQLite's process-wide mutexes (its
// allocator's, the table of open files', the random generator's) held by a thread the child does not
// have, and the child's first use of SQLite waits for ever. So every use of SQLite in this file
// passes a gate that a fork closes: the fork waits until no other thread is inside (at most
// kForkWait, so a thread stuck in a busy wait cannot hold the fork up for good), entries that come
// meanwhile wait until the fork is done, and the child starts with the gate open. A thread's nested
// passes count once, so a fork made from inside a pass waits for the others only.
constexpr std::chrono::milliseconds kForkWait{5000};

thread_local int t_gate_depth = 0;

class ForkGate {
 public:
  static ForkGate& Get() {
    static ForkGate* gate = [] {
      auto* g = new ForkGate();  // leaked: the fork handlers may run during exit
      qo::fork::Install(qo::fork::Stage::kSqliteGate,
                        {.prepare = &ForkGate::Prepare, .parent = &ForkGate::Parent, .child = &ForkGate::Child});
      return g;
    }();
    return *gate;
  }

  void Enter() {
    if (t_gate_depth++ > 0) return;
    for (;;) {
      inside_.fetch_add(1, std::memory_order_seq_cst);
      if (!closed_.load(std::memory_order_seq_cst)) return;
      // A fork is under way: step back out, and in again once it is done.
      LeaveOnce();
      std::unique_lock<std::mutex> lock(*mu_);
      cv_->wait(lock, [this] { return !closed_.load(); });
    }
  }

  void Leave() {
    if (--t_gate_depth > 0) return;
    LeaveOnce();
  }

  bool closed() const { return closed_.load(); }
  std::int64_t timed_out() const { return timed_out_.load(); }

 private:
  ForkGate() : mu_(new std::mutex()), cv_(new std::condition_variable()) {}

  void LeaveOnce() {
    if (inside_.fetch_sub(1, std::memory_order_seq_cst) == 1 && closed_.load(std::memory_order_seq_cst)) {
      std::lock_guard<std::mutex> lock(*mu_);
      cv_->notify_all();
    }
  }

  // The forking thread's own pass, when it forks from inside one.
  static int Own() { return t_gate_depth > 0 ? 1 : 0; }

  static void Prepare() {
    ForkGate& g = Get();
    g.closed_.store(true);
    g.mu_->lock();  // held across the fork, so the child's copy is in a known state
    std::unique_lock<std::mutex> lock(*g.mu_, std::adopt_lock);
    if (!g.cv_->wait_for(lock, kForkWait, [&g] { return g.inside_.load() <= Own(); })) g.timed_out_.fetch_add(1);
    lock.release();
  }

  static void Parent() {
    ForkGate& g = Get();
    g.closed_.store(false);
    g.cv_->notify_all();
    g.mu_->unlock();
  }

  static void Child() {
    // Only the forking thread lives on: nobody else is inside or waiting. The old lock and
    // condition may record the parent's other threads, so they are left behind (a few bytes).
    ForkGate& g = Get();
    g.inside_.store(Own());
    g.closed_.store(false);
    g.mu_ = new std::mutex();
    g.cv_ = new std::condition_variable();
  }

  std::atomic<int> inside_{0};
  std::atomic<bool> closed_{false};
  std::atomic<std::int64_t> timed_out_{0};  // forks that went ahead with a thread still inside
  std::mutex* mu_;
  std::condition_variable* cv_;
};

}  // namespace

void ConfigureProcess() {
  // SQLite's memory statistics put one process-wide lock around every allocation it makes; nothing
  // here reads them. Off, an allocation is the system allocator's alone (which is safe across a
  // fork). Refused once SQLite has started (another user of the library came first): then the fork
  // gate alone keeps a child from waiting on a lock its parent held.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

ForkGuard::ForkGuard() : held_(true) { ForkGate::Get().Enter(); }
ForkGuard::~ForkGuard() {
  if (held_) ForkGate::Get().Leave();
}
ForkGuard::ForkGuard(ForkGuard&& o) noexcept : held_(std::exchange(o.held_, false)) {}

bool internal::ForkUnderWay() { return ForkGate::Get().closed(); }
std::int64_t internal::ForkWaitsTimedOut() { return ForkGate::Get().timed_out(); }

int Rows::Index(std::string_view name) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == name) return static_cast<int>(i);
  }
  return -1;
}

Connection::Connection(const std::string& path) {
  ForkGuard gate;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw Error(rc & 0xff, message);
  }
  sqlite3_extended_result_codes(db_, 0);
  sqlite3_busy_timeout(db_, 5000);
  try {
    Query("PRAGMA journal_mode=WAL");
    Execute("PRAGMA synchronous=FULL");
  } catch (...) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
}

Connection::~Connection() {
  ForkGuard gate;
  for (auto& [sql, c] : cache_) sqlite3_finalize(c.stmt);
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Connection::Statement Connection::Prepare(std::string_view sql, const std::vector<Value>& params) {
  Cached* slot = nullptr;
  if (sql.size() <= kMaxCachedText) {
    auto it = cache_.find(std::string(sql));
    if (it != cache_.end()) {
      if (!it->second.in_use) slot = &it->second;
    } else if (cache_.size() < kMaxCached) {
      slot = &cache_[std::string(sql)];
    }
  }
  return Statement(db_, sql, params, slot);
}

Rows Connection::Query(std::string_view sql, const std::vector<Value>& params) {
  Statement st = Prepare(sql, params);
  Rows out;
  int n = st.ColumnCount();
  out.columns.reserve(n);
  for (int i = 0; i < n; ++i) out.columns.push_back(st.ColumnName(i));
  while (st.Step()) {
    out.rows.emplace_back();
    st.ReadRow(out.rows.back());
  }
  return out;
}

int64_t Connection::Execute(std::string_view sql, const std::vector<Value>& params) {
  Statement st = Prepare(sql, params);
  while (st.Step()) {
  }
  return sqlite3_changes64(db_);
}

Value Connection::Scalar(std::string_view sql, const std::vector<Value>& params) {
  Statement st = Prepare(sql, params);
  if (!st.Step()) return Value();
  return st.Column(0);
}

void Connection::Begin() {
  ForkGuard gate;
  if (sqlite3_get_autocommit(db_) != 0) Execute("BEGIN IMMEDIATE");
}

void Connection::Commit() {
  ForkGuard gate;
  if (sqlite3_get_autocommit(db_) == 0) Execute("COMMIT");
}

void Connection::Rollback() {
  ForkGuard gate;
  if (sqlite3_get_autocommit(db_) != 0) return;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Connection::SetBusyTimeout(int milliseconds) {
  ForkGuard gate;
  sqlite3_busy_timeout(db_, milliseconds);
}

bool Connection::InTransaction() const {
  if (db_ == nullptr) return false;
  ForkGuard gate;
  return sqlite3_get_autocommit(db_) == 0;
}

int64_t Connection::DataVersion() {
  Value v = Scalar("PRAGMA data_version");
  return std::get<int64_t>(v);
}

int Connection::MaxParameters() const {
  ForkGuard gate;
  return sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
}

std::vector<std::string> Connection::IntegrityCheck(bool full) {
  std::vector<std::string> problems;
  ForEach(full ? "PRAGMA integrity_check" : "PRAGMA quick_check", {}, [&](const std::vector<Value>& row) {
    const std::string* text = row.empty() ? nullptr : TextOf(row[0]);
    if (text != nullptr && *text != "ok") problems.push_back(*text);
  });
  return problems;
}

// ---- statements ----

Connection::Statement::Statement(sqlite3* db, std::string_view sql, const std::vector<Value>& params,
                                 Cached* cached)
    : db_(db) {
  if (db == nullptr) throw Error(SQLITE_MISUSE, "Cannot operate on a closed database.");
  if (cached != nullptr && cached->stmt != nullptr) {
    stmt_ = cached->stmt;
  } else {
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) Fail(db, rc);
    if (cached != nullptr) cached->stmt = stmt_;
  }
  if (cached != nullptr) {
    cached_ = cached;
    cached_->in_use = true;
  }
  try {
    Bind(params);
  } catch (...) {
    Release();
    throw;
  }
}

void Connection::Statement::Release() {
  if (stmt_ == nullptr) return;
  if (cached_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    cached_->in_use = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  cached_ = nullptr;
}

void Connection::Statement::Bind(const std::vector<Value>& params) {
  int expected = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<std::size_t>(expected) != params.size()) {
    throw Error(SQLITE_RANGE, "Incorrect number of bindings supplied. The current statement uses " +
                                  std::to_string(expected) + ", and there are " + std::to_string(params.size()) +
                                  " supplied.");
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    int idx = static_cast<int>(i) + 1;
    const Value& v = params[i];
    int rc;
    if (std::holds_alternative<std::monostate>(v)) {
      rc = sqlite3_bind_null(stmt_, idx);
    } else if (auto* n = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt_, idx, *n);
    } else if (auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt_, idx, *d);
    } else {
      const std::string& s = std::get<std::string>(v);
      rc = sqlite3_bind_text64(stmt_, idx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) Fail(db_, rc);
  }
}

Connection::Statement::~Statement() { Release(); }

Connection::Statement::Statement(Statement&& o) noexcept
    : gate_(std::move(o.gate_)), db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)), cached_(std::exchange(o.cached_, nullptr)) {}

bool Connection::Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fail(db_, rc);
}

int Connection::Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

std::string Connection::Statement::ColumnName(int i) const {
  const char* name = sqlite3_column_name(stmt_, i);
  return name != nullptr ? name : "";
}

Value Connection::Statement::Column(int i) const {
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER: return Value(static_cast<int64_t>(sqlite3_column_int64(stmt_, i)));
    case SQLITE_FLOAT: return Value(sqlite3_column_double(stmt_, i));
    case SQLITE_NULL: return Value();
    default: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
      int size = sqlite3_column_bytes(stmt_, i);
      return Value(std::string(text != nullptr ? text : "", static_cast<std::size_t>(size)));
    }
  }
}

void Connection::Statement::ReadRow(std::vector<Value>& out) const {
  int n = ColumnCount();
  out.resize(n);
  for (int i = 0; i < n; ++i) out[i] = Column(i);
}

// ---- migrations ----

namespace {

constexpr const char* kVersionsTable =
    "CREATE TABLE IF NOT EXISTS quarlo_schema_versions (name TEXT PRIMARY KEY, version INTEGER NOT NULL)";

}  // namespace

int SchemaVersion(Connection& c, std::string_view name) {
  Value exists = c.Scalar("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'quarlo_schema_versions'");
  if (IsNull(exists)) return 0;
  Value v = c.Scalar("SELECT version FROM quarlo_schema_versions WHERE name = ?", {std::string(name)});
  const int64_t* n = std::get_if<int64_t>(&v);
  if (n == nullptr || *n < 0 || *n > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(*n);
}

bool HasColumn(Connection& c, std::string_view table, std::string_view column) {
  Value found = c.Scalar("SELECT 1 FROM pragma_table_info(?) WHERE name = ? COLLATE NOCASE",
                         {std::string(table), std::string(column)});
  return !IsNull(found);
}

int Migrate(Connection& c, std::string_view name, const std::vector<Migration>& steps) {
  std::vector<const Migration*> ordered;
  for (const Migration& m : steps) ordered.push_back(&m);
  std::sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->version < b->version; });
  int applied = 0;
  for (const Migration* m : ordered) {
    Immediate(c, [&] {
      // Read under the write lock, so that two connections migrating at once apply each step once.
      if (SchemaVersion(c, name) >= m->version) return;
      m->apply(c);
      c.Execute(kVersionsTable);
      c.Execute("INSERT OR REPLACE INTO quarlo_schema_versions (name, version) VALUES (?, ?)",
                {std::string(name), int64_t{m->version}});
      ++applied;
    });
  }
  return applied;
}

// ---- database ----

Database::Database(std::string path, std::function<void(Connection&)> setup)
    : path_(std::move(path)), setup_(std::move(setup)) {}

Connection& Database::Conn() {
  if (!conn_) {
    auto conn = std::make_unique<Connection>(path_);
    if (setup_) setup_(*conn);
    conn_ = std::move(conn);
  }
  return *conn_;
}

void Database::Close() { conn_.reset(); }

}  // namespace qo::sqlite
