#include "bridge/values.hpp"

#include <time.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/convert.hpp"
#include "bridge/error.hpp"
#include "bridge/gil_turns.hpp"
#include "bridge/json_tape.hpp"
#include "bridge/imports.hpp"
#include "lib/json/json.hpp"
#include "lib/telemetry/clock.hpp"

namespace qo::py {
namespace {

std::string Utf8Of(PyObject* s) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(s, &size);
  if (data != nullptr) return std::string(data, static_cast<std::size_t>(size));
  PyErr_Clear();
  PyObject* b = PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass");
  if (b == nullptr) throw py::error_already_set();
  std::string out(PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b)));
  Py_DECREF(b);
  return out;
}

}  // namespace

py::object AttrOr(py::handle obj, PyObject* name, py::handle fallback) {
  PyObject* v = nullptr;
#if PY_VERSION_HEX >= 0x030D0000
  const int found = PyObject_GetOptionalAttr(obj.ptr(), name, &v);
#else
  const int found = _PyObject_LookupAttr(obj.ptr(), name, &v);
#endif
  if (found < 0) throw py::error_already_set();
  if (found == 0) return py::reinterpret_borrow<py::object>(fallback);
  return py::reinterpret_steal<py::object>(v);
}

py::object AttrOr(py::handle obj, py::handle name, py::handle fallback) { return AttrOr(obj, name.ptr(), fallback); }
py::object AttrOr(py::handle obj, const char* name, py::handle fallback) { return AttrOr(obj, Name(name), fallback); }

py::object Attr(py::handle obj, PyObject* name) {
  return Steal(PyObject_GetAttr(obj.ptr(), name));
}
py::object Attr(py::handle obj, py::handle name) { return Attr(obj, name.ptr()); }
py::object Attr(py::handle obj, const char* name) { return Attr(obj, Name(name)); }

bool HasAttr(py::handle obj, const char* name) {
  PyObject* v = nullptr;
#if PY_VERSION_HEX >= 0x030D0000
  const int found = PyObject_GetOptionalAttr(obj.ptr(), Name(name), &v);
#else
  const int found = _PyObject_LookupAttr(obj.ptr(), Name(name), &v);
#endif
  if (found < 0) throw py::error_already_set();
  Py_XDECREF(v);
  return found == 1;
}

