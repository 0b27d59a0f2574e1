// The table of the PostgreSQL driver helper (libquarlo-pg.so): libpq and the libraries it pulls in
// (Kerberos, LDAP, SASL) are mapped only when a pool opens its first connection. The Pool and
// Session of client.hpp are the public entry; this header is shared by them and by the helper alone.
//
// Concurrency: a connection handle is used by one thread at a time (the Session that borrowed it);
// different handles may be used at once from any threads. No Python.
#pragma once

#include <cstdint>
#include <string>

#include "lib/dynlib/helper.hpp"
#include "lib/pg/client.hpp"

namespace qo::pg::internal {

inline constexpr const char* kDriverFile = "libquarlo-pg.so";
inline constexpr const char* kDriverEntry = "qo_pg_driver";

// An error the helper reports instead of throwing: the fields of Error, or a failed allocation.
struct Failure {
  std::string message;
  std::string sqlstate;
  bool out_of_memory = false;
};

struct DriverTable {
  static constexpr std::uint32_t kAbi = 1;
  dynlib::TableHeader header;
  // A new connection to `dsn`, or null with `failure` set.
  void* (*connect)(const std::string& dsn, Failure* failure) noexcept;
  void (*finish)(void* conn) noexcept;
  // True when the connection is open and outside any transaction.
  bool (*reusable)(void* conn) noexcept;
  // Runs `sql` with `params` (as a statement prepared once per connection when `prepared`); false
  // with `failure` set on an error.
  bool (*exec)(void* conn, const std::string& sql, const Params& params, bool prepared, Result* out,
               Failure* failure) noexcept;
};

}  // namespace qo::pg::internal
