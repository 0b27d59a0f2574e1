// The SQLite layer every SQLite store is built on (memory, knowledge records, graph, communities,
// workflow checkpoints): one connection per store, statements always prepared with bound
// parameters and kept for reuse, immediate transactions for writes, numbered schema migrations,
// integrity checks and the database's data version (how a store notices other connections' commits).
//
// A store owns one Database: its path, its one connection (opened on first use and again after
// Close) and the lock that serialises every use of it. The store's binding runs each operation as
// one job on a worker thread (the bridge's worker call), and the job does its work inside
// Database::Run, which holds the lock for the whole operation:
//
//   auto job = [db] { return db->Run([&](qo::sqlite::Connection& c) { return c.Query(...); }); };
//   co_await ToThread(job);
//
// Concurrency: Database is safe from any thread; Run and TryRun serialise their callers on the
// store's lock. A Connection is not synchronised: use it only inside Run (or with mutex() held).
// It is opened without SQLite's same-thread check, so successive jobs may come from different
// threads. Nothing here touches Python or blocks on anything but SQLite's own file locks (a busy
// database is retried for up to five seconds before SQLITE_BUSY is raised).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qo::sqlite {

// A stored value: NULL, INTEGER, REAL or TEXT (BLOBs are read as text).
using Value = std::variant<std::monostate, int64_t, double, std::string>;

inline bool IsNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }
// The text of a TEXT value, or null for any other kind.
inline const std::string* TextOf(const Value& v) { return std::get_if<std::string>(&v); }