bool IsInstance(py::handle obj, py::handle cls) {
  int r = PyObject_IsInstance(obj.ptr(), cls.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

void RequireInstance(py::handle obj, py::handle cls, const char* what, bool none_ok) {
  if ((none_ok && obj.is_none()) || IsInstance(obj, cls)) return;
  const std::string expected = Str(Attr(cls, "__name__")) + (none_ok ? " or None" : "");
  RaiseBuiltin(PyExc_TypeError, std::string(what) + ": expected " + expected + ", got " +
                                    Str(Attr(py::type::handle_of(obj), "__name__")));
}

bool IsMapping(py::handle obj) {
  if (PyDict_Check(obj.ptr())) return true;
  py::handle mapping = qo::py::Once([&] { return ImportAttr("collections.abc", "Mapping"); });
  return IsInstance(obj, mapping);
}

py::str FsPathText(py::handle path) {
  py::object text = Steal(PyOS_FSPath(path.ptr()));
  if (!text) throw py::error_already_set();
  if (PyBytes_Check(text.ptr())) {
    text = Steal(
        PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(text.ptr()), PyBytes_GET_SIZE(text.ptr())));
    if (!text) throw py::error_already_set();
  }
  return py::reinterpret_steal<py::str>(text.release());
}

bool Truthy(py::handle obj) {
  int r = PyObject_IsTrue(obj.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

bool Equal(py::handle a, py::handle b) {
  int rc = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
  if (rc < 0) throw py::error_already_set();
  return rc == 1;
}

py::dict DictCopy(py::handle mapping) {
  if (mapping.is_none()) return py::dict();
  return Steal<py::dict>(PyDict_CheckExact(mapping.ptr())
                       ? PyDict_Copy(mapping.ptr())
                       : PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), mapping.ptr()));
}

py::object DictItem(py::handle dict, py::handle key) {
  PyObject* v = PyDict_GetItemWithError(dict.ptr(), key.ptr());
  if (v == nullptr && PyErr_Occurred()) throw py::error_already_set();
  return py::reinterpret_borrow<py::object>(v);  // null stays null
}
py::object DictItem(py::handle dict, const char* key) { return DictItem(dict, Name(key)); }

py::object DictItemOr(py::handle dict, py::handle key, py::handle fallback) {
  py::object v = DictItem(dict, key);
  return v ? v : py::reinterpret_borrow<py::object>(fallback);
}
py::object DictItemOr(py::handle dict, const char* key, py::handle fallback) {
  return DictItemOr(dict, Name(key), fallback);
}

void DictDiscard(py::handle dict, py::handle key) {
  if (PyDict_DelItem(dict.ptr(), key.ptr()) == 0) return;
  if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
  PyErr_Clear();
}

void SetItem(py::handle mapping, py::handle key, py::handle value) {
  const int rc = PyDict_Check(mapping.ptr()) ? PyDict_SetItem(mapping.ptr(), key.ptr(), value.ptr())
                                             : PyObject_SetItem(mapping.ptr(), key.ptr(), value.ptr());
  if (rc < 0) throw py::error_already_set();
}

py::object MappingItem(py::handle mapping, py::handle key) {
  if (mapping.is_none()) return py::object();
  if (PyDict_Check(mapping.ptr())) return DictItem(mapping, key);
  if (!Contains(mapping, key)) return py::object();
  return Steal(PyObject_GetItem(mapping.ptr(), key.ptr()));
}
py::object MappingItem(py::handle mapping, const char* key) { return MappingItem(mapping, Name(key)); }
py::object MappingItemOr(py::handle mapping, py::handle key, py::handle fallback) {
  py::object found = MappingItem(mapping, key);
  return found ? found : py::reinterpret_borrow<py::object>(fallback);
}
py::object MappingItemOr(py::handle mapping, const char* key, py::handle fallback) {
  return MappingItemOr(mapping, Name(key), fallback);
}

py::object MappingGet(py::handle mapping, py::handle key) {
  if (PyDict_Check(mapping.ptr())) return DictItemOr(mapping, key, py::none());
  if (!Truthy(mapping)) return py::none();
  return Attr(mapping, "get")(key);
}
py::object MappingGet(py::handle mapping, const char* key) { return MappingGet(mapping, Name(key)); }

bool Contains(py::handle container, py::handle item) {
  int found = PySequence_Contains(container.ptr(), item.ptr());
  if (found < 0) throw py::error_already_set();
  return found == 1;
}

py::list ListCopy(py::handle iterable) {
  return Steal<py::list>(PySequence_List(iterable.ptr()));
}

py::object IntOf(py::handle value) { return Steal(PyNumber_Long(value.ptr())); }
py::object FloatOf(py::handle value) { return Steal(PyNumber_Float(value.ptr())); }

namespace {

// The repr of `value` within `limit` code points, or nothing when it fails with an ordinary error.
std::optional<std::string> BoundedRepr(py::handle value, Py_ssize_t limit) {
  py::object held = py::reinterpret_borrow<py::object>(value);
  PyObject* text = PyObject_Repr(held.ptr());
  if (text == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
    return std::nullopt;
  }
  py::object shown = Steal(text);
  limit = std::max<Py_ssize_t>(limit, 4);
  if (PyUnicode_GET_LENGTH(text) > limit) {
    py::object head = Steal(PyUnicode_Substring(text, 0, limit - 3));
    shown = Steal(PyUnicode_Concat(head.ptr(), py::str("...").ptr()));
  }
  PyObject* bytes = PyUnicode_AsEncodedString(shown.ptr(), "utf-8", "backslashreplace");
  if (bytes == nullptr) throw py::error_already_set();
  py::object owned = Steal(bytes);
  return std::string(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
}

}  // namespace

std::string ShownRepr(py::handle value, Py_ssize_t limit) {
  const std::string type = TypeName(value);
  std::optional<std::string> shown = BoundedRepr(value, limit);
  return shown ? *std::move(shown) : "<" + type + " object>";
}

std::string ShownReprOrEmpty(py::handle value, Py_ssize_t limit) {
  return BoundedRepr(value, limit).value_or(std::string());
}

std::vector<double> VectorArg(py::handle value, const char* what, VectorRange range) {
  // A tuple copy, not the list itself: an item's __float__ may empty or shrink the list, and the
  // copy keeps every item (and the count) as they were when the call began.
  PyObject* fast = PySequence_Tuple(value.ptr());
  if (fast == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be a sequence of numbers, not " + TypeName(value));
  }
  py::object seq = Steal(fast);
  const Py_ssize_t n = PyTuple_GET_SIZE(fast);
  PyObject** items = PySequence_Fast_ITEMS(fast);
  const double bound = range == VectorRange::kSingle ? static_cast<double>(FLT_MAX) : DBL_MAX;
  auto where = [&](Py_ssize_t i) {
    // A component's repr in full as far as an int's digits go (past them int's own repr refuses).
    return std::string(what) + "[" + std::to_string(i) + "] is " + ShownRepr(py::handle(items[i]), 5000);
  };
  std::vector<double> out(static_cast<std::size_t>(n));
  double squares = 0.0;
  Py_ssize_t largest = 0;
  // The items of the tuple copy: no user code can reach it.
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = items[i];
    double d = PyFloat_CheckExact(item) ? PyFloat_AS_DOUBLE(item) : PyFloat_AsDouble(item);
    if (d == -1.0 && PyErr_Occurred()) {
      if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
        PyErr_Clear();
        d = HUGE_VAL;  // an int past a double's range
      } else if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        RaiseBuiltin(PyExc_TypeError, std::string(what) + "[" + std::to_string(i) + "] must be a number, not " +
                                          TypeName(py::handle(item)));
      } else {
        throw py::error_already_set();
      }
    }
    if (!(std::fabs(d) <= bound)) {  // NaN fails every comparison
      RaiseBuiltin(PyExc_ValueError,
                   where(i) + ", which no similarity orders; vector components must be finite numbers" +
                       (range == VectorRange::kSingle ? " of magnitude at most 3.4028234663852886e+38 (single precision)"
                                                      : ""));
    }
    if (std::fabs(d) > std::fabs(out[static_cast<std::size_t>(largest)])) largest = i;
    squares += d * d;
    out[static_cast<std::size_t>(i)] = d;
  }
  if (!std::isfinite(squares)) {
    RaiseBuiltin(PyExc_ValueError, std::string(what) + " is too large for a similarity: its norm overflows a double (" +
                                       where(largest) + "); scale it down");
  }
  return out;
}

