// The Python values the agent modules read and build alike: the request's metadata, dictionary
// entries under literal keys, message and error texts (lone surrogates kept), elapsed milliseconds
// on the monotonic clock and token sums.
//
// Concurrency: everything here needs the GIL except MonotonicSeconds.
#pragma once

#include <string>
#include <unordered_map>

#include "bridge/bridge.hpp"
#include "bridge/instance.hpp"
#include "bridge/plain.hpp"
#include "lib/telemetry/clock.hpp"

namespace qo::mod::runtime::agent::values {
namespace py = pybind11;

using ::qo::telemetry::MonotonicSeconds;

// A request's metadata `md` when it is a non-empty dictionary, else a new empty one (or the
// dictionary dict() makes of it).
inline py::dict MetadataDict(py::handle md) {
  if (PyDict_Check(md.ptr()) && PyDict_GET_SIZE(md.ptr()) > 0) return py::reinterpret_borrow<py::dict>(md);
  if (md.is_none() || !qo::py::Truthy(md)) return py::dict();
  return py::dict(py::reinterpret_borrow<py::object>(md));
}

// The request's metadata as MetadataDict gives it.
inline py::dict Metadata(py::handle request) { return MetadataDict(qo::py::Attr(request, "metadata")); }

// The value under `key` of a dictionary, or null. REQUIRES: `key` is a literal (its str is made
// once: the loops read the same keys on every turn).
inline py::object DictGet(const py::dict& d, const char* key) { return qo::py::DictItem(d, key); }

// d[key] = value. REQUIRES: `key` is a literal (as for DictGet).
inline void Put(const py::dict& d, const char* key, py::handle value) {
  if (PyDict_SetItem(d.ptr(), qo::py::Name(key), value.ptr()) < 0) throw py::error_already_set();
}

// d[key] = value for a key the caller interned once.
inline void Put(const py::dict& d, PyObject* key, py::handle value) {
  if (PyDict_SetItem(d.ptr(), key, value.ptr()) < 0) throw py::error_already_set();
}

// A field of a record (a provider record, an agent request, context or tool call record): read from
// the C++ record when `obj` is exactly the bound class (no attribute lookup, no descriptor call), else by
// attribute `name`, as for any object of that shape. REQUIRES: `name` is interned (qo::py::Name).
template <class R>
py::object FieldOf(py::handle obj, py::object R::*member, PyObject* name) {
  if (const R* record = qo::py::AsExactly<R>(obj)) {
    if (const py::object& value = record->*member) return value;
  }
  return qo::py::Attr(obj, name);
}

// str(obj) as UTF-8 for messages built in C++. Model output, tool arguments and the errors that
// quote them may hold lone surrogates: they are kept (three-byte form); Text() turns the message back.
inline std::string TextOf(py::handle obj) {
  if (PyUnicode_Check(obj.ptr())) return qo::py::Utf8(obj);
  return qo::py::Utf8(py::str(obj));
}

// A str from a message built with TextOf.
inline py::str Text(std::string_view message) { return qo::py::FromUtf8(message); }

// str(error) of the exception `ep` stands for (see TextOf).
inline std::string ErrorText(std::exception_ptr ep) { return TextOf(qo::py::ExceptionObject(ep)); }

inline py::object Elapsed(double start) { return py::float_((MonotonicSeconds() - start) * 1000.0); }

// a + b for Python numbers.
inline py::object Add(py::handle a, py::handle b) {
  return qo::py::Steal(PyNumber_Add(a.ptr(), b.ptr()));
}

}  // namespace qo::mod::runtime::agent::values
