// The readers of numbers: every count, size, time, rate and score an argument, a request field or a
// configuration key gives is read here, so that one value means one thing wherever it is given, and
// every refusal of a number is worded by one builder.
//
// Each reader refuses what it does not take at the call, naming the parameter (`what`), the value and
// what is accepted: TypeError "<what> must be <accepted>, not <type> (<repr>)" for a value of the wrong
// kind, ValueError "<what> must be <accepted>, not <repr>" for one out of range (RefuseKind,
// RefuseValue). The value is shown by ShownRepr (bridge/values.hpp): bounded, lone surrogates escaped,
// a repr that raises shown as "<T object>". The text is made on a refusal only: a value the reader
// takes costs no allocation, and an exact int or float is read inline.
//
// The sound reading is the default: a bool is no number (True is refused, not read as 1), text is not
// parsed, NaN is no count, time or score. A parameter whose own reading is lenient says so with a
// NumberReading: a bool taken as 0 or 1, text parsed as int() and float() parse it, a float read as
// int() truncates it, NaN taken, the value kept as given (only NaN refused), None taken, or the error
// class a refusal of the wrong kind raises.
//
// Concurrency: needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <climits>
#include <cmath>
#include <optional>
#include <string_view>

namespace qo::py {
namespace py = pybind11;

// The forms a parameter takes beyond the sound reading; each reader reads the fields that concern
// its kind. The first three keep their places, so TimeReading{.none_ok = true} reads as it always has.
struct NumberReading {
  // None is taken and read as std::nullopt, its meaning the caller's (no limit, the default).
  bool none_ok = false;
  // A time below 0 (a value the caller gives a meaning of its own, such as a limit already up).
  bool negative_ok = false;
  // A time taken as an infinity (no limit, never expires); false refuses it.
  bool infinite_ok = true;
  // True and False read as 1 and 0.
  bool bool_ok = false;
  // A str parsed as int() (a count) or float() (any other kind) parses it; text that is no number is
  // refused as out of range (ValueError, or `value_error`), naming the text.
  bool text_ok = false;
  // A count given as a float or another real number, read as int() truncates it (an infinity as the
  // count past every count of its sign); NaN is refused.
  bool real_ok = false;
  // NaN taken, for a number whose NaN has a meaning (a real read as it is).
  bool nan_ok = false;
  // The value is kept as given and read later by its own reader: a number is refused for NaN only,
  // any other value (None, a bool, text, an object) passes unread (std::nullopt).
  bool kept = false;
  // The error classes of a refusal: of the wrong kind (TypeError when null), out of range (ValueError).
  PyObject* kind_error = nullptr;
  PyObject* value_error = nullptr;
};
using TimeReading = NumberReading;

// The floor of a count that takes any int, negative ones included (their meaning the caller's).
inline constexpr long long kNoFloor = LLONG_MIN;

// The reading of a field kept as the object given, NaN refused: any other value passes unread.
inline constexpr NumberReading kKeptAsGiven{.negative_ok = true, .kept = true};

// The readings of a parameter read as Python's own conversions read it: float() (a bool as 0 or 1,
// text parsed, NaN taken), int() (the same, a float truncated: with ReadCount and kNoFloor), and a
// real number as float() reads one, text refused as of the wrong kind.
inline constexpr NumberReading kAsFloat{.bool_ok = true, .text_ok = true, .nan_ok = true};
inline constexpr NumberReading kAsInt{.bool_ok = true, .text_ok = true, .real_ok = true};
inline constexpr NumberReading kAsReal{.bool_ok = true, .nan_ok = true};

// The one message builder of a refused number. The type's name is read before the repr runs (a repr
// may reassign the value's class). `error` null: TypeError for RefuseKind, ValueError for RefuseValue.
[[noreturn]] void RefuseKind(py::handle value, const char* what, std::string_view accepted, PyObject* error = nullptr);
[[noreturn]] void RefuseValue(py::handle value, const char* what, std::string_view accepted, PyObject* error = nullptr);

namespace numbers_internal {
std::optional<long long> ReadCount(py::handle value, const char* what, long long min, const NumberReading& reading);
std::optional<double> ReadTime(py::handle value, const char* what, const NumberReading& reading);
[[noreturn]] void RefuseTime(double value, const char* what, const NumberReading& reading);
std::optional<double> ReadNumber(py::handle value, const char* what, const NumberReading& reading);
}  // namespace numbers_internal

// A count or a size (a limit, a top k, a number of retries, a depth, a capacity): an int or an object
// with __index__, at least `min` (kNoFloor: any int). A float is refused (1.5 is no count, and inf no
// int) unless `real_ok`; past 64 bits it reads as LLONG_MAX (LLONG_MIN below), beyond any count the
// caller keeps.
inline std::optional<long long> ReadCount(py::handle value, const char* what, long long min, const NumberReading& reading) {
  PyObject* v = value.ptr();
  if (PyLong_CheckExact(v)) {
    int overflow = 0;
    const long long out = PyLong_AsLongLongAndOverflow(v, &overflow);  // an exact int: no error
    if (overflow == 0 && (out >= min || reading.kept)) return out;
  }
  return numbers_internal::ReadCount(value, what, min, reading);
}
inline std::optional<long long> ReadCount(py::handle value, const char* what, long long min, bool none_ok) {
  return ReadCount(value, what, min, NumberReading{.none_ok = none_ok});
}
inline long long ReadCount(py::handle value, const char* what, long long min = 0) {
  return *ReadCount(value, what, min, NumberReading{});
}

// a + b for counts ReadCount read, held at the bounds of long long: a count past 64 bits reads as the
// bound, and a sum past it is past every count the caller keeps.
inline long long AddCounts(long long a, long long b) {
  long long sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b < 0 ? LLONG_MIN : LLONG_MAX;
  return sum;
}

// The same check for a count kept as the object given (a record field read later): refuses what
// ReadCount refuses, and gives back nothing.
inline void CheckCount(py::handle value, const char* what, long long min, const NumberReading& reading) {
  (void)ReadCount(value, what, min, reading);
}
inline void CheckCount(py::handle value, const char* what, long long min = 0, bool none_ok = false) {
  (void)ReadCount(value, what, min, NumberReading{.none_ok = none_ok});
}

// A time (a time-out, a delay, an interval, a time-to-live, a back-off), in the unit the parameter
// names: an int, a float or an object with __float__ or __index__, never NaN; at least 0 unless
// `negative_ok`. An infinity is taken (no limit, never expires) unless `infinite_ok` is false; an int
// past a double's range reads as the infinity of its sign.
inline std::optional<double> ReadTime(py::handle value, const char* what, const NumberReading& reading) {
  PyObject* v = value.ptr();
  if (PyFloat_CheckExact(v)) {
    const double d = PyFloat_AS_DOUBLE(v);
    if (d >= 0 && d < HUGE_VAL) return d;
  }
  return numbers_internal::ReadTime(value, what, reading);
}
inline double ReadTime(py::handle value, const char* what) { return *ReadTime(value, what, NumberReading{}); }
// The same check for a time already read as a double (a record's C++ field): NaN, and what `reading`
// does not take of the sign and the infinities, refused naming the value.
inline double ReadTime(double value, const char* what, const NumberReading& reading) {
  if (!(value >= 0 && value < HUGE_VAL)) {
    if (std::isnan(value) || (value < 0 && !reading.negative_ok) || (std::isinf(value) && !reading.infinite_ok)) {
      numbers_internal::RefuseTime(value, what, reading);
    }
  }
  return value;
}

// A rate, a fraction or a factor (a sampling rate, a temperature, a back-off factor): a finite number,
// as ReadTime reads one, within [low, high] (high DBL_MAX: any finite number from low up).
double ReadRate(py::handle value, const char* what, double low, double high, const NumberReading& reading);
inline double ReadRate(py::handle value, const char* what, double low, double high) {
  return ReadRate(value, what, low, high, NumberReading{});
}

// A score or a threshold compared with scores (a minimum score, a similarity threshold): a number,
// as ReadTime reads one, never NaN (no score orders against it); the infinities are taken (every score
// passes -inf, none passes inf).
std::optional<double> ReadScore(py::handle value, const char* what, const NumberReading& reading);
inline std::optional<double> ReadScore(py::handle value, const char* what, bool none_ok) {
  return ReadScore(value, what, NumberReading{.none_ok = none_ok});
}

// A number whose range the caller checks in its own words (a quantile, a measured amount): a float, an
// int or an object with __float__ or __index__, as ReadTime reads one, of any value (NaN and the
// infinities included); text, a bool and None are refused as of the wrong kind ("a number") unless
// `reading` takes them (None read as std::nullopt).
// An exact float is read inline.
inline std::optional<double> ReadNumber(py::handle value, const char* what, const NumberReading& reading) {
  PyObject* v = value.ptr();
  if (PyFloat_CheckExact(v)) {
    const double d = PyFloat_AS_DOUBLE(v);
    if (reading.nan_ok || !std::isnan(d)) return d;
  }
  return numbers_internal::ReadNumber(value, what, reading);
}
inline double ReadNumber(py::handle value, const char* what) {
  return *ReadNumber(value, what, NumberReading{.nan_ok = true});
}

}  // namespace qo::py