bool IsText(py::handle value, const char* text) {
  return PyUnicode_Check(value.ptr()) && PyUnicode_CompareWithASCIIString(value.ptr(), text) == 0;
}

bool TextEqual(py::handle a, py::handle b) {
  if (a.ptr() == b.ptr()) return true;
  if (PyUnicode_CheckExact(a.ptr()) && PyUnicode_CheckExact(b.ptr())) return PyUnicode_Compare(a.ptr(), b.ptr()) == 0;
  return Equal(a, b);
}

bool PositiveCap(py::handle cap) {
  if (cap.is_none()) return false;
  static py::handle zero = Steal(PyLong_FromLong(0)).release();  // kept for the process
  int positive = PyObject_RichCompareBool(cap.ptr(), zero.ptr(), Py_GT);
  if (positive < 0) throw py::error_already_set();
  return positive == 1;
}

bool OverCap(Py_ssize_t held, py::handle cap) {
  py::object count = Steal(PyLong_FromSsize_t(held));
  int over = PyObject_RichCompareBool(count.ptr(), cap.ptr(), Py_GT);
  if (over < 0) throw py::error_already_set();
  return over == 1;
}

std::u32string CodePoints(py::handle text, const char* what) {
  if (!PyUnicode_Check(text.ptr())) RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be str, not " + TypeName(text));
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
  const int kind = PyUnicode_KIND(text.ptr());
  const void* data = PyUnicode_DATA(text.ptr());
  std::u32string out(static_cast<std::size_t>(n), U'\0');
  for (Py_ssize_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = PyUnicode_READ(kind, data, i);
  return out;
}

py::str FromCodePoints(std::u32string_view text) {
  return Steal<py::str>(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text.data(), static_cast<Py_ssize_t>(text.size())));
}

std::string Utf8(py::handle text) { return Utf8Of(text.ptr()); }

std::string Utf8(py::handle text, const char* what) {
  if (!PyUnicode_Check(text.ptr())) RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be str, not " + TypeName(text));
  return Utf8Of(text.ptr());
}

std::string_view Utf8View(py::handle text, std::string& spill) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data != nullptr) return {data, static_cast<std::size_t>(size)};
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
  PyErr_Clear();
  spill = Utf8Of(text.ptr());
  return spill;
}

