#include "quarlo/memory/backend/store_values.hpp"

#include <cfloat>
#include <climits>
#include <optional>
#include <cmath>

#include "bridge/names.hpp"
#include "quarlo/memory/record.hpp"
#include "quarlo/memory/types.hpp"

namespace qo::mod::memory::backend::store_values {

py::object ParseTemporalBound(py::handle value) {
  if (!PyUnicode_Check(value.ptr())) return py::none();
  py::handle fromiso = qo::py::Imported(qo::py::ImportName::kDatetimeDatetimeFromisoformat);
  py::object parsed;
  try {
    parsed = fromiso(value);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError)) throw;
    return py::none();
  }
  if (!parsed.attr("utcoffset")().is_none()) {
    parsed = parsed.attr("astimezone")().attr("replace")(py::arg("tzinfo") = py::none());
  }
  return parsed;
}

py::object WithinDaysCutoff(py::handle within_days) {
  // A whole number of days: None or 0 bounds nothing, a negative bound keeps none.
  const std::optional<long long> days = qo::py::ReadCount(within_days, "within_days", LLONG_MIN, true);
  if (!days || *days == 0) return py::none();
  py::handle timedelta = qo::py::Imported(qo::py::ImportName::kDatetimeTimedelta);
  try {
    return qo::py::LocalNow() - timedelta(py::arg("days") = *days);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_OverflowError)) throw;
  }
  // Past datetime's range: a bound further back than any date keeps every record, one further
  // ahead keeps none.
  if (*days > 0) return py::none();
  py::handle datetime_cls = qo::py::Imported(qo::py::ImportName::kDatetimeDatetime);
  return datetime_cls.attr("max");
}

namespace {

bool Aware(py::handle dt) {
  py::handle datetime_cls = qo::py::Imported(qo::py::ImportName::kDatetimeDatetime);
  if (!PyObject_IsInstance(dt.ptr(), datetime_cls.ptr())) return false;
  return !dt.attr("utcoffset")().is_none();
}

// The naive date-time `naive` as the local instant it names; false (nothing raised) for one within a
// day of datetime's range, which names no instant the type holds (3.12 and later refuse the whole
// last and first day, earlier versions the part past the range once the offset is applied).
bool AsLocalInstant(py::object& naive) {
  try {
    naive = naive.attr("astimezone")();
    return true;
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_OverflowError)) throw;
  }
  return false;
}

}  // namespace

bool Earlier(py::handle a, py::handle b) {
  py::object x = py::reinterpret_borrow<py::object>(a), y = py::reinterpret_borrow<py::object>(b);
  bool ax = Aware(x), ay = Aware(y);
  if (ax != ay) {
    py::object& naive = ax ? y : x;
    if (!AsLocalInstant(naive)) {
      // At the far end of the range (a bound such as within_days of minus millions of days gives
      // datetime.max) the naive time is later than any zone-aware one, at the near end earlier.
      // own number: a datetime's year
      const bool far = py::cast<int>(naive.attr("year")) > 1;
      return far ? ax : !ax;
    }
  }
  int lt = PyObject_RichCompareBool(x.ptr(), y.ptr(), Py_LT);
  if (lt < 0) throw py::error_already_set();
  return lt == 1;
}

py::object JsonDumps(py::handle value) { return qo::py::DumpJsonStr(value); }

py::object JsonLoads(py::handle text) {
  if (PyUnicode_Check(text.ptr())) return qo::py::LoadsJson(qo::py::Utf8(text));
  // Stored JSON is UTF-8, so stored bytes are read as UTF-8.
  if (PyBytes_Check(text.ptr())) {
    return qo::py::LoadsJson({PyBytes_AS_STRING(text.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(text.ptr()))});
  }
  qo::py::RaiseBuiltin(PyExc_TypeError, "the JSON object must be str, bytes or bytearray, not " + qo::py::TypeName(text));
}

