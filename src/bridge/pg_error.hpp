// Errors of the PostgreSQL client (src/lib/pg) as Python exceptions, beside the SQLite layer's
// (sqlite_error.hpp). qo::pg::Error becomes the PostgreSQL error class of the store's binding, with
// the client's message and the attribute `sqlstate` (the SQLSTATE code: the server's, 08001 when no
// connection could be made, "" when there is none). qo::pg::StepFailure, a step the store words
// itself, becomes RuntimeError with the store's text, raised from that class's error for its cause.
//
// Concurrency: import time, GIL held.
#pragma once

#include <pybind11/pybind11.h>

namespace qo::py {

// Installs the translation into `error_class` (an exception class; the latest one given is used and
// kept for the process). The store's binding calls it in its bind function.
void TranslatePgErrors(pybind11::handle error_class);

}  // namespace qo::py
