/*
 * Turns SQLite layer errors into sqlite3 exceptions, with one switch choosing the class both for
 * exception objects built directly and for errors the registered translator catches.
 */
#include "bridge/sqlite_error.hpp"

#include <pybind11/pybind11.h>
#include <sqlite3.h>

#include "bridge/error.hpp"
#include "bridge/imports.hpp"
#include "bridge/values.hpp"
#include "lib/sqlite/sqlite.hpp"

namespace qo::py {

const char* SqliteErrorKind(int code) {
  // The low byte is the primary result code, so extended codes follow their primary:
  // SQLITE_CONSTRAINT_UNIQUE, 2067, masks to 19, SQLITE_CONSTRAINT.
  switch (code & 0xFF) {
    case SQLITE_CONSTRAINT: return "IntegrityError";
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return "DatabaseError";
    case SQLITE_MISUSE:
    case SQLITE_RANGE: return "ProgrammingError";
    default: return "OperationalError";
  }
}

pybind11::handle SqliteErrorClass(int code) { return ImportAttr("sqlite3", SqliteErrorKind(code)); }

pybind11::object SqliteErrorObject(const qo::sqlite::Error& error) {
  return SqliteErrorClass(error.code())(MessageText(error.what()));
}

std::string SqliteStoreLabel(const char* store, const std::string& path) {
  // Using repr quotes the path and escapes control characters such as newlines.
  return std::string("the ") + store + " at " + Utf8(pybind11::repr(FromUtf8(path)));
}

qo::sqlite::Error NamedSqliteError(const std::string& where, const qo::sqlite::Error& error) {
  return qo::sqlite::Error(error.code(), where + ": " + error.what());
}

void TranslateSqliteLayerErrors() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  pybind11::register_exception_translator([](std::exception_ptr p) {
    try {
      // Any other exception type escapes this handler, and pybind11 then offers it to the next
      // translator.
      if (p) std::rethrow_exception(p);
    } catch (const qo::sqlite::Error& e) {
      SetErrorMessage(ImportAttr("sqlite3", SqliteErrorKind(e.code())).ptr(), e.what());
    }
  });
}

}  // namespace qo::py
