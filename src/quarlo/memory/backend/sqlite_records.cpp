#include "quarlo/memory/backend/sqlite_records.hpp"

#include <array>
#include <memory>
#include <span>

#include "bridge/error.hpp"
#include "bridge/names.hpp"
#include "bridge/overrides.hpp"
#include "lib/memory/vector.hpp"
#include "quarlo/memory/backend/sqlite_store.hpp"
#include "quarlo/memory/backend/store_values.hpp"
#include "quarlo/memory/record.hpp"
#include "quarlo/memory/types.hpp"

namespace qo::mod::memory::backend::sqlite {

using qo::memstore::Fetched;
using qo::memstore::Value;

py::object ToPython(const Value& v) {
  if (auto* n = std::get_if<int64_t>(&v)) return py::int_(*n);
  if (auto* d = std::get_if<double>(&v)) return py::float_(*d);
  if (auto* s = std::get_if<std::string>(&v)) {
    return qo::py::Steal(
        PyUnicode_DecodeUTF8(s->data(), static_cast<Py_ssize_t>(s->size()), "surrogateescape"));
  }
  return py::none();
}

py::object DecodeJsonCol(py::handle raw) {
  if (PyUnicode_Check(raw.ptr())) {
    if (PyUnicode_CompareWithASCIIString(raw.ptr(), "{}") == 0) return py::dict();
    if (PyUnicode_CompareWithASCIIString(raw.ptr(), "[]") == 0) return py::list();
  }
  return store_values::JsonLoads(raw);
}

bool EmptyValue(const Value& v) {
  if (qo::memstore::IsNull(v)) return true;
  const std::string* s = qo::memstore::TextOf(v);
  return s != nullptr && s->empty();
}

bool Truth(const Value& v) {
  if (qo::memstore::IsNull(v)) return false;
  if (auto* n = std::get_if<int64_t>(&v)) return *n != 0;
  if (auto* d = std::get_if<double>(&v)) return *d != 0.0;
  return !std::get<std::string>(v).empty();
}

py::object ParseIso(const Value& v) {
  py::handle fromiso = qo::py::Imported(qo::py::ImportName::kDatetimeDatetimeFromisoformat);
  return fromiso(ToPython(v));
}

namespace {

py::object EmbeddingList(const qo::memstore::Embedding& e) {
  py::list out(e.size());
  for (std::size_t i = 0; i < e.size(); ++i) PyList_SET_ITEM(out.ptr(), i, PyFloat_FromDouble(e[i]));
  return out;
}

// An embedding_json text read back: a JSON array whose every number is written as a float (with a
// point or an exponent, or NaN / Infinity, as the store writes them) is read here, to the same
// floats the JSON reader gives; any other text goes through the JSON reader (integers stay ints).
py::object StoredEmbedding(const Value& v) {
  if (const std::string* text = qo::memstore::TextOf(v)) {
    bool floats = true;
    bool in_number = false, float_form = false;
    for (char c : *text) {
      const bool part = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+' ||
                        c == 'N' || c == 'a' || c == 'I' || c == 'n' || c == 'f' || c == 'i' || c == 't' || c == 'y';
      if (part) {
        in_number = true;
        float_form = float_form || c == '.' || c == 'e' || c == 'E' || c == 'N' || c == 'I';
      } else {
        if (in_number && !float_form) floats = false;
        in_number = false;
        float_form = false;
      }
    }
    if (in_number && !float_form) floats = false;
    bool ok = false;
    if (floats) {
      qo::memstore::Embedding values = qo::memstore::ParseEmbedding(*text, &ok);
      if (ok && !values.empty()) return EmbeddingList(values);
    }
  }
  return store_values::JsonLoads(ToPython(v));
}

// The member of the enum class `cls` whose value is `value`, as cls(value) gives it: looked up in
// the class's own value table first (members never change), the class called only for a value
// not there (which then raises the enum's own error). `by_value` is that table.
py::object EnumOf(py::handle cls, py::handle by_value, py::object value) {
  PyObject* found = PyDict_GetItemWithError(by_value.ptr(), value.ptr());
  if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
  if (PyErr_Occurred()) PyErr_Clear();  // an unhashable value: the class reports it
  return cls(value);
}

// One row turned into a MemoryRecord. `cached` is the vector the cache held for the row's key.
py::object RowToRecord(const Layout& layout, const std::vector<Value>& row, const std::optional<qo::memstore::Embedding>& cached,
                       bool embedding_col) {
  py::handle memory_type = qo::py::Once([&] { return qo::mod::memory::types::MemoryTypeClass(); });
  py::handle lifecycle = qo::py::Once([&] { return qo::mod::memory::types::LifecycleStateClass(); });
  py::handle type_by_value = qo::py::Once([] {
    return py::object(qo::mod::memory::types::MemoryTypeClass().attr("_value2member_map_"));
  });
  py::handle lifecycle_by_value = qo::py::Once([] {
    return py::object(qo::mod::memory::types::LifecycleStateClass().attr("_value2member_map_"));
  });
  py::handle created = qo::py::Once([] { return py::object(qo::mod::memory::types::LifecycleStateClass().attr("CREATED")); });
  auto at = [&](int field) -> const Value& {
    int c = layout.col[field];
    if (c < 0) {
      qo::py::Raise(py::handle(PyExc_IndexError), std::string("No item with that key: the row has no column '") +
                                                      qo::memstore::kRecordColumns[field] + "'");
    }
    return row[c];
  };
  std::array<py::object, record::kFieldCount> args;
  auto set = [&](int i, py::object v) { args[i] = std::move(v); };
  // An empty list or dict is left to the record, which makes it on first read: most records carry
  // empty ones, and one holding no container costs the collector nothing.
  auto set_container = [&](int i, py::object v) {
    if (PyList_CheckExact(v.ptr()) && PyList_GET_SIZE(v.ptr()) == 0) return;
    if (PyDict_CheckExact(v.ptr()) && PyDict_GET_SIZE(v.ptr()) == 0) return;
    args[i] = std::move(v);
  };
  set(0, ToPython(at(0)));
  set(1, ToPython(at(1)));
  set(2, EnumOf(memory_type, type_by_value, ToPython(at(2))));
  set(3, ToPython(at(3)));
  set(4, ToPython(at(4)));
  set_container(5, DecodeJsonCol(ToPython(at(5))));
  for (int i : {6, 7}) {
    const Value& v = at(i);
    set(i, qo::memstore::TextOf(v) != nullptr ? ParseIso(v) : ToPython(v));
  }
  for (int i : {8, 10, 12, 13}) set(i, EmptyValue(at(i)) ? py::str("") : ToPython(at(i)));
  for (int i : {9, 17, 18, 19, 20}) {
    if (!EmptyValue(at(i))) set_container(i, DecodeJsonCol(ToPython(at(i))));
  }
  set(11, ToPython(at(11)));
  set(14, qo::memstore::IsNull(at(14)) ? py::float_(0.5) : ToPython(at(14)));
  for (int i : {15, 16, 32, 33, 34}) set(i, py::bool_(Truth(at(i))));
  for (int i : {21, 22, 23}) set(i, Truth(at(i)) ? ToPython(at(i)) : py::float_(0.0));
  // A vector the cache holds goes to the record as its values: the record makes the list of floats
  // only when the field is read, which most callers of a search never do.
  std::span<const double> vector;
  auto use_cached = [&] {
    if (cached->empty()) {
      set(24, py::list());
    } else {
      vector = *cached;
    }
  };
  if (!embedding_col) {
    if (cached) {
      use_cached();
    } else {
      set(24, py::none());
    }
  } else {
    const Value& e = at(24);
    if (EmptyValue(e)) {
      set(24, py::none());
    } else if (cached) {
      use_cached();
    } else {
      set(24, StoredEmbedding(e));
    }
  }
  set(25, ToPython(at(25)));
  set(26, EmptyValue(at(26)) ? py::reinterpret_borrow<py::object>(created)
                             : EnumOf(lifecycle, lifecycle_by_value, ToPython(at(26))));
  set(27, ToPython(at(27)));
  for (int i : {28, 29, 30, 31}) set(i, EmptyValue(at(i)) ? py::none() : ParseIso(at(i)));
  return record::MakeRecord(args, vector);
}

}  // namespace

std::pair<py::object, py::object> RowKey(const Layout& layout, const std::vector<Value>& row) {
  auto at = [&](int field) { return layout.col[field] < 0 ? py::object(py::none()) : ToPython(row[layout.col[field]]); };
  return {at(0), at(3)};
}

[[noreturn]] void RaiseUnreadable(py::error_already_set& e, const std::pair<py::object, py::object>& key,
                                  const std::string& path) {
  py::object original = e.value();
  std::string text = "memory record " + qo::py::Repr(key.first) + " of tenant " + qo::py::Repr(key.second) +
                     " cannot be read from " + StoreLabel(path) + ": " + std::string(py::str(original));
  // The error's own class, or the nearest base that takes one message (JSONDecodeError: ValueError).
  py::object replacement;
  for (py::handle cls : py::type::handle_of(original).attr("__mro__")) {
    try {
      replacement = cls(text);
      break;
    } catch (py::error_already_set&) {
      qo::py::RethrowUnlessOrdinary();
    }
  }
  if (!replacement) throw e;
  PyException_SetCause(replacement.ptr(), original.release().ptr());
  qo::py::ThrowException(replacement);
}

py::object ReadRecord(const Layout& layout, const std::vector<Value>& row,
                      const std::optional<qo::memstore::Embedding>& cached, bool embedding_col, const std::string& path) {
  try {
    return RowToRecord(layout, row, cached, embedding_col);
  } catch (py::error_already_set& e) {
    qo::py::RethrowUnlessOrdinary();
    RaiseUnreadable(e, RowKey(layout, row), path);
  }
}

void LogSkipped(const py::error_already_set& e) {
  qo::py::LogWarning(kLogger, "memory store skipped a stored record that cannot be read: %s", e.value());
}

bool ReadsThroughOverride(py::handle self) {
  return !qo::py::KeepsOperations<SQLiteBackend>(self, {"_row_to_record"});
}

py::dict RowDict(const qo::memstore::Rows& rows, std::size_t r) {
  py::dict out;
  const auto& row = rows.rows[r];
  for (std::size_t c = 0; c < rows.columns.size(); ++c) {
    py::str name(rows.columns[c]);
    if (PyDict_SetItem(out.ptr(), name.ptr(), ToPython(row[c]).ptr()) != 0) throw py::error_already_set();
  }
  return out;
}

py::object VectorMap(const qo::memstore::Rows& rows, const std::vector<std::optional<qo::memstore::Embedding>>& cached,
                     bool embedding_col) {
  bool consulted = !embedding_col;
  for (const auto& vector : cached) consulted = consulted || vector.has_value();
  if (!consulted) return py::none();
  Layout layout(rows);
  py::dict map;
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    if (!cached[r]) continue;
    const auto& row = rows.rows[r];
    auto column = [&](int field) -> py::object {
      return layout.col[field] < 0 ? py::object(py::none()) : ToPython(row[layout.col[field]]);
    };
    py::object tenant = column(3);
    const qo::memstore::Embedding& vector = *cached[r];
    py::tuple entry = py::make_tuple(tenant, column(10), EmbeddingList(vector), qo::memory::Norm(vector));
    map[py::make_tuple(tenant, column(0))] = entry;
  }
  return map;
}

