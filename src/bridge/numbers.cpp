#include "bridge/numbers.hpp"

#include <cfloat>
#include <climits>
#include <cmath>
#include <string>

#include "bridge/convert.hpp"
#include "bridge/error.hpp"
#include "bridge/values.hpp"
#include "lib/json/json.hpp"

namespace qo::py {

void RefuseKind(py::handle value, const char* what, std::string_view accepted, PyObject* error) {
  std::string message = std::string(what) + " must be ";
  message.append(accepted);
  message += ", not " + TypeName(value) + " (";
  message += ShownRepr(value);
  RaiseBuiltin(error != nullptr ? error : PyExc_TypeError, message + ")");
}

void RefuseValue(py::handle value, const char* what, std::string_view accepted, PyObject* error) {
  std::string message = std::string(what) + " must be ";
  message.append(accepted);
  RaiseBuiltin(error != nullptr ? error : PyExc_ValueError, message + ", not " + ShownRepr(value));
}

namespace {

std::string NumberText(double d) {
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  std::string out;
  if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
  qo::json::AppendPythonFloat(out, d);
  return out;
}

// A real number other than a bool or text: a float, an int, or an object with __float__ or __index__.
bool IsRealNumber(PyObject* v) {
  if (PyBool_Check(v) || PyUnicode_Check(v) || PyBytes_Check(v) || v == Py_None) return false;
  if (PyFloat_Check(v) || PyLong_Check(v)) return true;
  PyNumberMethods* number = Py_TYPE(v)->tp_as_number;
  return number != nullptr && (number->nb_float != nullptr || number->nb_index != nullptr);
}

// The double of a real number (IsRealNumber), an int past a double's range the infinity of its sign;
// an object whose own conversion refuses it (a __float__ that raises TypeError) is refused as of the
// wrong kind, naming `what` and `accepted()` (made for a refusal only).
template <class Accepted>
double RealOf(py::handle value, const char* what, const Accepted& accepted, PyObject* kind_error) {
  PyObject* v = value.ptr();
  if (PyFloat_CheckExact(v)) return PyFloat_AS_DOUBLE(v);
  if (PyFloat_Check(v)) {
    // A float subclass is read by its own __float__, as float() reads it (the C API's read would take
    // the stored value and pass the subclass's conversion by).
    py::object converted = Steal(PyNumber_Float(v));
    return PyFloat_AS_DOUBLE(converted.ptr());
  }
  const double out = PyFloat_AsDouble(v);
  if (out == -1.0 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_OverflowError) && PyIndex_Check(v)) {
      PyErr_Clear();
      py::object index = Steal(PyNumber_Index(v));
      const int negative = PyObject_RichCompareBool(index.ptr(), py::int_(0).ptr(), Py_LT);
      if (negative < 0) throw py::error_already_set();
      return negative == 1 ? -HUGE_VAL : HUGE_VAL;
    }
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      RefuseKind(value, what, accepted(), kind_error);
    }
    throw py::error_already_set();
  }
  return out;
}

// An int as a long long, saturated past 64 bits. REQUIRES: `index` is an int.
long long SaturatedLongLong(PyObject* index) {
  int overflow = 0;
  const long long out = PyLong_AsLongLongAndOverflow(index, &overflow);
  if (out == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
  return out;
}

// What a text parses to as `parse` (int() or float()) parses it, or the refusal of a text that is none:
// ValueError (or the reading's own class) naming the text.
template <class Accepted>
py::object ParsedText(py::handle value, const char* what, PyObject* (*parse)(PyObject*), const Accepted& accepted,
                      const NumberReading& reading) {
  PyObject* parsed = parse(value.ptr());
  if (parsed != nullptr) return Steal(parsed);
  if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
  PyErr_Clear();
  RefuseValue(value, what, accepted(), reading.value_error);
}

PyObject* IntOfText(PyObject* text) { return PyLong_FromUnicodeObject(text, 10); }
PyObject* FloatOfText(PyObject* text) { return PyFloat_FromString(text); }

// The double of a value a real reader takes by `reading`, or nullopt for None taken or a value kept
// unread; refuses what it does not take as of the wrong kind.
template <class Accepted>
std::optional<double> RealReading(py::handle value, const char* what, const NumberReading& reading,
                                  const Accepted& accepted) {
  PyObject* v = value.ptr();
  if (PyFloat_CheckExact(v)) return PyFloat_AS_DOUBLE(v);
  if (v == Py_None && reading.none_ok) return std::nullopt;
  if (PyBool_Check(v) && reading.bool_ok) return v == Py_True ? 1.0 : 0.0;
  if (PyUnicode_Check(v) && reading.text_ok) {
    py::object parsed = ParsedText(value, what, FloatOfText, accepted, reading);
    return PyFloat_AS_DOUBLE(parsed.ptr());
  }
  if (!IsRealNumber(v)) {
    if (reading.kept) return std::nullopt;
    RefuseKind(value, what, accepted(), reading.kind_error);
  }
  if (reading.kept && PyLong_Check(v)) return std::nullopt;  // no int is NaN: read by its own reader
  return RealOf(value, what, accepted, reading.kind_error);
}

std::string TimeAccepted(const NumberReading& reading) {
  if (reading.kept) return "a number";
  return std::string(reading.infinite_ok ? "a number" : "a finite number") + (reading.negative_ok ? "" : " >= 0") +
         (reading.none_ok ? " or None" : "");
}

}  // namespace

