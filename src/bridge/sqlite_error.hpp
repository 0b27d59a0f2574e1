// Errors of the SQLite layer (src/lib/sqlite) as the Python exceptions of the standard library's
// sqlite3 module, which is what Python users of a SQLite store catch: SQLITE_CONSTRAINT is
// sqlite3.IntegrityError, SQLITE_NOTADB and SQLITE_CORRUPT sqlite3.DatabaseError, SQLITE_MISUSE and
// SQLITE_RANGE sqlite3.ProgrammingError, every other code sqlite3.OperationalError; the message is
// SQLite's own.
//
// Concurrency: import time, GIL held.
#pragma once

#include <pybind11/pybind11.h>

namespace qo::sqlite {
class Error;
}

namespace qo::py {

// The name of the sqlite3 exception class an SQLite result code maps to ("OperationalError", ...).
const char* SqliteErrorKind(int code);

// A new instance of that sqlite3 exception class carrying the error's message. REQUIRES: the GIL.
pybind11::object SqliteErrorObject(const qo::sqlite::Error& error);

// Installs the translation (once per process; later calls do nothing). A store module calls it in
// its bind function.
void TranslateSqliteLayerErrors();

}  // namespace qo::py