namespace {

// A column value of a row given as a mapping, as the store would have fetched it.
Value ValueOf(py::handle v, const char* column) {
  if (v.is_none()) return Value();
  if (PyBool_Check(v.ptr())) return Value(static_cast<int64_t>(v.ptr() == Py_True));
  if (PyLong_Check(v.ptr())) {
    int overflow = 0;
    // own number: a column's int, as the store would have fetched it
    const long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0) {
      qo::py::RaiseBuiltin(PyExc_OverflowError, std::string("row[") + qo::py::Repr(py::str(column)) +
                                                    "] does not fit a stored 64-bit integer");
    }
    return Value(static_cast<int64_t>(n));
  }
  if (PyFloat_Check(v.ptr())) return Value(PyFloat_AS_DOUBLE(v.ptr()));
  if (PyUnicode_Check(v.ptr())) {
    // The inverse of ToPython: undecodable bytes it kept as surrogate escapes go back as bytes.
    py::object bytes = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(v.ptr(), "utf-8", "surrogateescape"));
    if (!bytes) throw py::error_already_set();
    return Value(std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr()))));
  }
  if (PyBytes_Check(v.ptr())) {
    return Value(std::string(PyBytes_AS_STRING(v.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(v.ptr()))));
  }
  qo::py::RaiseBuiltin(PyExc_TypeError, std::string("row[") + qo::py::Repr(py::str(column)) +
                                            "] must be a stored value (str, int, float, bytes or None), got " +
                                            qo::py::TypeName(v));
}

}  // namespace