std::string_view Utf8StrictView(py::handle text, const char* what) {
  if (!PyUnicode_Check(text.ptr())) RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be str, not " + TypeName(text));
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data != nullptr) return {data, static_cast<std::size_t>(size)};
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
  PyErr_Clear();
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
  Py_ssize_t at = 0;
  while (at < length) {
    const Py_UCS4 unit = PyUnicode_READ_CHAR(text.ptr(), at);
    if (unit >= 0xD800 && unit <= 0xDFFF) break;
    ++at;
  }
  const std::string reason = std::string(what) + " holds a lone surrogate, which UTF-8 cannot encode";
  py::object error = py::reinterpret_borrow<py::object>(PyExc_UnicodeEncodeError)(
      "utf-8", text, py::int_(at), py::int_(std::min(at + 1, length)), reason);
  ThrowException(error);
}

std::string Utf8Strict(py::handle text, const char* what) { return std::string(Utf8StrictView(text, what)); }

py::str FromUtf8(std::string_view bytes) {
  PyObject* s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogatepass");
  if (s == nullptr) {
    PyErr_Clear();
    s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
    if (s == nullptr) throw py::error_already_set();
  }
  return py::reinterpret_steal<py::str>(s);
}

py::str DecodeLenient(std::string_view bytes) {
  return Steal<py::str>(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace"));
}

void Warn(py::handle category, py::handle text, int stacklevel) {
  // warnings.warn is a C function: no frame of its own, so it counts frames as PyErr_WarnEx does.
  ImportAttr("warnings", "warn")(text, category, py::arg("stacklevel") = stacklevel);
}

void Warn(py::handle category, std::string_view text, int stacklevel) { Warn(category, FromUtf8(text), stacklevel); }

namespace {

// The Python value of a JSON value that is no array or object; an empty array or object for one
// that is, its items to be filled in.
py::object FromJsonNode(const qo::Json& v) {
  switch (v.type()) {
    case qo::Json::value_t::null:
      return py::none();
    case qo::Json::value_t::boolean:
      return py::bool_(v.get<bool>());
    case qo::Json::value_t::number_integer:
      return py::int_(v.get<int64_t>());
    case qo::Json::value_t::number_unsigned:
      return py::int_(v.get<uint64_t>());
    case qo::Json::value_t::number_float:
      return py::float_(v.get<double>());
    case qo::Json::value_t::string:
      return FromUtf8(v.get_ref<const std::string&>());
    case qo::Json::value_t::array:
      return py::list(v.size());
    case qo::Json::value_t::object:
      return py::dict();
    case qo::Json::value_t::binary: {
      const std::string_view digits = qo::json::BigIntegerDigits(v);
      if (digits.empty()) return py::none();
      // As json.loads makes it: int() of the digits, under the interpreter's limit on their count.
      const std::string terminated(digits);
      return Steal(PyLong_FromString(terminated.c_str(), nullptr, 10));
    }
    default:
      return py::none();
  }
}

}  // namespace

// Without recursion: a value as deep as the reader takes (or any a caller built) converts whole,
// whatever the interpreter's recursion limit and however deep the caller's stack already is.
py::object FromJson(const qo::Json& v) {
  py::object root = FromJsonNode(v);
  if (!v.is_array() && !v.is_object()) return root;
  struct Open {
    const qo::Json* node;
    PyObject* out;  // owned by the container it was put in (the root: by `root`)
    std::size_t next = 0;
  };
  std::vector<Open> open{{&v, root.ptr()}};
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == top.node->size()) {
      open.pop_back();
      continue;
    }
    const std::size_t i = top.next++;
    PyObject* out = top.out;
    const qo::Json* item;
    py::object value;
    if (top.node->is_array()) {
      item = &(*top.node)[i];
      value = FromJsonNode(*item);
      PyList_SET_ITEM(out, static_cast<Py_ssize_t>(i), Py_NewRef(value.ptr()));
    } else {
      const auto& member = *(top.node->get_ref<const qo::Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(i));
      item = &member.second;
      value = FromJsonNode(*item);
      if (PyDict_SetItem(out, FromUtf8(member.first).ptr(), value.ptr()) < 0) throw py::error_already_set();
    }
    if (item->is_array() || item->is_object()) open.push_back({item, value.ptr()});
  }
  return root;
}