py::object LoadStoredJson(std::string_view text) {
  if (text == "[]") return py::list();
  if (text == "{}") return py::dict();
  if (text == "null") return py::none();
  return qo::py::LoadsJson(text);
}

py::handle MemoryTypeClass() { return types::MemoryTypeClass(); }
py::handle LifecycleClass() { return types::LifecycleStateClass(); }

bool IsDateTime(py::handle value) {
  int r = PyObject_IsInstance(value.ptr(), qo::py::Imported(qo::py::ImportName::kDatetimeDatetime).ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

bool IsExpired(py::handle record) { return qo::py::Truthy(record.attr("is_expired")()); }

void DefQueryCandidates(py::handle cls, const char* doc) {
  qo::py::DefAsync(cls, "query_candidates",
                   py::cpp_function([](py::object self, py::kwargs kwargs) { return self.attr("query")(**kwargs); }),
                   "self, **kwargs", doc);
}

py::object IsoOrSame(py::handle value) {
  py::handle datetime_cls = qo::py::Imported(qo::py::ImportName::kDatetimeDatetime);
  if (qo::py::IsInstance(value, datetime_cls)) return value.attr("isoformat")();
  return py::reinterpret_borrow<py::object>(value);
}

std::string ValueText(py::handle value) {
  py::handle enum_cls = qo::py::Imported(qo::py::ImportName::kEnumEnum);
  if (qo::py::IsInstance(value, enum_cls)) return py::str(value.attr("value"));
  return py::str(value);
}

py::handle MemoryOperationErrorClass() { return qo::py::Imported(qo::py::ImportName::kMemoryOperationError); }

void RaiseAmbiguousId(py::handle id, std::size_t holders, const char* operation) {
  std::string id_text = py::str(py::repr(id));
  py::dict details;
  details["id"] = id;
  details["tenants"] = py::int_(holders);
  details["operation"] = py::str(operation);
  qo::py::Raise(MemoryOperationErrorClass(),
                py::arg("message") = "Memory id " + id_text + " is held by " + std::to_string(holders) +
                                     " tenants; " + operation + " without a tenant cannot pick one. Pass tenant=.",
                py::arg("code") = "MEMORY_AMBIGUOUS_ID", py::arg("details") = details);
}

std::string FieldPath::Text() const {
  std::string out;
  for (const std::string& p : parts) out += p;
  return out;
}

namespace {

constexpr int kMaxJsonDepth = 200;

bool Walk(py::handle value, FieldPath& path, const std::function<bool(py::handle, const FieldPath&)>& visit, int depth) {
  PyObject* v = value.ptr();
  if (PyUnicode_Check(v) || PyFloat_Check(v)) return visit(value, path);
  if (depth >= kMaxJsonDepth) return true;
  if (PyDict_Check(v)) {
    PyObject *key = nullptr, *item = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(v, &pos, &key, &item)) {
      py::object k = py::reinterpret_borrow<py::object>(key), i = py::reinterpret_borrow<py::object>(item);
      path.parts.push_back(" key " + qo::py::Repr(k));
      bool go_on = Walk(k, path, visit, depth + 1);
      path.parts.back() = "[" + qo::py::Repr(k) + "]";
      go_on = go_on && Walk(i, path, visit, depth + 1);
      path.parts.pop_back();
      if (!go_on) return false;
    }
    return true;
  }
  if (PyList_Check(v) || PyTuple_Check(v)) {
    py::object seq = py::reinterpret_borrow<py::object>(value);
    // A visit may run an item's __repr__, which may shrink the list: the size is read each time.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(v); ++i) {
      py::object item = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(v, i));
      path.parts.push_back("[" + std::to_string(i) + "]");
      bool go_on = Walk(item, path, visit, depth + 1);
      path.parts.pop_back();
      if (!go_on) return false;
    }
  }
  return true;
}