py::object RowToRecordOfMapping(py::handle row, py::handle vectors, bool embedding_col) {
  qo::memstore::Rows rows;
  rows.rows.emplace_back();
  auto& values = rows.rows.back();
  for (const char* column : qo::memstore::kRecordColumns) {
    PyObject* got = PyObject_GetItem(row.ptr(), py::str(column).ptr());
    if (got == nullptr) {
      // A column the row does not carry was not read (sqlite3.Row: IndexError, a dict: KeyError).
      if (PyErr_ExceptionMatches(PyExc_KeyError) || PyErr_ExceptionMatches(PyExc_IndexError)) {
        PyErr_Clear();
        continue;
      }
      throw py::error_already_set();
    }
    py::object value = py::reinterpret_steal<py::object>(got);
    rows.columns.emplace_back(column);
    values.push_back(ValueOf(value, column));
  }
  Layout layout(rows);
  std::optional<qo::memstore::Embedding> cached;
  if (!vectors.is_none()) {
    auto column = [&](int field) -> py::object {
      return layout.col[field] < 0 ? py::object(py::none()) : ToPython(values[layout.col[field]]);
    };
    py::tuple key = py::make_tuple(column(3), column(0));
    const int held = PySequence_Contains(vectors.ptr(), key.ptr());
    if (held < 0) throw py::error_already_set();
    if (held == 1) {
      py::object entry = vectors[key];
      qo::memstore::Embedding vector;
      for (py::handle x : py::object(entry[py::int_(2)])) {
        // own number: a component of a vector the store holds
        const double d = PyFloat_AsDouble(x.ptr());
        if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        vector.push_back(d);
      }
      cached = std::move(vector);
    }
  }
  return RowToRecord(layout, values, cached, embedding_col);
}

