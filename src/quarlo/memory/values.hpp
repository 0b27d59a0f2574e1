// Value readers the memory package shares that the bridge's value helpers (bridge/values.hpp) do
// not offer: a str argument read as UTF-8 under the package's own
// "<what> must be str, got <type>" refusal, and the local wall clock every memory module reads.
//
// Concurrency: needs the GIL.
#pragma once

#include <string>
#include <string_view>

#include "bridge/bridge.hpp"

namespace qo::mod::memory::values {
namespace py = pybind11;

// A view of a str's UTF-8 bytes (valid while the str lives); TypeError "<what> must be str, got
// <type>" for anything else, UnicodeEncodeError for a lone surrogate.
inline std::string_view TextView(py::handle text, const char* what) {
  if (!PyUnicode_Check(text.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be str, got " + qo::py::TypeName(text));
  }
  return qo::py::Utf8StrictView(text, what);
}

// The same, copied.
inline std::string Text(py::handle text, const char* what) { return std::string(TextView(text, what)); }

// datetime.now(): the local wall clock, naive.
inline py::object LocalNow() { return qo::py::LocalNow(); }

}  // namespace qo::mod::memory::values