// An SQLite failure: the library's primary result code (SQLITE_BUSY, SQLITE_CONSTRAINT, ...) and
// its message.
class Error : public qo::Error {
 public:
  Error(int code, const std::string& message) : qo::Error(qo::ErrorKind::kIOError, message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// Rows fetched by one statement, with the column names in statement order.
struct Rows {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
  // The position of column `name`, or -1.
  int Index(std::string_view name) const;
};

// Sets SQLite's process-wide options before its first use in the process: memory statistics off,
// which SQLite advises, so that an allocation takes no lock of SQLite's (a child forked while
// another thread was allocating would wait on it for ever). Call once at start-up, before any
// database is opened; once SQLite has started (another user of the library came first) it changes
// nothing, and the fork guard below still keeps forked children from waiting.
void ConfigureProcess();

// Holds SQLite's fork gate for its life. A fork (any thread's) waits until no other thread holds
// one, for at most five seconds, and a thread that makes one while a fork is under way waits until
// the fork is done; so a child never starts with one of SQLite's own locks held by a thread it does
// not have. Every use of SQLite in this layer holds one (a statement for its whole life, opening and
// closing a connection); a thread's nested guards count once. A forked child may open databases of
// its own; a connection its parent opened is not for the child's use.
//
// The gate is the first of the package's fork stages (lib/base/fork_hooks.hpp): a fork waits here
// before it takes any of the package's other locks, so code that runs while a guard is held may
// take those (the vector pools', the id generator's) and a fork still never waits on itself. So the
// rule for a callback that runs inside a statement (the row function of ForEach, the body of a
// Run between a statement's prepare and its reset): it may take the locks of the later fork
// stages and the store's own lock already held, and it may hand work to the parallel pool; it never
// takes the GIL (a forking Python thread holds it while it waits at the gate), never waits on a
// lock that a thread about to fork may hold, and never waits for another thread that could itself
// be waiting to enter SQLite. A callback that breaks the rule holds every fork up for the gate's
// five seconds.
//
// The count of guards is kept per thread, so a guard, and with it a statement, is reset and
// destroyed on the thread that made it (every statement of this layer lives inside the one call
// that prepared it). A guard that moved to another thread would lower that thread's count when
// destroyed and leave its maker's raised for good: the maker's later passes would then count as
// nested, and a fork would no longer wait for them.
class ForkGuard {
 public:
  ForkGuard();
  ~ForkGuard();
  ForkGuard(ForkGuard&& o) noexcept;
  ForkGuard(const ForkGuard&) = delete;
  ForkGuard& operator=(const ForkGuard&) = delete;
  ForkGuard& operator=(ForkGuard&&) = delete;

 private:
  bool held_;
};

namespace internal {
// Whether a fork is waiting at the gate (for tests that arrange a thread inside SQLite at a fork).
bool ForkUnderWay();
// The forks in this process that went ahead after the gate's full wait, another thread still inside
// SQLite (for tests and diagnostics).
std::int64_t ForkWaitsTimedOut();
}  // namespace internal

class Connection {
 public:
  // Opens (creating when missing) the database at `path` (":memory:" for a private one), with WAL
  // journaling where the database supports it, full synchronous commits and a 5-second busy wait.
  // Throws Error.
  explicit Connection(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement with `params` bound in order and returns its rows.
  Rows Query(std::string_view sql, const std::vector<Value>& params = {});
  // Runs one statement with `params` bound in order; returns the number of rows it changed.
  int64_t Execute(std::string_view sql, const std::vector<Value>& params = {});
  // Steps a statement row by row: fn(const std::vector<Value>& row) for each.
  template <class Fn>
  void ForEach(std::string_view sql, const std::vector<Value>& params, Fn&& fn);
  // The first column of the first row, or NULL when there is none.
  Value Scalar(std::string_view sql, const std::vector<Value>& params = {});

  // Explicit transactions: BEGIN IMMEDIATE (the write lock taken at once) when none is open, COMMIT
  // and ROLLBACK when one is. Rollback never throws. Prefer Immediate() below.
  void Begin();
  void Commit();
  void Rollback();
  bool InTransaction() const;
  // How long a statement waits for another connection's lock before SQLITE_BUSY (milliseconds; 0:
  // at once). Five seconds from opening.
  void SetBusyTimeout(int milliseconds);

  // PRAGMA data_version: changes when another connection commits to the database, never for this
  // connection's own commits.
  int64_t DataVersion();
  // The largest number of parameters one statement may bind.
  int MaxParameters() const;
  // The problems PRAGMA quick_check (or the full integrity_check) reports; empty when sound.
  std::vector<std::string> IntegrityCheck(bool full = false);

 private:
  class Statement;
  struct Cached {
    ::sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  Statement Prepare(std::string_view sql, const std::vector<Value>& params);
  sqlite3* db_ = nullptr;
  // Prepared statements kept for reuse, by SQL text (a bounded number of short texts).
  std::unordered_map<std::string, Cached> cache_;
};

// Runs fn() inside one immediate transaction and commits; on an exception rolls back and rethrows.
// Inside an open transaction it joins that one (the outer caller commits).
template <class Fn>
auto Immediate(Connection& c, Fn&& fn) -> decltype(fn());

// One numbered schema step. Steps of one schema are applied in ascending `version`.
struct Migration {
  int version;
  std::function<void(Connection&)> apply;
};

// Brings the schema `name` up to the last of `steps`: each step above the version recorded for
// `name` (in the table quarlo_schema_versions; 0 when none) runs in its own immediate transaction
// together with the record of its version, so that a failed step leaves the file as it was.
// Returns the number of steps applied. Throws Error.
//
// The recorded version is a hint, not the truth: a file restored from a copy, or a row written by
// hand, may record less than the file holds, or junk. So every step looks at what the file holds
// before changing it (CREATE ... IF NOT EXISTS, HasColumn before ALTER TABLE ... ADD COLUMN) and
// is harmless on a file that already has it; the row then records the true version again.
int Migrate(Connection& c, std::string_view name, const std::vector<Migration>& steps);
// The version recorded for schema `name`; 0 when none, and when the row holds anything but an
// integer from 0 to INT_MAX (every step then checks the file for itself).
int SchemaVersion(Connection& c, std::string_view name);
// True when `table` exists and has a column named `column` (SQLite's names: case-insensitive).
bool HasColumn(Connection& c, std::string_view table, std::string_view column);

// A store's database: its path, its one connection and the lock that serialises every use of it.
class Database {
 public:
  // `setup` runs on the connection each time it is opened (pragmas, temporary tables); the first
  // open happens on the first Run. Does not open.
  explicit Database(std::string path, std::function<void(Connection&)> setup = nullptr);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& path() const { return path_; }
  std::mutex& mutex() { return mutex_; }

  // Runs fn(Connection&) under the store's lock, opening the connection when it is closed.
  template <class Fn>
  auto Run(Fn&& fn) -> decltype(fn(std::declval<Connection&>()));
  // The same without waiting: nullopt (and fn not run) when another caller holds the lock.
  template <class Fn>
  auto TryRun(Fn&& fn) -> std::optional<decltype(fn(std::declval<Connection&>()))>;

  // REQUIRES: mutex() held. The open connection, opened when closed.
  Connection& Conn();
  // REQUIRES: mutex() held.
  bool IsOpen() const { return conn_ != nullptr; }
  void Close();

 private:
  std::string path_;
  std::function<void(Connection&)> setup_;
  std::mutex mutex_;
  std::unique_ptr<Connection> conn_;
};

// ---- implementation ----

// A prepared, bound statement; reset for reuse (or finalised) when destroyed.
class Connection::Statement {
 public:
  // `cached` (may be null) is the cache slot to use: its statement is reused when free, or filled.
  Statement(sqlite3* db, std::string_view sql, const std::vector<Value>& params, Cached* cached);
  ~Statement();
  Statement(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  // Advances to the next row; false at the end. Throws Error.
  bool Step();
  int ColumnCount() const;
  std::string ColumnName(int i) const;
  Value Column(int i) const;
  void ReadRow(std::vector<Value>& out) const;

 private:
  void Bind(const std::vector<Value>& params);
  void Release();
  ForkGuard gate_;  // first: held from the prepare to the reset
  sqlite3* db_;
  ::sqlite3_stmt* stmt_ = nullptr;
  Cached* cached_ = nullptr;  // set when stmt_ belongs to the cache
};

template <class Fn>
void Connection::ForEach(std::string_view sql, const std::vector<Value>& params, Fn&& fn) {
  Statement st = Prepare(sql, params);
  std::vector<Value> row;
  while (st.Step()) {
    st.ReadRow(row);
    fn(row);
  }
}

template <class Fn>
auto Immediate(Connection& c, Fn&& fn) -> decltype(fn()) {
  if (c.InTransaction()) return fn();
  c.Begin();
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      c.Commit();
    } else {
      auto result = fn();
      c.Commit();
      return result;
    }
  } catch (...) {
    c.Rollback();
    throw;
  }
}

template <class Fn>
auto Database::Run(Fn&& fn) -> decltype(fn(std::declval<Connection&>())) {
  std::lock_guard<std::mutex> lock(mutex_);
  return fn(Conn());
}

template <class Fn>
auto Database::TryRun(Fn&& fn) -> std::optional<decltype(fn(std::declval<Connection&>()))> {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return fn(Conn());
}

}  // namespace qo::sqlite
