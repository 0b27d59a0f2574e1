/*
 * Turns Python arguments and record objects into the column values that the store's statements
 * bind. RowOf walks a record's 35 fields in column order and picks a conversion by column index:
 * enum members, JSON containers, times, the embedding, or a plain value. The conversions that can
 * meet an arbitrary Python object end in ToValue, which raises for a type it cannot bind, so a bad
 * field stops the row before a job exists. The code reads Python objects throughout and therefore
 * needs the GIL; the finished job holds converted values.
 */
#include "quarlo/memory/backend/sqlite_columns.hpp"

#include "bridge/error.hpp"
#include "bridge/names.hpp"
#include "lib/json/json.hpp"
#include "quarlo/memory/backend/store_values.hpp"
#include "quarlo/memory/record.hpp"

namespace qo::mod::memory::backend::sqlite {

using qo::memstore::Value;

// `column` is zero-based and serves the error text alone, where it is counted from one: column 24
// is reported as parameter 25.
Value ToValue(py::handle v, int column) {
  if (v.is_none()) return Value();
  // Tested before the int branch because bool is a subclass of int in Python; True is bound as 1
  // and False as 0.
  if (PyBool_Check(v.ptr())) return Value(int64_t{v.ptr() == Py_True ? 1 : 0});
  if (PyLong_Check(v.ptr())) {
    int overflow = 0;
    // own number: an int bound to its column as given, as sqlite3 binds one
    long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow != 0) qo::py::RaiseBuiltin(PyExc_OverflowError, "Python int too large to convert to SQLite INTEGER");
    // -1 is also a legitimate value, so only a pending Python exception marks a failure.
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    return Value(static_cast<int64_t>(n));
  }
  if (PyFloat_Check(v.ptr())) return Value(PyFloat_AS_DOUBLE(v.ptr()));
  if (PyUnicode_Check(v.ptr())) return Value(qo::py::Utf8Strict(v, "an SQLite parameter"));
  qo::py::Raise(qo::py::Imported(qo::py::ImportName::kSqlite3ProgrammingError),
                "Error binding parameter " + std::to_string(column + 1) + ": type '" + qo::py::TypeName(v) +
                    "' is not supported");
}

// Differs from ToValue only for an int outside 64 bits: 2**63 raises an OverflowError that names
// the record's field and the value, where ToValue's message names neither.
Value FieldValue(py::handle v, int column, const char* field) {
  if (PyLong_Check(v.ptr()) && !PyBool_Check(v.ptr())) {
    int overflow = 0;
    // own number: an int bound to its column as given, as sqlite3 binds one
    const long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0) {
      qo::py::RaiseBuiltin(PyExc_OverflowError, std::string("MemoryRecord ") + field + " is " + qo::py::Repr(v) +
                                                    ", past the 64-bit integer a stored record holds");
    }
  }
  return ToValue(v, column);
}

py::object EnumValueOrSame(py::handle v) {
  py::handle enum_cls = qo::py::Imported(qo::py::ImportName::kEnumEnum);
  if (qo::py::IsInstance(v, enum_cls)) return v.attr(qo::py::Name("value"));
  return py::reinterpret_borrow<py::object>(v);
}

std::string TextOf(py::handle v) { return qo::py::Utf8Strict(v, "an SQLite text value"); }

namespace {

// The embedding's JSON text and its vector; the vector is absent when an element is no real number.
void EmbeddingColumn(py::handle embedding, Value* text, std::optional<qo::memstore::Embedding>* vec) {
  *text = Value();
  // Both outputs are cleared first, so a None or empty embedding leaves a null column and no
  // vector.
  vec->reset();
  if (embedding.is_none()) return;
  py::object seq = py::reinterpret_borrow<py::object>(embedding);
  if (py::len(seq) == 0) return;
  qo::memstore::Embedding values;
  // Only a list made up of floats takes the direct writer below; a tuple of floats is still usable
  // as a vector but gets its text from JsonDumps.
  bool all_floats = PyList_Check(seq.ptr());
  bool numbers = true;
  for (py::handle x : seq) {
    if (!PyFloat_Check(x.ptr())) all_floats = false;
    if (PyFloat_Check(x.ptr()) || (PyLong_Check(x.ptr()) && !PyBool_Check(x.ptr()))) {
      // own number: a vector's component, a float or an int checked above
      double d = PyFloat_AsDouble(x.ptr());
      // An int too large for a double fails here with Python's own error, which abandons the whole
      // row.
      if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
      values.push_back(d);
    } else {
      // The loop goes on with this element left out of `values`. That shortened vector is never
      // handed back, since `numbers` stays false, and the text then comes from `seq` itself.
      numbers = false;
    }
  }
  if (all_floats) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ", ";
      qo::json::AppendPythonFloat(out, values[i]);
    }
    out += "]";
    *text = Value(std::move(out));
  } else {
    *text = ToValue(store_values::JsonDumps(seq), 24);
  }
  if (numbers) *vec = std::move(values);
}

}  // namespace

