/*
 * Turns the PostgreSQL client's C++ exceptions into Python ones through a single pybind11
 * translator, which reads the error class from a global each time it runs.
 */
#include "bridge/pg_error.hpp"

#include <pybind11/pybind11.h>

#include <exception>

#include "bridge/error.hpp"
#include "lib/pg/client.hpp"

namespace qo::py {

namespace {

PyObject* g_pg_error_class = nullptr;  // kept for the process

// A new instance of the error class with the error's message and `sqlstate`.
pybind11::object PgErrorInstance(const qo::pg::Error& error) {
  pybind11::object exc = pybind11::handle(g_pg_error_class)(error.what());
  exc.attr("sqlstate") = pybind11::str(error.sqlstate());
  return exc;
}

}  // namespace

void TranslatePgErrors(pybind11::handle error_class) {
  static bool installed = false;
  g_pg_error_class = error_class.inc_ref().ptr();
  // A second call only swaps the class; the translator already registered picks it up.
  if (installed) return;
  installed = true;
  pybind11::register_exception_translator([](std::exception_ptr p) {
    try {
      // An exception that neither catch matches leaves the lambda, and pybind11 passes it to the
      // next translator.
      if (p) std::rethrow_exception(p);
    } catch (const qo::pg::StepFailure& e) {
      pybind11::object exc = pybind11::handle(PyExc_RuntimeError)(e.what());
      // PyException_SetCause steals the reference, hence release().
      PyException_SetCause(exc.ptr(), PgErrorInstance(e.cause()).release().ptr());
      RestoreException(exc);
    } catch (const qo::pg::Error& e) {
      RestoreException(PgErrorInstance(e));
    }
  });
}

}  // namespace qo::py