// The index of the first surrogate of `text`, or -1. A str holds surrogates only unpaired (a pair is
// one code point), and only in its two- and four-byte forms.
template <class Unit>
Py_ssize_t FirstSurrogate(const Unit* data, Py_ssize_t n) {
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (data[i] >= 0xD800 && data[i] <= 0xDFFF) return i;
  }
  return -1;
}

Py_ssize_t LoneSurrogate(py::handle text) {
  PyObject* s = text.ptr();
  Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  switch (PyUnicode_KIND(s)) {
    case PyUnicode_2BYTE_KIND:
      return FirstSurrogate(PyUnicode_2BYTE_DATA(s), n);
    case PyUnicode_4BYTE_KIND:
      return FirstSurrogate(PyUnicode_4BYTE_DATA(s), n);
    default:
      return -1;
  }
}

[[noreturn]] void RefuseSurrogate(py::handle record, const std::string& field, py::handle text, Py_ssize_t at) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(PyUnicode_READ_CHAR(text.ptr(), at)));
  qo::py::RaiseBuiltin(PyExc_ValueError, RecordPrefix(record) + field + " holds a lone surrogate (" + code +
                                             " at index " + std::to_string(at) +
                                             "), which has no UTF-8 form; stored text must be valid Unicode, without "
                                             "unpaired surrogates (U+D800-U+DFFF)");
}

void CheckEmbedding(py::handle record) {
  py::object embedding = record::PeekFieldOr(record, "embedding", py::none());
  if (!PyList_Check(embedding.ptr()) && !PyTuple_Check(embedding.ptr())) return;
  // An int subclass's __float__ may shrink the list: the size is read each time, the item held.
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(embedding.ptr()); ++i) {
    py::object item = qo::py::Borrow(PySequence_Fast_GET_ITEM(embedding.ptr(), i));
    PyObject* x = item.ptr();
    if (PyBool_Check(x) || !(PyFloat_Check(x) || PyLong_Check(x))) continue;
    // own number: a vector's component, a float or an int checked above
    double d = PyFloat_AsDouble(x);
    if (d == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      d = HUGE_VAL;  // an int too large for a double
    }
    if (std::isfinite(d) && std::fabs(d) <= FLT_MAX) continue;
    qo::py::RaiseBuiltin(PyExc_ValueError,
                         RecordPrefix(record) + "embedding[" + std::to_string(i) + "] is " +
                             qo::py::Repr(py::handle(x)) +
                             ", which no vector index holds; embedding components must be finite numbers of "
                             "magnitude at most 3.4028234663852886e+38 (single precision)");
  }
}

}  // namespace

bool WalkJsonValue(py::handle value, FieldPath& path, const std::function<bool(py::handle, const FieldPath&)>& visit) {
  return Walk(value, path, visit, 0);
}

std::string RecordPrefix(py::handle record) {
  py::object id = qo::py::AttrOr(record, "id", py::none());
  return "record " + qo::py::Repr(id) + ": ";
}

void CheckStorable(py::handle record) {
  for (const char* field : kTextFields) {
    py::object v = qo::py::AttrOr(record, field, py::none());
    if (!PyUnicode_Check(v.ptr())) continue;
    Py_ssize_t at = LoneSurrogate(v);
    if (at >= 0) RefuseSurrogate(record, field, v, at);
  }
  for (const char* field : kJsonFields) {
    FieldPath path{{field}};
    py::object bad_text;
    Py_ssize_t bad_at = -1;
    std::string where;
    WalkJsonValue(record::PeekFieldOr(record, field, py::none()), path, [&](py::handle v, const FieldPath& p) {
      if (!PyUnicode_Check(v.ptr())) return true;
      Py_ssize_t at = LoneSurrogate(v);
      if (at < 0) return true;
      bad_text = py::reinterpret_borrow<py::object>(v);
      bad_at = at;
      where = p.Text();
      return false;
    });
    if (bad_at >= 0) RefuseSurrogate(record, where, bad_text, bad_at);
  }
  CheckEmbedding(record);
}

}  // namespace qo::mod::memory::backend::store_values
