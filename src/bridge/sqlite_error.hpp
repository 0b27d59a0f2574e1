// Errors of the SQLite layer (src/lib/sqlite) as the Python exceptions of the standard library's
// sqlite3 module, which is what Python users of a SQLite store catch: SQLITE_CONSTRAINT is
// sqlite3.IntegrityError, SQLITE_NOTADB and SQLITE_CORRUPT sqlite3.DatabaseError, SQLITE_MISUSE and
// SQLITE_RANGE sqlite3.ProgrammingError, every other code sqlite3.OperationalError; the message is
// SQLite's own, with the store and its file in front where the store names them (NamingSqliteFile).
//
// Concurrency: translation at import time, GIL held; the naming helpers as marked.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "lib/sqlite/sqlite.hpp"

namespace qo::py {

// The name of the sqlite3 exception class an SQLite result code maps to ("OperationalError", ...).
const char* SqliteErrorKind(int code);

// That sqlite3 exception class itself. REQUIRES: the GIL.
pybind11::handle SqliteErrorClass(int code);

// A new instance of that sqlite3 exception class carrying the error's message. REQUIRES: the GIL.
pybind11::object SqliteErrorObject(const qo::sqlite::Error& error);

// Installs the translation (once per process; later calls do nothing). A store module calls it in
// its bind function.
void TranslateSqliteLayerErrors();

// "the <store> at <path as Python writes it>": the words that name a store's file in its errors, so
// that a damaged or unreadable database is found without a debugger. REQUIRES: the GIL.
std::string SqliteStoreLabel(const char* store, const std::string& path);

// `error` with "<where>: " in front of its message and its code kept, so that it still becomes the
// same sqlite3 exception. Any thread; no GIL.
qo::sqlite::Error NamedSqliteError(const std::string& where, const qo::sqlite::Error& error);

// `fn` (a job for a worker thread) wrapped so that a qo::sqlite::Error it throws leaves named by
// `where` (NamedSqliteError). Any thread; no GIL.
template <class Fn>
auto NamingSqliteFile(std::string where, Fn fn) {
  return [where = std::move(where), fn = std::move(fn)]() -> decltype(fn()) {
    try {
      return fn();
    } catch (const qo::sqlite::Error& e) {
      throw NamedSqliteError(where, e);
    }
  };
}

}  // namespace qo::py