// The position in `fields` is the column index, and the switch cases and the 24 in EmbeddingColumn
// rely on it: moving a name means changing them too.
PutJob RowOf(py::handle record) {
  static const char* fields[35] = {
      "id",           "content",          "memory_type",      "tenant",           "version",
      "metadata",     "created_at",       "updated_at",       "category",         "tags",
      "user_id",      "session_id",       "source_id",        "source_type",      "source_reliability",
      "is_confirmed", "is_disputed",      "related_to",       "derived_from",     "contradicts",
      "supports",     "importance_score", "confidence_score", "quality_score",    "embedding",
      "ttl",          "lifecycle",        "previous_version", "accessed_at",      "expires_at",
      "archived_at",  "deleted_at",       "needs_review",     "is_archived",      "is_deleted"};
  static PyObject* names[35];
  // The names are filled on the first call and reused by later ones; the GIL keeps two threads
  // from filling them at once.
  if (names[0] == nullptr) {
    for (int i = 0; i < 35; ++i) names[i] = qo::py::Name(fields[i]);
  }
  PutJob job;
  auto& values = job.row.values;
  values.resize(35);
  for (int i = 0; i < 35; ++i) {
    // Read without making the lists and dict a record makes on first read: writing a record out
    // leaves it as cheap as it was.
    py::object v = record::PeekField(record, i, names[i]);
    switch (i) {
      // memory_type and lifecycle may hold an enum member or its bare value; both store the same.
      case 2:
      case 26:
        values[i] = ToValue(EnumValueOrSame(v), i);
        break;
      case 5:
      case 9:
      case 17:
      case 18:
      case 19:
      case 20:
        // Empty containers, the common case, have fixed texts.
        if (PyList_CheckExact(v.ptr()) && PyList_GET_SIZE(v.ptr()) == 0) {
          values[i] = Value(std::string("[]"));
        } else if (PyDict_CheckExact(v.ptr()) && PyDict_GET_SIZE(v.ptr()) == 0) {
          values[i] = Value(std::string("{}"));
        } else if (PyList_CheckExact(v.ptr()) || PyDict_CheckExact(v.ptr())) {
          // Plain containers: the bridge's writer gives json.dumps's own text (ASCII), without
          // the encoder's Python frames.
          values[i] = Value(qo::py::DumpJson(v));
        } else {
          // Reached by whatever is not exactly a list or dict, such as a tuple or a dict subclass.
          values[i] = ToValue(store_values::JsonDumps(v), i);
        }
        break;
      case 6:
      case 7:
      case 28:
      case 29:
      case 30:
      case 31:
        values[i] = ToValue(store_values::IsoOrSame(v), i);
        break;
      case 24: {
        EmbeddingColumn(v, &values[i], &job.row.embedding);
        // Set when the embedding has text but no vector, as with ["a", 0.5]; a None or empty
        // embedding does not set it.
        job.vector_unusable = !qo::memstore::IsNull(values[i]) && !job.row.embedding;
        break;
      }
      default:
        values[i] = FieldValue(v, i, fields[i]);
    }
  }
  return job;
}

// Only None means absent; an empty str comes back as an empty text, not as nullopt.
std::optional<std::string> OptText(py::handle v, const char* name) {
  if (v.is_none()) return std::nullopt;
  if (!PyUnicode_Check(v.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(name) + " must be a str or None, got " + qo::py::TypeName(v));
  }
  return TextOf(v);
}

std::string Text(py::handle v, const char* name) {
  if (!PyUnicode_Check(v.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(name) + " must be a str, got " + qo::py::TypeName(v) + " " +
                                              qo::py::Repr(v));
  }
  return TextOf(v);
}

}  // namespace qo::mod::memory::backend::sqlite
