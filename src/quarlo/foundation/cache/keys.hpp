// Cache keys built from Python values: JSON text with sorted keys exactly as
// json.dumps(value, sort_keys=True) writes it, and SHA-256 digests of text.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <string>

#include "bridge/bridge.hpp"

namespace qo::mod::foundation {
namespace py = pybind11;

// json.dumps(value, sort_keys=True), byte for byte. Plain JSON values (dict with str keys, list,
// tuple, str, int, float, bool, None) are written in C++; anything else is handed to CPython's json
// module, which gives the same text or raises its own error.
std::string SortedJsonText(py::handle value);

// SHA-256 of the UTF-8 encoding of `text` as 64 lower-case hexadecimal digits. A str that cannot be
// encoded (a lone surrogate) raises UnicodeEncodeError.
std::string HashText(py::handle text);

}  // namespace qo::mod::foundation
