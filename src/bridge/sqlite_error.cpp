#include "bridge/sqlite_error.hpp"

#include <pybind11/pybind11.h>
#include <sqlite3.h>

#include "bridge/imports.hpp"
#include "lib/sqlite/sqlite.hpp"

namespace qo::py {

void TranslateSqliteLayerErrors() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  pybind11::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const qo::sqlite::Error& e) {
      const char* name = "OperationalError";
      switch (e.code() & 0xFF) {
        case SQLITE_CONSTRAINT: name = "IntegrityError"; break;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT: name = "DatabaseError"; break;
        case SQLITE_MISUSE:
        case SQLITE_RANGE: name = "ProgrammingError"; break;
        default: break;
      }
      PyErr_SetString(ImportAttr("sqlite3", name).ptr(), e.what());
    }
  });
}

}  // namespace qo::py
