// The datetime C API for module files. datetime.h gives every translation unit a `PyDateTimeAPI` of its
// own, null until that unit imports the capsule; `UseDateTimeApi` points this unit's at the one import
// the bridge makes, on first use rather than when a module is imported (the datetime module loads
// then). Call it at the top of a function that uses the macros that read the API (PyDateTime_Check,
// PyDelta_Check, PyDateTime_TimeZone_UTC, the constructors); the field macros (PyDateTime_GET_YEAR,
// PyDateTime_DATE_GET_TZINFO, ...) read the object alone.
//
// Concurrency: needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <datetime.h>

namespace qo::py {

// The datetime module's C API, imported on the first call and kept; raises the import's error.
PyDateTime_CAPI* DateTimeApi();

}  // namespace qo::py

namespace {

// REQUIRES: the GIL.
inline void UseDateTimeApi() {
  if (PyDateTimeAPI == nullptr) PyDateTimeAPI = ::qo::py::DateTimeApi();
}

}  // namespace
