// json.dumps(value) in its default form (", " and ": " separators, ASCII-only output with \u escapes,
// floats as repr, NaN / Infinity) for the plain JSON values the agent loops write: dictionaries with
// text keys, lists, tuples, texts, integers, floats, booleans and None. Anything else, deeper nesting
// or a non-text key falls back to Python's json.dumps itself, so the output is always json.dumps'.
//
// Concurrency: needs the GIL.
#pragma once

#include <string>

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::agent::json_text {
namespace py = pybind11;

inline void AppendEscaped(std::string& out, PyObject* text) {
  static const char* hex = "0123456789abcdef";
  Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  out += '"';
  auto unit = [&](unsigned v) {
    out += "\\u";
    out += hex[(v >> 12) & 0xF];
    out += hex[(v >> 8) & 0xF];
    out += hex[(v >> 4) & 0xF];
    out += hex[v & 0xF];
  };
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_UCS4 c = PyUnicode_READ(kind, data, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          out += static_cast<char>(c);
        } else if (c >= 0x10000) {
          Py_UCS4 v = c - 0x10000;
          unit(0xD800 | ((v >> 10) & 0x3FF));
          unit(0xDC00 | (v & 0x3FF));
        } else {
          unit(c);
        }
    }
  }
  out += '"';
}

// Appends the JSON text of `v`; false when `v` holds something this writer leaves to json.dumps.
inline bool Append(std::string& out, PyObject* v, int depth) {
  if (depth > 64) return false;
  if (v == Py_None) {
    out += "null";
  } else if (v == Py_True) {
    out += "true";
  } else if (v == Py_False) {
    out += "false";
  } else if (PyUnicode_CheckExact(v)) {
    AppendEscaped(out, v);
  } else if (PyLong_CheckExact(v) || PyFloat_CheckExact(v)) {
    if (PyFloat_CheckExact(v)) {
      double d = PyFloat_AS_DOUBLE(v);
      if (d != d) {
        out += "NaN";
        return true;
      }
      if (d == Py_HUGE_VAL || d == -Py_HUGE_VAL) {
        out += d > 0 ? "Infinity" : "-Infinity";
        return true;
      }
    }
    PyObject* r = PyObject_Repr(v);
    if (r == nullptr) throw py::error_already_set();
    Py_ssize_t size = 0;
    const char* s = PyUnicode_AsUTF8AndSize(r, &size);
    if (s == nullptr) {
      Py_DECREF(r);
      throw py::error_already_set();
    }
    out.append(s, static_cast<std::size_t>(size));
    Py_DECREF(r);
  } else if (PyList_CheckExact(v) || PyTuple_CheckExact(v)) {
    Py_ssize_t n = PySequence_Fast_GET_SIZE(v);
    PyObject** items = PySequence_Fast_ITEMS(v);
    out += '[';
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (i > 0) out += ", ";
      if (!Append(out, items[i], depth + 1)) return false;
    }
    out += ']';
  } else if (PyDict_CheckExact(v)) {
    out += '{';
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    bool first = true;
    while (PyDict_Next(v, &pos, &key, &value)) {
      if (!PyUnicode_CheckExact(key)) return false;
      if (!first) out += ", ";
      first = false;
      AppendEscaped(out, key);
      out += ": ";
      if (!Append(out, value, depth + 1)) return false;
    }
    out += '}';
  } else {
    return false;
  }
  return true;
}

inline py::object Dumps(py::handle value) {
  std::string out;
  if (Append(out, value.ptr(), 0)) return py::str(out);
  static py::handle dumps = qo::py::ImportAttr("json", "dumps");
  return dumps(value);
}

}  // namespace qo::mod::runtime::agent::json_text
