/*
 * Lends PostgreSQL connections to callers and runs their statements through the function table of
 * a helper library, looked up when the first connection is made. A pool hands out an idle
 * connection or opens one, wrapped in a session whose destructor gives it back or closes it. The
 * helper reports errors as plain values, which become exceptions here. One mutex guards the idle
 * list, another the one-time setup.
 */
#include "lib/pg/client.hpp"

#include <new>
#include <string>
#include <utility>

#include "lib/pg/driver.hpp"

namespace qo::pg {

namespace {

const internal::DriverTable& Driver() {
  static const internal::DriverTable& table =
      dynlib::Helper<internal::DriverTable>(internal::kDriverFile, internal::kDriverEntry, "its PostgreSQL driver");
  return table;
}

[[noreturn]] void Throw(internal::Failure& failure) {
  if (failure.out_of_memory) throw std::bad_alloc();
  throw Error(failure.message, std::move(failure.sqlstate));
}

}  // namespace

// One connection of the driver helper, closed when destroyed.
class Connection {
 public:
  explicit Connection(const std::string& dsn) : driver_(Driver()) {
    internal::Failure failure;
    conn_ = driver_.connect(dsn, &failure);
    // Throwing from the constructor means the destructor never runs, so finish is not called on a
    // null handle.
    if (conn_ == nullptr) Throw(failure);
  }
  ~Connection() { driver_.finish(conn_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Reusable() const { return driver_.reusable(conn_); }
  Result Exec(const std::string& sql, const Params& params) { return Run(sql, params, false); }
  Result Prepared(const std::string& sql, const Params& params) { return Run(sql, params, true); }

 private:
  Result Run(const std::string& sql, const Params& params, bool prepared) {
    Result out;
    internal::Failure failure;
    if (!driver_.exec(conn_, sql, params, prepared, &out, &failure)) Throw(failure);
    return out;
  }

  const internal::DriverTable& driver_;
  void* conn_ = nullptr;
};

Session::Session(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
// A connection that is not reusable stays in conn_ and is closed with it. The pool is held by raw
// pointer, so it must outlive its sessions.
Session::~Session() {
  if (conn_ && conn_->Reusable()) pool_->Return(std::move(conn_));
}
Result Session::Exec(const std::string& sql, const Params& params) { return conn_->Exec(sql, params); }
Result Session::Prepared(const std::string& sql, const Params& params) { return conn_->Prepared(sql, params); }

Pool::Pool(std::string dsn, std::size_t max_idle) : dsn_(std::move(dsn)), max_idle_(max_idle) {}
Pool::~Pool() = default;

std::unique_ptr<Session> Pool::Acquire() {
  std::unique_ptr<Connection> c;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      c = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  // Connecting happens after mu_ is released, so a slow server does not hold up threads that
  // return or take idle connections.
  if (!c) c = std::make_unique<Connection>(dsn_);
  return std::make_unique<Session>(this, std::move(c));
}

void Pool::Return(std::unique_ptr<Connection> c) {
  std::lock_guard<std::mutex> lock(mu_);
  if (idle_.size() < max_idle_) idle_.push_back(std::move(c));
}

// setup_mu_ is held while `setup` runs, so `setup` must not call EnsureReady or ready() on this
// pool: it would deadlock.
void Pool::EnsureReady(const std::function<void(Session&)>& setup) {
  std::lock_guard<std::mutex> lock(setup_mu_);
  if (ready_) return;
  auto session = Acquire();  // throws when the server cannot be reached: tried again next time
  ready_ = true;
  setup(*session);
}

bool Pool::ready() const {
  std::lock_guard<std::mutex> lock(setup_mu_);
  return ready_;
}

Result Pool::Exec(const std::string& sql, const Params& params) {
  auto s = Acquire();
  return s->Exec(sql, params);
}

Result Pool::Prepared(const std::string& sql, const Params& params) {
  auto s = Acquire();
  return s->Prepared(sql, params);
}

void Pool::Transaction(const std::function<void(Session&)>& fn) {
  auto s = Acquire();
  s->Exec("BEGIN");
  try {
    fn(*s);
  } catch (...) {
    // A failing ROLLBACK is swallowed so that the caller sees the error of `fn`.
    try {
      s->Exec("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
  s->Exec("COMMIT");
}

}  // namespace qo::pg
