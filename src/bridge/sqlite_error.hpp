// Errors of the SQLite layer (src/lib/sqlite) as the Python exceptions of the standard library's
// sqlite3 module, which is what Python users of a SQLite store catch: SQLITE_CONSTRAINT is
// sqlite3.IntegrityError, SQLITE_NOTADB and SQLITE_CORRUPT sqlite3.DatabaseError, SQLITE_MISUSE and
// SQLITE_RANGE sqlite3.ProgrammingError, every other code sqlite3.OperationalError; the message is
// SQLite's own.
//
// Concurrency: import time, GIL held.
#pragma once

namespace qo::py {

// Installs the translation (once per process; later calls do nothing). A store module calls it in
// its bind function.
void TranslateSqliteLayerErrors();

}  // namespace qo::py
