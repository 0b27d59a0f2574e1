// A thin owner of one SQLite connection: prepared statements with bound parameters, rows read into
// plain values, explicit transactions, and the database's data version.
//
// Concurrency: a Connection is not synchronised. Its owner serialises every call (the memory store
// holds its lock around each use); the connection is opened without SQLite's same-thread check, so
// successive calls may come from different threads.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qo::memstore {

// A stored value: NULL, INTEGER, REAL or TEXT (BLOBs are read as text).
using Value = std::variant<std::monostate, int64_t, double, std::string>;

inline bool IsNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }
// The text of a TEXT value, or null for any other kind.
inline const std::string* TextOf(const Value& v) { return std::get_if<std::string>(&v); }

// An SQLite failure: the library's primary result code and its message.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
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

class Connection {
 public:
  // Opens (creating when missing) the database at `path` (":memory:" for a private one), sets WAL
  // journaling where the database supports it, full synchronous commits and a 5-second busy wait.
  // Throws SqliteError.
  explicit Connection(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement with `params` bound in order and returns its rows.
  Rows Query(std::string_view sql, const std::vector<Value>& params = {});
  // Runs one statement with `params` bound in order; returns the number of rows it changed.
  int64_t Execute(std::string_view sql, const std::vector<Value>& params = {});
  // Steps a statement row by row: `fn(const std::vector<Value>& row)` for each.
  template <class Fn>
  void ForEach(std::string_view sql, const std::vector<Value>& params, Fn&& fn);

  void Begin();     // BEGIN IMMEDIATE
  void Commit();    // COMMIT when a transaction is open
  void Rollback();  // ROLLBACK when a transaction is open; never throws
  int64_t DataVersion();
  // The largest number of parameters one statement may bind.
  int MaxParameters() const;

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

// A prepared, bound statement; finalised when destroyed.
class Connection::Statement {
 public:
  // `cached` (may be null) is the cache slot to use: its statement is reused when free, or filled.
  Statement(sqlite3* db, std::string_view sql, const std::vector<Value>& params, Cached* cached);
  ~Statement();
  Statement(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  // Advances to the next row; false at the end. Throws SqliteError.
  bool Step();
  int ColumnCount() const;
  std::string ColumnName(int i) const;
  Value Column(int i) const;
  void ReadRow(std::vector<Value>& out) const;

 private:
  void Bind(const std::vector<Value>& params);
  void Release();  // resets a cached statement, finalises any other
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

}  // namespace qo::memstore
