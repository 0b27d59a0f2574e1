// A blocking PostgreSQL client over libpq. Every value travels as a numbered parameter ($1, $2, ...)
// in text form; statements never hold caller values. A store's own statements run prepared: each
// connection prepares a statement text once, on its first use there, and afterwards sends only
// the parameters (a new connection, after a reconnect, prepares afresh).
//
// Concurrency: a Pool may be shared by any number of threads. Each call borrows one connection
// (opening one when none is idle) for the call's duration; a connection left broken or inside a
// transaction is dropped, not returned. Calls block: run them off the event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/base/error.hpp"

namespace qo::pg {

// An error of the server (with its SQLSTATE) or of the connection (empty SQLSTATE).
class Error : public qo::Error {
 public:
  Error(const std::string& message, std::string sqlstate)
      : qo::Error(qo::ErrorKind::kIOError, message), sqlstate_(std::move(sqlstate)) {}
  const std::string& sqlstate() const { return sqlstate_; }

 private:
  std::string sqlstate_;
};

// A step of a store that failed because of a server error, worded by the store: `what()` is the
// store's text (it quotes the server's), `cause()` the server's error.
class StepFailure : public qo::Error {
 public:
  StepFailure(const std::string& message, pg::Error cause)
      : qo::Error(qo::ErrorKind::kIOError, message), cause_(std::move(cause)) {}
  const pg::Error& cause() const { return cause_; }

 private:
  pg::Error cause_;
};

using Param = std::optional<std::string>;  // nullopt is SQL NULL
using Params = std::vector<Param>;

// Type ids of the columns a reader converts.
enum TypeOid : unsigned {
  kBool = 16,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kJson = 114,
  kFloat4 = 700,
  kFloat8 = 701,
  kVarchar = 1043,
  kTimestamp = 1114,
  kTimestampTz = 1184,
  kNumeric = 1700,
  kJsonb = 3802,
};

struct Result {
  std::string status;  // the command tag, such as "DELETE 1"
  std::vector<std::string> columns;
  std::vector<unsigned> types;
  std::vector<std::vector<Param>> rows;
};

class Connection;

// One borrowed connection: statements run on it in order; it goes back to its pool when destroyed.
class Session {
 public:
  Session(class Pool* pool, std::unique_ptr<Connection> conn);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  Result Exec(const std::string& sql, const Params& params = {});
  // Exec as a prepared statement of this connection (see the file comment).
  Result Prepared(const std::string& sql, const Params& params = {});

 private:
  Pool* pool_;
  std::unique_ptr<Connection> conn_;
};

class Pool {
 public:
  explicit Pool(std::string dsn, std::size_t max_idle = 10);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs `setup` on one connection the first time a connection could be opened, once for the pool's
  // life, while every other caller waits; a failed connection leaves it for the next call, a failed
  // setup is not run again (its error reaches the caller that ran it).
  void EnsureReady(const std::function<void(Session&)>& setup);
  bool ready() const;

  std::unique_ptr<Session> Acquire();
  Result Exec(const std::string& sql, const Params& params = {});
  // Exec as a prepared statement of the borrowed connection: for the store's own, fixed texts.
  Result Prepared(const std::string& sql, const Params& params = {});
  // BEGIN, fn(session), COMMIT; ROLLBACK when fn throws.
  void Transaction(const std::function<void(Session&)>& fn);

 private:
  friend class Session;
  void Return(std::unique_ptr<Connection> c);

  std::string dsn_;
  std::size_t max_idle_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> idle_;
  mutable std::mutex setup_mu_;
  bool ready_ = false;
};

}  // namespace qo::pg