namespace {

// True when `text` holds a number of 19 digits or more outside its strings: the C++ reader turns an
// integer past 64 bits into a double, where json.loads keeps every digit. Conservative: a long
// fraction or exponent counts too, and only costs the slower exact path.
bool HasLongNumber(std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (++run >= 19) return true;
      continue;
    }
    run = 0;
    if (c == '"') i = qo::json::StringEnd(text, i);
  }
  return false;
}

}  // namespace

qo::Json ParseJson(std::string_view text, qo::json::ReadError* error) {
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return qo::Json(qo::Json::value_t::discarded);
  return qo::json::ParseKeepingSurrogates(text, error);
}

namespace {

// The value of `text` read in C++ where that gives json.loads's value exactly: by the reader's fast
// branch, which takes every text json.loads reads to a value (skipping a byte order mark unless
// `bom_refused`: json.loads refuses it in a str, skips it in bytes), else by the library's tree, but
// not for text opening with a byte order mark when `bom_refused` (the C++ reader skips it), nor with
// a number too long for it; nullopt for those and for text the C++ reader refuses (errors), which
// Python's reader then answers. Text nesting deeper than the C++ reader takes raises RecursionError,
// as json.loads does for such text, with the reader's account of its limit and where the text passed
// it (`what` before it when given).
std::optional<py::object> FastLoads(std::string_view text, bool bom_refused, const char* what) {
  JsonReadOptions options;
  options.skip_byte_order_mark = !bom_refused;
  if (std::optional<py::object> value = ReadJsonFast(text, options)) return value;
  if ((bom_refused && text.starts_with("\xEF\xBB\xBF")) || HasLongNumber(text)) return std::nullopt;
  qo::json::ReadError error;
  qo::Json parsed = ParseJson(text, &error);
  if (error.too_deep) RaiseBuiltin(PyExc_RecursionError, what == nullptr ? error.message : std::string(what) + ": " + error.message);
  if (parsed.is_discarded()) return std::nullopt;
  return FromJson(parsed);
}

// json.loads(doc), its JSONDecodeError renamed with `what` when given.
py::object PythonLoads(py::handle doc, const char* what) {
  py::handle decode_error = ImportAttr("json", "JSONDecodeError");
  try {
    return ImportAttr("json", "loads")(doc);
  } catch (py::error_already_set& e) {
    if (what == nullptr || !e.matches(decode_error)) throw;
    py::object err = e.value();
    std::string msg = std::string(what) + " is not JSON (" + py::cast<std::string>(err.attr("msg")) + ")";
    py::object replacement = decode_error(msg, err.attr("doc"), err.attr("pos"));
    PyException_SetCause(replacement.ptr(), err.inc_ref().ptr());
    ThrowException(replacement);
  }
}

}  // namespace

py::object LoadsJson(std::string_view text, const char* what) {
  if (std::optional<py::object> fast = FastLoads(text, /*bom_refused=*/true, what)) return std::move(*fast);
  // Python's reader accepts a few texts this one refuses (NaN, Infinity); it also gives the
  // precise error. Lone surrogates of the caller's text come back as they were.
  return PythonLoads(FromUtf8(text), what);
}

py::object LoadsJson(py::handle doc, const char* what) {
  PyObject* o = doc.ptr();
  if (PyUnicode_Check(o)) {
    std::string spill;
    if (std::optional<py::object> fast = FastLoads(Utf8View(doc, spill), /*bom_refused=*/true, what)) return std::move(*fast);
  } else if (PyBytes_Check(o) || PyByteArray_Check(o)) {
    // json.loads decodes bytes as UTF-8 ("utf-8-sig" after a byte order mark) unless NUL bytes or a
    // UTF-16 or UTF-32 mark show another encoding; the C++ reader refuses NUL and those marks, which
    // are no UTF-8, so what it reads it reads as json.loads does.
    const char* data = PyBytes_Check(o) ? PyBytes_AS_STRING(o) : PyByteArray_AS_STRING(o);
    const Py_ssize_t size = PyBytes_Check(o) ? PyBytes_GET_SIZE(o) : PyByteArray_GET_SIZE(o);
    std::string_view raw(data, static_cast<std::size_t>(size));
    if (std::optional<py::object> fast = FastLoads(raw, /*bom_refused=*/false, what)) return std::move(*fast);
  }
  return PythonLoads(doc, what);
}

}  // namespace qo::py
