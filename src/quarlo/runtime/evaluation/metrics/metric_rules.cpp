/*
 * Turns a context into a Python number in two ways: LimitScore sets one value against a limit, and
 * ReduceResults walks a list of entries and gives a share or a mean. BindLimitedMetric feeds the
 * first from its value function, while the stateless metrics that read result lists reach the
 * second through a ResultSpec. Python errors leave as py::error_already_set, so the original
 * exception reaches the caller. The shared state is a few constant handles, created on first use
 * and never released.
 */
#include "quarlo/runtime/evaluation/metrics/metric_rules.hpp"

#include <cstdint>
#include <string>

#include "lib/evaluation/sum.hpp"

namespace qo::mod::runtime::evaluation::metrics::rules {

namespace {

using qo::py::Steal;

// A negative return means the comparison itself raised, which has to be passed on and not taken
// for true or false.
bool Compare(py::handle a, py::handle b, int op) {
  int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// The running value of a MixedSum as a Python number: an int while only integers were added.
py::object Partial(const qo::evaluation::MixedSum& sum) {
  if (!sum.IsInteger()) return py::float_(sum.FloatResult());
  __int128 v = sum.IntegerResult();
  // A total beyond 64 bits has no direct conversion here and goes through decimal text below. Zero
  // always returns at this line, so the digit loop yields at least one digit.
  if (v >= INT64_MIN && v <= INT64_MAX) return Steal(PyLong_FromLongLong(static_cast<long long>(v)));
  bool negative = v < 0;
  // The cast comes before the negation because the lowest __int128 has no positive counterpart in
  // the signed type.
  unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string digits;
  while (u > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  if (negative) digits.insert(digits.begin(), '-');
  return Steal(PyLong_FromString(digits.c_str(), nullptr, 10));
}

}  // namespace

py::object LimitScore(py::handle value, py::handle limit) {
  static py::handle zero = py::int_(0).release();
  static py::handle one = py::float_(1.0).release();
  static py::handle fzero = py::float_(0.0).release();
  // Returning before the division means that a zero limit raises ZeroDivisionError only for a
  // value that is not <= 0.
  if (Compare(value, zero, Py_LE)) return py::float_(1.0);
  py::object quotient = Steal(PyNumber_TrueDivide(value.ptr(), limit.ptr()));
  py::object rest = Steal(PyNumber_Subtract(one.ptr(), quotient.ptr()));
  // max(0.0, rest): rest only when strictly greater (equal or NaN gives 0.0).
  if (Compare(rest, fzero, Py_GT)) return rest;
  // A value of 15 against a limit of 10 leaves a rest of -0.5 and ends here as 0.0.
  return py::float_(0.0);
}

py::object MetadataValue(py::handle context, const char* key, py::handle fallback) {
  py::object metadata = qo::py::Attr(context, "metadata");
  return qo::py::Attr(metadata, "get")(py::str(key), fallback);
}

py::object ReduceResults(const ResultSpec& spec, py::handle context) {
  py::object record = qo::py::Attr(context, py::str(spec.area));
  // A missing record and an empty list both score 0.0. The empty list has to return before its
  // length becomes the divisor.
  if (record.is_none()) return py::float_(0.0);
  py::object list = qo::py::Attr(record, py::str(spec.list));
  if (!qo::py::Truthy(list)) return py::float_(0.0);
  py::object key = py::str(spec.key);
  // An entry without the key still counts in the divisor: it adds nothing to a share and 0.0 to a
  // mean.
  py::object fallback = spec.key_default_is_false ? py::object(py::bool_(false)) : py::object(py::float_(0.0));
  static py::handle half = py::float_(0.5).release();
  Py_ssize_t counted = 0;
  qo::evaluation::MixedSum sum;
  py::object generic;  // the sum continued with Python's addition once a term is not a plain number
  for (py::handle entry : py::iter(list)) {
    py::object value = qo::py::Attr(entry, "get")(key, fallback);
    switch (spec.reduce) {
      case Reduce::kTruthyShare:
        if (qo::py::Truthy(value)) ++counted;
        break;
      case Reduce::kAboveHalfShare:
        if (Compare(value, half, Py_GT)) ++counted;
        break;
      case Reduce::kMean: {
        PyObject* v = value.ptr();
        // Exact floats, exact ints and bools go into the native sum. The first other term, or an
        // int beyond 64 bits, moves the running total into `generic`, and the remaining terms then
        // use Python's addition. For 1, 2 and a Decimal, the total 3 is carried over before the
        // Decimal is added.
        if (!generic) {
          if (PyFloat_CheckExact(v)) {
            sum.AddDouble(PyFloat_AS_DOUBLE(v));
            break;
          }
          if (PyLong_CheckExact(v) || PyBool_Check(v)) {
            int overflow = 0;
            long long x = PyLong_AsLongLongAndOverflow(v, &overflow);  // own number: an exact int or a bool
            // -1 is also a valid value, so it signals an error only when an exception is set.
            if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
            if (!overflow) {
              sum.AddInt(x);
              break;
            }
          }
          generic = Partial(sum);
        }
        generic = Steal(PyNumber_Add(generic.ptr(), v));
        break;
      }
    }
  }
  // The divisor is the length of the whole list, not the number of hits: two hits among three
  // entries give 2 / 3. An iterable without a length raises TypeError here.
  Py_ssize_t length = PyObject_Length(list.ptr());
  if (length < 0) throw py::error_already_set();
  py::object n = Steal(PyLong_FromSsize_t(length));
  py::object numerator = spec.reduce == Reduce::kMean ? (generic ? generic : Partial(sum))
                                                      : Steal(PyLong_FromSsize_t(counted));
  return Steal(PyNumber_TrueDivide(numerator.ptr(), n.ptr()));
}

void AddName(py::handle cls, const char* name) {
  // The string is made once and captured by value, so the getter does not depend on the `name`
  // pointer after binding.
  py::str text(name);
  qo::py::DefPlainProperty(
      cls, "name", [text](py::handle) { return py::object(text); }, "The metric's fixed name.");
}

}  // namespace qo::mod::runtime::evaluation::metrics::rules
