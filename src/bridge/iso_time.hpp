// ISO 8601 texts read into datetime objects: the one way module code turns a stored or given
// date-time text into a datetime. The forms lib/time/iso8601.hpp reads are read in C++ and made
// with the datetime C API; every other text (and every object that is not exactly a str) goes to
// datetime.fromisoformat itself, which reads it or raises its own ValueError or TypeError. Either
// way the result is what datetime.datetime.fromisoformat(text) gives on the running interpreter.
// Its source is also where the bridge's other datetimes are made (UtcNow and LocalNow of values.hpp):
// the one user of the datetime C API.
//
// Concurrency: needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

#include "lib/time/iso8601.hpp"

namespace qo::py {
namespace py = pybind11;

// datetime.datetime.fromisoformat(text).
py::object FromIsoformat(py::handle text);
// The same for UTF-8 text (a column or field a store read); text that is not UTF-8 raises
// UnicodeDecodeError as decoding it would.
py::object FromIsoformat(std::string_view utf8);

// The datetime of fields the reader read: naive, or at its offset (timezone.utc for zero, as
// fromisoformat gives it).
py::object DatetimeOf(const qo::time::IsoTime& t);

}  // namespace qo::py