namespace numbers_internal {

std::optional<long long> ReadCount(py::handle value, const char* what, long long min, const NumberReading& reading) {
  PyObject* v = value.ptr();  // the words of what is taken (`accepted`) are made for a refusal only
  auto accepted = [&] {
    if (reading.kept) return std::string("an int");
    return "an int" + (min == LLONG_MIN ? std::string() : " >= " + std::to_string(min)) +
           (reading.none_ok ? " or None" : "");
  };
  long long out = 0;
  if (v == Py_None && (reading.none_ok || reading.kept)) return std::nullopt;
  if (PyBool_Check(v)) {
    if (reading.kept) return std::nullopt;
    if (!reading.bool_ok) RefuseKind(value, what, accepted(), reading.kind_error);
    out = v == Py_True ? 1 : 0;
  } else if (PyIndex_Check(v)) {
    py::object index = Steal(PyNumber_Index(v));
    out = SaturatedLongLong(index.ptr());
  } else if (PyUnicode_Check(v) && reading.text_ok && !reading.kept) {
    py::object parsed = ParsedText(value, what, IntOfText, accepted, reading);
    out = SaturatedLongLong(parsed.ptr());
  } else if (IsRealNumber(v) && (reading.real_ok || reading.kept)) {
    const double d = RealOf(value, what, accepted, reading.kind_error);
    if (std::isnan(d)) RefuseValue(value, what, accepted(), reading.value_error);
    if (reading.kept) return std::nullopt;
    if (std::isinf(d)) {
      out = d > 0 ? LLONG_MAX : LLONG_MIN;
    } else {
      py::object truncated = Steal(PyNumber_Long(v));  // int() of the value, as the reading says
      out = SaturatedLongLong(truncated.ptr());
    }
  } else {
    if (reading.kept) return std::nullopt;
    RefuseKind(value, what, accepted(), reading.kind_error);
  }
  if (out < min && !reading.kept) RefuseValue(value, what, accepted(), reading.value_error);
  return out;
}

std::optional<double> ReadTime(py::handle value, const char* what, const NumberReading& reading) {
  auto accepted = [&] { return TimeAccepted(reading); };
  const std::optional<double> out = RealReading(value, what, reading, accepted);
  if (!out) return out;
  const double d = *out;
  if ((std::isnan(d) && !reading.nan_ok) ||
      (!reading.kept && ((!reading.negative_ok && d < 0) || (!reading.infinite_ok && std::isinf(d))))) {
    RefuseValue(value, what, accepted(), reading.value_error);
  }
  return out;
}

void RefuseTime(double value, const char* what, const NumberReading& reading) {
  RefuseValue(py::float_(value), what, TimeAccepted(reading), reading.value_error);
}

}  // namespace numbers_internal

double ReadRate(py::handle value, const char* what, double low, double high, const NumberReading& reading) {
  auto accepted = [&] {
    return high < DBL_MAX   ? "a number from " + NumberText(low) + " to " + NumberText(high)
           : low <= -DBL_MAX ? std::string("a finite number")
                             : "a finite number >= " + NumberText(low);
  };
  NumberReading taken = reading;
  taken.none_ok = false;
  taken.kept = false;
  const double out = *RealReading(value, what, taken, accepted);
  if (!(out >= low && out <= high) || std::isinf(out)) RefuseValue(value, what, accepted(), reading.value_error);
  return out;
}

std::optional<double> ReadScore(py::handle value, const char* what, const NumberReading& reading) {
  auto accepted = [&] { return std::string("a number (not nan)") + (reading.none_ok ? " or None" : ""); };
  const std::optional<double> out = RealReading(value, what, reading, accepted);
  if (out && std::isnan(*out) && !reading.nan_ok) RefuseValue(value, what, accepted(), reading.value_error);
  return out;
}

std::optional<double> numbers_internal::ReadNumber(py::handle value, const char* what, const NumberReading& reading) {
  auto accepted = [&] { return std::string("a number") + (reading.none_ok ? " or None" : ""); };
  const std::optional<double> out = RealReading(value, what, reading, accepted);
  if (out && std::isnan(*out) && !reading.nan_ok) RefuseValue(value, what, accepted(), reading.value_error);
  return out;
}

}  // namespace qo::py
