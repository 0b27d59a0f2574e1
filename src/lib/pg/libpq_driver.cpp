// The PostgreSQL driver helper (driver.hpp): connections and statements over libpq. Every value
// travels as a numbered parameter in text form; a store's own statements run prepared, each
// connection preparing a statement text once, on its first use there.
#include <libpq-fe.h>

#include <exception>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "lib/pg/driver.hpp"

namespace qo::pg::internal {

namespace {

std::string Trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class Connection {
 public:
  explicit Connection(const std::string& dsn) {
    conn_ = PQconnectdb(dsn.c_str());
    if (conn_ == nullptr) throw Error("PostgreSQL: cannot allocate a connection", "");
    if (PQstatus(conn_) != CONNECTION_OK) {
      std::string msg = "PostgreSQL: cannot connect: " + Trimmed(PQerrorMessage(conn_));
      PQfinish(conn_);
      conn_ = nullptr;
      throw Error(msg, "08001");
    }
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  }
  ~Connection() {
    if (conn_ != nullptr) PQfinish(conn_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Reusable() const { return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE; }

  Result Exec(const std::string& sql, const Params& params) {
    std::vector<const char*> values = Values(params);
    return Take(PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(), nullptr,
                             nullptr, 0));
  }

  Result Prepared(const std::string& sql, const Params& params) {
    std::vector<const char*> values = Values(params);
    try {
      return RunPrepared(sql, params, values);
    } catch (const Error& e) {
      // The server may have dropped the statement (DEALLOCATE, DISCARD ALL) or refuse its plan after
      // the table changed shape ("cached plan must not change result type"): the statement did not
      // run, so outside a transaction it is prepared afresh and sent once more.
      if (e.sqlstate() != "26000" && e.sqlstate() != "0A000") throw;
      Forget(sql);
      if (PQtransactionStatus(conn_) != PQTRANS_IDLE) throw;
      return RunPrepared(sql, params, values);
    }
  }

 private:
  // Statements kept prepared per connection; a store has a handful of texts, and the few whose text
  // varies (a listing's number of type filters, its limit) stay far below this.
  static constexpr std::size_t kMaxPrepared = 256;

  static std::vector<const char*> Values(const Params& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
    return values;
  }

  Result RunPrepared(const std::string& sql, const Params& params, const std::vector<const char*>& values) {
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
      if (prepared_.size() >= kMaxPrepared) return Exec(sql, params);
      std::string name = "qo_" + std::to_string(++statements_);
      Take(PQprepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(params.size()), nullptr));
      it = prepared_.emplace(sql, std::move(name)).first;
    }
    return Take(PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(params.size()), values.data(), nullptr,
                               nullptr, 0));
  }

  // Drops a statement the server refused to run; names are never reused, so a statement the server
  // still holds under the old name is deallocated when possible and otherwise dies with the session.
  void Forget(const std::string& sql) {
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) return;
    if (PQtransactionStatus(conn_) == PQTRANS_IDLE) {
      PGresult* res = PQexec(conn_, ("DEALLOCATE " + it->second).c_str());
      if (res != nullptr) PQclear(res);
    }
    prepared_.erase(it);
  }

  // The rows of a finished statement, or its error thrown.
  Result Take(PGresult* res) {
    if (res == nullptr) throw Error("PostgreSQL: " + Trimmed(PQerrorMessage(conn_)), "");
    ExecStatusType st = PQresultStatus(res);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
      const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
      std::string msg = primary != nullptr ? primary : Trimmed(PQresultErrorMessage(res));
      if (msg.empty()) msg = Trimmed(PQerrorMessage(conn_));
      std::string code = state != nullptr ? state : "";
      PQclear(res);
      throw Error(msg, code);
    }
    Result out;
    out.status = PQcmdStatus(res);
    int ncols = PQnfields(res), nrows = PQntuples(res);
    for (int c = 0; c < ncols; ++c) {
      out.columns.emplace_back(PQfname(res, c));
      out.types.push_back(PQftype(res, c));
    }
    out.rows.reserve(static_cast<std::size_t>(nrows));
    for (int r = 0; r < nrows; ++r) {
      std::vector<Param> row;
      row.reserve(static_cast<std::size_t>(ncols));
      for (int c = 0; c < ncols; ++c) {
        if (PQgetisnull(res, r, c)) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(std::string(PQgetvalue(res, r, c), static_cast<std::size_t>(PQgetlength(res, r, c))));
        }
      }
      out.rows.push_back(std::move(row));
    }
    PQclear(res);
    return out;
  }

  std::unordered_map<std::string, std::string> prepared_;  // statement text -> its name on this connection
  std::size_t statements_ = 0;
  PGconn* conn_ = nullptr;
};

// The entry points: an Error, or any other failure of the helper, becomes a Failure.
template <class F>
bool Reported(Failure* failure, F&& f) noexcept {
  try {
    f();
    return true;
  } catch (const Error& e) {
    *failure = Failure{e.what(), e.sqlstate()};
  } catch (const std::bad_alloc&) {
    *failure = Failure{"PostgreSQL: out of memory", "", true};
  } catch (const std::exception& e) {
    *failure = Failure{std::string("PostgreSQL: ") + e.what(), ""};
  } catch (...) {
    *failure = Failure{"PostgreSQL: unknown error", ""};
  }
  return false;
}

void* Connect(const std::string& dsn, Failure* failure) noexcept {
  Connection* conn = nullptr;
  Reported(failure, [&] { conn = new Connection(dsn); });
  return conn;
}

void Finish(void* conn) noexcept { delete static_cast<Connection*>(conn); }

bool Reusable(void* conn) noexcept { return static_cast<Connection*>(conn)->Reusable(); }

bool Exec(void* conn, const std::string& sql, const Params& params, bool prepared, Result* out,
          Failure* failure) noexcept {
  auto* c = static_cast<Connection*>(conn);
  return Reported(failure, [&] { *out = prepared ? c->Prepared(sql, params) : c->Exec(sql, params); });
}

constexpr DriverTable kTable = {{DriverTable::kAbi, sizeof(DriverTable)}, &Connect, &Finish, &Reusable, &Exec};

}  // namespace

}  // namespace qo::pg::internal

QO_HELPER_ENTRY const qo::dynlib::TableHeader* qo_pg_driver() { return &qo::pg::internal::kTable.header; }
