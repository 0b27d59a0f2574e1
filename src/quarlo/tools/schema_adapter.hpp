// The argument schema check over Python objects: the adapter that lets qo::schema::ArgumentCheck
// read dicts, lists and scalars in place, without converting them.
//
// Concurrency: needs the GIL.
#pragma once

#include <optional>
#include <string>

#include "bridge/bridge.hpp"
#include "lib/tools/schema_check.hpp"

namespace qo::mod::tools {

// Stateless policy passed to schema::ArgumentCheck. Values are plain borrowed pointers, so the
// caller keeps the checked objects alive, and a Python error met in a dict lookup leaves as
// error_already_set.
struct PyValueAdapter {
  using Value = PyObject*;
  static bool IsNone(Value v) { return v == Py_None; }
  static bool IsBool(Value v) { return PyBool_Check(v); }
  // Python's bool is a subclass of int, so PyLong_Check alone would let True pass as an integer.
  static bool IsInt(Value v) { return PyLong_Check(v) && !PyBool_Check(v); }
  static bool IsFloat(Value v) { return PyFloat_Check(v); }
  static bool IsString(Value v) { return PyUnicode_Check(v); }
  static bool IsList(Value v) { return PyList_Check(v); }
  static bool IsMap(Value v) { return PyDict_Check(v); }
  static bool Truthy(Value v) { return qo::py::Truthy(v); }
  static PyObject* KeywordText(schema::Keyword k) {
    // Interned once and kept for the life of the process. The order must follow schema::Keyword,
    // whose value is the index.
    static PyObject* const kTexts[] = {
        PyUnicode_InternFromString("type"), PyUnicode_InternFromString("properties"),
        PyUnicode_InternFromString("required"), PyUnicode_InternFromString("additionalProperties"),
        PyUnicode_InternFromString("items")};
    return kTexts[static_cast<int>(k)];
  }
  static std::optional<Value> Get(Value map, schema::Keyword k) { return Find(map, KeywordText(k)); }
  static std::optional<Value> Find(Value map, Value key) {
    // A null result means either an absent key or a failed hash or comparison; only the pending
    // error tells them apart. A found value is borrowed from the dict.
    PyObject* v = PyDict_GetItemWithError(map, key);
    if (v == nullptr) {
      if (PyErr_Occurred()) throw pybind11::error_already_set();
      return std::nullopt;
    }
    return v;
  }
  static bool Contains(Value map, Value key) {
    int rc = PyDict_Contains(map, key);
    if (rc < 0) throw pybind11::error_already_set();
    return rc == 1;
  }
  // Whatever is not a dict is read as a list without a check, so callers must have tested the kind
  // first.
  static size_t Size(Value v) { return PyDict_Check(v) ? PyDict_GET_SIZE(v) : PyList_GET_SIZE(v); }
  static Value At(Value list, size_t i) { return PyList_GET_ITEM(list, static_cast<Py_ssize_t>(i)); }  // i < Size
  // Key and value are held while `f` runs: a comparison inside may run host code that changes
  // the mapping.
  template <class F>
  static bool ForEachItem(Value map, F f) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(map, &pos, &key, &value)) {
      pybind11::object hold_key = pybind11::reinterpret_borrow<pybind11::object>(key);
      pybind11::object hold_value = pybind11::reinterpret_borrow<pybind11::object>(value);
      // A false from `f` ends the walk early and becomes the result; an empty dict gives true.
      if (!f(key, value)) return false;
    }
    return true;
  }
  static void Retain(Value v) { Py_INCREF(v); }
  static void Release(Value v) { Py_DECREF(v); }
  static schema::JsonType Declared(Value v) {
    using schema::JsonType;
    if (!PyUnicode_Check(v)) return JsonType::kNotText;
    static PyObject* const kNames[] = {
        PyUnicode_InternFromString("string"), PyUnicode_InternFromString("integer"),
        PyUnicode_InternFromString("number"), PyUnicode_InternFromString("boolean"),
        PyUnicode_InternFromString("array"),  PyUnicode_InternFromString("object")};
    // Quick path by pointer for interned names. The order must match JsonType: "number" at index 2
    // becomes the enumerator with value 2. An equal text that is another object misses here and is
    // compared by content below.
    for (int i = 0; i < 6; ++i) {
      if (v == kNames[i]) return static_cast<JsonType>(i);
    }
    // Declared outside the call so that it outlives the view that may point into it.
    std::string spill;
    return schema::JsonTypeOf(qo::py::Utf8View(v, spill));
  }
  static std::string Text(Value v) {
    if (PyUnicode_Check(v)) return qo::py::Utf8(v);  // lone surrogates kept
    return qo::py::Str(v);
  }
  static std::string TypeName(Value v) { return qo::py::TypeName(v); }
};

using PyArgumentCheck = schema::ArgumentCheck<PyValueAdapter>;

}  // namespace qo::mod::tools