py::object ReadRecordThrough(py::handle self, const Fetched& f, std::size_t r, py::handle vectors,
                             const std::string& path) {
  try {
    return self.attr(qo::py::Name("_row_to_record"))(RowDict(f.rows, r), vectors,
                                                    py::arg("embedding_col") = py::bool_(f.embedding_col));
  } catch (py::error_already_set& e) {
    qo::py::RethrowUnlessOrdinary();
    RaiseUnreadable(e, RowKey(Layout(f.rows), f.rows.rows[r]), path);
  }
}

namespace {

// Appends the record of row `r` to `out` (and `r` to `kept`), or logs a row that does not read.
void AppendRecord(py::handle self, bool through, const Layout& layout, const Fetched& f, std::size_t r,
                  py::handle vectors, const std::string& path, py::list& out, std::vector<std::size_t>* kept) {
  try {
    out.append(through ? ReadRecordThrough(self, f, r, vectors, path)
                       : ReadRecord(layout, f.rows.rows[r], f.cached[r], f.embedding_col, path));
  } catch (py::error_already_set& e) {
    qo::py::RethrowUnlessOrdinary();
    LogSkipped(e);
    return;
  }
  if (kept != nullptr) kept->push_back(r);
}

}  // namespace

py::list Records(py::handle self, const Fetched& f, std::vector<std::size_t>* kept) {
  const std::string path = StoreOf(self)->path();
  const bool through = ReadsThroughOverride(self);
  py::object vectors = through ? VectorMap(f) : py::none();
  Layout layout(f.rows);
  py::list out;
  for (std::size_t r = 0; r < f.rows.rows.size(); ++r) AppendRecord(self, through, layout, f, r, vectors, path, out, kept);
  return out;
}

qo::py::Task<py::object> RecordsSliced(py::object self, Fetched f, std::vector<std::size_t>* kept) {
  const std::string path = StoreOf(self)->path();
  const bool through = ReadsThroughOverride(self);
  py::object vectors = through ? VectorMap(f) : py::none();
  Layout layout(f.rows);
  py::list out;
  qo::py::LoopSlicer slicer;
  for (std::size_t r = 0; r < f.rows.rows.size(); ++r) {
    co_await slicer.Pass();
    AppendRecord(self, through, layout, f, r, vectors, path, out, kept);
  }
  constexpr std::size_t kFreedHere = 256;  // rows that cost less to free than a worker hand-off
  if (f.rows.rows.size() > kFreedHere) {
    auto rows = std::make_shared<std::optional<Fetched>>(std::move(f));
    auto free_rows = [rows]() { rows->reset(); };
    co_await qo::py::ToThread(free_rows);
  }
  co_return out;
}

}  // namespace qo::mod::memory::backend::sqlite
